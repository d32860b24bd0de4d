#pragma once
// Byte counts as file sizes are shown to people: decimal units (1 KB = 1000 bytes), whole kilobytes, one
// decimal for megabytes and two from gigabytes up, without trailing zeros ("Zero KB", "999 bytes", "12.3 MB").
// The words are the interface language's ("零 KB", "999 バイト"); the digits and the unit letters are the same
// in every language.
#include <QString>

#include <cstdint>

namespace morv::ByteCountFormatter {

QString fileString(std::int64_t bytes);

} // namespace morv::ByteCountFormatter
