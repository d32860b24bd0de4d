#include "converter/ConversionTask.hpp"

#include "platform/LanguageManager.hpp"

#include <QFileInfo>

namespace morv {

std::optional<QString> ConversionTask::sizeRatioText() const {
    if (!convertedSize || originalSize <= 0) return std::nullopt;
    return QString::asprintf("%.0f%%", double(*convertedSize) / double(originalSize) * 100.0);
}

std::optional<QString> ConversionTask::keptFileNote() const {
    if (status != Status::completed || !keptFileURL) return std::nullopt;
    return localized("已存为 %1 —— %2 已经存在,保留未动", "Saved as %1 — %2 was already there and is kept",
                     "已存為 %1 —— %2 已經存在,保留未動", "%1 として保存しました —— %2 はすでにあるため、そのまま残しています")
        .arg(QFileInfo(outputURL).fileName(), QFileInfo(*keptFileURL).fileName());
}

} // namespace morv
