#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include "Threading/CEvent.h"
#include "Threading/MessagePump.h"
#include "clock.h"
#include "winthread.h"

namespace {

constexpr UINT kPing = WM_APP + 3;

struct Dispatched {
    std::mutex mutex;
    std::vector<UINT> messages;
    HWND window = nullptr;
    Threading::CEvent pinged{false, false};
    std::function<void()> onPing; // runs on the window's thread before `pinged` is set

    Dispatched()
    {
        window = plat::CreateMessageWindow([this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg >= WM_KEYFIRST) {
                std::lock_guard lock(mutex);
                messages.push_back(msg);
            }
            if (msg == kPing) {
                if (onPing) onPing();
                pinged.Set();
            }
            return DefWindowProcW(h, msg, w, l);
        });
    }
    ~Dispatched() { DestroyWindow(window); }
    std::vector<UINT> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
};

TEST(PumpMessages, DropsKeyboardAndMouseInputAndDispatchesTheRest)
{
    Dispatched d;
    const std::vector<UINT> posted = {0x00FF, 0x0100, 0x0105, 0x0109, 0x010A, 0x01FF, 0x0200,
                                      0x0201, 0x020D, 0x020E, kPing};
    for (UINT msg : posted) PostMessageW(d.window, msg, 0, 0);
    Threading::PumpMessages();
    EXPECT_EQ(d.Messages(), (std::vector<UINT>{0x010A, 0x01FF, 0x020E, kPing}));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "the input is gone, not left behind";
}

TEST(PumpMessages, KeepsAQuitForTheThreadsOwnLoop)
{
    Dispatched d;
    PostQuitMessage(4);
    PostMessageW(d.window, kPing, 0, 0);
    Threading::PumpMessages();
    EXPECT_EQ(d.Messages(), (std::vector<UINT>{kPing}));
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 4u);
}

// The frame's thread pumps while it waits for a control to go; a page's timer whose tick outlasts
// its interval (a loaded machine, a fast clock) must not keep that pump, and the wait, going.
TEST(PumpMessages, TakesATimerWhoseTickOutlastsItsIntervalOnce)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    int ticks = 0;
    HWND window = plat::CreateMessageWindow([&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg != WM_TIMER) return DefWindowProcW(h, msg, w, l);
        clock->Advance(500);
        if (++ticks == 50) KillTimer(h, 1); // a pump that chased the timer ends here
        return 0;
    });
    SetTimer(window, 1, 100, nullptr);
    clock->Advance(100);
    Threading::PumpMessages();
    EXPECT_EQ(ticks, 1);
    DestroyWindow(window);
}

// A manual clock that tells how long the last blocking wait meant to sleep, in clock time, and
// how many times a wait blocked: so a test knows when the waiting thread sits in its wait.
class WatchedClock final : public plat::Clock {
public:
    std::uint64_t NowMs() override { return m_clock.NowMs(); }
    void SleepMs(std::uint64_t ms) override { m_clock.SleepMs(ms); }
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override
    {
        m_lastWaitMs = ms;
        ++m_waits;
        return m_clock.RealSlice(ms);
    }
    void Advance(std::uint64_t ms) { m_clock.Advance(ms); }
    std::uint64_t LastWaitMs() const { return m_lastWaitMs.load(); }
    int Waits() const { return m_waits.load(); }

private:
    plat::ManualClock m_clock;
    std::atomic<std::uint64_t> m_lastWaitMs{0};
    std::atomic<int> m_waits{0};
};

// A 100 ms wait on a queue that keeps receiving messages: each round posts user input and a ping
// whose handling takes `stepMs` of clock time. The wait ends at exactly 100 ms, either because
// the pumping used the time up or, when `lastWaitMs` is set, in a last wait for what was left;
// the input posted meanwhile is gone.
TEST(WaitWithMessagePump, ABusyQueueTimesOutOnTheClockAndItsInputIsGone)
{
    struct Case {
        const char* name;
        int rounds;
        std::uint64_t stepMs;
        std::uint64_t lastWaitMs; // 0: the pumping alone reaches the time-out
    };
    for (const Case& c : {Case{"pumping takes all the time", 10, 10, 0}, Case{"a rest is left", 3, 30, 10}}) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<WatchedClock>();
        plat::ScopedClock scope(clock);
        Dispatched d;
        std::atomic<int> waitsAfterLastPing{-1};
        std::atomic<int> pings{0};
        d.onPing = [&] {
            clock->Advance(c.stepMs); // handling the ping takes time
            if (++pings == c.rounds) waitsAfterLastPing = clock->Waits();
        };
        Threading::CEvent never(true, false);
        HANDLE handle = never.GetHandle();
        std::atomic<bool> returned{false};
        std::uint64_t lastWaitMs = 0;
        std::thread poster([&] {
            for (int round = 0; round < c.rounds; ++round) {
                for (UINT msg : {WM_KEYDOWN, WM_CHAR, WM_MOUSEMOVE, WM_LBUTTONDOWN, kPing})
                    PostMessageW(d.window, msg, 0, 0);
                WaitForSingleObject(d.pinged.GetHandle(), INFINITE);
            }
            if (c.lastWaitMs == 0) return;
            // Once the waiter blocks again, it must be waiting only for the rest of its time.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (clock->Waits() <= waitsAfterLastPing && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            lastWaitMs = clock->LastWaitMs();
            clock->Advance(c.lastWaitMs);
            const auto released = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!returned && std::chrono::steady_clock::now() < released) std::this_thread::yield();
            if (!returned) clock->Advance(1000); // a wait for more than the rest: end it, the checks fail
        });
        const DWORD start = GetTickCount();
        const DWORD result = Threading::WaitWithMessagePump(1, &handle, false, 100);
        const DWORD waited = GetTickCount() - start;
        returned = true;
        poster.join();
        EXPECT_EQ(result, WAIT_TIMEOUT);
        EXPECT_EQ(waited, 100u);
        EXPECT_EQ(lastWaitMs, c.lastWaitMs);
        EXPECT_EQ(d.Messages(), std::vector<UINT>(c.rounds, kPing));
        MSG msg;
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    }
}

TEST(WaitWithMessagePump, AnswersTheSignalledHandle)
{
    Threading::CEvent first(true, false);
    Threading::CEvent second(true, true);
    HANDLE handles[] = {first.GetHandle(), second.GetHandle()};
    EXPECT_EQ(Threading::WaitWithMessagePump(2, handles, false, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(Threading::WaitWithMessagePump(2, handles, true, 0), WAIT_TIMEOUT);
    first.Set();
    EXPECT_EQ(Threading::WaitWithMessagePump(2, handles, true, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(Threading::WaitForHandleWithMessagePump(first.GetHandle(), 0));
    EXPECT_FALSE(Threading::WaitForHandleWithMessagePump(nullptr, 0)) << "a wait that fails is no signal";
}

} // namespace
