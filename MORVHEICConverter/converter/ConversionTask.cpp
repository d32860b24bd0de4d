#include "converter/ConversionTask.hpp"

namespace morv {

std::optional<QString> ConversionTask::sizeRatioText() const {
    if (!convertedSize || originalSize <= 0) return std::nullopt;
    return QString::asprintf("%.0f%%", double(*convertedSize) / double(originalSize) * 100.0);
}

} // namespace morv
