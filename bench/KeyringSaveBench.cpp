// Saves of the sign-in's refresh token while the session has no Secret Service (nothing owns its name, nothing can
// start one), made on the keychain worker as the app makes them: the process's resident memory before the first
// save ("resident_KB_cold"), after ten ("resident_KB_warm": what the first calls make once for the run) and after 50
// more ("resident_KB_after"), and what each of those 50 kept ("kept_KB_per_save", which must stay near 0). The case
// runs over a D-Bus session bus of its own; run it alone (--benchmark_filter=TokenSaveWithNoSecretService), as the
// first use of the session bus in a process decides which bus every later call talks to.
#include "CliTiming.hpp"
#include "account/RefreshTokenStore.hpp"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#undef signals
#include <gio/gio.h>
#define signals Q_SIGNALS

namespace keyringSaveBench {

// A session bus with no service folders: a name with no owner stays without one.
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

morv::RefreshTokenSave saveOnTheWorker(morv::RefreshTokenStore& tokens, const QString& token) {
    QFuture<morv::RefreshTokenSave> saving =
        morv::RefreshTokenStore::call<morv::RefreshTokenSave>([&tokens, token] { return tokens.saveRefreshToken(token); });
    saving.waitForFinished();
    return saving.result();
}

void BM_TokenSaveWithNoSecretService(benchmark::State& state) {
    BusWithoutServices bus;
    if (bus.address().isEmpty()) {
        state.SkipWithError("no dbus-daemon of its own could be started");
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The process keeps running when this bus goes away at the end of the case.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        g_object_unref(connection);
    }
    morv::KeychainRefreshTokenStore tokens(QStringLiteral("com.tenvark.morv.bench.no-keyring"));
    const long cold = morv::bench::residentKB();
    for (int i = 0; i < 10; ++i) {
        if (saveOnTheWorker(tokens, QStringLiteral("warm-up")) != morv::RefreshTokenSave::noKeyring) {
            state.SkipWithError("a save found a Secret Service: run this case alone");
            return;
        }
    }
    const long warm = morv::bench::residentKB();
    for (auto _ : state) benchmark::DoNotOptimize(saveOnTheWorker(tokens, QStringLiteral("ref-2")));
    const long after = morv::bench::residentKB();
    state.counters["resident_KB_cold"] = double(cold);
    state.counters["resident_KB_warm"] = double(warm);
    state.counters["resident_KB_after"] = double(after);
    state.counters["kept_KB_per_save"] = double(after - warm) / double(state.iterations());
}
BENCHMARK(BM_TokenSaveWithNoSecretService)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace keyringSaveBench
