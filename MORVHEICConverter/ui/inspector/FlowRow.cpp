#include "ui/inspector/FlowRow.hpp"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace morv {

FlowRowLayout::Arrangement FlowRowLayout::arrange(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing) {
    const double maxWidth = width.value_or(kDefaultWidth);
    Arrangement out;
    double x = 0, y = 0, rowHeight = 0;
    for (const QSizeF& ideal : sizes) {
        // A child wider than the row gets the row's width (it shortens its own text) and a row of its own.
        const QSizeF s(std::min(ideal.width(), maxWidth), ideal.height());
        if (x > 0 && x + s.width() > maxWidth) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        out.frames.emplace_back(QPointF(x, y), s);
        x += s.width() + spacing;
        rowHeight = std::max(rowHeight, s.height());
    }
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
    QLayoutItem* item = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<QSizeF> FlowRowLayout::hints() const {
    std::vector<QSizeF> out;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) out.emplace_back(item->sizeHint());
    return out;
}

int FlowRowLayout::heightForWidth(int width) const { return int(std::ceil(arrange(hints(), width, spacing_).size.height())); }

QSize FlowRowLayout::sizeHint() const { return arrange(hints(), std::nullopt, spacing_).size.toSize(); }

QSize FlowRowLayout::minimumSize() const {
    // Whatever width is offered is taken (no child widens the column); the height follows through heightForWidth.
    return {0, 0};
}

void FlowRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const Arrangement a = arrange(hints(), rect.width(), spacing_);
    std::size_t i = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        item->setGeometry(a.frames[i++].translated(rect.topLeft()).toRect());
    }
}

} // namespace morv

#include "moc_FlowRow.cpp"
