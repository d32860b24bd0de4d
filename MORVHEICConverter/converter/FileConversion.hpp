#pragma once
// The converter's work on one file: read the source's first image (and its metadata when kept) and write it
// with the shared image writer.
#include "converter/ConversionQueue.hpp"

#include <cstdint>

namespace morv {

class ImageSource;

// Returns the written file's size. Throws HEICConverter::ConversionError (cannotCreateSource, cannotReadImage)
// or whatever the writer throws.
std::int64_t convertFileWithImageWriter(const ConversionJob& job);
// The same for the job's source, already open.
std::int64_t convertSourceWithImageWriter(const ImageSource& source, const ConversionJob& job);

} // namespace morv
