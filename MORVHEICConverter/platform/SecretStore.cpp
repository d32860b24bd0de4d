#include "platform/SecretStore.hpp"

#include "platform/QuitClock.hpp"
#include "platform/QuitTimes.hpp"
#include "platform/WorkPools.hpp"

#undef signals
#include <libsecret/secret.h>
#define signals Q_SIGNALS

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morv {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::chrono::milliseconds::rep> answerTimeoutMs{SecretStore::defaultAnswerTimeout.count()};
// A test's own time for every call to give up by (SecretStore::giveUpBy), in place of the quit's; 0: none set.
std::atomic<Clock::rep> givingUpSetAt{0};

// When every call gives up, whatever it waits for: QuitTimes::kKeyringGivesUp after the quit was asked, on whichever
// thread (a signal's is heard before the window's thread knows); never before.
Clock::time_point givingUpTime() {
    if (const Clock::rep set = givingUpSetAt.load(); set != 0) return Clock::time_point(Clock::duration(set));
    const std::optional<Clock::time_point> asked = QuitClock::askedAt();
    return asked ? *asked + QuitTimes::kKeyringGivesUp : Clock::time_point::max();
}
// Set by a call that timed out; ended by the service's next answer to anything (a later call's, or the probe sent as
// the call gave up), or when it leaves the bus. A daemon stopped for a while (a loaded or swapping desktop) answers
// again, and is asked again by every call meanwhile.
std::atomic<bool> serviceSilent{false};
// The user's last answer to a prompt they saw, for every store: success, userCanceled or notUnlocked.
std::atomic<int> lastDismissal{SecretStatus::success};
// The user's request the calls of this thread belong to, if any: its flag says whether its prompt is unused.
thread_local std::shared_ptr<std::atomic<bool>> currentRequest;
// When the calls of this thread give up at the latest (SecretStore::AnswerBy).
thread_local Clock::time_point currentAnswerBy = Clock::time_point::max();

// Decided as the prompt is asked for. A prompt the user asked for uses their request up: a second one in the same
// request is not shown after they dismissed the first.
bool promptMayShow(const std::shared_ptr<std::atomic<bool>>& request) {
    const bool asked = request && request->exchange(false);
    return asked || lastDismissal.load() == SecretStatus::success;
}

// The call to show the prompt, turned into the call to dismiss it: the service ends the prompt unseen and
// reports it dismissed, and the caller goes on as after a dismissal. Nothing, when the copy can't be made.
GDBusMessage* dismissInstead(GDBusMessage* prompt) {
    GDBusMessage* dismiss = g_dbus_message_copy(prompt, nullptr);
    if (!dismiss) return nullptr;
    g_dbus_message_set_member(dismiss, "Dismiss");
    g_dbus_message_set_body(dismiss, nullptr);
    return dismiss;
}

constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* serviceName = "org.freedesktop.secrets";
constexpr const char* busName = "org.freedesktop.DBus";

// What the bus says of the Secret Service's name: it lost its owner (its daemon exited, crashed or was replaced),
// it gained one (a daemon started, again or on demand), or both at once (one owner handed it to the next).
struct OwnerChange {
    bool departure = false;
    bool arrival = false;
};

OwnerChange serviceOwnerChange(GDBusMessage* message) {
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_strcmp0(g_dbus_message_get_sender(message), busName) != 0 || g_strcmp0(g_dbus_message_get_interface(message), busName) != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), "NameOwnerChanged") != 0)
        return {};
    GVariant* body = g_dbus_message_get_body(message);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) return {};
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    g_variant_get(body, "(&s&s&s)", &name, &oldOwner, &newOwner);
    if (g_strcmp0(name, serviceName) != 0) return {};
    return {*oldOwner != '\0', *newOwner != '\0'};
}

bool serviceDeparture(GDBusMessage* message) { return serviceOwnerChange(message).departure; }

// The service's own word that a keyring was created, or changed (unlocked or locked among others), by any program.
bool keyringChange(GDBusMessage* message) {
    const char* member = g_dbus_message_get_member(message);
    return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
           g_strcmp0(g_dbus_message_get_interface(message), serviceInterface) == 0 &&
           (g_strcmp0(member, "CollectionChanged") == 0 || g_strcmp0(member, "CollectionCreated") == 0);
}

// Departures of the Secret Service seen since the first call.
std::atomic<std::uint64_t> departures{0};

