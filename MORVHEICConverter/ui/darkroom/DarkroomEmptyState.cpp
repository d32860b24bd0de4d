/*
 * Paints the darkroom's empty view, a centred card with icon, title, formats line and dashed
 * frame, and places one real child button on it. Painting and button placement both start from
 * cardRect(), which measures the current texts, so the two stay aligned only while paintEvent()
 * steps down by the same constants. A language change or a resize places the button again. A click
 * leaves as browseRequested, and setTargeted() only changes the frame's colour.
 */
#include "ui/darkroom/DarkroomEmptyState.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "app/Controls.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace morv {

namespace {
constexpr double kIcon = 40, kEmptySpacing = 14, kEmptyPadding = 40, kFrameInset = 24, kBrowseTop = 4;
const QString kFormats = QStringLiteral("TIFF · RAW · DNG · JPEG · HEIC · PNG");
} // namespace

// The button must exist before retranslate(), which sets its text and measures it.
DarkroomEmptyState::DarkroomEmptyState(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("darkroomEmptyState"));
    browse_ = new MorvCtaButton(QString(), this);
    browse_->setObjectName(QStringLiteral("darkroomBrowse"));
    connect(browse_, &QAbstractButton::clicked, this, &DarkroomEmptyState::browseRequested);
    retranslate();
}

void DarkroomEmptyState::setTargeted(bool targeted) {
    if (targeted_ == targeted) return;
    targeted_ = targeted;
    update();
}

// Both texts are set before layoutCard(), because the card's width depends on them. The title is
// painted rather than held by a label, so it needs the update().
void DarkroomEmptyState::retranslate() {
    title_ = localized(QStringLiteral("把整卷底片拖到光桌上"), QStringLiteral("Drop a roll of negatives on the light table"),
                       QStringLiteral("把整卷底片拖到光桌上"), QStringLiteral("ネガをライトテーブルにドロップ"));
    browse_->setText(localized(QStringLiteral("浏览…"), QStringLiteral("Browse…"), QStringLiteral("瀏覽…"), QStringLiteral("参照…")));
    browse_->adjustSize();
    layoutCard();
    update();
}

void DarkroomEmptyState::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// The card's content: icon, title, formats line and button, stacked with 14 points between them.
QRectF DarkroomEmptyState::cardRect() const {
    const QFontMetricsF title(Theme::displayFont(20, Theme::Weight::bold));
    const QFontMetricsF mono(Theme::monoFont(11));
    const QSizeF button = browse_->sizeHint();
    const double w = std::max({title.horizontalAdvance(title_), mono.horizontalAdvance(kFormats), button.width(), kIcon});
    // The constants add up to 40 + 3 * 14 + 4 = 86, plus the heights of the two text lines and the
    // button. The button thus sits 18 below the formats line, not 14.
    const double h = kIcon + kEmptySpacing + title.height() + kEmptySpacing + mono.height() + kEmptySpacing + kBrowseTop + button.height();
    // A widget smaller than the card gets a negative origin: width 300 with a card of 340 starts
    // at -20, so both sides are cut equally.
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void DarkroomEmptyState::layoutCard() {
    const QRectF c = cardRect();
    const QSize b = browse_->sizeHint();
    browse_->setGeometry(qRound(c.center().x() - b.width() / 2.0), qRound(c.bottom() - b.height()), b.width(), b.height());
}

void DarkroomEmptyState::resizeEvent(QResizeEvent* event) {
    layoutCard();
    QWidget::resizeEvent(event);
}

void DarkroomEmptyState::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Theme::darkroomBackground());
    const QRectF c = cardRect();
    double y = c.top();
    Symbols::paint(p, QStringLiteral("film.stack"), QRectF(c.center().x() - kIcon / 2, y, kIcon, kIcon),
                           Theme::darkroomTextMuted());
    y += kIcon + kEmptySpacing;
    const QFont titleFont = Theme::displayFont(20, Theme::Weight::bold);
    const double titleH = QFontMetricsF(titleFont).height();
    p.setFont(titleFont);
    p.setPen(Theme::darkroomText());
    // The extra 100 on each side keeps the centre and leaves the text room beyond its measured
    // width.
    p.drawText(QRectF(c.left() - 100, y, c.width() + 200, titleH), Qt::AlignCenter, title_);
    y += titleH + kEmptySpacing;
    const QFont mono = Theme::monoFont(11);
    const double monoH = QFontMetricsF(mono).height();
    p.setFont(mono);
    p.setPen(Theme::darkroomTextMuted());
    p.drawText(QRectF(c.left() - 100, y, c.width() + 200, monoH), Qt::AlignCenter, kFormats);

    // The dashed frame runs 24 points inside the card padded by 40; the stroke lies inside its shape.
    const QRectF frame = c.adjusted(-kEmptyPadding + kFrameInset, -kEmptyPadding + kFrameInset, kEmptyPadding - kFrameInset,
                                    kEmptyPadding - kFrameInset);
    // Frame edges lie 40 - 24 = 16 outside the card.
    QPen pen(targeted_ ? Theme::accent() : Theme::withOpacity(Theme::darkroomTextMuted(), 0.35), 2);
    // Qt's default square cap would lengthen each dash by half the pen width at both ends, turning
    // 8 on, 6 off into 10 on, 4 off.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setDashPattern({4, 3}); // 8 on, 6 off at width 2
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 11, 11);
}

} // namespace morv

#include "moc_DarkroomEmptyState.cpp"
