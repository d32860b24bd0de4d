// Token refreshes of the signed-in client against a fake sign-in service over HTTPS on 127.0.0.1, each saving the
// new token on a session with no Secret Service, as the app makes them. After 100 refreshes that settle what the
// first ones make once ("resident_KB_warm", "heap_KB_warm"), the case's refreshes; then what each of those kept, in
// resident memory ("kept_KB_per_refresh") and in the heap the allocator counts in use ("heap_kept_KB_per_refresh"),
// and that heap once the case has dropped Qt's cached connections itself (clearConnectionCache(), "heap_KB_dropped"):
// that drop stands for Qt's own of a connection idle for 120 s, which the case doesn't wait for. Each refresh is
// measured once its token's save has ended (the request itself goes on before it).
// "kept": 0, each refresh on a connection the case drops after it with clearConnectionCache(), as Qt drops it in the app, whose refreshes come an hour apart while
// Qt drops a connection idle for 120 s; 1, all on the one connection Qt keeps while requests keep coming, as in a
// test. The fake closes each connection after its reply, so every refresh is a new TLS handshake, and the TLS context
// of a kept connection holds each session the server hands it until Qt drops the connection (OpenSSL keeps up to
// 20,480 of them): about 8 KB per refresh, up to about 80 MB after some 10,000 refreshes.
// "rig": 0, the app's own network manager, which sets no TLS configuration on a request (the fake's CA is in the
// process's default configuration, as a real service's CA is in the system's); 1, the test rig's, which sets one
// trusting the fake's CA on every request.
// Resident memory never shrinks: for its figures, run one case per process (--benchmark_filter).
#include "BusWithoutServices.hpp"
#include "CliTiming.hpp"
#include "account/MacAPIClient.hpp"
#include "support/FakeWebService.hpp"
#include "support/TestSupport.hpp"

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace sessionRefreshBench {

const QString tokenPath = QStringLiteral("/sb/auth/v1/token");

// Asks the client for an access token, which refreshes the session first; the token, or nothing on a failure.
std::optional<QString> refreshOnce(morv::MacAPIClient& client) {
    std::optional<QString> token;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            token = co_await client.validAccessToken();
        } catch (...) {
        }
        done = true;
    };
    auto running = runner();
    if (!morv::test::waitUntil([&] { return done; }, 30000)) return std::nullopt;
    return token;
}

void BM_SessionRefreshWithNoSecretService(benchmark::State& state) {
    if (!morv::bench::onSessionBusWithoutServices()) {
        state.SkipWithError("no dbus-daemon of its own could be started");
        return;
    }
    const bool dropConnections = state.range(0) == 0;
    morv::test::FakeWebService web;
    int issued = 0;
    // Each token lasts no time, so every request for one refreshes.
    web.route(tokenPath, [&issued](const morv::test::FakeRequest&) {
        ++issued;
        const nlohmann::json reply = {{"access_token", "access-" + std::to_string(issued)},
                                      {"refresh_token", "refresh-" + std::to_string(issued)},
                                      {"expires_in", 0}};
        return morv::test::FakeResponse::json(200, QByteArray::fromStdString(reply.dump()));
    });
    const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
    std::unique_ptr<QNetworkAccessManager> network;
    if (state.range(1) == 0) {
        QSslConfiguration trusting = systemDefault;
        trusting.setCaCertificates({web.caCertificate()});
        QSslConfiguration::setDefaultConfiguration(trusting);
        network = std::make_unique<QNetworkAccessManager>();
    } else {
        network = web.makeClientManager();
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const morv::ServiceEndpoints endpoints{web.baseURL(), web.baseURL() + QStringLiteral("/sb"), QStringLiteral("anon"),
                                           QString()};
    morv::MacAPIClient client(network.get(), endpoints,
                              std::make_shared<morv::KeychainRefreshTokenStore>(QStringLiteral("com.tenvark.morv.bench.refresh")),
                              [now] { return now; });
    std::optional<morv::RefreshTokenSave> saved;
    QObject::connect(&client, &morv::MacAPIClient::refreshTokenSaved, [&saved](morv::RefreshTokenSave s) { saved = s; });
    client.setSession(morv::MacAPIClient::Session{QStringLiteral("access-0"), QStringLiteral("refresh-0"),
                                                  QStringLiteral("user"), now});

    const auto refresh = [&] {
        saved.reset();
        const bool ok = refreshOnce(client).has_value() && morv::test::waitUntil([&] { return saved.has_value(); }, 30000) &&
                        saved == morv::RefreshTokenSave::noKeyring;
        web.clearRequests();  // the fake's record of requests is the rig's, not the app's
        if (dropConnections) network->clearConnectionCache();
        return ok;
    };
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) failed = !refresh();
    const long warm = morv::bench::residentKB();
    const double heapWarm = morv::bench::heapInUseKB();
    for (auto _ : state)
        if (!failed) failed = !refresh();
    const long after = morv::bench::residentKB();
    const double heapAfter = morv::bench::heapInUseKB();
    network->clearConnectionCache();
    const double heapDropped = morv::bench::heapInUseKB();
    QSslConfiguration::setDefaultConfiguration(systemDefault);
    if (failed) {
        state.SkipWithError("a refresh failed, or its save found a Secret Service");
        return;
    }
    const double refreshes = double(state.iterations());
    state.counters["resident_KB_warm"] = double(warm);
    state.counters["resident_KB_after"] = double(after);
    state.counters["kept_KB_per_refresh"] = double(after - warm) / refreshes;
    state.counters["heap_KB_warm"] = heapWarm;
    state.counters["heap_KB_after"] = heapAfter;
    state.counters["heap_kept_KB_per_refresh"] = (heapAfter - heapWarm) / refreshes;
    state.counters["heap_KB_dropped"] = heapDropped;
}
BENCHMARK(BM_SessionRefreshWithNoSecretService)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"kept", "rig"})
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionRefreshWithNoSecretService)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"kept", "rig"})
    ->Iterations(500)
    ->Unit(benchmark::kMillisecond);

} // namespace sessionRefreshBench