// The service answers again after it had stopped: what it missed meanwhile can be handed to it.
void answeredAgain() {
    if (serviceSilent.exchange(false)) emit SecretStore::Events::shared().serviceArrived();
}

// The session bus's word to this process, from the first call on: whenever the Secret Service leaves or comes, whenever
// its keyrings change, and when a silent one answers the probe sent as a call gave up (a question that needs no prompt
// and no keyring, sent with no timeout of its own, so that its answer says the service is back without anyone
// calling). Its filter goes with it, at the process's end; what the filter reads is the filter's own, freed by the bus
// once no call of the filter can use it, so that an answer that comes while the statics go finds nothing gone.
class BusWatch {
public:
    static BusWatch& shared() {
        static BusWatch watch;
        return watch;
    }
    ~BusWatch() {
        if (!bus_) return;
        if (filter_) g_dbus_connection_remove_filter(bus_, filter_);
        g_object_unref(bus_);
    }
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    void probeSilentService() {
        if (!bus_) return;
        GDBusMessage* probe = g_dbus_message_new_method_call(serviceName, "/org/freedesktop/secrets", serviceInterface, "ReadAlias");
        g_dbus_message_set_body(probe, g_variant_new("(s)", "default"));
        {
            // Held while it is sent: its answer, read on the bus's thread, finds its serial listed.
            std::lock_guard lock(probes_->mutex);
            guint32 serial = 0;
            if (g_dbus_connection_send_message(bus_, probe, G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial, nullptr))
                probes_->serials.push_back(serial);
        }
        g_object_unref(probe);
    }

private:
    // The probes sent and not answered yet, by serial.
    struct Probes {
        std::mutex mutex;
        std::vector<guint32> serials;
    };

    BusWatch() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        if (!bus_) return;
        filter_ = g_dbus_connection_add_filter(bus_, &BusWatch::observe, new std::shared_ptr<Probes>(probes_),
                                               [](gpointer data) { delete static_cast<std::shared_ptr<Probes>*>(data); });
        addMatch(QByteArrayLiteral("type='signal',sender='") + busName + "',interface='" + busName + "',member='NameOwnerChanged',arg0='" +
                 serviceName + "'");
        // Only from whoever owns the name: the bus checks the sender.
        addMatch(QByteArrayLiteral("type='signal',sender='") + serviceName + "',interface='" + serviceInterface + "'");
    }

    void addMatch(const QByteArray& rule) {
        GVariant* added = g_dbus_connection_call_sync(bus_, busName, "/org/freedesktop/DBus", busName, "AddMatch",
                                                      g_variant_new("(s)", rule.constData()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                      nullptr, nullptr);
        if (added) g_variant_unref(added);
    }

    // Whether `message` answers a probe. Only the service's own answer, or its error, counts: the bus's word that
    // nobody replied (the daemon left) does not.
    static bool probeAnswered(GDBusMessage* message, Probes& probes) {
        const GDBusMessageType type = g_dbus_message_get_message_type(message);
        if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return false;
        {
            std::lock_guard lock(probes.mutex);
            const auto found = std::find(probes.serials.begin(), probes.serials.end(), g_dbus_message_get_reply_serial(message));
            if (found == probes.serials.end()) return false;
            probes.serials.erase(found);
        }
        return type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || g_strcmp0(g_dbus_message_get_sender(message), busName) != 0;
    }

    // Runs on the bus's own thread.
    static GDBusMessage* observe(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming) return message;
        if (probeAnswered(message, **static_cast<std::shared_ptr<Probes>*>(data))) answeredAgain();
        const OwnerChange change = serviceOwnerChange(message);
        if (change.departure) ++departures;
        if (change.arrival) emit SecretStore::Events::shared().serviceArrived();
        if (keyringChange(message)) emit SecretStore::Events::shared().keyringChanged();
        return message;
    }

    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
    const std::shared_ptr<Probes> probes_ = std::make_shared<Probes>();
};

// libsecret reports a prompt whose daemon left the bus before completing it with neither a result nor an error,
// and its own prompt handling then never finishes the call that asked for it. Here such a prompt fails the call,
// as the service having left.
void performPrompt(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                   GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(self, cancellable, callback, data);
    secret_prompt_perform(
        prompt, nullptr, returnType, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GTask* task = G_TASK(data);
            GError* error = nullptr;
            if (GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error))
                g_task_return_pointer(task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
            else if (error)
                g_task_return_error(task, error);
            else
                g_task_return_new_error(task, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, "the Secret Service left during its prompt");
            g_object_unref(task);
        },
        task);
}

