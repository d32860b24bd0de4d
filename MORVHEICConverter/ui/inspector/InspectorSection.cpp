/*
 * Builds the frame around a card's content: a title line, or a clickable header that folds the
 * content away. A click on the header only toggles the flag stored in the InspectorContext; the
 * context's signal then leads back to refresh(), which sets title, chevron and visibility
 * together. A pin from outside forces the content open without changing that flag. Label and
 * header take their font and title text from the same functions, so fixed and foldable sections
 * look alike.
 */
#include "ui/inspector/InspectorSection.hpp"

#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/InspectorRules.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace morv {

namespace {
constexpr int kHeaderPadY = 11;
constexpr int kChevronSize = 9;

QFont chevronFont() { return Theme::systemFont(9, Theme::Weight::semibold); }
} // namespace

QFont SectionTitleLabel::titleFont() {
    QFont f = Theme::monoFont(10);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    // Upper-casing is left to the font, so text() keeps the title as written while metrics taken
    // with this font measure the capitals.
    f.setCapitalization(QFont::AllUppercase);
    return f;
}

SectionTitleLabel::SectionTitleLabel(const QString& title, const std::optional<QString>& tag, QWidget* parent)
    : QLabel(parent) {
    setFont(titleFont());
    // Keeps Qt from guessing the format and reading a title that contains markup as rich text.
    setTextFormat(Qt::PlainText);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Theme::textTertiary());
    // Without this entry the label would take the palette's disabled colour whenever an ancestor
    // is disabled.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, Theme::textTertiary());
    setPalette(pal);
    setTitle(title, tag);
}

void SectionTitleLabel::setTitle(const QString& title, const std::optional<QString>& tag) {
    const QString text = InspectorRules::sectionTitleText(title, tag);
    if (text != this->text()) setText(text);
}

// The arms scale with the box: a width of 9 gives h = 2.52, so the downward chevron reaches about
// 3.5 to each side of the centre and 1.8 above and below it. The other branch swaps the two
// extents to point right. Saving and restoring the painter keeps the caller's pen and render
// hints.
void paintChevron(QPainter& p, const QRectF& box, bool down, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const QPointF c = box.center();
    const double h = box.width() * 0.28;  // half the arm span
    QPainterPath path;
    if (down) {
        path.moveTo(c.x() - h * 1.4, c.y() - h * 0.7);
        path.lineTo(c.x(), c.y() + h * 0.7);
        path.lineTo(c.x() + h * 1.4, c.y() - h * 0.7);
    } else {
        path.moveTo(c.x() - h * 0.7, c.y() - h * 1.4);
        path.lineTo(c.x() + h * 0.7, c.y());
        path.lineTo(c.x() - h * 0.7, c.y() + h * 1.4);
    }
    p.drawPath(path);
    p.restore();
}

CollapsibleHeader::CollapsibleHeader(const QString& title, const std::optional<QString>& tag, bool isOpen, QWidget* parent)
    : QAbstractButton(parent), open_(isOpen) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTitle(title, tag);
}

// The text is kept in text_ and drawn by paintEvent, not set on the button, so the accessible name
// has to be given separately. updateGeometry() is needed because sizeHint() depends on the text's
// width.
void CollapsibleHeader::setTitle(const QString& title, const std::optional<QString>& tag) {
    const QString text = InspectorRules::sectionTitleText(title, tag);
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Changes only the chevron; the stored flag and the content's visibility are handled by the
// section.
void CollapsibleHeader::setOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    update();
}

QSize CollapsibleHeader::sizeHint() const {
    const QFontMetrics fm(SectionTitleLabel::titleFont());
    const int h = std::max(fm.height(), QFontMetrics(chevronFont()).height()) + 2 * kHeaderPadY;
    // Text width, a gap of 6 and the chevron; paintEvent reserves the same 15 pixels at the right,
    // so the title fits uncut at this width.
    return {fm.horizontalAdvance(text_) + 6 + kChevronSize, h};
}

