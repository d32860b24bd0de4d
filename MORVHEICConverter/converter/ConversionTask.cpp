/*
 * Builds the texts a queue entry shows for its file, its size and its output, from the task's
 * fields alone and without changing them.
 */
#include "converter/ConversionTask.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "writer/HEICConverter.hpp"

#include <QFileInfo>

namespace morv {

QString ConversionTask::shownFileName() const { return withRawBytesAs(QFileInfo(sourceURL).fileName()); }

std::optional<QString> ConversionTask::sizeRatioText() const {
    // Also keeps the division from a zero size; an output larger than its source gives more than
    // 100%, as 6 MB from 4 MB gives "150%".
    if (!convertedSize || originalSize <= 0) return std::nullopt;
    return QString::asprintf("%.0f%%", double(*convertedSize) / double(originalSize) * 100.0);
}

std::optional<QString> ConversionTask::keptFileNote(const std::function<QString(const QString& name)>& shown) const {
    if (status != Status::completed || !keptFileURL) return std::nullopt;
    const auto name = [&](const QString& path) {
        const QString n = QFileInfo(path).fileName();
        return shown ? shown(n) : n;
    };
    // Both names go in with one arg call, so a "%1" or "%2" inside a file name is not replaced in
    // turn.
    return localized("已存为 %1 —— %2 已经存在,保留未动", "Saved as %1 — %2 was already there and is kept",
                     "已存為 %1 —— %2 已經存在,保留未動", "%1 として保存しました —— %2 はすでにあるため、そのまま残しています")
        .arg(name(outputURL), name(*keptFileURL));
}

std::optional<QString> ConversionTask::outputNote(const std::function<QString(const QString& name)>& shown) const {
    if (auto kept = keptFileNote(shown)) return kept;
    if (status != Status::completed || outputURL.isEmpty()) return std::nullopt;
    const QFileInfo output(outputURL);
    // The plain name borrows the output's own suffix, so a change of format alone brings no note.
    const QString plain = HEICConverter::outputBaseName(sourceURL) + (output.suffix().isEmpty() ? QString() : u'.' + output.suffix());
    if (output.fileName() == plain) return std::nullopt;
    return localized("已存为 %1", "Saved as %1", "已存為 %1", "%1 として保存しました").arg(shown ? shown(output.fileName()) : output.fileName());
}

} // namespace morv
