#pragma once
// Asking for permission once and posting a local notification when permission allows it. Both run inside
// the completion of the centre's settings query and keep no state.
#include "platform/NotificationCenter.hpp"

namespace morv {

// Asks for permission only while the user has not been asked (status not determined).
void requestNotificationAuthorizationIfNeeded(const NotificationSettings& settings, NotificationCenter& center);

// Posts only when authorised or provisional; returns the identifier of the posted request, empty when skipped.
QString postLocalNotification(const NotificationSettings& settings, NotificationCenter& center, const QString& title,
                              const QString& body);

// The calling order every caller uses: query the settings, then post in the completion.
void postLocalNotificationWhenAllowed(NotificationCenter& center, const QString& title, const QString& body);

} // namespace morv
