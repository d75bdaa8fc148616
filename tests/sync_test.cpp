// The thread primitives the front end and the search are built on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "utils/cancel.h"
#include "utils/channel.h"

using namespace std::chrono_literals;
using utils::CancelToken;
using utils::Channel;

TEST(Channel, RendezvousSendWaitsForTheReceiver) {
    Channel<int> ch(0);
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        ch.Send(7);
        sent = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent.load());  // nobody has taken the value yet
    EXPECT_EQ(ch.Receive(), 7);
    sender.join();
    EXPECT_TRUE(sent.load());
}

TEST(Channel, BufferedSendReturnsAndCloseDrains) {
    Channel<int> ch(1);
    EXPECT_TRUE(ch.Send(1));
    ch.Close();
    EXPECT_FALSE(ch.Send(2));
    EXPECT_EQ(ch.Receive(), 1);
    EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(Channel, ManySendersEveryValueArrivesOnce) {
    Channel<int> ch(0);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; t++)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) ch.Send(t * 1000 + i);
        });
    std::vector<int> seen(4000, 0);
    for (int i = 0; i < 800; i++) seen[*ch.Receive()]++;
    for (auto& s : senders) s.join();
    for (int t = 0; t < 4; t++)
        for (int i = 0; i < 200; i++) EXPECT_EQ(seen[t * 1000 + i], 1);
}

TEST(Channel, WaitersGiveUpWhenTheTokenIsCancelled) {
    Channel<int> ch(0);
    auto token = CancelToken::Root().WithCancel();
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        token.Cancel();
    });
    EXPECT_EQ(ch.ReceiveUntilDone(token), std::nullopt);
    // A sender blocked on a rendezvous with nobody receiving also gives up, and its value
    // is withdrawn rather than left behind for a later receiver.
    EXPECT_FALSE(ch.SendUntilDone(5, token));
    canceller.join();
    ch.Close();
    EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(Cancel, DeadlineAndParentCancellationReachChildren) {
    auto root = CancelToken::Root();
    auto child = root.WithCancel();
    auto timed = child.WithDeadline(utils::Clock::now() + 30ms);
    EXPECT_FALSE(timed.Done());
    Channel<int> ch(1);
    EXPECT_EQ(ch.ReceiveUntilDone(timed), std::nullopt);  // wakes at the deadline
    EXPECT_TRUE(timed.Done());
    EXPECT_FALSE(child.Done());
    auto other = child.WithCancel();
    root.Cancel();
    EXPECT_TRUE(child.Done());
    EXPECT_TRUE(other.Done());
    auto late = root.WithCancel();  // derived after the cancel: done at once
    EXPECT_TRUE(late.Done());
}

TEST(Cancel, CancelHandleFromAnotherThread) {
    auto token = CancelToken::Root().WithCancel();
    auto handle = token.CancelHandle();
    std::thread t([&] { handle(); });
    t.join();
    EXPECT_TRUE(token.Done());
}

// Wait (the hold of "go infinite") returns once the token is done, whichever way: its own
// cancellation from another thread, a parent's, its deadline, or a cancel that came first.
TEST(Cancel, WaitReturnsOnceTheTokenIsDone) {
    auto root = CancelToken::Root();
    auto child = root.WithCancel();
    auto grandchild = child.WithCancel();
    std::atomic<int> woken{0};
    std::thread ownWaiter([&] {
        child.Wait();
        ++woken;
    });
    std::thread inheritedWaiter([&] {
        grandchild.Wait();
        ++woken;
    });
    std::thread canceller([&] { root.CancelHandle()(); });
    canceller.join();
    ownWaiter.join();
    inheritedWaiter.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_TRUE(grandchild.Done());

    child.Wait();  // done already: returns at once
    auto timed = CancelToken::Root().WithDeadline(utils::Clock::now() + 20ms);
    timed.Wait();
    EXPECT_TRUE(timed.Done());
}
