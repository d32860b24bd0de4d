// The "My posts" sheet opened over what the list's cache holds: short rows, the most it keeps (100 rows, 2,000-character
// captions), a hostile 10,000 rows, and a 5 MB caption. "served" 1: a fake service on 127.0.0.1 answers the refresh
// with the rows the cache holds, as it does when the user opens the sheet again (the cache was written by a first
// open the case doesn't time); 0: the refresh finds no service (a refused connection), so what is timed is the cache
// and the rows. The fake answers from a reply made before the timing; it shares the window's thread, for the
// little its TLS costs. "main_cpu_ms" is the processor time the window's thread spent from the sheet's show to the
// list loaded, refreshed and painted, "busiest_ms" the most it spent between two turns of its event loop.
// Goal: within 100 ms whatever the cache holds.
#include "DarkroomBenchSupport.hpp"

#include "account/MacAPIClient.hpp"
#include "account/MacAuthManager.hpp"
#include "community/MyPostsViewModel.hpp"
#include "support/FakeWebService.hpp"
#include "ui/main/MyPostsSheet.hpp"

#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace morv;

namespace myPostsBench {

const QString user = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
const QString tablePath = QStringLiteral("/sb/rest/v1/posts");

// The rows as the cache keeps them ("filmStock") or as the service sends them ("film_stock").
QByteArray rowsOf(int rows, std::size_t captionLength, bool asService) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < rows; ++i) {
        nlohmann::json row = {{"id", "p" + std::to_string(i)}, {"caption", std::string(captionLength, 'a' + char(i % 26))}};
        row[asService ? "film_stock" : "filmStock"] = "HP5";
        if (asService) row["created_at"] = "2026-01-02T03:04:05Z";
        list.push_back(std::move(row));
    }
    return QByteArray::fromStdString(list.dump());
}

// Shows the sheet and runs the event loop until the list is loaded and refreshed and the sheet painted.
void openAndSettle(MyPostsSheet& sheet, const MyPostsViewModel& vm) {
    sheet.show();
    QElapsedTimer took;
    took.start();
    // Waits for events rather than spinning: the thread's time is what the sheet costs it.
    while ((!vm.hasLoadedOnce() || vm.isLoading()) && took.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
}

void BM_MyPostsOpen(benchmark::State& state) {
    const int rows = int(state.range(0));
    const std::size_t caption = std::size_t(state.range(1));
    const bool served = state.range(2) != 0;
    QTemporaryDir dir;
    test::FakeWebService service;
    service.route(tablePath, test::FakeResponse::json(200, rowsOf(rows, caption, true)));
    std::unique_ptr<QNetworkAccessManager> network = service.makeClientManager();
    // Port 9 on this machine: refused at once.
    const QString base = served ? service.baseURL() : QStringLiteral("https://127.0.0.1:9");
    MacAPIClient api(network.get(), ServiceEndpoints{base, base + QStringLiteral("/sb"), QStringLiteral("key"), {}},
                     std::make_shared<bench::NoKeyring>());
    MacAuthManager auth(&api, network.get(), nullptr);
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
    if (served) {
        // The first open writes the cache from the service's answer.
        MyPostsSheet first(&vm);
        openAndSettle(first, vm);
    } else {
        QDir().mkpath(dir.path());
        QFile f(*vm.cachePath(user));
        if (!f.open(QIODevice::WriteOnly)) state.SkipWithError("no cache file");
        f.write(rowsOf(rows, caption, false));
    }
    if (!QFile::exists(*vm.cachePath(user))) state.SkipWithError("no cache was written");
    double cpu = 0, busiest = 0;
    for (auto _ : state) {
        MyPostsSheet sheet(&vm);
        bench::MainThreadWatch watch;
        const double before = bench::threadCpuMs();
        openAndSettle(sheet, vm);
        cpu = bench::threadCpuMs() - before;
        busiest = watch.busiestMs();
        if (sheet.captionsLaidOut() == 0) state.SkipWithError("the rows were not painted");
        sheet.hide();
        state.SetIterationTime(cpu / 1000.0);
    }
    if (served && vm.refreshError()) state.SkipWithError("the refresh failed");
    state.counters["main_cpu_ms"] = cpu;
    state.counters["busiest_ms"] = busiest;
}
BENCHMARK(BM_MyPostsOpen)
    ->ArgNames({"rows", "caption", "served"})
    ->Args({100, 20, 1})
    ->Args({100, 2000, 1})
    ->Args({100, 20, 0})
    ->Args({100, 2000, 0})
    ->Args({10000, 20, 0})
    ->Args({1, 5 << 20, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace myPostsBench
