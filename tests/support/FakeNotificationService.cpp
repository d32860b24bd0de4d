/*
 * Keeps each notification it receives in posted_ for the test to read and shows nothing.
 */
#include "support/FakeNotificationService.hpp"

#include <QDBusConnectionInterface>

namespace morv::test {

FakeNotificationService::FakeNotificationService()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("morv-fake-notifications"))) {
    if (!connection_.isConnected()) return;
    // The object is registered before the name, so it can be called as soon as the name appears.
    registered_ = connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

FakeNotificationService::~FakeNotificationService() {
    if (registered_) {
        connection_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("morv-fake-notifications"));
}

uint FakeNotificationService::Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                                     const QStringList&, const QVariantMap& hints, int) {
    posted_.push_back({appName, summary, body, hints});
    // The size after the push is the id: 1 for the first call, 2 for the second, and never the
    // reserved 0. A call that means to replace an earlier notification is still appended and gets
    // a new id.
    return uint(posted_.size());
}

QStringList FakeNotificationService::GetCapabilities() { return {QStringLiteral("body")}; }

} // namespace morv::test
