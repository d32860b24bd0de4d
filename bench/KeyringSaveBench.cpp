// Saves of the sign-in's refresh token while the session has no Secret Service (nothing owns its name, nothing can
// start one), made on the keychain worker as the app makes them: the process's resident memory before the first
// save ("resident_KB_cold"), after ten ("resident_KB_warm": what the first calls make once for the run) and after
// 1,000 more ("resident_KB_after"); and the heap the allocator counts in use after the ten ("heap_KB_warm") and after
// the 1,000 ("heap_KB_after"), with what each of those saves kept of it ("heap_kept_KB_per_save", which must stay
// near 0). Resident memory grows by whole pages and never shrinks: "kept_KB_per_save" over it is only an upper
// bound. The case runs over the run's D-Bus session bus without services; it finds no keyring only where no case
// before it in the run used the session bus otherwise.
#include "BusWithoutServices.hpp"
#include "CliTiming.hpp"
#include "account/RefreshTokenStore.hpp"

#include <benchmark/benchmark.h>

namespace keyringSaveBench {

morv::RefreshTokenSave saveOnTheWorker(morv::RefreshTokenStore& tokens, const QString& token) {
    QFuture<morv::RefreshTokenSave> saving =
        morv::RefreshTokenStore::call<morv::RefreshTokenSave>([&tokens, token] { return tokens.saveRefreshToken(token); });
    saving.waitForFinished();
    return saving.result();
}

void BM_TokenSaveWithNoSecretService(benchmark::State& state) {
    if (!morv::bench::onSessionBusWithoutServices()) {
        state.SkipWithError("no dbus-daemon of its own could be started");
        return;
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
    const double heapWarm = morv::bench::heapInUseKB();
    for (auto _ : state) benchmark::DoNotOptimize(saveOnTheWorker(tokens, QStringLiteral("ref-2")));
    const long after = morv::bench::residentKB();
    const double heapAfter = morv::bench::heapInUseKB();
    state.counters["resident_KB_cold"] = double(cold);
    state.counters["resident_KB_warm"] = double(warm);
    state.counters["resident_KB_after"] = double(after);
    state.counters["kept_KB_per_save"] = double(after - warm) / double(state.iterations());
    state.counters["heap_KB_warm"] = heapWarm;
    state.counters["heap_KB_after"] = heapAfter;
    state.counters["heap_kept_KB_per_save"] = (heapAfter - heapWarm) / double(state.iterations());
}
BENCHMARK(BM_TokenSaveWithNoSecretService)->Iterations(1000)->Unit(benchmark::kMillisecond);

} // namespace keyringSaveBench
