/*
 * Supplies the texts, font names and ink colours behind the border choices, and builds the details
 * line. The choice types switch over their stored value, with a fallback after each switch for a
 * value outside the known cases. The renderer uses the face names, colours and trimming, while the
 * error texts are what a failed signature shows the user.
 */
#include "writer/FilmBorderSettings.hpp"

#include "platform/LanguageManager.hpp"

#include <QStringList>

namespace morv {

QString FilmBorderStyle::label() const {
    switch (v_) {
    case none: return localized("无", "None", "無", "なし");
    case even: return localized("等宽细边", "Even", "等寬細邊", "均等");
    case gallery: return localized("底边加宽", "Wide bottom", "底邊加寬", "下を広く");
    }
    return {};
}

QString SignatureSource::label() const {
    switch (v_) {
    case none: return localized("不签", "None", "不簽", "なし");
    case drawn: return localized("手写", "Handwritten", "手寫", "手書き");
    case text: return localized("打字", "Typed", "打字", "入力");
    }
    return {};
}

// renderSignatureMark looks the face up by exactly this string; a name that isn't found ends in
// the fontMissing error.
QString SignatureFontChoice::faceName() const {
    switch (v_) {
    case sacramento: return QStringLiteral("Sacramento-Regular");
    case greatVibes: return QStringLiteral("GreatVibes-Regular");
    case longcang: return QStringLiteral("LongCang-Regular");
    }
    return {};
}

QString SignatureFontChoice::displayName() const {
    switch (v_) {
    case sacramento: return QStringLiteral("Sacramento");
    case greatVibes: return QStringLiteral("Great Vibes");
    case longcang: return localized("龙藏体", "Long Cang", "龍藏體", "龍蔵体");
    }
    return {};
}

QColor SignatureTone::color() const {
    switch (v_) {
    // The details line repeats these three numbers in its own constant, so a change here doesn't
    // reach it.
    case paper: return QColor(250, 246, 236);
    case white: return QColor(255, 255, 255);
    case gold: return QColor(232, 201, 143);
    }
    return QColor(255, 255, 255);
}

QString trimmingSpacesAndTabs(const QString& text) {
    // A tab is a control character, not a space separator, so it needs its own test. Line feeds
    // are control characters too and therefore stay.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

std::optional<QString> filmBorderMetaLine(const std::vector<std::optional<QString>>& parts) {
    QStringList kept;
    for (const auto& part : parts) {
        if (!part) continue;
        const QString t = trimmingSpacesAndTabs(*part);
        if (!t.isEmpty()) kept << t;
    }
    if (kept.isEmpty()) return std::nullopt;
    // The parts " f/2 ", absent, "  " and "1/250" give "f/2  ·  1/250".
    return kept.join(QStringLiteral("  ·  "));
}

QString FilmBorderError::errorDescription() const {
    switch (kind_) {
    case Kind::fontMissing:
        // Each translation must keep %1, which arg replaces with the font's display name.
        return localized("签名字体缺失（%1），此帧未导出", "Signature font missing (%1); this frame wasn't exported",
                         "簽名字體缺失（%1），此幀未匯出", "署名フォントがありません（%1）。このフレームは書き出されませんでした")
            .arg(displayName_);
    case Kind::emptyMark:
        return localized("签名为空，此帧未导出", "The signature is empty; this frame wasn't exported", "簽名為空，此幀未匯出",
                         "署名が空です。このフレームは書き出されませんでした");
    }
    return {};
}

} // namespace morv