GVariant* promptPerformed(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

// The Secret Service as libsecret's, with the prompt performed as above.
GType serviceType() {
    static const GType type = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "MorvSecretService", sizeof(SecretServiceClass),
        [](gpointer klass, gpointer) {
            auto* service = static_cast<SecretServiceClass*>(klass);
            service->prompt_async = &performPrompt;
            service->prompt_finish = &promptPerformed;
        },
        sizeof(SecretService), nullptr, GTypeFlags(0));
    return type;
}

// The service the calls talk to, opened by the first call and kept while it stays on the bus. A proxy of it sends
// every call to that daemon's own bus address: once the daemon has gone, each would fail as if there were no Secret
// Service, while a new daemon (started again, or on demand) holds the same items. So one that left is dropped, and
// the next call opens the service as it is on the bus then.
std::mutex serviceMutex;
SecretService* keptService = nullptr;
std::uint64_t departuresKnown = 0;

// The main context every service of the run is opened in, which nobody runs: its proxies' signals are of no use to
// the blocking calls, and must not land on the GUI thread's loop. What a dropped proxy leaves queued on it (the ends
// of its signal subscriptions, each holding the context) is run whenever a service is dropped or opened; a context
// per service would stay for good with that queue, and with the descriptor that wakes it.
GMainContext* serviceContext() {
    static GMainContext* const context = g_main_context_new();
    return context;
}

void runWhatTheServicesLeft() {
    GMainContext* context = serviceContext();
    g_main_context_push_thread_default(context);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
}

// With serviceMutex held.
void releaseKeptService() {
    g_clear_object(&keptService);
    runWhatTheServicesLeft();
}

// Before each call: a service that left since the last one is no longer the one to talk to, and its silence is no
// longer this session's.
void forgetDepartedService() {
    BusWatch::shared();
    std::lock_guard lock(serviceMutex);
    const std::uint64_t seen = departures.load();
    if (seen == departuresKnown) return;
    departuresKnown = seen;
    releaseKeptService();
    serviceSilent = false;
}

// A new reference to the kept service, opened when there is none; nothing, with `error` set, when it can't be.
SecretService* openService(GCancellable* cancellable, GError** error) {
    std::lock_guard lock(serviceMutex);
    if (!keptService) {
        // Also what a service dropped while a call still held it left behind.
        runWhatTheServicesLeft();
        g_main_context_push_thread_default(serviceContext());
        keptService = secret_service_open_sync(serviceType(), nullptr, SECRET_SERVICE_NONE, cancellable, error);
        g_main_context_pop_thread_default(serviceContext());
    }
    return keptService ? SECRET_SERVICE(g_object_ref(keptService)) : nullptr;
}

// After a call that found no service: its leaving may not have been told yet.
void dropService() {
    std::lock_guard lock(serviceMutex);
    releaseKeptService();
}

struct Unref {
    void operator()(SecretService* service) const { g_object_unref(service); }
};
using ServiceRef = std::unique_ptr<SecretService, Unref>;

