// The "My posts" sheet opened over what the list's cache holds: short rows, the most it keeps (100 rows, 2,000-character
// captions), a hostile 10,000 rows, and a 5 MB caption. The refresh finds no service (a refused connection), so
// what is timed is the cache and the rows. "main_cpu_ms" is the processor time the window's thread spent from the
// sheet's show to the list loaded and laid out, "busiest_ms" the most it spent between two turns of its event loop.
// Goal: within 100 ms whatever the cache holds.
#include "DarkroomBenchSupport.hpp"

#include "account/MacAPIClient.hpp"
#include "account/MacAuthManager.hpp"
#include "community/MyPostsViewModel.hpp"
#include "ui/main/MyPostsSheet.hpp"

#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace morv;

namespace myPostsBench {

const QString user = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

QByteArray cacheOf(int rows, std::size_t captionLength) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < rows; ++i)
        list.push_back({{"id", "p" + std::to_string(i)}, {"caption", std::string(captionLength, 'a' + char(i % 26))}, {"filmStock", "HP5"}});
    return QByteArray::fromStdString(list.dump());
}

void BM_MyPostsOpen(benchmark::State& state) {
    const int rows = int(state.range(0));
    const std::size_t caption = std::size_t(state.range(1));
    QTemporaryDir dir;
    QNetworkAccessManager network;
    // Port 9 on this machine: refused at once.
    MacAPIClient api(&network, ServiceEndpoints{QStringLiteral("https://127.0.0.1:9"), QStringLiteral("https://127.0.0.1:9"),
                                                 QStringLiteral("key"), {}},
                     std::make_shared<bench::NoKeyring>());
    MacAuthManager auth(&api, &network, nullptr);
    MacAPIClient::TokenResponse session;
    session.accessToken = QStringLiteral("a");
    session.refreshToken = QStringLiteral("r");
    session.expiresIn = 3600;
    session.user = MacAPIClient::SupabaseUser{user, QStringLiteral("a@b.example")};
    bool adopted = false;
    [&]() -> QCoro::Task<void> {
        auto adopting = auth.adoptSession(session);
        co_await adopting;
        adopted = true;
    }();
    while (!adopted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    MyPostsViewModel vm(&api, &auth, dir.path());
    {
        QFile f(*vm.cachePath(user));
        if (!f.open(QIODevice::WriteOnly)) state.SkipWithError("no cache file");
        f.write(cacheOf(rows, caption));
    }
    double cpu = 0, busiest = 0;
    for (auto _ : state) {
        MyPostsSheet sheet(&vm);
        bench::MainThreadWatch watch;
        const double before = bench::threadCpuMs();
        sheet.show();
        QElapsedTimer took;
        took.start();
        while ((!vm.hasLoadedOnce() || vm.isLoading()) && took.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        cpu = bench::threadCpuMs() - before;
        busiest = watch.busiestMs();
        sheet.hide();
        state.SetIterationTime(cpu / 1000.0);
    }
    state.counters["main_cpu_ms"] = cpu;
    state.counters["busiest_ms"] = busiest;
}
BENCHMARK(BM_MyPostsOpen)->Args({100, 20})->Args({100, 2000})->Args({10000, 20})->Args({1, 5 << 20})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace myPostsBench
