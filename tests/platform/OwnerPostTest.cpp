#include "platform/OwnerPost.hpp"

#include "support/TestSupport.hpp"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace morv;

// Calls posted from another thread run on the owner's; once the owner has closed the way, nothing is posted, and
// what was posted before the receiver went never runs.
TEST(OwnerPost, CallsRunOnTheOwnersThreadOnlyWhileItLives) {
    auto receiver = std::make_unique<QObject>();
    auto post = std::make_shared<OwnerPost>(*receiver);
    std::atomic<int> ran{0};
    std::atomic<bool> onOwnersThread{true};
    QThread* const owner = QThread::currentThread();
    const auto call = [&] {
        ++ran;
        if (QThread::currentThread() != owner) onOwnersThread = false;
    };
    bool posted = false;
    std::thread([&] { posted = post->post(call); }).join();
    EXPECT_TRUE(posted);
    ASSERT_TRUE(test::waitUntil([&] { return ran == 1; }));
    EXPECT_TRUE(onOwnersThread);

    // Posted, then the owner goes before it ran.
    std::thread([&] { post->post(call); }).join();
    post->close();
    receiver.reset();
    std::thread([&] { posted = post->post(call); }).join();
    EXPECT_FALSE(posted);
    test::pumpFor(100);
    EXPECT_EQ(ran, 1);
}
