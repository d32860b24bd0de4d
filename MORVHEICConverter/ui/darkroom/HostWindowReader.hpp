#pragma once
// Tells a view which window shows it, so that key handling can be limited to that window. The value is
// written on a later turn of the event loop, never during the change that caused it: once at creation, and
// after a show, hide or move to another parent that leaves the view in another window (or in none: a view
// that is not shown is in no window).
#include <QObject>
#include <QPointer>

class QWidget;

namespace morv {

class HostWindowReader : public QObject {
    Q_OBJECT
public:
    explicit HostWindowReader(QWidget* view);

    // The window last written; null before the first write and while the view is in no window.
    QWidget* window() const { return window_; }
    // How many writes have been made (a write of the same window counts).
    int writes() const { return writes_; }

signals:
    void windowChanged(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* currentWindow() const;
    void scheduleWrite();

    QPointer<QWidget> view_;
    QPointer<QWidget> window_;
    int writes_ = 0;
};

} // namespace morv
