#include "support/PrivateSessionBus.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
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

#include <atomic>
#include <optional>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace morv::test {
namespace {

constexpr const char* providerVariable = "MORV_TEST_PRIVATE_BUS";
constexpr const char* rowVariable = "MORV_TEST_PRIVATE_BUS_ROW";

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
// Whether the user leaves the prompts on the screen until the test lets them answer, the answer held meanwhile, and
// who asked for the last prompt. Guarded by callsMutex.
bool promptsHeld = false;
std::optional<std::pair<QString, QDBusMessage>> heldAnswer;
QString promptAsker;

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
// whose keyring is locked and whose prompt to unlock it is dismissed, or never answered: its daemon dies.
class ScriptedSecretService : public QDBusVirtualObject {
public:
    ScriptedSecretService(SecretProvider provider, QString connectionName)
        : provider_(provider), connectionName_(std::move(connectionName)) {}

    // As gnome-keyring says that a keyring changed (was unlocked, say).
    void sayKeyringChanged() {
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                                          QStringLiteral("CollectionChanged"));
        changed << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")));
        QDBusConnection(connectionName_).send(changed);
    }

    // The daemon dies, as one killed while nothing of it is on the screen.
    void die() {
        if (!gone_.exchange(true)) leaveTheBus(connectionName_);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        // A daemon that died answers nothing more.
        if (gone_) return true;
        {
            QMutexLocker lock(&callsMutex);
            calls << message.interface() + QLatin1Char('.') + message.member();
        }
        QDBusConnection bus(connection);
        if (provider_ == SecretProvider::silent) return true;
        if (lockedKeyring() && answerUnlocked(message, bus)) return true;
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
            if (lockedKeyring()) locked << QDBusObjectPath(QString::fromLatin1(lockedItemPath));
            bus.send(message.createReply({QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(locked)}));
        } else if (member == QLatin1String("CreateItem") && created_) {
            bus.send(message.createReply({QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/2"))),
                                          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))}));
        } else if (member == QLatin1String("CreateItem") && lockedKeyring()) {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"), QStringLiteral("the keyring is locked")));
        } else if (member == QLatin1String("Unlock") && lockedKeyring()) {
            bus.send(message.createReply({QVariant::fromValue(QList<QDBusObjectPath>()),
                                          QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(promptPath)))}));
        } else if (member == QLatin1String("CreateItem")) {
            // No default keyring: the client asks to create one.
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject"), QStringLiteral("no such keyring")));
        } else if (member == QLatin1String("CreateCollection")) {
            bus.send(message.createReply({QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
                                          QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(promptPath)))}));
        } else if (member == QLatin1String("Prompt") && provider_ == SecretProvider::prompting) {
            // The unlock dialog is on the screen when the daemon dies: the prompt never completes.
            bus.send(message.createReply());
            gone_ = true;
            std::thread([name = connectionName_] { leaveTheBus(name); }).detach();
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
                                    : lockedKeyring() ? QVariant::fromValue(QList<QDBusObjectPath>())
                                                                          : QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
            completed << !goesThrough << QVariant::fromValue(QDBusVariant(result));
            {
                QMutexLocker lock(&callsMutex);
                if (member == QLatin1String("Prompt")) promptAsker = message.service();
                if (member == QLatin1String("Prompt") && promptsHeld) {
                    heldAnswer = std::pair(connectionName_, completed);
                    return true;
                }
            }
            bus.send(completed);
        } else {
            bus.send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("not offered by the test")));
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    bool lockedKeyring() const { return provider_ == SecretProvider::locked || provider_ == SecretProvider::prompting; }

    // As the process of a daemon that dies: its name, then its connection, go. The name is released first, a call
    // that returns only once the bus has passed on every answer sent before it.
    static void leaveTheBus(const QString& connectionName) {
        QDBusConnection(connectionName).unregisterService(QStringLiteral("org.freedesktop.secrets"));
        QDBusConnection::disconnectFromBus(connectionName);
    }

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
    QString connectionName_;
    std::atomic<bool> gone_{false};
    int promptsShown_ = 0;
    bool created_ = false;
};

// The daemon started last.
ScriptedSecretService* currentService = nullptr;

