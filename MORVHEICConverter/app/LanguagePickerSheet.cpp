/*
 * Draws the language rows and runs the sheet that holds them. A click on a row goes to tap, which
 * sets the locale on the shared LanguageManager and starts the closing delay. The manager's
 * localeChanged signal leads back to rebuild, which rewrites the title and footnote and replaces
 * the rows, so the new choice is already marked while the sheet is still up.
 */
#include "app/LanguagePickerSheet.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace morv {

using L = LanguageManager::AppLocale;

// Each name is written in its own language and doesn't pass through localized(), so users can find
// theirs whatever the interface currently speaks.
LanguageRow::Texts LanguageRow::texts(L locale) {
    switch (locale) {
    case L::zh: return {QStringLiteral("中"), QStringLiteral("简体中文"), QStringLiteral("Simplified Chinese · 简体")};
    case L::en: return {QStringLiteral("EN"), QStringLiteral("English"), QStringLiteral("English · 英语")};
    case L::zhHant: return {QStringLiteral("繁"), QStringLiteral("繁體中文"), QStringLiteral("Traditional Chinese · 繁體")};
    case L::ja: return {QStringLiteral("日"), QStringLiteral("日本語"), QStringLiteral("Japanese · 日本語")};
    }
    return {};
}

LanguageRow::LanguageRow(L locale, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), locale_(locale), isSelected_(isSelected) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(64);
    // The row paints its texts itself and sets no button text, so assistive tools get the name
    // from here.
    setAccessibleName(texts(locale).name);
}

void LanguageRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Texts t = texts(locale_);
    // The outline is centred on the shape's edge. With the 2-wide selected pen, 1 falls outside
    // the shape, and this inset of 1 keeps it from being clipped.
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QPainterPath shape = roundedCornerShape(body, 12);
    p.fillPath(shape, Theme::surface());
    QPen outline(isSelected_ ? Theme::accent() : Theme::divider(), isSelected_ ? 2.0 : 1.0);
    p.strokePath(shape, outline);

    // Badge: 40 × 40 circle, padding 14 left, 12 above.
    const QRectF badge(body.left() + 14, body.center().y() - 20, 40, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(isSelected_ ? Theme::accent() : Theme::withOpacity(Theme::accent(), 0.14));
    p.drawEllipse(badge);
    p.setPen(isSelected_ ? Theme::onHighlight() : Theme::accentBright());
    p.setFont(Theme::systemFont(13, Theme::Weight::black));
    p.drawText(badge, Qt::AlignCenter, t.badge);

    const double textX = badge.right() + 14;
    // A selected row gives up 34 more on the right, 20 for the check mark and 14 for the gap
    // before it. In a row 380 wide the text runs from 69 to 331 and the mark starts at 345;
    // unselected, the text may run to 365.
    const double right = body.right() - 14 - (isSelected_ ? 34 : 0);
    p.setPen(Theme::textPrimary());
    p.setFont(Theme::systemFont(16, Theme::Weight::semibold));
    p.drawText(QRectF(textX, body.center().y() - 20, right - textX, 22), Qt::AlignLeft | Qt::AlignVCenter, t.name);
    p.setPen(Theme::textTertiary());
    p.setFont(Theme::systemFont(11));
    p.drawText(QRectF(textX, body.center().y() + 4, right - textX, 16), Qt::AlignLeft | Qt::AlignVCenter, t.subtitle);

    if (isSelected_) {
        // Check mark in a filled circle, 20 points.
        const QRectF mark(body.right() - 14 - 20, body.center().y() - 10, 20, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accent());
        p.drawEllipse(mark);
        QPen tick(Theme::onHighlight(), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(tick);
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        // Within the 20 × 20 mark the stroke goes from (5.5, 10) down to (8.5, 13.5), then up to
        // (15, 6.5).
        path.moveTo(mark.left() + 5.5, mark.center().y());
        path.lineTo(mark.left() + 8.5, mark.center().y() + 3.5);
        path.lineTo(mark.right() - 5, mark.top() + 6.5);
        p.drawPath(path);
    }
}

LanguagePickerSheet::LanguagePickerSheet(LanguageManager& lang, QWidget* parent) : QDialog(parent), lang_(lang) {
    setModal(true);
    setFixedSize(420, 460);
    Theme::fillBackground(*this, Theme::windowBackground());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setSpacing(Theme::Metric::small);
    header->setContentsMargins(0, 28, 0, 22);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(Theme::systemFont(22, Theme::Weight::black));
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textPrimary().name()));
    auto* fixedLine = new QLabel(QStringLiteral("简体中文 · 繁體中文 · 日本語 · English"), this);
    fixedLine->setAlignment(Qt::AlignCenter);
    fixedLine->setFont(Theme::systemFont(12));
    fixedLine->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textTertiary().name()));
    header->addWidget(title_);
    header->addWidget(fixedLine);
    column->addLayout(header);

    list_ = new QVBoxLayout;
    list_->setSpacing(Theme::Metric::roomy);
    list_->setContentsMargins(20, 0, 20, 0);
    column->addLayout(list_);
    column->addStretch(1);
    column->addSpacing(16);

    footnote_ = new QLabel(this);
    footnote_->setAlignment(Qt::AlignCenter);
    footnote_->setFont(Theme::systemFont(11));
    footnote_->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textTertiary().name()));
    column->addWidget(footnote_);
    column->addSpacing(24);

    connect(&lang_, &LanguageManager::localeChanged, this, &LanguagePickerSheet::rebuild);
    // Fills in the texts and rows for the first time; the labels and the list layout must exist by
    // now, as rebuild writes to them unchecked.
    rebuild();
}

QString LanguagePickerSheet::titleText() const {
    return lang_.localized("选择语言", "Select Language", "選擇語言", "言語を選択");
}

QString LanguagePickerSheet::footnoteText() const {
    return lang_.localized("切换即时生效,无需重启", "Switches instantly, no restart needed", "切換即時生效,無需重啟", "即時切替、再起動不要");
}

void LanguagePickerSheet::rebuild() {
    title_->setText(titleText());
    footnote_->setText(footnoteText());
    // Deletion is deferred because rebuild can run inside the clicked signal of one of these rows,
    // through tap and the locale change; deleting it at once would destroy the button while it is
    // still emitting.
    for (LanguageRow* row : rows_) row->deleteLater();
    rows_.clear();
    for (L locale : LanguageManager::allCases) {
        // A row's selection is fixed when it is constructed, so moving the mark takes new rows.
        auto* row = new LanguageRow(locale, locale == lang_.locale(), this);
        connect(row, &QAbstractButton::clicked, this, [this, locale] { tap(locale); });
        list_->addWidget(row);
        rows_ << row;
    }
}

void LanguagePickerSheet::tap(L locale) {
    lang_.setLocale(locale);
    // The timer is bound to the sheet, so it does nothing if the sheet is destroyed first. It
    // starts whichever row was tapped, so picking the current language closes the sheet too.
    QTimer::singleShot(kDismissDelayMs, this, &QDialog::accept);
}

} // namespace morv

#include "moc_LanguagePickerSheet.cpp"
