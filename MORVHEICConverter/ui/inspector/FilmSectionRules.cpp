/*
 * Turns film stock, roll and decode state into the plain values an inspector card shows or stores,
 * without touching a widget. Where there is nothing to show the answer is std::nullopt, not an
 * empty text. Stock ids tie the functions together: an id listed by stockEntries is what
 * selectStock takes back, kCustomID leads on to commitCustomStock, and seededCustomStock recovers
 * the name from a stock stored that way.
 */
#include "ui/inspector/FilmSectionRules.hpp"

#include "platform/LanguageManager.hpp"

#include <QUrl>

namespace morv::FilmSectionRules {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// The catalogue names "unknown" in its stored form (sidecars keep it); the screen shows it in the UI language.
QString stockTitle(const FilmStock& s) {
    // The match is on the id, so the stored display name can differ from the localized title
    // without breaking the test.
    if (s.id == FilmStock::unknown().id) return localized("未标注", "Unknown", "未標註", "不明");
    return q(s.displayName);
}
} // namespace

std::vector<StockEntry> stockEntries(FilmType type) {
    std::vector<StockEntry> out;
    for (const FilmStock& s : FilmStock::stocks(type)) out.push_back({q(s.id), stockTitle(s)});
    out.push_back({QString::fromLatin1(kCustomID), localized("(自定义)", "(Custom)", "(自訂)", "(カスタム)")});
    return out;
}

StockChoice selectStock(const QString& id, const QString& customStock) {
    // The custom id is handled before the catalogue search, because it stands for typed text and
    // not for a listed stock.
    if (id == QLatin1String(kCustomID)) return commitCustomStock(customStock);
    for (const FilmStock& s : FilmStock::catalog())
        if (q(s.id) == id) return {s, FilmStockOrigin::manual};
    return {FilmStock::unknown(), FilmStockOrigin::manual};
}

StockChoice commitCustomStock(const QString& customStock) {
    return {FilmStock{kCustomID, customStock.toStdString()}, FilmStockOrigin::manual};
}

TypeChange filmTypeChange(FilmType current, FilmType chosen, bool rollHasFrames) {
    // Equality is tested first, so picking the current type again on a roll with frames neither
    // asks nor resets anything.
    if (chosen == current) return TypeChange::none;
    return rollHasFrames ? TypeChange::confirmFirst : TypeChange::apply;
}

std::optional<QString> rawStatsPath(std::optional<std::int64_t> sourceIndex, const QStringList& sources) {
    // The tests run left to right, so an absent index is never dereferenced. With two sources 0
    // and 1 pass while -1 and 2 give none, and an empty list rejects 0 as well, which keeps the
    // access below in range.
    if (!sourceIndex || *sourceIndex < 0 || *sourceIndex >= sources.size()) return std::nullopt;
    // The path as the pipeline's key spells it; the file itself is not asked.
    return QUrl::fromLocalFile(sources.at(qsizetype(*sourceIndex))).toLocalFile();
}

std::optional<QString> rawDecodeNote(const std::optional<RawGamutCompression::Stats>& stats) {
    if (!stats) return std::nullopt;
    // One limit is enough, on the highlights or on a single gamut entry. With none set no
    // compression took place, and the note's wording would be untrue.
    bool active = stats->limits.highlight.has_value();
    for (const std::optional<double>& g : stats->limits.gamut) active = active || g.has_value();
    if (!active) return std::nullopt;
    // False for NaN, as the comparisons are written.
    if (!(stats->outOfGamutFraction >= 0.001) && !(stats->overOneFraction >= 0.001)) return std::nullopt;
    // The fractions become percentages with one decimal. Either one reaching 0.001 lets both
    // through, so 0.0234 and 0.0004 read as 2.3 and 0.0.
    const QString a = QString::asprintf("%.1f", stats->outOfGamutFraction * 100);
    const QString b = QString::asprintf("%.1f", stats->overOneFraction * 100);
    return localized(
        QStringLiteral("RAW 解码:") + a + QStringLiteral("% 像素超出显示范围、") + b + QStringLiteral("% 高光超过 1.0,已柔性压缩(不再截平)。"),
        QStringLiteral("RAW decode: ") + a + QStringLiteral("% of pixels fall outside the displayable range and ") + b +
            QStringLiteral("% of highlights exceed 1.0 — compressed smoothly instead of clipped."),
        QStringLiteral("RAW 解码:") + a + QStringLiteral("% 像素超出顯示範圍、") + b + QStringLiteral("% 高光超過 1.0,已柔性壓縮(不再截平)。"),
        QStringLiteral("RAW デコード:") + a + QStringLiteral("% の画素が表示範囲外、") + b +
            QStringLiteral("% のハイライトが 1.0 超。クリップせず滑らかに圧縮しました。"));
}

std::optional<EdgeLine> edgePrintLine(const std::optional<EdgePrintHint>& hint, FilmStockOrigin origin) {
    // A hint takes precedence over the origin, so a stock already filled in from the edge print
    // still shows a newer reading. Only a hint without a type mismatch offers to be used.
    if (hint) {
        const QString t = q(hint->ocrText);
        const QString n = stockTitle(hint->stock);
        if (hint->kind == EdgePrintHint::Case::typeMismatch)
            return EdgeLine{localized(QStringLiteral("片边读到 ") + t + QStringLiteral("(") + n + QStringLiteral("),与当前片型不符,没有采用"),
                                      QStringLiteral("Edge print: ") + t + QStringLiteral(" (") + n +
                                          QStringLiteral(") — doesn't match the current film type, not applied"),
                                      QStringLiteral("片邊讀到 ") + t + QStringLiteral("(") + n + QStringLiteral("),與目前片型不符,沒有採用"),
                                      QStringLiteral("フィルム縁の印字:") + t + QStringLiteral("(") + n +
                                          QStringLiteral(")。現在のフィルムタイプと一致しないため適用していません")),
                            false};
        return EdgeLine{localized(QStringLiteral("片边读到 ") + t + QStringLiteral("(") + n + QStringLiteral(")"),
                                  QStringLiteral("Edge print: ") + t + QStringLiteral(" (") + n + QStringLiteral(")"),
                                  QStringLiteral("片邊讀到 ") + t + QStringLiteral("(") + n + QStringLiteral(")"),
                                  QStringLiteral("フィルム縁の印字:") + t + QStringLiteral("(") + n + QStringLiteral(")")),
                        true};
    }
    if (origin == FilmStockOrigin::edgePrint)
        return EdgeLine{localized("按片边印字自动填入", "Filled in from the film's edge print", "按片邊印字自動填入", "フィルム縁の印字から自動入力"),
                        false};
    return std::nullopt;
}

std::optional<QString> seededCustomStock(const QString& customStock, const FilmStock& stock) {
    // Typed text wins over the stored name, and an empty stored name gives none, so a returned
    // value is never empty.
    if (!customStock.isEmpty() || stock.id != kCustomID || stock.displayName.empty()) return std::nullopt;
    return q(stock.displayName);
}

} // namespace morv::FilmSectionRules
