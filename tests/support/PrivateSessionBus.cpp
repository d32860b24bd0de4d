#include "support/PrivateSessionBus.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace morv::test {
namespace {

constexpr const char* providerVariable = "MORV_TEST_PRIVATE_BUS";

// A session bus that starts nothing on demand: only what the test itself puts on it is there.
QByteArray busConfiguration() {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:tmpdir=" +
           QDir::tempPath().toUtf8() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Owns the Secret Service's name and refuses every call made to any of its objects.
class RefusingSecretService : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        QDBusConnection(connection).send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused by the test")));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

// Serves on a thread of its own, so that it answers while the test's thread waits in a blocking call. It
// lives as long as the process.
void startRefusingSecretService() {
    auto* thread = new QThread;
    thread->start();
    auto* service = new RefusingSecretService;
    service->moveToThread(thread);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("morv-refusing-secrets"));
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), service, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        ADD_FAILURE() << "the refusing Secret Service could not take its name on the private bus";
}

} // namespace

std::optional<SecretProvider> privateBusProvider() {
    static const std::optional<SecretProvider> provider = [] () -> std::optional<SecretProvider> {
        const QByteArray value = qgetenv(providerVariable);
        if (value == "none") return SecretProvider::none;
        if (value != "failing") return std::nullopt;
        startRefusingSecretService();
        return SecretProvider::failing;
    }();
    return provider;
}

::testing::AssertionResult runCurrentTestOnPrivateBus(SecretProvider provider) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(busConfiguration()) != busConfiguration().size())
        return ::testing::AssertionFailure() << "cannot write the bus configuration";
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(providerVariable), provider == SecretProvider::none ? QStringLiteral("none") : QStringLiteral("failing"));
    // The child has no keyring of the kind the keyring helper starts, whatever this process has.
    env.remove(QStringLiteral("MORV_TEST_KEYRING"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString filter = QStringLiteral("--gtest_filter=") + QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') +
                           QString::fromLatin1(info->name());
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--"), QCoreApplication::applicationFilePath(), filter});
    if (!child.waitForStarted(10000)) return ::testing::AssertionFailure() << "dbus-run-session did not start";
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        return ::testing::AssertionFailure() << "the child did not finish:\n" << child.readAll().toStdString();
    }
    const QByteArray output = child.readAll();
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && output.contains("[  PASSED  ] 1 test"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the child on the private bus failed:\n" << output.toStdString();
}

} // namespace morv::test
