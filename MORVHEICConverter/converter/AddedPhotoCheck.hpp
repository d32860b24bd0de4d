#pragma once
// The check of what is at an added photo's place, made by its worker before every conversion of it.
#include "converter/PhotoRecord.hpp"

#include <QString>

namespace morv {

// An added file is converted only where the file at its place is still it (whatIsAtItsPlace), from its first
// conversion on: a card swapped before Convert is as much another card as one swapped during a wait. Throws
// OtherFileAtItsPath where another file is there (another card's of that name, one copied over it). Where none is,
// or its content can't be read, it is not proven to be it and is not handed on: while cards are swapped the
// conversion would read whatever is at the path by then. It is a read its drive failed (cannotCreateSource), and
// what the drive says decides (causeOf). Reads the drive: a worker's thread only.
void requireTheAddedFile(const PhotoIdentity& identity, const QString& path);

} // namespace morv
