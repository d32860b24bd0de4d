/*
 * Wraps child items into rows within a given width. The static arrange() does all the geometry on
 * plain sizes, while the size hint, the height for a width and the final placement each call it
 * afresh through arrangement(), so they follow the same rules and no cached result can go stale.
 * The layout owns the items it holds, but not the widgets inside them.
 */
#include "ui/inspector/FlowRow.hpp"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace morv {

FlowRowLayout::Arrangement FlowRowLayout::arrange(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing,
                                                  const std::vector<Qt::Alignment>& alignments) {
    const double maxWidth = width.value_or(kDefaultWidth);
    const auto aligned = [&](std::size_t i, Qt::Alignment flag) { return i < alignments.size() && (alignments[i] & flag); };
    Arrangement out;
    double x = 0, y = 0, rowHeight = 0;
    std::size_t rowStart = 0;
    // A finished row: what is aligned right moves to its end, what is centred moves down into its middle.
    const auto closeRow = [&](std::size_t end) {
        if (rowStart == end) return;
        // The free space at the row's end: with a width of 280 and a last child ending at 200,
        // everything from the first right-aligned child onwards moves by 80.
        const double shift = maxWidth - out.frames[end - 1].right();
        bool trailing = false;
        for (std::size_t i = rowStart; i < end; ++i) {
            trailing = trailing || aligned(i, Qt::AlignRight);
            QRectF& f = out.frames[i];
            f.translate(trailing ? shift : 0, aligned(i, Qt::AlignVCenter) ? (rowHeight - f.height()) / 2 : 0);
        }
        rowStart = end;
    };
    for (const QSizeF& ideal : sizes) {
        // A child wider than the row gets the row's width (it shortens its own text) and a row of its own.
        const QSizeF s(std::min(ideal.width(), maxWidth), ideal.height());
        // For width 280, spacing 6 and two children 100 wide, x is 212: a third one 68 wide ends
        // exactly at 280 and stays, one 80 wide wraps. The test for x > 0 stops the first child of
        // a row from wrapping.
        if (x > 0 && x + s.width() > maxWidth) {
            // Must run before rowHeight is reset, because vertical centring reads the finished
            // row's height.
            closeRow(out.frames.size());
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        out.frames.emplace_back(QPointF(x, y), s);
        x += s.width() + spacing;
        rowHeight = std::max(rowHeight, s.height());
    }
    closeRow(out.frames.size());
    out.size = QSizeF(maxWidth, y + rowHeight);
    return out;
}

FlowRowLayout::FlowRowLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowRowLayout::~FlowRowLayout() {
    for (QLayoutItem* item : items_) delete item;
}

void FlowRowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowRowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

QLayoutItem* FlowRowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    // Erasing without deleting hands ownership of the item to the caller.
    QLayoutItem* item = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    return item;
}

FlowRowLayout::Hints FlowRowLayout::hints() const {
    Hints out;
    for (QLayoutItem* item : items_) {
        // Empty items, such as hidden widgets, take no space. setGeometry() skips by the same
        // test, which keeps frame indices in step with items.
        if (item->isEmpty()) continue;
        out.sizes.emplace_back(item->sizeHint());
        out.alignments.push_back(item->alignment());
    }
    return out;
}

FlowRowLayout::Arrangement FlowRowLayout::arrangement(std::optional<double> width) const {
    const Hints h = hints();
    return arrange(h.sizes, width, spacing_, h.alignments);
}

// Rounded up so that a fractional total, say 46.5, reserves 47 and does not cut the last row.
int FlowRowLayout::heightForWidth(int width) const { return int(std::ceil(arrangement(width).size.height())); }

QSize FlowRowLayout::sizeHint() const { return arrangement(std::nullopt).size.toSize(); }

QSize FlowRowLayout::minimumSize() const {
    // Whatever width is offered is taken (no child widens the column); the height follows through heightForWidth.
    return {0, 0};
}

void FlowRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const Arrangement a = arrangement(rect.width());
    std::size_t i = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // Frames start at (0, 0), so they are shifted to the layout's position; i advances only
        // for items that have a frame.
        item->setGeometry(a.frames[i++].translated(rect.topLeft()).toRect());
    }
}

} // namespace morv

#include "moc_FlowRow.cpp"
