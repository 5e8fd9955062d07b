#include <gtest/gtest.h>
#include <new>
#include <thread>
#include "clock.h"

namespace {

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    auto clock = std::make_shared<plat::ManualClock>(5000);
    plat::ScopedClock scope(clock);
    EXPECT_EQ(GetTickCount(), 5000u);
    clock->Advance(250);
    EXPECT_EQ(GetTickCount(), 5250u);
    Sleep(10'000); // a sleep costs nothing and moves the clock
    EXPECT_EQ(GetTickCount64(), 15'250u);
}

TEST(Clock, TickCountWrapsAt32Bits)
{
    auto clock = std::make_shared<plat::ManualClock>(0xFFFFFFF0ull);
    plat::ScopedClock scope(clock);
    const DWORD before = GetTickCount();
    clock->Advance(0x20);
    const DWORD after = GetTickCount();
    EXPECT_EQ(after, 0x10u);
    EXPECT_EQ(static_cast<DWORD>(after - before), 0x20u); // elapsed time survives the wrap
    EXPECT_EQ(GetTickCount64(), 0x100000010ull);
}

TEST(Clock, TimedWaitEndsWhenAnotherThreadAdvancesTheClock)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    std::thread mover([&] {
        // Moved before the wait took its deadline, the clock would leave it nothing to reach.
        while (clock->SlicesAsked() == 0) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) Sleep(1000); // 20 s of clock time
    });
    const bool satisfied = plat::WaitFor(cv, lock, 10'000, [] { return false; });
    mover.join();
    EXPECT_FALSE(satisfied);
    EXPECT_GE(GetTickCount64() - 1000, 10'000u);
}

TEST(Clock, WaitReturnsAsSoonAsThePredicateHolds)
{
    std::mutex m;
    std::condition_variable_any cv;
    bool ready = false;
    std::thread setter([&] {
        std::lock_guard g(m);
        ready = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(plat::WaitFor(cv, lock, INFINITE, [&] { return ready; }));
    lock.unlock();
    setter.join();
}

TEST(Clock, ScaledClockRunsFaster)
{
    plat::ScopedClock scope(std::make_shared<plat::ScaledClock>(1000.0));
    const auto start = std::chrono::steady_clock::now();
    const ULONGLONG t0 = GetTickCount64();
    Sleep(2000); // two clock seconds, about two real milliseconds
    EXPECT_GE(GetTickCount64() - t0, 2000u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_GE(plat::RealPollTimeoutMs(5000), 1);
    EXPECT_LE(plat::RealPollTimeoutMs(5000), 6);
}

TEST(Clock, WallClockFollowsTheReplacement)
{
    auto clock = std::make_shared<plat::ManualClock>(1000, 0);
    plat::ScopedClock scope(clock);
    clock->SetUnixTimeMs(1'700'000'000'123); // 2023-11-14 22:13:20.123 UTC
    const auto t = plat::UtcNow();
    EXPECT_EQ(t.year, 2023);
    EXPECT_EQ(t.month, 11);
    EXPECT_EQ(t.day, 14);
    EXPECT_EQ(t.hour, 22);
    EXPECT_EQ(t.minute, 13);
    EXPECT_EQ(t.second, 20);
    EXPECT_EQ(t.milliseconds, 123);
    clock->Advance(1000);
    EXPECT_EQ(plat::UtcNow().second, 21);
}

// A thread of an object a test released may still be ending, with the clock it began with,
// after the next test installed its own; asking for the time along the way must not end the
// clock it holds.
TEST(Clock, AClockReplacedStaysForTheThreadsThatBeganWithIt)
{
    std::weak_ptr<plat::Clock> first;
    plat::Clock* held = nullptr;
    {
        auto clock = std::make_shared<plat::ManualClock>(7000);
        first = clock;
        plat::ScopedClock scope(std::move(clock));
        held = &plat::CurrentClock();
    }
    plat::ScopedClock next(std::make_shared<plat::ManualClock>(1));
    EXPECT_EQ(plat::CurrentClock().NowMs(), 1u);
    ASSERT_FALSE(first.expired());
    EXPECT_EQ(held->NowMs(), 7000u);
}

} // namespace

// A clock made where another one was (the same address, as a test's or a session's clock often
// is) is still another clock: whoever keeps a time with the clock's id can tell.
TEST(Clock, EveryClockHasAnIdOfItsOwnWhereverItIsMade)
{
    alignas(plat::ManualClock) unsigned char place[sizeof(plat::ManualClock)];
    auto* first = new (place) plat::ManualClock;
    const std::uint64_t firstId = first->Id();
    first->~ManualClock();
    auto* second = new (place) plat::ManualClock;
    EXPECT_NE(second->Id(), firstId);
    second->~ManualClock();
    plat::ScaledClock other(2);
    EXPECT_NE(other.Id(), firstId);
    EXPECT_NE(other.Id(), plat::CurrentClock().Id());
}
