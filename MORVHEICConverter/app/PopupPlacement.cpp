#include "app/PopupPlacement.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace morv {
namespace {

// One axis of the rule: where the popup starts and how long it is along the axis it opens on.
struct Span {
    int start;
    int length;
};

// `lo`/`hi` are the anchor's edges on that axis, `areaLo`/`areaHi` the area's (half-open).
Span openAlong(int lo, int hi, int wanted, int areaLo, int areaHi, int gap) {
    const int after = areaHi - (hi + gap);
    const int before = (lo - gap) - areaLo;
    if (wanted <= after) return {hi + gap, wanted};
    if (wanted <= before) return {lo - gap - wanted, wanted};
    const int room = std::max(after, before);
    if (room >= kMinScrollingHeight) return after >= before ? Span{hi + gap, after} : Span{areaLo, before};
    const int length = std::min(wanted, areaHi - areaLo);
    return {std::clamp((lo + hi) / 2 - length / 2, areaLo, areaHi - length), length};
}

// The other axis: centred on (or starting at) the anchor, pushed inside the area.
Span alongside(int lo, int hi, int wanted, int areaLo, int areaHi, bool leading) {
    const int length = std::min(wanted, areaHi - areaLo);
    const int start = leading ? lo : (lo + hi) / 2 - length / 2;
    return {std::clamp(start, areaLo, areaHi - length), length};
}

} // namespace

QRect placePopup(const QRect& anchor, QSize wanted, const QRect& available, PopupSide side, PopupAlign align, int gap) {
    // QRect's right() and bottom() are inclusive: work with half-open edges.
    const int aL = anchor.left(), aR = anchor.left() + anchor.width(), aT = anchor.top(), aB = anchor.top() + anchor.height();
    const int L = available.left(), R = available.left() + available.width(), T = available.top(), B = available.top() + available.height();
    const bool leading = align == PopupAlign::leading;
    if (side == PopupSide::below) {
        const Span y = openAlong(aT, aB, wanted.height(), T, B, gap);
        const Span x = alongside(aL, aR, wanted.width(), L, R, leading);
        return {x.start, y.start, x.length, y.length};
    }
    const Span x = openAlong(aL, aR, wanted.width(), L, R, gap);
    const Span y = alongside(aT, aB, wanted.height(), T, B, leading);
    return {x.start, y.start, x.length, y.length};
}

QRect refitPopupHeight(const QRect& placed, int wantedHeight, const QRect& anchor, const QRect& available, int gap) {
    const int top = placed.top();
    const bool aboveAnchor = placed.top() + placed.height() <= anchor.top();
    const int lowest = aboveAnchor ? anchor.top() - gap : available.top() + available.height();
    return {placed.left(), top, placed.width(), std::max(1, std::min(wantedHeight, lowest - top))};
}

QRect popupRefitFrame(const QRect& placed, int wantedHeight, const QWidget* anchor, int gap) {
    const QRect area = popupAvailableArea(anchor);
    return refitPopupHeight(placed, wantedHeight, popupAnchorRect(anchor), area.isNull() ? placed : area, gap);
}

void refitPopupWindow(QWidget* popup, const QRect& from, const QRect& to) {
    // A layout holding the popup at its old fixed size would clamp the new one; it sets the new one again itself.
    popup->setMinimumSize(0, 0);
    popup->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    popup->setGeometry(QRect(popup->geometry().topLeft() + (to.topLeft() - from.topLeft()), to.size()));
}

QRect popupAnchorRect(const QWidget* anchor) { return {anchor->mapToGlobal(QPoint(0, 0)), anchor->size()}; }

QRect popupAvailableArea(const QWidget* anchor) {
    const QRect global = popupAnchorRect(anchor);
    const QScreen* screen = QGuiApplication::screenAt(global.center());
    if (!screen) screen = anchor->screen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect popupFrame(const QWidget* anchor, QSize wanted, PopupSide side, PopupAlign align, int gap) {
    const QRect global = popupAnchorRect(anchor);
    const QRect area = popupAvailableArea(anchor);
    if (area.isNull()) return {global.bottomLeft() + QPoint(0, gap), wanted};
    return placePopup(global, wanted, area, side, align, gap);
}

QRect placePopupWindow(QWidget* popup, const QWidget* anchor, PopupSide side, PopupAlign align, int gap) {
    const QRect frame = popupFrame(anchor, popup->sizeHint(), side, align, gap);
    popup->resize(frame.size());
    popup->move(frame.topLeft());
    return frame;
}

namespace {
// Sets the margin whenever the viewport changes width, which it does as the scroll bar shows or hides.
class ScrollBarMargin : public QObject {
public:
    ScrollBarMargin(QAbstractScrollArea* area, QLayout* column)
        : QObject(area), area_(area), column_(column), margins_(column->contentsMargins()) {
        area->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == area_->viewport() && event->type() == QEvent::Resize && column_) {
            const int bar = std::max(0, area_->contentsRect().width() - area_->viewport()->width());
            const QMargins wanted(margins_.left(), margins_.top(), std::max(0, margins_.right() - bar), margins_.bottom());
            if (column_->contentsMargins() != wanted) column_->setContentsMargins(wanted);
        }
        return false;
    }

private:
    QAbstractScrollArea* area_;
    QPointer<QLayout> column_;
    QMargins margins_;
};
} // namespace

void scrollBarInRightMargin(QAbstractScrollArea* area, QLayout* column) { new ScrollBarMargin(area, column); }

PopupScrollColumn::PopupScrollColumn(QWidget* content, int width, QWidget* parent) : QScrollArea(parent), width_(width) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFixedWidth(width);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
}

QSize PopupScrollColumn::sizeHint() const {
    const QWidget* content = widget();
    if (!content) return {width_, 0};
    return {width_, content->hasHeightForWidth() ? content->heightForWidth(width_) : content->sizeHint().height()};
}

QSize PopupScrollColumn::minimumSizeHint() const { return {width_, std::min(sizeHint().height(), 40)}; }

bool PopupScrollColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        fitScrollBar();
        emit contentChanged();
    }
    return QScrollArea::eventFilter(watched, event);
}

void PopupScrollColumn::resizeEvent(QResizeEvent* event) {
    fitScrollBar();
    QScrollArea::resizeEvent(event);
}

void PopupScrollColumn::fitScrollBar() {
    // Qt keeps a scroll bar it once showed (while the popup was still being sized, or its content was being
    // rebuilt) as long as the content, narrowed by the bar, is too tall; wrapped Chinese and Japanese lines make
    // it so. A column as high as its content at its full width needs none.
    const Qt::ScrollBarPolicy policy = height() >= sizeHint().height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
}

void popupMenuUnder(QMenu* menu, const QWidget* anchor, int gap) {
    menu->popup(popupFrame(anchor, menu->sizeHint(), PopupSide::below, PopupAlign::leading, gap).topLeft());
}

} // namespace morv

#include "moc_PopupPlacement.cpp"
