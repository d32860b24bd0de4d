#pragma once
// The window manager's close of a window of ours (its close button, a taskbar's Close: WM_DELETE_WINDOW), heard
// before Qt hears it. Qt drops it where a modal window blocks the window, and a window a sheet is up over must still
// close as asked.
#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

class QWindow;

namespace morv {

class X11CloseAsked : public QObject, public QAbstractNativeEventFilter {
public:
    // `asked` runs on the main thread with the top-level window the window manager asks to close; true takes the
    // close from Qt, which then never hears of it. Off an X server, nothing is heard.
    explicit X11CloseAsked(std::function<bool(QWindow*)> asked, QObject* parent = nullptr);
    ~X11CloseAsked() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<bool(QWindow*)> asked_;
    unsigned protocols_ = 0;
    unsigned deleteWindow_ = 0;
};

} // namespace morv
