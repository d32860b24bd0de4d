/*
 * Sends desktop notifications over the D-Bus session bus and finds out whether a service is there
 * to show them. Each request becomes an asynchronous call with a watcher that turns the reply into
 * the caller's completion and then deletes itself. Without a bus the completion is queued on the
 * event loop instead, so in both cases it runs after the method has returned, and needs a running
 * event loop.
 */
#include "platform/NotificationCenter.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace morv {
namespace {
// An unanswered call ends as an error after 5 seconds, so its completion still runs.
constexpr int kCallTimeoutMs = 5000;
}

NotificationCenter& NotificationCenter::current() {
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

void NotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completion) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto deliver = [completion](NotificationAuthorizationStatus s) {
        if (completion) completion(NotificationSettings{s});
    };
    if (!bus.isConnected()) {
        // Queued, not called here, so callers see the same order of events with and without a bus.
        QTimer::singleShot(0, this, [deliver] { deliver(NotificationAuthorizationStatus::denied); });
        return;
    }
    // Asks the bus itself whether the service's name has an owner now. The question doesn't start
    // a service, so one that isn't running yet counts as denied.
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    msg << QString::fromLatin1(kService);
    // Owned by the centre, so a watcher whose call is still pending goes away with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, deliver] {
        QDBusPendingReply<bool> reply = *watcher;
        // Deletion has to wait for the event loop, because the watcher is still emitting the
        // signal that runs this lambda.
        watcher->deleteLater();
        // An error, a timeout included, counts as unreachable; the value is read only from a good
        // reply.
        const bool reachable = !reply.isError() && reply.value();
        deliver(reachable ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied);
    });
}

void NotificationCenter::requestAuthorization(std::function<void(bool)> completion) {
    // Goes through the virtual method, so a subclass that overrides only the settings also changes
    // this answer.
    getNotificationSettings([completion](NotificationSettings s) {
        if (completion) completion(s.authorizationStatus == NotificationAuthorizationStatus::authorized);
    });
}

void NotificationCenter::add(const NotificationRequest& request, std::function<void(QString)> completion) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (completion) QTimer::singleShot(0, this, [completion] { completion(QStringLiteral("no session bus")); });
        return;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                      QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    if (request.defaultSound) hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    hints.insert(QStringLiteral("x-morv-request-id"), request.identifier);
    // The arguments follow the order of the Notify method, and their C++ types make up the D-Bus
    // signature, hence the explicit uint and int. A replaced id of 0 asks for a new notification,
    // and a timeout of -1 leaves the display time to the service.
    msg << QStringLiteral("MORV HEIC Converter") << uint(0) << QString() << request.title << request.body << QStringList()
        << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, completion] {
        QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        // On success the reply carries the id the service gave the notification; it isn't passed
        // on, so callers learn only whether sending failed.
        if (completion) completion(reply.isError() ? reply.error().message() : QString());
    });
}

} // namespace morv

#include "moc_NotificationCenter.cpp"
