/*
 * Turns a byte count into display text. Zero and counts under 1000 take early exits with localized
 * words; larger counts are scaled through a unit loop, then rounded, trimmed and given back their
 * sign.
 */
#include "platform/ByteCountFormatter.hpp"

#include "platform/LanguageManager.hpp"

#include <cmath>
#include <cstdlib>

namespace morv::ByteCountFormatter {

QString fileString(std::int64_t bytes) {
    if (bytes == 0) return localized(QStringLiteral("零 KB"), QStringLiteral("Zero KB"), QStringLiteral("零 KB"), QStringLiteral("ゼロ KB"));
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    const double magnitude = std::fabs(double(bytes));
    if (magnitude < 1000) {
        // Under 1000 here, so llabs can't overflow; the lowest 64-bit value was already measured
        // as a double.
        const auto n = std::llabs(bytes);
        const QString count = sign + QString::number(n);
        if (n == 1) return localized(QStringLiteral("%1 字节"), QStringLiteral("%1 byte"), QStringLiteral("%1 位元組"), QStringLiteral("%1 バイト")).arg(count);
        return localized(QStringLiteral("%1 字节"), QStringLiteral("%1 bytes"), QStringLiteral("%1 位元組"), QStringLiteral("%1 バイト")).arg(count);
    }
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    int unit = 0;
    double value = magnitude / 1000;
    // Move up a unit when rounding at this unit's precision would reach 1000 (999,999 bytes is "1 MB").
    for (;;) {
        const double scale = std::pow(10.0, decimals[unit]);
        // 999,500 bytes is 999.5 KB, which rounds to 1000, so it becomes 0.9995 MB and prints as
        // "1 MB". Unit 5 is the last index of both arrays.
        if (std::round(value * scale) / scale < 1000 || unit == 5) break;
        value /= 1000;
        ++unit;
    }
    const double scale = std::pow(10.0, decimals[unit]);
    const double rounded = std::round(value * scale) / scale;
    QString text = QString::number(rounded, 'f', decimals[unit]);
    // Whole numbers have no point and must keep their zeros: "120" stays "120".
    if (text.contains(u'.')) {
        while (text.endsWith(u'0')) text.chop(1);
        if (text.endsWith(u'.')) text.chop(1);
    }
    return sign + text + u' ' + QLatin1String(units[unit]);
}

} // namespace morv::ByteCountFormatter
