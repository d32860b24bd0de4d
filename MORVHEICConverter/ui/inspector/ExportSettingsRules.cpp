/*
 * Turns output settings into the texts and row states that are shown, and typed text back into
 * values. The parsers trim, strip unit signs and return nothing unless the rest is a number as a
 * whole; the commit functions then leave the setting untouched. For the edge and the headroom they
 * read the setting back afterwards, so a rejected entry gives way to the value in force. The row
 * states, captions and summaries are computed afresh from their arguments, with no state kept
 * between calls.
 */
#include "ui/inspector/ExportSettingsRules.hpp"

#include "platform/LanguageManager.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QStringList>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <string>

namespace morv {
namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

// Only an exactly whole value loses its decimal: 2.0 gives "2", but 2.04 gives "2.0". The finite
// check keeps infinities and NaN away from the integer conversion, which is undefined for them.
QString wholeOrOneDecimal(double v) {
    if (std::isfinite(v) && v == std::round(v)) return QString::number(qint64(std::round(v)));
    // A finite double with a fraction lies below 2^53, so whatever gets here fits in 64 bytes with
    // room to spare.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);  // C's rounding of the binary value: 2.25 gives "2.2"
    return QString::fromLatin1(text);
}

bool isHorizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// The caller chooses what counts as space: percentages and edges drop spaces and tabs, the
// headroom also Unicode separators such as the no-break space. Space inside the text stays and
// makes the parse fail.
QString trimmed(const QString& text, bool (*isSpace)(QChar)) {
    qsizetype from = 0, to = text.size();
    while (from < to && isSpace(text[from])) ++from;
    while (to > from && isSpace(text[to - 1])) --to;
    return text.mid(from, to - from);
}

bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

// A C-locale floating-point number that is the whole text; a leading "+" is read like "-".
std::optional<double> wholeDouble(const QString& text) {
    std::string s = text.toStdString();
    // from_chars accepts a leading minus but no plus, so "+2.5" loses its sign first. "+-3" and a
    // lone "+" keep theirs and are rejected below.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.erase(0, 1);
    if (s.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // Out of range still reads: the model clamps what is too large, as for any other number.
    if (end != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // strtod is used only to tell the two range errors apart: "-1e999" becomes minus infinity,
        // while "1e-999" comes back as zero and reads as 0.
        const bool negative = s[0] == '-';
        // from_chars leaves the value unset: an underflow is 0, an overflow infinite.
        const bool overflow = std::strtod(s.c_str(), nullptr) != 0;
        value = overflow ? (negative ? -INFINITY : INFINITY) : 0.0;
    }
    return value;
}

} // namespace

QString formatHeadroom(double headroom) { return wholeOrOneDecimal(headroom); }
QString formatPercent(double percent) { return wholeOrOneDecimal(percent); }

// " 12.5%" gives 12.5; a lone "%" leaves an empty string and gives nothing.
std::optional<double> parsePercentText(const QString& text) {
    QString t = trimmed(text, isSpaceOrTab);
    t.remove(u'%');
    return wholeDouble(t);
}

// Checks the characters before converting, so "12.5", "1e3" and digits outside ASCII are rejected.
// After a plus no second sign is allowed, so "+-5" fails as well. Unlike wholeDouble, a number
// beyond 64 bits, such as 9223372036854775808, gives nothing instead of a limit value.
std::optional<qint64> parseEdgeText(const QString& text) {
    const QString t = trimmed(text, isSpaceOrTab);
    std::string s = t.toStdString();
    const bool plus = !s.empty() && s[0] == '+';
    if (plus) s.erase(0, 1);
    // Index of the first digit: 1 after a minus, otherwise 0. If the text ends there, it is empty
    // or only a sign.
    const std::size_t digitsFrom = !plus && !s.empty() && s[0] == '-' ? 1 : 0;
    if (s.size() == digitsFrom) return std::nullopt;
    for (std::size_t i = digitsFrom; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    qint64 value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// "4×", "4x" and "4" all give 4.
std::optional<double> parseHeadroomText(const QString& text) {
    QString t = trimmed(text, isHorizontalSpace);
    t.remove(QChar(0x00D7));
    t.remove(u'x');
    return wholeDouble(t);
}

QString commitEdgeText(OutputSettingsModel& settings, const QString& text) {
    if (const auto v = parseEdgeText(text)) settings.customLongEdge.set(*v);
    return QString::number(settings.customLongEdge());
}

QString commitHeadroomText(OutputSettingsModel& settings, const QString& text) {
    if (const auto v = parseHeadroomText(text)) settings.hdrHeadroom.set(*v);
    return formatHeadroom(settings.hdrHeadroom());
}

void commitPercentText(StoredProperty<double>& value, const QString& text) {
    if (const auto v = parsePercentText(text)) value.set(*v);
}

// The reason takes precedence over everything else: the switch is disabled but keeps its stored
// position, and the other rows stay hidden. With a reason and the stored switch on, switchOn and
// reasonIsWarning are true and switchEnabled is false. Without a reason, the remaining rows appear
// only while the switch is on.
HdrRowState hdrRowState(const std::optional<QString>& reason, bool enabled, OutputFormat format, SizeMode sizeMode,
                        qint64 customLongEdge) {
    HdrRowState s;
    s.switchOn = enabled;
    s.switchEnabled = !reason;
    s.reason = reason;
    if (reason) {
        s.reasonIsWarning = enabled;
        return s;
    }
    if (!enabled) return s;
    s.choicesShown = true;
    s.description = true;
    s.jpegNote = format == OutputFormat::jpeg;
    // The link goes away only when its result is already in place: custom at 2736 hides it, while
    // custom at 3000 or any other size mode shows it.
    s.sizeLink = !(sizeMode == SizeMode::custom && customLongEdge == kXiaohongshuLongEdge);
    return s;
}

HdrRowState hdrRowState(const OutputSettingsModel& settings) {
    return hdrRowState(settings.hdrUnavailableReason(), settings.hdrEnabled(), settings.outputFormat(),
                       settings.sizeMode(), settings.customLongEdge());
}

// sRGB needs no conversion and gives an empty list. Any other space gives two captions, and a
// wide-gamut one with JPEG or PNG a third, the only one marked as a warning.
std::vector<Caption> colourSpaceCaptions(DarkroomColorSpace space, OutputFormat format) {
    std::vector<Caption> captions;
    if (space == DarkroomColorSpace::sRGB) return captions;
    const QString l = space.label();
    captions.push_back({localized(
        "导出时把颜色换算进 " + l + " 并嵌入对应的色彩配置文件,后期软件按这个空间打开即可。" +
            "反转本身仍在 sRGB 里计算,所以颜色不会比 sRGB 更饱和。",
        "Colors are converted into " + l + " on export and the matching profile is embedded, " +
            "so editing apps open it in that space. The inversion itself still runs in sRGB, so colors won't be more saturated than sRGB.",
        "匯出時把顏色換算進 " + l + " 並嵌入對應的色彩描述檔,後製軟體按這個空間打開即可。" +
            "反轉本身仍在 sRGB 裡計算,所以顏色不會比 sRGB 更飽和。",
        "書き出し時に色を " + l + " に変換し、対応するプロファイルを埋め込みます。" +
            "反転処理自体は sRGB で行うため、sRGB より鮮やかにはなりません。")});
    captions.push_back({localized("对比图仍按 sRGB 导出(用于分享)。", "Compare cards are still exported in sRGB (for sharing).",
                                  "對比圖仍按 sRGB 匯出(用於分享)。", "比較画像は共有用のため sRGB のまま書き出します。")});
    if (space.isWideGamut() && (format == OutputFormat::jpeg || format == OutputFormat::png)) {
        captions.push_back(
            {localized(l + " 色域较宽,8 位格式容易出现色阶断层,建议改用 TIFF 或 HEIC。",
                       l + " is a wide gamut; 8-bit formats may show banding. TIFF or HEIC is recommended.",
                       l + " 色域較寬,8 位元格式容易出現色階斷層,建議改用 TIFF 或 HEIC。",
                       l + " は色域が広いため、8 ビット形式ではトーンジャンプが出やすくなります。TIFF か HEIC をおすすめします。"),
             true});
    }
    return captions;
}

// Each optional part brings its own leading separator, so one that is left out leaves no double
// dot. A custom edge of 2736 reads "2736px" and a headroom of 2 reads "HDR 2×".
QString exportSettingsSummary(const OutputSettingsModel& settings) {
    QString s = settings.outputFormat().rawValue().toUpper() + kSeparator;
    // There is no default, so a size mode added later would leave its part of the line empty until
    // it gets a case here.
    switch (SizeMode::Value(settings.sizeMode())) {
    case SizeMode::original: s += localized("原尺寸", "Original", "原尺寸", "元サイズ"); break;
    case SizeMode::fourK: s += QStringLiteral("4K"); break;
    case SizeMode::custom: s += QString::number(settings.customLongEdge()) + QStringLiteral("px"); break;
    }
    if (settings.darkroomColorSpace() != DarkroomColorSpace::sRGB) s += kSeparator + settings.darkroomColorSpace().label();
    // The effective headroom decides only whether the part appears; the number shown is the stored
    // limit.
    if (settings.effectiveHDRHeadroom())
        s += kSeparator + QStringLiteral("HDR ") + formatHeadroom(settings.hdrHeadroom()) + QChar(0x00D7);
    if (settings.borderStyle() != FilmBorderStyle::none) s += kSeparator + localized("黑边", "Border", "黑邊", "黒フチ");
    if (settings.signatureSource() != SignatureSource::none) s += kSeparator + localized("签名", "Signed", "簽名", "署名");
    return s + kSeparator + settings.outputMode().displayText();
}

QString borderSectionSummary(FilmBorderStyle style, SignatureSource source) {
    QStringList items;
    if (style != FilmBorderStyle::none) items << style.label();
    if (source != SignatureSource::none) items << source.label();
    if (items.isEmpty()) return localized("关", "Off", "關", "オフ");
    return items.join(kSeparator);
}

QString exportWillFailMessage(const QString& message) {
    return localized("导出时会失败:", "Export will fail: ", "匯出時會失敗:", "書き出しは失敗します:") + message;
}

QString percentFieldTooltip(double lower, double upper) {
    // Both bounds go through formatPercent, so 10.0 reads "10" and 0.5 keeps its decimal.
    const QString range = formatPercent(lower) + QChar(0x2013) + formatPercent(upper) + u'%';
    return localized("自定义 ", "Custom ", "自訂 ", "カスタム ") + range;
}

} // namespace morv
