/*
 * Turns the result of an export run into what the screens show: one line of notes in the interface
 * language, the list of files without repeats, and the short list of notes kept across automatic
 * runs. The functions hold no state and depend only on their arguments and, for the wording, on
 * the current language.
 */
#include "darkroom/DarkroomExportNotes.hpp"

#include "platform/LanguageManager.hpp"

#include <QDir>
#include <QSet>

namespace morv {

std::optional<QString> exportNoteLine(const DarkroomExportReport& report) {
    QStringList notes;
    if (report.failed > 0) {
        // The reason is filled in last, so a percent sign followed by a digit inside it is not
        // taken for a placeholder.
        notes << localized("%1 张失败（%2）", "%1 failed (%2)", "%1 張失敗（%2）", "%1 件が失敗しました（%2）")
                     .arg(report.failed)
                     .arg(report.firstFailure.value_or(QString()));
    }
    if (report.noHeadroom > 0) {
        notes << localized("%1 张没有可扩展的高光，HDR 与 SDR 看起来一样",
                           "%1 had no highlights to expand; HDR looks the same as SDR",
                           "%1 張沒有可擴展的高光，HDR 與 SDR 看起來一樣",
                           "%1 件は広げるハイライトがなく、HDR は SDR と同じに見えます")
                     .arg(report.noHeadroom);
    }
    // The image is written; only the settings file beside it is missing.
    if (report.sidecarFailed > 0) {
        notes << localized("%1 张已导出但没写入设置文件（%2）", "%1 exported without their settings file (%2)",
                           "%1 張已匯出但沒寫入設定檔（%2）", "%1 件は設定ファイルなしで書き出されました（%2）")
                     .arg(report.sidecarFailed)
                     .arg(report.firstSidecarFailure.value_or(QString()));
    }
    if (notes.isEmpty()) return std::nullopt;
    return notes.join(QStringLiteral(" · "));
}

std::vector<QString> distinctExportFiles(const std::vector<QString>& written) {
    std::vector<QString> out;
    QSet<QString> seen;
    for (const QString& file : written) {
        // Compared by cleaned path but returned as first written. cleanPath works on the text
        // alone, so links are not resolved.
        const QString key = QDir::cleanPath(file);
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.push_back(file);
    }
    return out;
}

QStringList mergeAutoExportNotes(const QStringList& notes, const QString& line) {
    QStringList out;
    // Walks back from the newest note and keeps one that differs, so the list has at most two
    // entries: A, B with B gives A, B; with C it gives B, C.
    for (auto it = notes.crbegin(); it != notes.crend(); ++it) {
        if (*it != line) {
            out << *it;
            break;
        }
    }
    out << line;
    return out;
}

} // namespace morv
