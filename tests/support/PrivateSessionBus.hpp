#pragma once
// A test case run again in a child process on a D-Bus session bus of its own (dbus-run-session over a
// configuration without service folders, so that nothing can be started on demand): with no Secret Service at
// all, with one that answers every call with an error, with one that holds the name but never answers, with
// one that has no keyring and whose prompt to create one the user dismisses, with one whose keyring is locked,
// holds an item matching every search, and whose prompt to unlock it the user dismisses, or with one that has no
// keyring until its prompt to create one goes through: the user dismisses the first and accepts every later one,
// or with one whose keyring is locked and whose daemon dies while its prompt to unlock it is on the screen.
// Each answers a call to dismiss a prompt as gnome-keyring does (the prompt completes as dismissed). The case body
// checks `privateBusProvider()`: nothing means it is the parent, which runs the child and reports its outcome.
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace morv::test {

enum class SecretProvider { none, failing, silent, dismissing, locked, dismissingOnce, prompting };

// The provider this process runs over, in the child; nothing in the parent.
std::optional<SecretProvider> privateBusProvider();

// Runs the current test case in a child on a private bus with `provider`; the child's output on failure. In
// the child, the provider is started first and serves until the process ends. With `row`, the child runs that row
// of the case's table alone (privateBusRow()).
::testing::AssertionResult runCurrentTestOnPrivateBus(SecretProvider provider, std::optional<int> row = std::nullopt);

// In a child run for one row of its case's table: that row.
std::optional<int> privateBusRow();

// In the child: the methods the provider was asked for so far, as "Interface.Member", oldest first.
QStringList secretServiceCalls();

// In the child: the user leaves every prompt of the provider on the screen from now on, until answerTheHeldPrompt()
// answers the one up as it would have been (false when none is up). promptAskedBy(): the bus name that asked for the
// last prompt.
void holdPromptAnswers();
bool answerTheHeldPrompt();
QString promptAskedBy();

// In the child: the provider starts again, as a daemon started again would, with a new owner of the name and its
// first state. A daemon still running is killed first (over `prompting` it died by itself).
void startSecretServiceAgain();

// In the child: the next daemon starts while the one serving still runs, and waits in the bus's queue for the name;
// it takes the name over the moment the one serving lets it go, as it dies (over `prompting`, with its prompt up).
void queueTheNextSecretService();

// In a child over `none`: gcr's own prompter, the one gnome-keyring's users see, on an X server of the test's own
// (Xvfb), serving the keyring's prompts on the private bus. Each prompt is a window on that screen, there until the
// user answers it or the daemon that asked for it leaves.
class PromptsOnAScreen {
public:
    // Whether Xvfb, gcr's prompter and xdotool are installed.
    static bool available();
    PromptsOnAScreen();
    ~PromptsOnAScreen();
    PromptsOnAScreen(const PromptsOnAScreen&) = delete;
    PromptsOnAScreen& operator=(const PromptsOnAScreen&) = delete;
    // A prompter of its own takes the name on the bus; the one before, if any, ends first (it ends by itself once
    // idle for a while).
    ::testing::AssertionResult start();
    // The prompt windows on the screen now.
    int promptsOnTheScreen() const;

private:
    QProcess server_;
    QString display_;
    std::unique_ptr<QProcess> prompter_;
};

// In a child over `none`: gnome-keyring serving the Secret Service on the private bus, its login keyring kept in a
// folder that outlives the daemon, so that one started again holds what the one before kept. Its prompts go to a
// prompter of the test's (the user sees each on the screen, and cancels it), or to a PromptsOnAScreen's.
class KeyringDaemon {
public:
    enum class Prompter { cancelledByTheTest, onAScreen };
    explicit KeyringDaemon(Prompter prompter = Prompter::cancelledByTheTest);
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    // Succeeds once the daemon owns the Secret Service's name. Unlocked, the daemon is given the login keyring's
    // password, and creates that keyring the first time; locked, it is not, and the keyring created before stays
    // locked.
    enum class Keyring { unlocked, locked };
    ::testing::AssertionResult start(Keyring keyring = Keyring::unlocked);
    // Stops the daemon where it is (SIGSTOP): it holds its name and answers nothing, as a hung one.
    void hang();
    // Lets a daemon that hang() stopped go on (SIGCONT): it answers what waited for it, and every call after.
    void resume();
    // Kills the daemon, as a crash would; succeeds once its name has left the bus.
    ::testing::AssertionResult kill();
    // Another program unlocks the login keyring with its password, asking nothing of this process.
    ::testing::AssertionResult unlockElsewhere();
    // Another program locks the login keyring (which asks for no prompt).
    ::testing::AssertionResult lockElsewhere();
    // What the keyring holds under `service` and `account`, read by another program that asks for no prompt:
    // "<none>" when nothing, "<locked>" when the item is in a locked keyring.
    QString held(const QString& service, const QString& account);
    // The prompts the daemon put on the screen so far, to the test's prompter.
    int promptsShown() const;
    // The daemon's process runs and holds its name on the bus.
    bool running();

private:
    QTemporaryDir home_;
    std::unique_ptr<QProcess> daemon_;
};

// Opens a case that needs a keyring daemon of its own (KeyringDaemon): the parent runs the case again in a child
// over `none` and returns, or skips it where gnome-keyring-daemon is missing; the child goes on.
#define MORV_RUN_OVER_A_KEYRING_DAEMON()                                                                          \
    if (!::morv::test::privateBusProvider()) {                                                                \
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())                 \
            GTEST_SKIP() << "no gnome-keyring-daemon (scripts/setup installs it)";                            \
        EXPECT_TRUE(::morv::test::runCurrentTestOnPrivateBus(::morv::test::SecretProvider::none));             \
        return;                                                                                                \
    }

// The same for a case with a table of rows, each with a `name`: each row runs in a child of its own (its own bus and
// daemon), and fails there alone. The child goes on with `privateBusRow()`.
#define MORV_RUN_EACH_ROW_OVER_A_KEYRING_DAEMON(rows)                                                             \
    if (!::morv::test::privateBusProvider()) {                                                                \
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())                 \
            GTEST_SKIP() << "no gnome-keyring-daemon (scripts/setup installs it)";                            \
        for (int row = 0; row < int(std::size(rows)); ++row)                                                   \
            EXPECT_TRUE(::morv::test::runCurrentTestOnPrivateBus(::morv::test::SecretProvider::none, row))     \
                << (rows)[row].name;                                                                           \
        return;                                                                                                \
    }

// In the child, over the locked provider: the user unlocks the keyring elsewhere (another program), and the service
// says a keyring changed. From then on its item, still matching every search, is unlocked and holds `secret`, and
// new items go in without a prompt.
void unlockTheKeyring(const QByteArray& secret);

} // namespace morv::test
