/*
 * Turns a caught exception into text for the user, and adds or removes single lines and hints in a
 * banner whose messages are separated by newlines.
 */
#include "darkroom/DarkroomErrorText.hpp"

#include "platform/LocalizedError.hpp"

#include <QStringList>

namespace morv {

QString darkroomErrorText(const std::exception_ptr& error, const QString& fallback) {
    try {
        // Rethrowing a null exception_ptr is undefined, so a null error goes straight to the
        // fallback.
        if (error) std::rethrow_exception(error);
    } catch (const LocalizedError& e) {
        const QString text = e.errorDescription();
        if (!text.isEmpty()) return text;
    } catch (...) {
    }
    return fallback;
}

QString bannerWithLine(const std::optional<QString>& banner, const QString& line) {
    if (!banner || banner->isEmpty()) return line;
    // Compares whole lines, so a message that is merely part of a longer line is still added.
    if (banner->split(QLatin1Char('\n')).contains(line)) return *banner;
    return *banner + QLatin1Char('\n') + line;
}

std::optional<QString> bannerWithoutLine(const std::optional<QString>& banner, const QString& line) {
    if (!banner) return banner;
    QStringList lines = banner->split(QLatin1Char('\n'));
    lines.removeAll(line);
    if (lines.isEmpty()) return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> bannerWithoutHint(const QString& banner, const QString& hint) {
    QString out = banner;
    const QString joined = QStringLiteral(" · ") + hint;
    // The hint goes together with its separator: "saved · tip" becomes "saved". A hint that opens
    // the banner has none, and "tip" above "failed" leaves a newline for the loop below to strip.
    if (const qsizetype at = out.indexOf(joined); at >= 0) out.remove(at, joined.size());
    else if (out.startsWith(hint)) out.remove(0, hint.size());
    while (out.startsWith(QLatin1Char('\n'))) out.remove(0, 1);
    if (out.trimmed().isEmpty()) return std::nullopt;
    return out;
}

} // namespace morv
