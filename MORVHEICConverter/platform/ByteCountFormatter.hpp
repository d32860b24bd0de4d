#pragma once
// Byte counts as file sizes are shown to people: decimal units (1 KB = 1000 bytes), whole kilobytes, one
// decimal for megabytes and two from gigabytes up, without trailing zeros ("Zero KB", "999 bytes", "12.3 MB").
#include <QString>

#include <cstdint>

namespace morv::ByteCountFormatter {

QString fileString(std::int64_t bytes);

} // namespace morv::ByteCountFormatter
