#include "support/PrivateSessionBus.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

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

constexpr const char* promptPath = "/org/freedesktop/secrets/prompt/p1";
constexpr const char* lockedItemPath = "/org/freedesktop/secrets/collection/login/1";

QMutex callsMutex;
QStringList calls;
// What the locked keyring holds once unlocked elsewhere; nothing while it is locked. Guarded by callsMutex.
std::optional<QByteArray> unlockedSecret;

// A secret as the Secret Service hands it over: its session, parameters, value and content type.
struct SecretStruct {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
QDBusArgument& operator<<(QDBusArgument& out, const SecretStruct& secret) {
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, SecretStruct& secret) {
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

// Owns the Secret Service's name and answers as `provider` says: refusing every call, never answering, as a
// service without a keyring whose prompt to create one is dismissed (the first time, or every time), or as one
// whose keyring is locked and whose prompt to unlock it is dismissed.
class ScriptedSecretService : public QDBusVirtualObject {
public:
    explicit ScriptedSecretService(SecretProvider provider) : provider_(provider) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        {
            QMutexLocker lock(&callsMutex);
            calls << message.interface() + QLatin1Char('.') + message.member();
        }
        QDBusConnection bus(connection);
        if (provider_ == SecretProvider::silent) return true;
        if (provider_ == SecretProvider::locked && answerUnlocked(message, bus)) return true;
        if (provider_ == SecretProvider::failing) {
            bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused by the test")));
            return true;
        }
        const QString member = message.member();
        if (member == QLatin1String("GetAll")) {
            // The service's properties, or the locked item's: an item without any counts as none.
            QVariantMap properties;
            if (message.path() == QLatin1String(lockedItemPath)) properties.insert(QStringLiteral("Locked"), true);
            bus.send(message.createReply(QVariant::fromValue(properties)));
        } else if (member == QLatin1String("OpenSession") && message.arguments().value(0).toString() == QLatin1String("plain")) {
            bus.send(message.createReply({QVariant::fromValue(QDBusVariant(QString())),
                                          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")))}));
        } else if (member == QLatin1String("SearchItems")) {
            // Unlocked items, then locked ones.
            QList<QDBusObjectPath> locked;
            if (provider_ == SecretProvider::locked) locked << QDBusObjectPath(QString::fromLatin1(lockedItemPath));
            bus.send(message.createReply({QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(locked)}));
        } else if (member == QLatin1String("CreateItem") && created_) {
            bus.send(message.createReply({QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/2"))),
                                          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))}));
        } else if (member == QLatin1String("CreateItem") && provider_ == SecretProvider::locked) {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"), QStringLiteral("the keyring is locked")));
        } else if (member == QLatin1String("Unlock") && provider_ == SecretProvider::locked) {
            bus.send(message.createReply({QVariant::fromValue(QList<QDBusObjectPath>()),
                                          QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(promptPath)))}));
        } else if (member == QLatin1String("CreateItem")) {
            // No default keyring: the client asks to create one.
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject"), QStringLiteral("no such keyring")));
        } else if (member == QLatin1String("CreateCollection")) {
            bus.send(message.createReply({QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
                                          QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(promptPath)))}));
        } else if (member == QLatin1String("Prompt") || member == QLatin1String("Dismiss")) {
            bus.send(message.createReply());
            // The user closes the "choose a password for the new keyring" (or "unlock the keyring") dialog, or the
            // client dismissed the prompt itself; as gnome-keyring, the result of a dismissed creation is the
            // empty path, of a dismissed unlock no path. With `dismissingOnce`, every prompt after the first
            // creates the keyring.
            const bool goesThrough = member == QLatin1String("Prompt") && provider_ == SecretProvider::dismissingOnce && promptsShown_++ > 0;
            created_ = created_ || goesThrough;
            QDBusMessage completed = QDBusMessage::createSignal(QString::fromLatin1(promptPath), QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                                QStringLiteral("Completed"));
            const QVariant result = goesThrough ? QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")))
                                    : provider_ == SecretProvider::locked ? QVariant::fromValue(QList<QDBusObjectPath>())
                                                                          : QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
            completed << !goesThrough << QVariant::fromValue(QDBusVariant(result));
            bus.send(completed);
        } else {
            bus.send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("not offered by the test")));
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    // The locked keyring once unlocked elsewhere: its item is found unlocked, read and deleted, and new items are
    // taken, all without a prompt. False for what it answers as while locked.
    static bool answerUnlocked(const QDBusMessage& message, QDBusConnection& bus) {
        std::optional<QByteArray> secret;
        {
            QMutexLocker lock(&callsMutex);
            secret = unlockedSecret;
        }
        if (!secret) return false;
        const QString member = message.member();
        const QDBusObjectPath item(QString::fromLatin1(lockedItemPath));
        const SecretStruct held{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")), {}, *secret,
                                QStringLiteral("text/plain")};
        if (member == QLatin1String("SearchItems")) {
            bus.send(message.createReply({QVariant::fromValue(QList<QDBusObjectPath>{item}), QVariant::fromValue(QList<QDBusObjectPath>())}));
        } else if (member == QLatin1String("GetAll") && message.path() == QLatin1String(lockedItemPath)) {
            bus.send(message.createReply(QVariant::fromValue(QVariantMap{{QStringLiteral("Locked"), false}})));
        } else if (member == QLatin1String("GetSecrets")) {
            bus.send(message.createReply(QVariant::fromValue(QMap<QDBusObjectPath, SecretStruct>{{item, held}})));
        } else if (member == QLatin1String("GetSecret")) {
            bus.send(message.createReply(QVariant::fromValue(held)));
        } else if (member == QLatin1String("Delete") || member == QLatin1String("Unlock")) {
            const QVariant noPrompt = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
            bus.send(member == QLatin1String("Delete") ? message.createReply(noPrompt)
                                                       : message.createReply({QVariant::fromValue(QList<QDBusObjectPath>{item}), noPrompt}));
        } else if (member == QLatin1String("CreateItem")) {
            bus.send(message.createReply({QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/2"))),
                                          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))}));
        } else {
            return false;
        }
        return true;
    }

    SecretProvider provider_;
    int promptsShown_ = 0;
    bool created_ = false;
};

