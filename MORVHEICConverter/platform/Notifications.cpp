/*
 * Posts local notifications and asks for permission, deciding from the authorization status in the
 * settings handed in. Where a caller has no settings yet, they are queried first and the post runs
 * inside that query's completion.
 */
#include "platform/Notifications.hpp"

namespace morv {

void requestNotificationAuthorizationIfNeeded(const NotificationSettings& settings, NotificationCenter& center) {
    if (settings.authorizationStatus != NotificationAuthorizationStatus::notDetermined) return;
    // The answer is dropped, since each query-then-post reads the status anew.
    center.requestAuthorization([](bool) {});
}

QString postLocalNotification(const NotificationSettings& settings, NotificationCenter& center, const QString& title,
                              const QString& body) {
    const auto s = settings.authorizationStatus;
    if (s != NotificationAuthorizationStatus::authorized && s != NotificationAuthorizationStatus::provisional) return {};
    NotificationRequest request;
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.title = title;
    request.body = body;
    center.add(request);
    return request.identifier;
}

void postLocalNotificationWhenAllowed(NotificationCenter& center, const QString& title, const QString& body) {
    // The centre is captured by reference, so it must outlive the completion; the texts are
    // copied.
    center.getNotificationSettings(
        [&center, title, body](NotificationSettings settings) { postLocalNotification(settings, center, title, body); });
}

} // namespace morv
