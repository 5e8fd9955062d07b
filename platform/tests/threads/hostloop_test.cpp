#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include "clock.h"
#include "RecordingHostLoop.h"
#include "hostloop.h"

namespace {

using testsupport::RecordingHostLoop;

// A wait for work that a thread of its own ends.
class Waiting : public ::testing::Test {
protected:
    // Waits for the work, which ends once `first` has returned (on the work's thread).
    bool WaitForWork(DWORD plainMs, const std::function<void()>& first)
    {
        std::thread worker([&] {
            first();
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
            signal.Notify();
        });
        std::unique_lock<std::mutex> lock(mutex);
        const bool ended = plat::WaitServingHost(signal, lock, INFINITE, plainMs, [&] { return done; });
        lock.unlock();
        worker.join();
        return ended;
    }

    plat::HostWaitSignal signal;
    std::mutex mutex;
    bool done = false;
};

class HostLoopTest : public Waiting {
protected:
    RecordingHostLoop host;
    testsupport::ScopedHostLoop installed{host};
};

TEST_F(HostLoopTest, AWaitServesTheHostAfterItsPlainPartUntilTheWorkIsDoneAndNotNested)
{
    EXPECT_TRUE(WaitForWork(0, [&] { host.UntilServed(); }));
    EXPECT_EQ(host.begun.load(), 1);
    EXPECT_EQ(host.ended.load(), 1);
    EXPECT_GE(host.served, 1);
    EXPECT_EQ(host.wakes, 1);
    // Inside the wait the host is not offered again, and the thread counts as waiting in it.
    EXPECT_EQ(host.servableInside, nullptr);
    EXPECT_TRUE(host.waitingInside);
    EXPECT_EQ(plat::ServableHostLoop(), &host);
    EXPECT_FALSE(plat::HostLoopWaiting());
}

TEST_F(HostLoopTest, WorkHandedOverInsideAWaitIsKeptForTheHostAndRunsAtOnceOutside)
{
    int ran = 0;
    host.onServe = [&] {
        if (host.deferred.empty()) plat::RunOutsideHostWaits([&] { ++ran; });
    };
    EXPECT_TRUE(WaitForWork(0, [&] { host.UntilServed(); }));
    EXPECT_EQ(ran, 0);
    ASSERT_EQ(host.deferred.size(), 1u);
    host.deferred.front()();
    EXPECT_EQ(ran, 1);
    plat::RunOutsideHostWaits([&] { ++ran; });
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(host.deferred.size(), 1u);
}

// Short work never shows the host busy, but the host holds the user's input for it all the same:
// input made in it would otherwise reach the controls only after the waiting code changed them.
TEST_F(HostLoopTest, WorkThatEndsWithinThePlainPartHoldsInputButNeverShowsTheHostBusy)
{
    EXPECT_TRUE(WaitForWork(600000, [&] { host.UntilServed(); }));
    EXPECT_EQ(host.begun.load(), 1);
    EXPECT_EQ(host.ended.load(), 1);
    EXPECT_GE(host.served, 1);
    EXPECT_EQ(host.busy.load(), 0);
}

TEST_F(HostLoopTest, WorkDoneBeforeTheWaitBeginsNeedsNoWait)
{
    done = true;
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(plat::WaitServingHost(signal, lock, INFINITE, 0, [&] { return done; }));
    EXPECT_EQ(host.begun.load(), 0);
}

TEST_F(HostLoopTest, TheHostIsShownBusyOnceThePlainPartHasPassed)
{
    const auto clock = std::make_shared<plat::ManualClock>();
    const plat::ScopedClock scoped(clock);
    const std::uint64_t start = clock->NowMs();
    int busyBefore = -1;
    host.onServe = [&] {
        if (clock->NowMs() < start + 100) busyBefore = std::max(busyBefore, host.busy.load());
        clock->Advance(30);
        host.Wake();
    };
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_FALSE(plat::WaitServingHost(signal, lock, 200, 100, [&] { return done; }));
    EXPECT_EQ(busyBefore, 0) << "shown busy within the plain part";
    EXPECT_EQ(host.busy.load(), 1);
    EXPECT_EQ(host.begun.load(), 1);
    EXPECT_EQ(host.ended.load(), 1);
}

TEST_F(HostLoopTest, AWaitWhoseTimeRunsOutEndsServingAndAnswersFalse)
{
    const auto clock = std::make_shared<plat::ManualClock>();
    const plat::ScopedClock scoped(clock);
    // Each turn of the host takes 30 ms of the clock.
    host.onServe = [&] {
        clock->Advance(30);
        host.Wake();
    };
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_FALSE(plat::WaitServingHost(signal, lock, 200, 0, [&] { return done; }));
    EXPECT_EQ(host.begun.load(), 1);
    EXPECT_EQ(host.ended.load(), 1);
    EXPECT_GE(host.served, 200 / 30);
}

// A host that closes gives up the wait under way (a person or a stop signal asked for the close):
// it ends at once though the work goes on and its time never runs out, and answers false. A give-up
// outside a wait leaves the next wait alone, and so does one that was made during an earlier wait.
TEST_F(HostLoopTest, AWaitTheHostGivesUpEndsAtOnceThoughTheWorkGoesOn)
{
    const auto clock = std::make_shared<plat::ManualClock>();
    const plat::ScopedClock scoped(clock);
    plat::GiveUpHostWaits();
    int turns = 0;
    host.onServe = [&] {
        if (++turns == 3) plat::GiveUpHostWaits();
    };
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_FALSE(plat::WaitServingHost(signal, lock, INFINITE, 0, [&] { return done; }));
    EXPECT_EQ(turns, 3);
    EXPECT_EQ(host.begun.load(), 1);
    EXPECT_EQ(host.ended.load(), 1);
    EXPECT_FALSE(plat::HostLoopWaiting());
    lock.unlock();
    host.onServe = nullptr;
    EXPECT_TRUE(WaitForWork(0, [&] { host.UntilServed(); }));
}

TEST_F(Waiting, WithoutAHostTheWaitIsAnOrdinaryOne)
{
    EXPECT_EQ(plat::ServableHostLoop(), nullptr);
    EXPECT_TRUE(WaitForWork(0, [] {}));
}

} // namespace
