#pragma once
// A notification service of the tests' own, registered as org.freedesktop.Notifications on the session bus
// through a connection of its own, so calls from the code under test really cross the bus.
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace morv::test {

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Posted {
        QString appName, summary, body;
        QVariantMap hints;
    };

    FakeNotificationService();
    ~FakeNotificationService() override;

    // False when no session bus is available or the name is taken.
    bool registered() const { return registered_; }
    const std::vector<Posted>& posted() const { return posted_; }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();

private:
    QDBusConnection connection_;
    bool registered_ = false;
    std::vector<Posted> posted_;
};

} // namespace morv::test
