#pragma once
// Stand-in for the desktop's notification centre: freedesktop notifications on the session bus.
// Authorisation maps to whether a notification service is reachable: reachable means authorised,
// otherwise denied. Every call is asynchronous; a missing bus or service never blocks.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <functional>

namespace morv {

enum class NotificationAuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2, provisional = 3, ephemeral = 4 };

struct NotificationSettings {
    NotificationAuthorizationStatus authorizationStatus = NotificationAuthorizationStatus::notDetermined;
};

struct NotificationRequest {
    QString identifier;  // fresh per request, so a new notification never replaces an earlier one
    QString title;
    QString body;
    bool defaultSound = true;
};

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& current();

    // Reports the settings on the main thread once the bus has answered (or failed to).
    virtual void getNotificationSettings(std::function<void(NotificationSettings)> completion);
    // The desktop has no permission prompt: the answer is whether the service is reachable.
    virtual void requestAuthorization(std::function<void(bool granted)> completion);
    // Sends the notification; the completion gets an error text, empty on success.
    virtual void add(const NotificationRequest& request, std::function<void(QString error)> completion = {});

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
};

} // namespace morv