// One call's watch. A watchdog thread cancels the call when the service stays silent past the deadline; the time a
// prompt is on the screen does not count, and the deadline starts again when it closes. Nothing cancels a call while
// its prompt is on the screen, the quit included. It cancels the call at once
// when the service leaves the bus with its prompt up: that prompt ends never. Any other call whose service left
// ends by itself, as the bus answers for the departed daemon; cancelled in the midst of its steps, libsecret would
// leave one of them (with the main context it ran in) behind for good. A filter on the session bus sees the prompt
// open and close, whether the user dismissed it, whether the call asked to unlock, and the service leave.
class CallWatch {
public:
    CallWatch() : state_(std::make_shared<State>()), cancellable_(g_cancellable_new()) {
        // The quit, asked on any thread, reaches the calls under way there and then.
        static const bool hearingTheQuit = (QuitClock::whenAsked(&CallWatch::giveUpTimeChanged), true);
        (void)hearingTheQuit;
        const auto timeout = std::chrono::milliseconds(answerTimeoutMs.load());
        state_->request = currentRequest;
        state_->timeout = timeout;
        state_->deadline = std::min(Clock::now() + timeout, currentAnswerBy);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus_)
            filter_ = g_dbus_connection_add_filter(bus_, &CallWatch::observe, new std::shared_ptr<State>(state_),
                                                   [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
        {
            std::lock_guard lock(live().mutex);
            live().states.push_back(state_);
        }
        watchdog_ = WorkThread([state = state_, cancellable = G_CANCELLABLE(g_object_ref(cancellable_))] {
            std::unique_lock lock(state->mutex);
            bool cancel = false;
            while (!state->finished) {
                const Clock::time_point giveUp = givingUpTime();
                if (state->promptOpen) {
                    // Nobody will answer a prompt whose service left. One on the screen is the user's, the quit's too:
                    // cancelled, it would be dismissed under them (gnome-keyring 42 aborts on that), so the quit ends
                    // without this call instead.
                    if ((cancel = state->serviceLeft)) break;
                    state->changed.wait(lock);
                } else if (Clock::now() >= giveUp) {
                    state->timedOut = !state->serviceLeft;
                    cancel = true;
                    break;
                } else if (state->changed.wait_until(lock, std::min(state->deadline, giveUp)) == std::cv_status::timeout &&
                           !state->finished && !state->promptOpen && Clock::now() >= state->deadline) {
                    // One that left answers nothing more either, and is no silent one.
                    state->timedOut = !state->serviceLeft;
                    cancel = true;
                    break;
                }
            }
            // Under the mutex: a prompt asked for from now on is dismissed unseen rather than shown to a call that
            // gave up.
            state->cancelled = cancel;
            lock.unlock();
            if (cancel) g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        });
    }
    ~CallWatch() {
        {
            std::lock_guard lock(state_->mutex);
            state_->finished = true;
        }
        state_->changed.notify_all();
        watchdog_.join();
        {
            std::lock_guard lock(live().mutex);
            std::erase(live().states, state_);
        }
        if (bus_) {
            // The dismissal libsecret sends as the watchdog cancels the call goes out on the bus's own thread, maybe
            // after the call has ended: it still passes this filter, which addresses it.
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
            if (filter_) g_dbus_connection_remove_filter(bus_, filter_);
            g_object_unref(bus_);
        }
        g_object_unref(cancellable_);
    }
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    // The time every call gives up by changed: each watchdog looks at it again.
    static void giveUpTimeChanged() {
        // Under its state's mutex a watchdog is either before its look or waiting.
        std::lock_guard lock(live().mutex);
        for (const std::shared_ptr<State>& state : live().states) {
            { std::lock_guard stateLock(state->mutex); }
            state->changed.notify_all();
        }
    }

    GCancellable* cancellable() const { return cancellable_; }
    // The call talks to `service`: its daemon is the one whose prompt signals count.
    void talksTo(SecretService* service) {
        gchar* owner = service ? g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service)) : nullptr;
        std::lock_guard lock(state_->mutex);
        state_->serviceOwner = owner ? owner : "";
        g_free(owner);
    }
    bool timedOut() const {
        std::lock_guard lock(state_->mutex);
        return state_->timedOut;
    }
    bool promptDismissed() const {
        std::lock_guard lock(state_->mutex);
        return state_->dismissed;
    }
    // The service left the bus while the call ran.
    bool serviceLeft() const {
        std::lock_guard lock(state_->mutex);
        return state_->serviceLeft;
    }
    bool unlockAsked() const {
        std::lock_guard lock(state_->mutex);
        return state_->unlockAsked;
    }
    // A prompt went on the screen (as opposed to one dismissed unseen).
    bool promptShown() const {
        std::lock_guard lock(state_->mutex);
        return state_->shown;
    }
    // A prompt ended without being dismissed: the keyring was created or unlocked.
    bool promptWentThrough() const {
        std::lock_guard lock(state_->mutex);
        return state_->wentThrough;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::chrono::milliseconds timeout{};
        Clock::time_point deadline;
        // The user's request this call is part of; set before the filter is added, never changed.
        std::shared_ptr<std::atomic<bool>> request;
        bool promptOpen = false;
        bool shown = false;
        bool dismissed = false;
        bool wentThrough = false;
        bool unlockAsked = false;
        bool timedOut = false;
        bool serviceLeft = false;
        bool cancelled = false;
        bool finished = false;
        // The prompt asked for, and the daemon asked, by its unique name on the bus.
        std::string promptPath;
        std::string promptOwner;
        // The unique name of the daemon the call's service was opened on.
        std::string serviceOwner;
    };

    // The call to dismiss the prompt, addressed to the daemon that was asked for it. libsecret sends it to whoever owns
    // the service's name when the call is cancelled: once that daemon left, to the next one, which would end a prompt
    // of its own under the same path as dismissed. To a daemon gone, the bus answers that nobody has the name.
    static GDBusMessage* toPromptOwner(GDBusMessage* dismiss, const State& state) {
        const char* destination = g_dbus_message_get_destination(dismiss);
        if (state.promptOwner.empty() || g_strcmp0(g_dbus_message_get_path(dismiss), state.promptPath.c_str()) != 0 ||
            g_strcmp0(destination, state.promptOwner.c_str()) == 0)
            return dismiss;
        GDBusMessage* addressed = g_dbus_message_copy(dismiss, nullptr);
        if (!addressed) return dismiss;
        g_dbus_message_set_destination(addressed, state.promptOwner.c_str());
        g_object_unref(dismiss);
        return addressed;
    }

    // With the state's mutex held: the signal comes from the daemon the prompt was asked of, at its path. Where the
    // prompt went to the service's well-known name, its owner is the one the call's service was opened on; where no
    // owner is known at all, the path alone decides rather than leave the prompt's own answer unheard.
    static bool fromThePrompt(GDBusMessage* message, const State& state) {
        const std::string& owner = state.promptOwner.empty() ? state.serviceOwner : state.promptOwner;
        return !state.promptPath.empty() && g_strcmp0(g_dbus_message_get_path(message), state.promptPath.c_str()) == 0 &&
               (owner.empty() || g_strcmp0(g_dbus_message_get_sender(message), owner.c_str()) == 0);
    }

    // Runs on the bus's own thread. A prompt counts as open from the moment it is asked for, so that the call is
    // never cancelled while the prompt may be on the screen. One the user dismissed earlier in the run is dismissed
    // unseen instead, and so is one asked for once the quit began or the call gave up: nobody would be left to take
    // the user's answer.
    static GDBusMessage* observe(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        State& state = **static_cast<std::shared_ptr<State>*>(data);
        const GDBusMessageType type = g_dbus_message_get_message_type(message);
        const char* interface = g_dbus_message_get_interface(message);
        const char* member = g_dbus_message_get_member(message);
        if (incoming && serviceDeparture(message)) {
            {
                std::lock_guard lock(state.mutex);
                state.serviceLeft = true;
            }
            state.changed.notify_all();
            return message;
        }
        if (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && g_strcmp0(interface, serviceInterface) == 0 &&
            g_strcmp0(member, "Unlock") == 0) {
            std::lock_guard lock(state.mutex);
            state.unlockAsked = true;
            return message;
        }
        if (g_strcmp0(interface, promptInterface) != 0) return message;
        if (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && g_strcmp0(member, "Dismiss") == 0) {
            std::lock_guard lock(state.mutex);
            return toPromptOwner(message, state);
        }
        if (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && g_strcmp0(member, "Prompt") == 0) {
            // Decided with the watchdog held off: the prompt is either shown and never cancelled, or never shown.
            std::lock_guard lock(state.mutex);
            if (const char* owner = g_dbus_message_get_destination(message); owner && *owner == ':') state.promptOwner = owner;
            state.promptPath = g_dbus_message_get_path(message);
            const bool unseen = state.cancelled || givingUpTime() != Clock::time_point::max() || !promptMayShow(state.request);
            if (unseen) {
                if (GDBusMessage* dismiss = dismissInstead(message)) {
                    state.dismissed = true;
                    g_object_unref(message);
                    return dismiss;
                }
            }
            state.promptOpen = true;
            state.shown = true;
        } else if (incoming && type == G_DBUS_MESSAGE_TYPE_SIGNAL && g_strcmp0(member, "Completed") == 0) {
            {
                // Any client of the bus can send the signal to this process: only the daemon the prompt was asked
                // of completes it, at that prompt's path. A forged one is dropped before libsecret sees it too.
                std::lock_guard lock(state.mutex);
                if (!fromThePrompt(message, state)) {
                    if (g_strcmp0(g_dbus_message_get_path(message), state.promptPath.c_str()) != 0) return message;
                    g_object_unref(message);
                    return nullptr;
                }
            }
            gboolean dismissed = FALSE;
            GVariant* body = g_dbus_message_get_body(message);
            if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(bv)"))) g_variant_get_child(body, 0, "b", &dismissed);
            {
                std::lock_guard lock(state.mutex);
                state.promptOpen = false;
                state.dismissed = state.dismissed || dismissed;
                state.wentThrough = state.wentThrough || !dismissed;
                state.deadline = Clock::now() + state.timeout;
            }
            state.changed.notify_all();
        }
        return message;
    }

    // The calls under way, for giveUpTimeChanged. Never destroyed: a call may end while the statics go.
    struct Live {
        std::mutex mutex;
        std::vector<std::shared_ptr<State>> states;
    };
    static Live& live() {
        static auto* calls = new Live;
        return *calls;
    }

    std::shared_ptr<State> state_;
    GCancellable* cancellable_;
    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
    WorkThread watchdog_;
};

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.tenvark.morv.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