// Serves on a thread of its own, so that it answers while the test's thread waits in a blocking call. It
// lives as long as the process.
void startSecretService(SecretProvider provider) {
    qDBusRegisterMetaType<SecretStruct>();
    qDBusRegisterMetaType<QMap<QDBusObjectPath, SecretStruct>>();
    auto* thread = new QThread;
    thread->start();
    auto* service = new ScriptedSecretService(provider);
    service->moveToThread(thread);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("morv-test-secrets"));
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), service, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        ADD_FAILURE() << "the test's Secret Service could not take its name on the private bus";
}

const char* providerName(SecretProvider provider) {
    switch (provider) {
    case SecretProvider::none:
        return "none";
    case SecretProvider::failing:
        return "failing";
    case SecretProvider::silent:
        return "silent";
    case SecretProvider::dismissing:
        return "dismissing";
    case SecretProvider::locked:
        return "locked";
    case SecretProvider::dismissingOnce:
        return "dismissingOnce";
    }
    return "";
}

} // namespace

std::optional<SecretProvider> privateBusProvider() {
    static const std::optional<SecretProvider> provider = []() -> std::optional<SecretProvider> {
        const QByteArray value = qgetenv(providerVariable);
        for (SecretProvider p :
             {SecretProvider::none, SecretProvider::failing, SecretProvider::silent, SecretProvider::dismissing, SecretProvider::locked,
              SecretProvider::dismissingOnce}) {
            if (value != providerName(p)) continue;
            if (p != SecretProvider::none) startSecretService(p);
            return p;
        }
        return std::nullopt;
    }();
    return provider;
}

QStringList secretServiceCalls() {
    QMutexLocker lock(&callsMutex);
    return calls;
}

void unlockTheKeyring(const QByteArray& secret) {
    QMutexLocker lock(&callsMutex);
    unlockedSecret = secret;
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
    env.insert(QString::fromLatin1(providerVariable), QString::fromLatin1(providerName(provider)));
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
