#include "AccountTestSupport.hpp"
#include "support/QtMessageLog.hpp"

#include <QCoreApplication>
#include <QThread>

#include <stop_token>
#include <thread>

using namespace morv;
using namespace morv::test;

// A stop ends only the request it was given, also when it comes from another thread; a request whose stop
// came first is never sent.
TEST(MacAPIClient, StopCancelsOnlyItsOwnRequest) {
    ClientRig rig;
    rig.service.route("/slow", FakeResponse::held());
    std::stop_source stop;
    auto stopped = rig.client->request(rig.url("/slow"), "GET", std::nullopt, MacAPIClient::AuthMode::none, std::nullopt,
                                       QStringLiteral("application/json"), stop.get_token());
    auto other = rig.client->request(rig.url("/slow"), "GET");
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount("/slow") == 2; }));
    std::thread([&] { stop.request_stop(); }).join();
    const auto cancelled = apiErrorOf(std::move(stopped));
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->isCancellation());

    // The service may not have seen the stopped connection go yet: answer whatever it still holds.
    while (rig.service.heldCount("/slow") > 0) rig.service.release("/slow", FakeResponse::json(200, "ok"));
    EXPECT_EQ(await(std::move(other)), "ok");

    rig.service.clearRequests();
    const auto never = apiErrorOf(rig.client->request(rig.url("/slow"), "GET", std::nullopt, MacAPIClient::AuthMode::none,
                                                      std::nullopt, QStringLiteral("application/json"), stop.get_token()));
    ASSERT_TRUE(never);
    EXPECT_TRUE(never->isCancellation());
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.service.requests().isEmpty());
}

// A request ended while the service still holds it (My posts closed during its refresh: a stop, or a cancel of
// every request) ends as a cancellation; one the transfer timeout ends, as a timeout. The reply each leaves is
// aborted and is not read again: nothing reaches the console.
TEST(MacAPIClient, ARequestEndedMidWayEndsAsItsCauseWithoutAWarning) {
    enum class End { stop, cancelAll, transferTimeout };
    const char* const names[] = {"stop", "cancel of all", "transfer timeout"};
    for (const End end : {End::stop, End::cancelAll, End::transferTimeout}) {
        SCOPED_TRACE(names[int(end)]);
        ClientRig rig;
        rig.service.route("/slow", FakeResponse::held());
        if (end == End::transferTimeout) rig.client->setTransferTimeout(300);
        std::stop_source stop;
        QtMessageLog log;
        auto task = rig.client->request(rig.url("/slow"), "GET", std::nullopt, MacAPIClient::AuthMode::none, std::nullopt,
                                        QStringLiteral("application/json"), stop.get_token());
        ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount("/slow") == 1; }));
        if (end == End::stop) stop.request_stop();
        if (end == End::cancelAll) rig.client->cancelAll();
        const auto error = apiErrorOf(std::move(task));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->isCancellation(), end != End::transferTimeout);
        if (end == End::transferTimeout) {
            EXPECT_EQ(error->networkError(), QNetworkReply::TimeoutError);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(log.lines(), QStringList());
    }
}
