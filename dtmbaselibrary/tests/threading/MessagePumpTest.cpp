#include <gtest/gtest.h>
#include <atomic>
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

    Dispatched()
    {
        window = plat::CreateMessageWindow([this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg >= WM_KEYFIRST) {
                std::lock_guard lock(mutex);
                messages.push_back(msg);
            }
            if (msg == kPing) pinged.Set();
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

TEST(WaitWithMessagePump, ABusyQueueTimesOutOnTheClockAndItsInputIsGone)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    Dispatched d;
    Threading::CEvent never(true, false);
    HANDLE handle = never.GetHandle();
    // Ten rounds of 10 ms: each posts input and a ping, and moves the clock once the ping is handled.
    // Then time only passes, in small steps, until the wait has ended.
    std::atomic<bool> returned{false};
    std::thread poster([&] {
        for (int round = 0; round < 10; ++round) {
            for (UINT msg : {WM_KEYDOWN, WM_CHAR, WM_MOUSEMOVE, WM_LBUTTONDOWN, kPing}) PostMessageW(d.window, msg, 0, 0);
            WaitForSingleObject(d.pinged.GetHandle(), INFINITE);
            clock->Advance(10);
        }
        while (!returned) {
            clock->Advance(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const DWORD start = GetTickCount();
    const DWORD result = Threading::WaitWithMessagePump(1, &handle, false, 100);
    const DWORD waited = GetTickCount() - start;
    returned = true;
    poster.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_GE(waited, 100u);
    EXPECT_LT(waited, 1000u); // a generous bound: how far it overshoots depends on scheduling
    EXPECT_EQ(d.Messages(), std::vector<UINT>(10, kPing));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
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
