#pragma once
// A D-Bus session bus with no service folders, for cases that measure the app on a session with no Secret
// Service: a name with no owner stays without one and nothing can start it. The first use of the session bus in a
// process decides which bus every later call talks to, so the run has one such bus, made by the first case that
// asks and ended with the application.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#undef signals
#include <gio/gio.h>
#define signals Q_SIGNALS

namespace morv::bench {

class BusWithoutServices {
public:
    BusWithoutServices() {
        const QString config = dir_.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        const QByteArray text = "<busconfig><type>session</type><listen>unix:tmpdir=" + QDir::tempPath().toUtf8() +
                                "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return;
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(10000)) return;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
        }
        address_ = daemon_.readLine().trimmed();
    }
    ~BusWithoutServices() {
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
    const QByteArray& address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QByteArray address_;
};

// Points the process's session bus at the run's bus without services; false when none could be started.
inline bool onSessionBusWithoutServices() {
    static BusWithoutServices* bus = nullptr;
    static const bool ready = [] {
        bus = new BusWithoutServices;
        qAddPostRoutine([] {
            delete bus;
            bus = nullptr;
        });
        if (bus->address().isEmpty()) return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address());
        // The process keeps running when this bus goes away at the end.
        if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            g_object_unref(connection);
        }
        return true;
    }();
    return ready;
}

} // namespace morv::bench