// Serves on a thread of its own, so that it answers while the test's thread waits in a blocking call. It
// lives as long as the process, or until its daemon dies; each start is a new daemon, with a connection of its own.
// Queued, it waits in the bus's queue for the name while another holds it, and owns it the moment that one lets go.
void startSecretService(SecretProvider provider, bool queued = false) {
    static std::atomic<int> starts{0};
    qDBusRegisterMetaType<SecretStruct>();
    qDBusRegisterMetaType<QMap<QDBusObjectPath, SecretStruct>>();
    auto* thread = new QThread;
    thread->start();
    const QString connectionName = QStringLiteral("morv-test-secrets-") + QString::number(++starts);
    auto* service = new ScriptedSecretService(provider, connectionName);
    currentService = service;
    service->moveToThread(thread);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    const auto expected = queued ? QDBusConnectionInterface::ServiceQueued : QDBusConnectionInterface::ServiceRegistered;
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), service, QDBusConnection::SubPath) ||
        bus.interface()->registerService(QStringLiteral("org.freedesktop.secrets"),
                                         queued ? QDBusConnectionInterface::QueueService : QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement) != expected)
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
    case SecretProvider::prompting:
        return "prompting";
    }
    return "";
}

} // namespace

std::optional<int> privateBusRow() {
    bool ok = false;
    const int row = qEnvironmentVariableIntValue(rowVariable, &ok);
    return ok ? std::optional(row) : std::nullopt;
}

std::optional<SecretProvider> privateBusProvider() {
    static const std::optional<SecretProvider> provider = []() -> std::optional<SecretProvider> {
        const QByteArray value = qgetenv(providerVariable);
        for (SecretProvider p :
             {SecretProvider::none, SecretProvider::failing, SecretProvider::silent, SecretProvider::dismissing, SecretProvider::locked,
              SecretProvider::dismissingOnce, SecretProvider::prompting}) {
            if (value != providerName(p)) continue;
            if (p != SecretProvider::none) startSecretService(p);
            return p;
        }
        return std::nullopt;
    }();
    return provider;
}

void holdPromptAnswers() {
    QMutexLocker lock(&callsMutex);
    promptsHeld = true;
}

bool answerTheHeldPrompt() {
    QMutexLocker lock(&callsMutex);
    promptsHeld = false;
    if (!heldAnswer) return false;
    const bool sent = QDBusConnection(heldAnswer->first).send(heldAnswer->second);
    heldAnswer.reset();
    return sent;
}

QString promptAskedBy() {
    QMutexLocker lock(&callsMutex);
    return promptAsker;
}

QStringList secretServiceCalls() {
    QMutexLocker lock(&callsMutex);
    return calls;
}

void startSecretServiceAgain() {
    const std::optional<SecretProvider> provider = privateBusProvider();
    if (!provider || *provider == SecretProvider::none) return;
    if (currentService) currentService->die();
    startSecretService(*provider);
}

void queueTheNextSecretService() {
    const std::optional<SecretProvider> provider = privateBusProvider();
    if (provider && *provider != SecretProvider::none) startSecretService(*provider, true);
}

void unlockTheKeyring(const QByteArray& secret) {
    {
        QMutexLocker lock(&callsMutex);
        unlockedSecret = secret;
    }
    if (currentService) currentService->sayKeyringChanged();
}

namespace {
// gnome-keyring's prompter, as a user who cancels every prompt it puts on the screen: each call it is given ends with
// an error, and the daemon completes the prompt as dismissed. Serves on a thread of its own.
class CancellingPrompter : public QDBusVirtualObject {
public:
    static CancellingPrompter& shared() {
        static CancellingPrompter* prompter = [] {
            auto* p = new CancellingPrompter;
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("morv-test-prompter"));
            const bool registered = bus.isConnected() && bus.registerVirtualObject(QStringLiteral("/"), p, QDBusConnection::SubPath);
            // Moved once registered, with what the registration made of it, before the name brings any call.
            auto* thread = new QThread;
            thread->start();
            p->moveToThread(thread);
            if (!registered || !bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")))
                ADD_FAILURE() << "the test's prompter could not take its name on the private bus";
            return p;
        }();
        return *prompter;
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        if (message.member() == QLatin1String("BeginPrompting")) ++shown;
        QDBusConnection(connection).send(message.createErrorReply(QDBusError::Failed, QStringLiteral("cancelled")));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    std::atomic<int> shown{0};
};

constexpr const char* secretsPath = "/org/freedesktop/secrets";
constexpr const char* loginKeyringPath = "/org/freedesktop/secrets/collection/login";

// A call to the Secret Service on this process's own Qt connection: another program, as far as the keyring and the
// app's calls go.
QDBusMessage callSecrets(const QString& path, const QString& interface, const QString& member, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, member);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

// A session of that connection's, whose secrets travel as they are.
std::optional<QDBusObjectPath> plainSession() {
    const QDBusMessage opened = callSecrets(QString::fromLatin1(secretsPath), QStringLiteral("org.freedesktop.Secret.Service"),
                                            QStringLiteral("OpenSession"),
                                            {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) return std::nullopt;
    return qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));
}
} // namespace

