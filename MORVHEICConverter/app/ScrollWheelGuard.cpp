#include "app/ScrollWheelGuard.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>

namespace morv {
namespace {

// The scrolling column a widget sits in, other than the scroll area it is itself part of (a combo box's list).
QAbstractScrollArea* scrollingColumn(QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w); area && area->viewport()->isAncestorOf(widget)) return area;
    return nullptr;
}

class Guard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !isWheelGuarded(widget)) return false;
        if (type == QEvent::Polish) {
            // The application hands the focus to a wheel-focus widget before any filter sees the wheel.
            if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (widget->hasFocus()) return false;
        QAbstractScrollArea* column = scrollingColumn(widget);
        if (!column) return false;
        // The column's viewport takes it as any wheel over its empty parts: its scroll bar moves.
        QCoreApplication::sendEvent(column->viewport(), event);
        return true;
    }
};

} // namespace

bool isWheelGuarded(const QWidget* widget) {
    if (qobject_cast<const QScrollBar*>(widget)) return false;
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget);
}

void installScrollWheelGuard() {
    static QPointer<Guard> guard;
    if (guard || !qApp) return;
    guard = new Guard(qApp);
    qApp->installEventFilter(guard);
}

} // namespace morv
