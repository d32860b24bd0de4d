/*
 * Checks when the notification helpers post and when they ask for permission, first against a
 * centre that only records calls, then over D-Bus with a fake service. The helpers under test take
 * the authorization status as an argument, so the recording tests can go through every status
 * without a bus. The last test uses the shared centre, whose answers arrive later and have to be
 * waited for, and it is skipped without a session bus.
 */
#include "platform/Notifications.hpp"
#include "support/FakeNotificationService.hpp"
#include "support/TestSupport.hpp"

#include <QDBusConnection>
#include <gtest/gtest.h>

using namespace morv;
using S = NotificationAuthorizationStatus;

namespace {
// Records what the notification helpers ask of the centre, without a bus.
class RecordingCenter : public NotificationCenter {
public:
    int authorizationRequests = 0;
    std::vector<NotificationRequest> added;
    // Grants at once, inside the call, so the tests can look at the counters without waiting.
    void requestAuthorization(std::function<void(bool)> completion) override {
        ++authorizationRequests;
        if (completion) completion(true);
    }
    void add(const NotificationRequest& r, std::function<void(QString)> completion) override {
        added.push_back(r);
        if (completion) completion({});
    }
};
} // namespace

TEST(Notifications, PostsOnlyWhenAuthorisedOrProvisional) {
    const std::pair<S, bool> cases[] = {{S::notDetermined, false}, {S::denied, false}, {S::authorized, true},
                                        {S::provisional, true},    {S::ephemeral, false}};
    for (auto [status, posts] : cases) {
        RecordingCenter center;
        const QString id = postLocalNotification({status}, center, "Conversion complete", "body");
        EXPECT_EQ(center.added.size(), posts ? 1u : 0u) << int(status);
        // The returned identifier tells the caller the outcome: it is empty exactly when nothing
        // was posted.
        EXPECT_EQ(!id.isEmpty(), posts);
        EXPECT_EQ(center.authorizationRequests, 0) << "posting never asks for permission";
    }
}

TEST(Notifications, AsksOnlyWhileNotDetermined) {
    for (S status : {S::notDetermined, S::denied, S::authorized, S::provisional, S::ephemeral}) {
        RecordingCenter center;
        requestNotificationAuthorizationIfNeeded({status}, center);
        EXPECT_EQ(center.authorizationRequests, status == S::notDetermined ? 1 : 0) << int(status);
    }
}

TEST(Notifications, EachPostHasItsOwnIdentifier) {
    RecordingCenter center;
    postLocalNotification({S::authorized}, center, "t", "b");
    postLocalNotification({S::authorized}, center, "t", "b");
    ASSERT_EQ(center.added.size(), 2u);
    EXPECT_NE(center.added[0].identifier, center.added[1].identifier);
}

TEST(Notifications, DeliveredOverTheSessionBus) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no D-Bus session bus (scripts/test provides one)";
    auto& center = NotificationCenter::current();

    std::optional<NotificationSettings> before;
    center.getNotificationSettings([&](NotificationSettings s) { before = s; });
    ASSERT_TRUE(test::waitUntil([&] { return before.has_value(); }));
    // This has to be read before the fake service below exists: with nobody answering on the bus,
    // the status is denied.
    EXPECT_EQ(before->authorizationStatus, S::denied) << "no service yet";

    test::FakeNotificationService service;
    ASSERT_TRUE(service.registered());
    // The same centre that just answered denied must now deliver, so the earlier answer can't be
    // kept: the status has to be asked again now that the service is there.
    postLocalNotificationWhenAllowed(center, "转换完成", "3 completed");
    ASSERT_TRUE(test::waitUntil([&] { return !service.posted().empty(); }));
    EXPECT_EQ(service.posted()[0].summary, "转换完成");
    EXPECT_EQ(service.posted()[0].body, "3 completed");
}