KeyringDaemon::KeyringDaemon(Prompter prompter) {
    for (const char* folder : {"data", "run"}) QDir(home_.path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(home_.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qDBusRegisterMetaType<SecretStruct>();
    qDBusRegisterMetaType<QMap<QDBusObjectPath, SecretStruct>>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    if (prompter == Prompter::cancelledByTheTest) CancellingPrompter::shared();
}

KeyringDaemon::~KeyringDaemon() { kill(); }

int KeyringDaemon::promptsShown() const { return CancellingPrompter::shared().shown; }

::testing::AssertionResult KeyringDaemon::unlockElsewhere() {
    const std::optional<QDBusObjectPath> session = plainSession();
    if (!session) return ::testing::AssertionFailure() << "no session with the keyring";
    const SecretStruct password{*session, {}, "morv-test", QStringLiteral("text/plain")};
    const QDBusMessage unlocked = callSecrets(QString::fromLatin1(secretsPath), QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                              QStringLiteral("UnlockWithMasterPassword"),
                                              {QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(loginKeyringPath))), QVariant::fromValue(password)});
    if (unlocked.type() != QDBusMessage::ReplyMessage) return ::testing::AssertionFailure() << unlocked.errorMessage().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeyringDaemon::lockElsewhere() {
    const QDBusMessage locked = callSecrets(QString::fromLatin1(secretsPath), QStringLiteral("org.freedesktop.Secret.Service"),
                                            QStringLiteral("Lock"),
                                            {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QString::fromLatin1(loginKeyringPath))})});
    if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().size() != 2) return ::testing::AssertionFailure() << locked.errorMessage().toStdString();
    if (qdbus_cast<QList<QDBusObjectPath>>(locked.arguments().at(0)).isEmpty()) return ::testing::AssertionFailure() << "the login keyring was not locked";
    return ::testing::AssertionSuccess();
}

QString KeyringDaemon::held(const QString& service, const QString& account) {
    const std::optional<QDBusObjectPath> session = plainSession();
    if (!session) return QStringLiteral("<no answer>");
    const QDBusMessage found = callSecrets(QString::fromLatin1(secretsPath), QStringLiteral("org.freedesktop.Secret.Service"),
                                           QStringLiteral("SearchItems"),
                                           {QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("service"), service},
                                                                                      {QStringLiteral("account"), account}})});
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2) return QStringLiteral("<no answer>");
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    if (unlocked.isEmpty()) return qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1)).isEmpty() ? QStringLiteral("<none>") : QStringLiteral("<locked>");
    const QDBusMessage secrets = callSecrets(QString::fromLatin1(secretsPath), QStringLiteral("org.freedesktop.Secret.Service"),
                                             QStringLiteral("GetSecrets"), {QVariant::fromValue(unlocked), QVariant::fromValue(*session)});
    if (secrets.type() != QDBusMessage::ReplyMessage || secrets.arguments().isEmpty()) return QStringLiteral("<no answer>");
    const auto values = qdbus_cast<QMap<QDBusObjectPath, SecretStruct>>(secrets.arguments().at(0));
    return values.isEmpty() ? QStringLiteral("<none>") : QString::fromUtf8(values.first().value);
}

namespace {
bool secretServiceOnTheBus() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")); }

bool waitForTheBus(bool owned) {
    QDeadlineTimer deadline(10000);
    while (secretServiceOnTheBus() != owned) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}
} // namespace

