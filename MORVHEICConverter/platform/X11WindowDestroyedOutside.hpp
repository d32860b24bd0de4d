#pragma once
// A window of ours that the X server destroys without Qt's asking (xdotool windowclose, a tool that kills
// windows): Qt takes it for nothing, and the program would live on with the window gone.
#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

class QWindow;

namespace morv {

class X11WindowDestroyedOutside : public QObject, public QAbstractNativeEventFilter {
public:
    // `gone` runs on the main thread with each top-level window of the application that the server destroyed
    // while Qt still had it. Off an X server, nothing is heard.
    explicit X11WindowDestroyedOutside(std::function<void(QWindow*)> gone, QObject* parent = nullptr);
    ~X11WindowDestroyedOutside() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void(QWindow*)> gone_;
};

} // namespace morv