GHashTable* attributes(const QByteArray& service, const QByteArray& account) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.constData()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.constData()));
    return table;
}

// Whether a failed call found no Secret Service at all, as opposed to one that answered with an error.
bool serviceMissing(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            break;
        }
    }
    // No session bus to ask: GLib reports that only by its own connection failing.
    GError* busError = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &busError);
    if (bus) g_object_unref(bus);
    if (busError) {
        g_error_free(busError);
        return true;
    }
    return false;
}

// A dismissed prompt was either the one to create a keyring or the one to unlock it.
int dismissedStatus(const CallWatch& watch) {
    return watch.unlockAsked() ? SecretStatus::notUnlocked : SecretStatus::userCanceled;
}

void endDismissal() {
    if (lastDismissal.exchange(SecretStatus::success) != SecretStatus::success) emit SecretStore::Events::shared().dismissalEnded();
}

// Keeps for every later call what this one learnt of the keyring's prompt: the user dismissed it, or the keyring
// is there and unlocked now (its prompt went through, or the call reached an item: a write, or a read of one the
// user may have unlocked elsewhere). Returns `status`.
int noted(const CallWatch& watch, int status) {
    // A prompt whose service left tells nothing of the user's answer.
    if (watch.serviceLeft()) return status;
    if (watch.promptShown() && watch.promptDismissed()) lastDismissal = dismissedStatus(watch);
    else if (watch.promptWentThrough() || status == SecretStatus::success) endDismissal();
    return status;
}