// Leaves out the title's width, so a long title does not force the column wider; paintEvent
// shortens it with an ellipsis instead.
QSize CollapsibleHeader::minimumSizeHint() const { return {kChevronSize + 6, sizeHint().height()}; }

void CollapsibleHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont f = SectionTitleLabel::titleFont();
    p.setFont(f);
    p.setPen(Theme::textTertiary());
    const QRect textBox = rect().adjusted(0, kHeaderPadY, -(kChevronSize + 6), -kHeaderPadY);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(text_, Qt::ElideRight, textBox.width()));
    const QRectF chevronBox(width() - kChevronSize, (height() - kChevronSize) / 2.0, kChevronSize, kChevronSize);
    paintChevron(p, chevronBox, open_, Theme::textTertiary());
}

// The fixed form has no header, flag or context, so it listens to the language manager directly
// and is always open.
InspectorSection::InspectorSection(Title title, std::optional<QString> tag, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), tag_(std::move(tag)), content_(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Metric::roomy);
    // Reads the member title_, because the parameter `title` was moved from in the initialiser
    // list; the same holds for the tag.
    titleLabel_ = new SectionTitleLabel(title_ ? title_() : QString(), tag_, this);
    column->addWidget(titleLabel_);
    if (content_) column->addWidget(content_);
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &InspectorSection::refresh);
}

// The foldable form. It keeps a pointer to the context and uses it on every click and refresh, so
// the context must outlive the section.
InspectorSection::InspectorSection(Title title, std::optional<QString> tag, QWidget* content, InspectorContext& context,
                                   InspectorContext::OpenFlag flag, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), tag_(std::move(tag)), content_(content), context_(&context), flag_(flag) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Metric::roomy);
    header_ = new CollapsibleHeader(title_ ? title_() : QString(), tag_, context.isOpen(flag), this);
    column->addWidget(header_);
    // The holder carries the 12 pixels of space below the content, so that space disappears with
    // it when the section folds.
    contentHolder_ = new QWidget(this);
    auto* holder = new QVBoxLayout(contentHolder_);
    holder->setContentsMargins(0, 0, 0, 12);
    holder->setSpacing(0);
    if (content_) holder->addWidget(content_);
    column->addWidget(contentHolder_);
    // The pin never writes the flag; the header only toggles it.
    connect(header_, &QAbstractButton::clicked, this, [this] { context_->toggle(flag_); });
    using S = InspectorContext::Shown;
    context.follow(this, S::openFlags | S::language, [this] { refresh(); });
    // follow() does not call back at once, so this sets the first visibility from the stored flag.
    refresh();
}

bool InspectorSection::isShownOpen() const {
    if (!header_) return true;
    return pinned_ || context_->isOpen(flag_);
}

// With the stored flag false, pinning shows the content and unpinning folds it again; a flag
// stored as true leaves it open. A section without a header ignores the pin.
void InspectorSection::setPinnedOpen(bool pinned) {
    if (!header_ || pinned == pinned_) return;
    pinned_ = pinned;
    refresh();
}

void InspectorSection::refresh() {
    const QString title = title_ ? title_() : QString();
    if (!header_) {
        titleLabel_->setTitle(title, tag_);
        return;
    }
    const bool open = isShownOpen();
    header_->setTitle(title, tag_);
    header_->setOpen(open);
    // While pinned, a click would flip the stored flag with nothing to see until the pin is
    // released, so the header takes no clicks.
    header_->setEnabled(!pinned_);
    contentHolder_->setVisible(open);
}

void InspectorSection::paintEvent(QPaintEvent*) {
    // Only foldable sections draw the one-pixel rule along their top edge.
    if (!header_) return;
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), Theme::charcoalColor());
}

QWidget* makeInspectorRule(QWidget* parent) {
    auto* rule = new QWidget(parent);
    rule->setFixedHeight(1);
    rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Theme::fillBackground(*rule, Theme::charcoalColor());
    return rule;
}

} // namespace morv

#include "moc_InspectorSection.cpp"
