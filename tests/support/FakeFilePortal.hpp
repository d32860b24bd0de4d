#pragma once
// A desktop portal of the tests' own serving org.freedesktop.portal.FileChooser on the session bus through a
// connection of its own, as xdg-desktop-portal does: OpenFile returns the request's handle (named from the caller
// and its handle_token) and the user's answer comes after, as the request's Response signal, or when the test lets
// it. A request's Close is noted. It can also fail or never reply to the call, and leave the bus.
#include "platform/PortalFileChooser.hpp"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QDBusVirtualObject;

namespace morv::test {

class FakeFilePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    // The user's answer: 0 chose `uris`, 1 cancelled, 2 ended otherwise.
    struct Answer {
        uint response = 0;
        QStringList uris;
    };
    struct Call {
        QString parentWindow, title, handle;
        QVariantMap options;                          // the filters taken out, into `filters`
        QList<PortalFileChooser::Filter> filters;
    };

    FakeFilePortal();
    ~FakeFilePortal() override;

    // False when no session bus is available or the name is taken.
    bool registered() const { return registered_; }
    // Each request from now on is answered with `answer` right after the call's reply; with nothing, it stays open
    // until answerHeld().
    void answerWith(std::optional<Answer> answer) { answer_ = std::move(answer); }
    // Answers the open request; false when none is open.
    bool answerHeld(const Answer& answer);
    // Answers the request at `handle` whenever asked, as a portal answering late does.
    void answerAt(const QString& handle, const Answer& answer) { respond(handle, answer); }
    // How the calls from now on are replied to: with the handle, with an error, or never (a portal that hangs).
    enum class Reply { handle, error, never };
    void replyWith(Reply reply) { reply_ = reply; }
    // The portal's name leaves the bus, as when its process dies.
    void leave();
    const QList<Call>& calls() const { return calls_; }
    // The requests closed by their callers, and the object paths each Close was sent to.
    int closes() const;
    QStringList closedHandles() const;

public slots:
    QDBusObjectPath OpenFile(const QString& parent_window, const QString& title, const QVariantMap& options);

private:
    void respond(const QString& handle, const Answer& answer);

    QDBusConnection connection_;
    bool registered_ = false;
    std::optional<Answer> answer_;
    Reply reply_ = Reply::handle;
    QList<QDBusMessage> unanswered_;  // calls never replied to, kept so that their callers wait
    QString held_;
    QList<Call> calls_;
    std::unique_ptr<QDBusVirtualObject> requests_;
};

} // namespace morv::test
