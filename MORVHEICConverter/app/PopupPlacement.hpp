#pragma once
// Where a popup of ours opens: next to the control that opened it and always inside the screen's available
// area, on both axes; and how it follows its content while open. Every popover, help bubble and anchored menu of
// the window goes through these rules.
#include <QRect>
#include <QScrollArea>
#include <QSize>

class QLayout;
class QMenu;

namespace morv {

enum class PopupSide {
    below,     // under the anchor, or above it when there is no room below
    trailing,  // right of the anchor, centred on it, or left of it when there is no room on the right
};
enum class PopupAlign { centre, leading };

// The popup's frame, global coordinates, for a popup that would be `wanted` big, opened from `anchor` (global)
// on a screen whose available area is `available`:
// - below: under the anchor `gap` apart when it fits there, else above it when it fits there, else on the
//   side with more room, as high as that room (its content scrolls); when even that room is under
//   `kMinScrollingHeight`, it takes the whole available height and covers the anchor.
//   Across: centred on the anchor (or its left edge on the anchor's with `leading`), pushed inside the area.
// - trailing: the same rule turned a quarter: right of the anchor, else left, else over it; vertically centred
//   on the anchor and pushed inside the area.
// Never larger than the area.
inline constexpr int kMinScrollingHeight = 120;
QRect placePopup(const QRect& anchor, QSize wanted, const QRect& available, PopupSide side = PopupSide::below,
                 PopupAlign align = PopupAlign::centre, int gap = 4);

// An open popup (`placed`) whose content now wants `wantedHeight`: it keeps the edge it opened from, its top,
// and its width, and its bottom follows the content, so what the user just clicked and everything above it stay
// under the pointer. The bottom goes no lower than `gap` above the anchor when the popup opened above it, nor
// below the area; beyond that its content scrolls.
QRect refitPopupHeight(const QRect& placed, int wantedHeight, const QRect& anchor, const QRect& available, int gap = 4);
// refitPopupHeight() on the screen `anchor` is on.
QRect popupRefitFrame(const QRect& placed, int wantedHeight, const QWidget* anchor, int gap = 4);

// Takes a shown popup from the frame it was given (`from`) to `to` in one step. A shown window's position is
// its frame's corner, which a platform may set apart from where it was put: it moves by the difference.
void refitPopupWindow(QWidget* popup, const QRect& from, const QRect& to);

// The available area of the screen `anchor` is on, and placePopup() for it.
QRect popupFrame(const QWidget* anchor, QSize wanted, PopupSide side = PopupSide::below,
                 PopupAlign align = PopupAlign::centre, int gap = 4);
// The global anchor rectangle and the available area of the screen it is on.
QRect popupAnchorRect(const QWidget* anchor);
QRect popupAvailableArea(const QWidget* anchor);

// Sizes and moves the popup window `popup` by placePopup() for `anchor`: its size hint is what it wants; held
// lower than that it takes the height it gets, and a PopupScrollColumn in it scrolls. Gives the frame it gave.
QRect placePopupWindow(QWidget* popup, const QWidget* anchor, PopupSide side = PopupSide::below,
                       PopupAlign align = PopupAlign::centre, int gap = 4);

// A popup column whose content `column` lays out, scrolled by `area`: its scroll bar, while it shows, takes its width
// out of the column's right margin (as much of it as there is) rather than from the rows, so the rows keep their
// width and place as the column starts or stops scrolling.
void scrollBarInRightMargin(QAbstractScrollArea* area, QLayout* column);

// A popup's content column, `width` wide: frameless and see-through, as high as its content until the popup
// is held lower, then it scrolls. Says when its content's layout changed (the popup places itself again).
class PopupScrollColumn : public QScrollArea {
    Q_OBJECT
public:
    PopupScrollColumn(QWidget* content, int width, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void contentChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A scroll bar only while the column is lower than its content at its full width.
    void fitScrollBar();
    int width_;
};

// Opens `menu` under `anchor` (above it when there is no room), its left edge on the anchor's.
void popupMenuUnder(QMenu* menu, const QWidget* anchor, int gap = 4);

} // namespace morv