::testing::AssertionResult KeyringDaemon::start(Keyring keyring) {
    if (daemon_) return ::testing::AssertionFailure() << "the keyring daemon runs already";
    if (secretServiceOnTheBus()) return ::testing::AssertionFailure() << "another Secret Service owns the name";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.filePath(QStringLiteral("run")));
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessEnvironment(env);
    daemon_->setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (keyring == Keyring::unlocked) arguments << QStringLiteral("--unlock");
    // In a process group of its own, so that a hang() lasts until resume(): the kernel continues every stopped
    // process of a group that loses its last parent outside it (a shell that started the case, ending).
    daemon_->setChildProcessModifier([] { ::setpgid(0, 0); });
    daemon_->start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!daemon_->waitForStarted(10000)) return ::testing::AssertionFailure() << "gnome-keyring-daemon did not start";
    // The keyring's password on standard input: the login keyring is created with it, or unlocked by it.
    if (keyring == Keyring::unlocked) {
        daemon_->write("morv-test");
        daemon_->waitForBytesWritten(10000);
    }
    daemon_->closeWriteChannel();
    if (!waitForTheBus(true))
        return ::testing::AssertionFailure() << "the keyring daemon took no name on the bus:\n" << daemon_->readAll().toStdString();
    return ::testing::AssertionSuccess();
}

bool KeyringDaemon::running() { return daemon_ && !daemon_->waitForFinished(0) && secretServiceOnTheBus(); }

namespace {
constexpr const char* prompterName = "org.gnome.keyring.SystemPrompter";

QString gcrPrompter() { return QStandardPaths::findExecutable(QStringLiteral("gcr-prompter"), {QStringLiteral("/usr/libexec")}); }

bool prompterOnTheBus() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(prompterName)); }
} // namespace

bool PromptsOnAScreen::available() {
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() && !gcrPrompter().isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

PromptsOnAScreen::PromptsOnAScreen() {
    // The server picks a display nobody uses and says which on its standard output.
    server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                           QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QDeadlineTimer deadline(10000);
    while (!server_.canReadLine() && server_.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    const QByteArray number = server_.readLine().trimmed();
    if (number.isEmpty()) ADD_FAILURE() << "Xvfb named no display";
    else display_ = QLatin1Char(':') + QString::fromLatin1(number);
}

PromptsOnAScreen::~PromptsOnAScreen() {
    if (prompter_) {
        prompter_->kill();
        prompter_->waitForFinished(10000);
    }
    server_.terminate();
    if (!server_.waitForFinished(10000)) server_.kill();
}

::testing::AssertionResult PromptsOnAScreen::start() {
    if (prompter_) {
        prompter_->kill();
        prompter_->waitForFinished(10000);
    }
    QDeadlineTimer gone(10000);
    while (prompterOnTheBus() && !gone.hasExpired()) QThread::msleep(20);
    if (prompterOnTheBus()) return ::testing::AssertionFailure() << "another prompter holds the name";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    // No accessibility bus nor settings daemon to be had on this bus.
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    prompter_ = std::make_unique<QProcess>();
    prompter_->setProcessEnvironment(env);
    prompter_->setProcessChannelMode(QProcess::MergedChannels);
    prompter_->start(gcrPrompter(), {});
    if (!prompter_->waitForStarted(10000)) return ::testing::AssertionFailure() << "gcr-prompter did not start";
    QDeadlineTimer deadline(10000);
    while (!prompterOnTheBus() && !deadline.hasExpired()) QThread::msleep(20);
    if (!prompterOnTheBus()) return ::testing::AssertionFailure() << "gcr-prompter took no name:\n" << prompter_->readAll().toStdString();
    return ::testing::AssertionSuccess();
}

int PromptsOnAScreen::promptsOnTheScreen() const {
    QProcess search;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
                                             QStringLiteral("^gcr-prompter$")});
    if (!search.waitForFinished(10000)) return -1;
    return int(QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

void KeyringDaemon::hang() {
    if (daemon_) ::kill(pid_t(daemon_->processId()), SIGSTOP);
}

void KeyringDaemon::resume() {
    if (daemon_) ::kill(pid_t(daemon_->processId()), SIGCONT);
}

::testing::AssertionResult KeyringDaemon::kill() {
    if (!daemon_) return ::testing::AssertionSuccess();
    daemon_->kill();
    daemon_->waitForFinished(10000);
    daemon_.reset();
    if (!waitForTheBus(false)) return ::testing::AssertionFailure() << "the killed daemon's name stayed on the bus";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult runCurrentTestOnPrivateBus(SecretProvider provider, std::optional<int> row) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(busConfiguration()) != busConfiguration().size())
        return ::testing::AssertionFailure() << "cannot write the bus configuration";
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(providerVariable), QString::fromLatin1(providerName(provider)));
    if (row) env.insert(QString::fromLatin1(rowVariable), QString::number(*row));
    else env.remove(QString::fromLatin1(rowVariable));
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
