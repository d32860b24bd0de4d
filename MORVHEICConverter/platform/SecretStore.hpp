#pragma once
// Generic-password items in the desktop's Secret Service (libsecret), addressed by a service and an account
// name. The calls block on D-Bus: run them off the GUI thread. A call gives up when the service does not answer
// within the answer timeout; a prompt the service puts on the screen (creating or unlocking a keyring) waits for
// the user, however long that takes. A call that timed out makes the service silent, which is not for good: every
// later call asks it again (with the same patience), and its first answer to anything ends the silence, as does its
// leaving the bus. As a call gives up, the service is asked something with no timeout, so that its answer, whenever
// it comes, ends the silence with no call of anyone's (Events::serviceArrived).
//
// A Secret Service that leaves the bus (its daemon crashed, exited or was replaced) is looked for again by the next
// call, which finds it as it is on the bus then: started again, or on demand. A call whose service leaves while it
// runs ends at once as noService, also while its prompt is on the screen; nobody answered that prompt. One that
// comes on the bus is announced (Events::serviceArrived), so that what it missed can be handed to it at once.
//
// The same goes for the keyring's own prompt. Once the user dismissed it (to create a keyring, or to unlock it),
// every later call in the run that needs it, whichever store makes it and whichever daemon serves it, ends as that
// dismissal did instead of showing the prompt again: the service is asked to dismiss it unseen. A call that needs
// no prompt goes through as ever (a daemon started since, or a keyring unlocked elsewhere, is open to it). Only a
// call that is part of the user's own request for the keyring (a UserRequest: their Retry) shows the prompt once
// more. A keyring created or unlocked later in the run (that prompt went through, a write did, or a read found its
// item) ends the dismissal for every store. A call takes every prompt this process asks for as its own: make the
// calls one at a time (the callers run them on the one keychain worker).
#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace morv {

namespace SecretStatus {
inline constexpr int success = 0;
inline constexpr int itemNotFound = -25300;
inline constexpr int decode = -26275;
// The Secret Service refused or failed the call.
inline constexpr int notAvailable = -25291;
// No Secret Service on this session (no session bus, or nothing provides or can start the service), or the one
// the call talked to left the bus while it ran: nothing can be kept now.
inline constexpr int noService = -25294;
// The user dismissed the Secret Service's prompt.
inline constexpr int userCanceled = -128;
// The Secret Service is on the bus but did not answer in time (a hung provider), now or earlier in the run. These
// last three are not Security framework statuses.
inline constexpr int timedOut = -1001;
// The keyring is locked and the user dismissed the prompt to unlock it.
inline constexpr int notUnlocked = -1002;
// A removal found matching items only in a locked keyring, and left them: a removal does not ask to unlock.
inline constexpr int locked = -1003;
} // namespace SecretStatus

struct SecretLookup {
    int status = SecretStatus::itemNotFound;
    QByteArray data;
};

namespace SecretStore {
inline constexpr std::chrono::milliseconds defaultAnswerTimeout{5000};
// Tests shorten it; it applies to the calls that start afterwards.
void setAnswerTimeout(std::chrono::milliseconds timeout);
// The quit (QuitClock::ask, on any thread): every call, under way or to come, gives up QuitTimes::kKeyringGivesUp
// after the ask as one the service didn't answer, but one whose prompt is on the screen: that prompt is the user's,
// and cancelling the call would dismiss it under them, so the quit ends without waiting for it and the prompt stays
// with the user. A prompt asked for once the quit was asked is dismissed unseen.
// A test gives the calls a time of its own to give up by instead, the same way; time_point::max() lifts it (a test's
// next start, after a quit of its own too).
void giveUpBy(std::chrono::steady_clock::time_point time);

// While one lives, the calls this thread makes give up by `time` (nothing: no bound of its own) as ones the service
// didn't answer, where their answer timeout would run out later: a caller whose user watches a spinner keeps to its
// bound. The time a prompt is on the screen is the user's: a call whose prompt showed is not cut by it.
class AnswerBy {
public:
    explicit AnswerBy(std::optional<std::chrono::steady_clock::time_point> time);
    ~AnswerBy();
    AnswerBy(const AnswerBy&) = delete;
    AnswerBy& operator=(const AnswerBy&) = delete;

private:
    std::chrono::steady_clock::time_point outer_;
};

// Adds the item, replacing nothing: callers delete an older item first.
int add(const QString& service, const QString& account, const QByteArray& data);
// Deletes every item with this service and account; success when any was deleted, itemNotFound when none existed,
// locked when the only ones are in a locked keyring.
int remove(const QString& service, const QString& account);
SecretLookup copy(const QString& service, const QString& account);

// Asks the Secret Service something that needs no prompt, to learn whether it answers at all: noService when there
// is none, timedOut when the one there doesn't answer, otherwise success or the failure it answered with.
int answers();

// Whether the Secret Service on the bus stopped answering and hasn't answered since (as opposed to there being none).
bool silent();

// The user asks for the keyring themselves (their Retry). Copies are the same request: hand one to every step
// the request starts, and open a Scope of it around the calls those steps make. The first prompt any of its calls
// asks for is shown even after a dismissal; only that one: a second prompt after they dismissed it again is not.
// A call outside every Scope is nobody's request, whatever runs at the same time.
class UserRequest {
public:
    UserRequest();

    // While one lives, the calls this thread makes belong to `request` (to none when it is empty).
    class Scope {
    public:
        explicit Scope(const std::optional<UserRequest>& request);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<std::atomic<bool>> outer_;
    };

private:
    // Whether the request's one prompt is still unused; shared by the copies.
    std::shared_ptr<std::atomic<bool>> promptLeft_;
};

// Tells whoever stayed behind a dismissal that it is over. Signals come on the thread of the call that found
// out: connect with a context object of your own thread.
class Events : public QObject {
    Q_OBJECT
public:
    static Events& shared();
signals:
    // A keyring was created or unlocked after the user had dismissed its prompt in this run.
    void dismissalEnded();
    // A Secret Service took its name on the bus after the first call of the run (its daemon started again, or for
    // the first time), or the one that had stopped answering answers again. What the keyring missed while there was
    // none that answered can be handed to it now.
    void serviceArrived();
    // The Secret Service says one of its keyrings was created or changed after the first call of the run: by
    // another program too (the user unlocked it there). What a locked keyring missed may go in now.
    void keyringChanged();
};
} // namespace SecretStore

} // namespace morv