// The status for a failed call; frees the error. A dismissed prompt fails the call with whatever the service said
// next, and a timed-out call ends as cancelled: the watch knows what really happened.
int failureStatus(GError* error, const CallWatch& watch) {
    if (watch.timedOut()) {
        serviceSilent = true;
        BusWatch::shared().probeSilentService();
    }
    const int status = watch.timedOut()          ? SecretStatus::timedOut
                       : watch.promptDismissed() ? dismissedStatus(watch)
                       : serviceMissing(error)   ? SecretStatus::noService
                                                 : SecretStatus::notAvailable;
    g_error_free(error);
    return status;
}

// Every call's end. One whose service left the bus while it ran ends as finding none, whatever libsecret made of
// it: the prompt of a daemon that vanished reads as dismissed, the lookup behind it as finding nothing. One that
// found no service drops the service libsecret keeps (its leaving may not have been told yet).
int settled(const CallWatch& watch, int status) {
    if (watch.serviceLeft() && status != SecretStatus::success) status = SecretStatus::noService;
    if (status == SecretStatus::noService) dropService();
    else if (status != SecretStatus::timedOut) answeredAgain();
    return status;
}

} // namespace

namespace SecretStore {

void setAnswerTimeout(std::chrono::milliseconds timeout) { answerTimeoutMs.store(timeout.count()); }

void giveUpBy(std::chrono::steady_clock::time_point time) {
    // 0 is "none set": a time that reads 0 is taken one tick later.
    givingUpSetAt = std::max<Clock::rep>(time.time_since_epoch().count(), 1);
    CallWatch::giveUpTimeChanged();
}

bool silent() { return serviceSilent.load(); }

AnswerBy::AnswerBy(std::optional<std::chrono::steady_clock::time_point> time) : outer_(currentAnswerBy) {
    if (time) currentAnswerBy = std::min(outer_, *time);
}

AnswerBy::~AnswerBy() { currentAnswerBy = outer_; }

UserRequest::UserRequest() : promptLeft_(std::make_shared<std::atomic<bool>>(true)) {}

UserRequest::Scope::Scope(const std::optional<UserRequest>& request) : outer_(std::move(currentRequest)) {
    currentRequest = request ? request->promptLeft_ : nullptr;
}

UserRequest::Scope::~Scope() { currentRequest = std::move(outer_); }

Events& Events::shared() {
    static auto* events = new Events;
    return *events;
}

int add(const QString& service, const QString& account, const QByteArray& data) {
    forgetDepartedService();
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GHashTable* attrs = attributes(s, a);
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError* error = nullptr;
    const QByteArray label = s + " " + a;
    CallWatch watch;
    const ServiceRef secrets(openService(watch.cancellable(), &error));
    watch.talksTo(secrets.get());
    const gboolean ok = secrets && secret_service_store_sync(secrets.get(), schema(), attrs, SECRET_COLLECTION_DEFAULT, label.constData(),
                                                             value, watch.cancellable(), &error);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    const int status = error ? failureStatus(error, watch)
                       : ok  ? SecretStatus::success
                       : watch.promptDismissed() ? dismissedStatus(watch)
                                                 : SecretStatus::notAvailable;
    return noted(watch, settled(watch, status));
}

int remove(const QString& service, const QString& account) {
    forgetDepartedService();
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GHashTable* attrs = attributes(s, a);
    GError* error = nullptr;
    // Clears every unlocked item that matches; false when there was none.
    CallWatch watch;
    const ServiceRef secrets(openService(watch.cancellable(), &error));
    watch.talksTo(secrets.get());
    const gboolean removed = secrets && secret_service_clear_sync(secrets.get(), schema(), attrs, watch.cancellable(), &error);
    if (!error && !removed) {
        // What a plain search still finds was locked: "nothing there" would be a lie to a caller that must know
        // the item is gone.
        GList* left = secret_service_search_sync(secrets.get(), schema(), attrs, SECRET_SEARCH_ALL, watch.cancellable(), &error);
        const bool anyLeft = left != nullptr;
        g_list_free_full(left, g_object_unref);
        if (!error && anyLeft) {
            g_hash_table_unref(attrs);
            return settled(watch, SecretStatus::locked);
        }
    }
    g_hash_table_unref(attrs);
    if (error) return settled(watch, failureStatus(error, watch));
    return settled(watch, removed ? SecretStatus::success : SecretStatus::itemNotFound);
}

SecretLookup copy(const QString& service, const QString& account) {
    forgetDepartedService();
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GHashTable* attrs = attributes(s, a);
    GError* error = nullptr;
    CallWatch watch;
    const ServiceRef secrets(openService(watch.cancellable(), &error));
    watch.talksTo(secrets.get());
    SecretValue* value = secrets ? secret_service_lookup_sync(secrets.get(), schema(), attrs, watch.cancellable(), &error) : nullptr;
    g_hash_table_unref(attrs);
    if (error) {
        if (value) secret_value_unref(value);
        return {noted(watch, settled(watch, failureStatus(error, watch))), {}};
    }
    // A locked item whose unlock prompt was dismissed reads as nothing, and is not nothing.
    if (!value) return {noted(watch, settled(watch, watch.promptDismissed() ? dismissedStatus(watch) : SecretStatus::itemNotFound)), {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretLookup result{noted(watch, settled(watch, SecretStatus::success)), QByteArray(bytes, static_cast<qsizetype>(length))};
    secret_value_unref(value);
    return result;
}

int answers() {
    forgetDepartedService();
    GError* error = nullptr;
    CallWatch watch;
    const ServiceRef secrets(openService(watch.cancellable(), &error));
    watch.talksTo(secrets.get());
    // Which keyring is the default: asked of any keyring, locked or not, with no prompt.
    GVariant* alias = secrets ? g_dbus_proxy_call_sync(G_DBUS_PROXY(secrets.get()), "ReadAlias", g_variant_new("(s)", "default"),
                                                       G_DBUS_CALL_FLAGS_NONE, -1, watch.cancellable(), &error)
                              : nullptr;
    if (alias) g_variant_unref(alias);
    return settled(watch, error ? failureStatus(error, watch) : SecretStatus::success);
}

} // namespace SecretStore
} // namespace morv

#include "moc_SecretStore.cpp"
