/*
 * Checks how the window-message layer queues, dispatches and filters messages, runs timers and
 * ends windows. Most tests open a window on the test's own thread, cause messages from there or
 * from a helper thread, then pump the queue or wait on it and compare what the procedure logged.
 * Queues, windows and timers belong to the thread that made them, so the pump has to run on that
 * same thread. Tests that depend on time install a ManualClock before they set a timer or start a
 * wait, and a helper that moves the clock is stopped and joined before the clock goes out of
 * scope.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include "clock.h"
#include "cowait.h"
#include "winmsg.h"
#include "winthread.h"

namespace {

// Messages from WM_APP upwards are left to applications, so the default procedure gives this one
// no meaning and answers 0.
constexpr UINT kPing = WM_APP + 1;

// A hidden window that records what it receives and on which thread.
struct Recorder {
    struct Entry {
        UINT msg;
        WPARAM wParam;
        DWORD thread;
    };
    // Guards entries alone. The handler and the two answers are set by the test before the
    // messages that use them can arrive.
    std::mutex mutex;
    std::vector<Entry> entries;
    // Called after the lock is released, so a handler may itself call Messages or Of without
    // locking the same mutex twice.
    std::function<void(UINT, WPARAM)> onMessage;
    // Answer to WM_CREATE: 0 lets the creation go on, -1 refuses it. For WM_NCCREATE below, FALSE
    // is the refusal.
    LRESULT createAnswer = 0;
    BOOL nccreateAnswer = TRUE;
    // Still null while WM_NCCREATE and WM_CREATE run, because it is assigned when creation
    // returns. It also keeps the old value after the window is destroyed, which the tests use to
    // probe a dead handle.
    HWND hwnd = nullptr;

    // The procedure captures this, so the Recorder must stay at its address for as long as the
    // window can receive messages. A refused creation leaves hwnd null.
    HWND Create()
    {
        hwnd = plat::CreateMessageWindow([this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            {
                // The lock covers just the append. The default handling of WM_CLOSE destroys the
                // window, which enters this procedure again on the same thread; holding the mutex
                // across that call would lock it twice.
                std::lock_guard lock(mutex);
                entries.push_back({msg, w, GetCurrentThreadId()});
            }
            if (onMessage) onMessage(msg, w);
            if (msg == WM_NCCREATE) return nccreateAnswer;
            if (msg == WM_CREATE) return createAnswer;
            return DefWindowProcW(h, msg, w, l);
        });
        return hwnd;
    }
    std::vector<UINT> Messages()
    {
        std::lock_guard lock(mutex);
        std::vector<UINT> out;
        for (const Entry& e : entries) out.push_back(e.msg);
        return out;
    }
    std::vector<Entry> Of(UINT msg)
    {
        std::lock_guard lock(mutex);
        std::vector<Entry> out;
        for (const Entry& e : entries)
            if (e.msg == msg) out.push_back(e);
        return out;
    }
};

// Three pings set out from the wrong thread, with wParam 5 posted, 6 dispatched there and 7 sent.
// Only the posted one may arrive, and not before the owner pumps.
TEST(Messages, APostFromAnotherThreadIsDispatchedOnlyByTheOwner)
{
    Recorder r;
    ASSERT_NE(r.Create(), nullptr);
    std::thread poster([&] {
        EXPECT_TRUE(PostMessageW(r.hwnd, kPing, 5, 0));
        MSG msg{};
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "the poster's own queue stays empty";
        // A dispatch on the wrong thread does not reach the procedure.
        const MSG foreign{r.hwnd, kPing, 6, 0, 0, {}};
        DispatchMessageW(&foreign);
        // A handled ping would also answer 0, so the last error is what tells the refusal apart.
        EXPECT_EQ(SendMessageW(r.hwnd, kPing, 7, 0), 0);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(DestroyWindow(r.hwnd));
    });
    poster.join();
    // The poster has been joined, so a ping seen here would have run on its thread. The 5 is still
    // waiting in the owner's queue, and the pump below counts it as its one dispatched message.
    EXPECT_TRUE(r.Of(kPing).empty());
    EXPECT_EQ(plat::PumpUntilIdle(), 1u);
    const auto pings = r.Of(kPing);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].wParam, 5u);
    EXPECT_EQ(pings[0].thread, GetCurrentThreadId());
    EXPECT_TRUE(DestroyWindow(r.hwnd));
}

// The event is set by the window's own handler, so the wait can end only if it dispatches the ping
// itself. A wait that merely blocked would hang here.
TEST(Messages, PumpingWaitDispatchesWhileItWaits)
{
    Recorder r;
    r.Create();
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Assigned before the poster starts, so no message can meet a half-written handler.
    r.onMessage = [&](UINT msg, WPARAM) {
        if (msg == kPing) SetEvent(done);
    };
    std::thread poster([&] { PostMessageW(r.hwnd, kPing, 1, 0); });
    // 99 is no possible index for one handle, so the 0 checked below must have been written by the
    // wait.
    DWORD index = 99;
    EXPECT_EQ(CoWaitForMultipleHandles(0, INFINITE, 1, &done, &index), S_OK);
    EXPECT_EQ(index, 0u);
    poster.join();
    const auto pings = r.Of(kPing);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].thread, GetCurrentThreadId());
    CloseHandle(done);
    DestroyWindow(r.hwnd);
}

// Handles answer with their own index and input answers with the handle count: for two events the
// results are 0 and 1, and 2 means a message is waiting.
TEST(Messages, MsgWaitReportsInputAfterTheHandles)
{
    HANDLE events[] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    MSG msg{};
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // a thread's queue begins with its first use
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kPing, 0, 0));
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 2);
    // The message is still queued, yet the signalled handle wins with index 1. The event is
    // manual-reset, so it stays set until the ResetEvent further down.
    SetEvent(events[1]);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_TIMER), WAIT_TIMEOUT) << "a posted message is not a timer";
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, kPing);
    EXPECT_EQ(msg.hwnd, nullptr);
    // Without this reset the last wait would answer with index 1 again instead of showing that
    // both the queue and the handles are quiet.
    ResetEvent(events[1]);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    for (HANDLE e : events) CloseHandle(e);
}

TEST(Messages, PumpingWaitTimesOutOnTheClockAndKeepsAQuit)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Posted before the wait, so the pumping wait meets the quit message while it runs. It must
    // neither end early on it nor swallow it: GetMessageW afterwards still answers 0 with exit
    // code 3.
    PostQuitMessage(3);
    std::atomic<bool> stop{false};
    // The wait's 1000 ms pass only on the manual clock, so another thread has to move it: 20 steps
    // of 50 ms reach the deadline.
    std::thread mover([&] {
        while (!stop) {
            clock->Advance(50);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    DWORD index = 0;
    EXPECT_EQ(CoWaitForMultipleHandles(0, 1000, 1, &never, &index), RPC_S_CALLPENDING);
    // Stops the mover only after the wait has returned; stopping it sooner would freeze the clock
    // and leave the wait without an end.
    stop = true;
    mover.join();
    MSG msg;
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    CloseHandle(never);
}

TEST(Windows, CloseDestroysTheWindowAndTheFinalMessageComesLast)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    Recorder r;
    ASSERT_NE(r.Create(), nullptr);
    EXPECT_EQ(r.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    PostMessageW(r.hwnd, kPing, 0, 0); // still queued when the window goes
    SetTimer(r.hwnd, 1, 10, nullptr);
    // A sent message runs the procedure directly and does not pass through the queue, so WM_CLOSE
    // overtakes the ping posted above. That is why no kPing stands in the list below.
    EXPECT_EQ(SendMessageW(r.hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(r.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(r.hwnd));
    EXPECT_FALSE(PostMessageW(r.hwnd, kPing, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(DestroyWindow(r.hwnd));
    // The timer was set for 10 ms and the clock moves 20. A pump count of 0 therefore shows that
    // both the queued ping and the timer went with the window.
    clock->Advance(20); // the timer would be due now
    EXPECT_EQ(plat::PumpUntilIdle(), 0u) << "nothing of a destroyed window is left to dispatch";
    EXPECT_EQ(r.Messages().back(), WM_NCDESTROY);
}

// The stage of the refusal decides the farewell: after WM_NCCREATE only WM_NCDESTROY follows,
// while a window that got as far as WM_CREATE also receives WM_DESTROY.
TEST(Windows, RefusedCreationLeavesNoWindow)
{
    struct Case {
        const char* name;
        BOOL nccreate;
        LRESULT create;
        std::vector<UINT> expected;
    };
    const std::vector<Case> cases = {
        {"WM_NCCREATE refuses", FALSE, 0, {WM_NCCREATE, WM_NCDESTROY}},
        {"WM_CREATE refuses", TRUE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.nccreateAnswer = c.nccreate;
        r.createAnswer = c.create;
        EXPECT_EQ(r.Create(), nullptr);
        EXPECT_EQ(r.Messages(), c.expected);
    }
}

// Classes registered by name and created like the system's windows.
LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    // WM_NCCREATE is the first message that carries the creation parameter, so the counter's
    // address is stored here for later pings. Whoever creates such a window must pass an int that
    // outlives it, since a ping dereferences the pointer unchecked.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (msg == kPing) ++*reinterpret_cast<int*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return DefWindowProcW(hwnd, msg, w, l);
}

TEST(Windows, ClassesAreRegisteredOnceAndCreateWindowsWithTheirProcedure)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &CountingProc;
    wc.lpszClassName = u"CountingWindow";
    const ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(atom, 0);
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    int pings = 0;
    // Spelled in lower case on purpose: class names are matched without regard to case.
    HWND byName = CreateWindowExW(0, u"countingwindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, &pings);
    // The atom takes the place of the name pointer, as a small integer cast to a string pointer.
    HWND byAtom = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(atom)), u"", 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, nullptr, &pings);
    ASSERT_NE(byName, nullptr);
    ASSERT_NE(byAtom, nullptr);
    // Both windows share one counter. The sent ping counts at once, the posted one only in the
    // pump, and together they make 2.
    PostMessageW(byName, kPing, 0, 0);
    SendMessageW(byAtom, kPing, 0, 0);
    plat::PumpUntilIdle();
    EXPECT_EQ(pings, 2);
    EXPECT_FALSE(UnregisterClassW(u"CountingWindow", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(byName);
    DestroyWindow(byAtom);
    // Succeeds now that both windows are gone, and leaves the name free so that a repeated run can
    // register it again.
    EXPECT_TRUE(UnregisterClassW(u"CountingWindow", nullptr));
}

TEST(Queue, PeekFiltersAndRemovesOnlyWhenAsked)
{
    Recorder r;
    r.Create();
    PostMessageW(r.hwnd, kPing, 1, 0);
    PostThreadMessageW(GetCurrentThreadId(), kPing + 1, 2, 0);
    MSG msg{};
    // A window filter of -1 selects messages posted to the thread itself, those with a null hwnd.
    const HWND threadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
    // The window's ping was posted first but the filter passes over it. PM_NOREMOVE leaves the
    // thread message in place for the next peek.
    ASSERT_TRUE(PeekMessageW(&msg, threadOnly, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, kPing + 1);
    // Equal lower and upper bounds select a single message number, here from the whole queue.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, kPing + 1, kPing + 1, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(PeekMessageW(&msg, threadOnly, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, r.hwnd, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, r.hwnd);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(r.hwnd);
    // GetMessageW has three outcomes: 1 for a message, 0 for WM_QUIT and -1 for an error. A loop
    // that tests only for nonzero would take this -1 for a message.
    EXPECT_EQ(GetMessageW(&msg, r.hwnd, 0, 0), -1) << "a filter that is no window of this thread";
}

// The worker goes through the whole life of a queue: none at first, one once it has created a
// window, and none again after it has ended.
TEST(Queue, ThreadMessagesNeedALiveThreadWithAQueue)
{
    // Both are written by the worker before it sets started, and the main thread reads them only
    // after waiting for that event.
    DWORD id = 0;
    HWND leftBehind = nullptr;
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        id = GetCurrentThreadId();
        EXPECT_FALSE(PostThreadMessageW(id, kPing, 0, 0)) << "no queue yet";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
        leftBehind = plat::CreateMessageWindow([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); });
        SetEvent(started);
        MSG msg;
        EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
        EXPECT_EQ(msg.message, kPing);
        // Keeps the worker alive until the post from the main thread has returned, so that call is
        // sure to meet a living thread.
        WaitForSingleObject(finish, INFINITE);
    });
    WaitForSingleObject(started, INFINITE);
    EXPECT_TRUE(PostThreadMessageW(id, kPing, 0, 0));
    SetEvent(finish);
    worker.join();
    EXPECT_FALSE(PostThreadMessageW(id, kPing, 0, 0));
    EXPECT_FALSE(IsWindow(leftBehind)) << "a thread's windows end with it";
    EXPECT_FALSE(PostMessageW(leftBehind, kPing, 0, 0));
    CloseHandle(started);
    CloseHandle(finish);
}

// Counting from the SetTimer call, the ticks are taken at 100, 350 and 450 ms. The late tick at
// 350 starts a full new interval, so 449 is still quiet, and the boundary itself counts as due.
TEST(Timers, WindowTimerFiresOnTheTestClockAndRestartsWhenTaken)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    Recorder r;
    r.Create();
    EXPECT_EQ(SetTimer(r.hwnd, 7, 100, nullptr), 7u);
    clock->Advance(99);
    EXPECT_EQ(plat::PumpUntilIdle(), 0u);
    clock->Advance(1);
    EXPECT_EQ(plat::PumpUntilIdle(), 1u);
    clock->Advance(250); // late: one WM_TIMER, not a backlog
    EXPECT_EQ(plat::PumpUntilIdle(), 1u);
    clock->Advance(99);
    EXPECT_EQ(plat::PumpUntilIdle(), 0u);
    clock->Advance(1);
    EXPECT_EQ(plat::PumpUntilIdle(), 1u);
    const auto ticks = r.Of(WM_TIMER);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].wParam, 7u);
    EXPECT_TRUE(KillTimer(r.hwnd, 7));
    EXPECT_FALSE(KillTimer(r.hwnd, 7));
    clock->Advance(1000);
    EXPECT_EQ(plat::PumpUntilIdle(), 0u);
    DestroyWindow(r.hwnd);
}

// A timer whose handler takes longer than its interval is due again as soon as the handler ends:
// a pump takes each timer once and ends, and the next pump takes them again.
TEST(Timers, APumpTakesEachTimerOnceThoughItsHandlerOutlastsItsInterval)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    int ticks = 0;
    HWND window = plat::CreateMessageWindow([&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg != WM_TIMER) return DefWindowProcW(h, msg, w, l);
        // Moves time 150 ms past a 100 ms interval. When one handler ends, its own timer is due
        // again, and so it is while the pump still has the other timer to take.
        clock->Advance(150);
        if (++ticks == 50) { // a pump that chased the timers ends here
            KillTimer(h, 1);
            KillTimer(h, 2);
        }
        return 0;
    });
    SetTimer(window, 1, 100, nullptr);
    SetTimer(window, 2, 100, nullptr);
    clock->Advance(100);
    EXPECT_EQ(plat::PumpUntilIdle(), 2u);
    EXPECT_EQ(ticks, 2);
    PostMessageW(window, WM_APP, 0, 0);
    EXPECT_EQ(plat::PumpUntilIdle(), 3u) << "a posted message and each timer once";
    EXPECT_EQ(ticks, 4);
    DestroyWindow(window);
}

// A timer procedure is a plain function with no user pointer, so its count has to live outside the
// test.
std::atomic<int> g_threadTimerCalls{0};
void CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_threadTimerCalls; }

TEST(Timers, BlockedGetMessageWakesForAThreadTimer)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    // Counted anew in each run of the test (--gtest_repeat).
    g_threadTimerCalls = 0;
    // Without a window the requested id does not count: the layer picks one, and the returned
    // value is what WM_TIMER carries and KillTimer needs.
    const UINT_PTR id = SetTimer(nullptr, 0, 5000, &CountTimer);
    ASSERT_NE(id, 0u);
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        while (!stop) {
            clock->Advance(500);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    MSG msg;
    // The queue is empty when this call begins to block, so it has to notice the deadline from the
    // moving clock: ten steps of 500 ms reach 5000.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    stop = true;
    mover.join();
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, id);
    // GetMessageW only hands the message over; the timer procedure runs in this dispatch.
    DispatchMessageW(&msg);
    EXPECT_EQ(g_threadTimerCalls.load(), 1);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

// What a foreign event loop relies on: the descriptor turns readable for a post from another
// thread and for a new timer, and reading it empty leaves it quiet until the next one.
TEST(Queue, WakeDescriptorSignalsPostsAndTimers)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    const int fd = plat::QueueWakeDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::QueueWakeDescriptor(), fd);
    const auto readable = [fd](int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1;
    };
    // One read takes the whole eight-byte counter, so several signals are cleared together. The
    // result is false when there was nothing to read.
    const auto drain = [fd] {
        std::uint64_t count = 0;
        return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    };
    // Starts from a quiet state whatever ran before on this thread. The drain's result is ignored
    // because there may be nothing to take.
    plat::PumpUntilIdle();
    drain();
    EXPECT_FALSE(readable(0));

    const DWORD self = GetCurrentThreadId();
    std::thread poster([self] { PostThreadMessageW(self, kPing, 5, 0); });
    // The post comes from another thread, so this one check allows real time, up to ten seconds.
    // The others look at signals raised on this thread and need no waiting.
    EXPECT_TRUE(readable(10000));
    poster.join();
    EXPECT_TRUE(drain());
    EXPECT_FALSE(readable(0));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, kPing);

    // UINT64_MAX means that the thread has no timer. With one set, the answer is a point on the
    // layer's clock, now + 250, and not the time remaining.
    EXPECT_EQ(plat::NextTimerDueMs(), UINT64_MAX);
    const UINT_PTR id = SetTimer(nullptr, 0, 250, &CountTimer);
    EXPECT_TRUE(readable(0));
    EXPECT_EQ(plat::NextTimerDueMs(), clock->NowMs() + 250);
    drain();
    PostQuitMessage(3);
    EXPECT_TRUE(readable(0));
    drain();
    EXPECT_TRUE(KillTimer(nullptr, id));
    // Takes the quit message off the queue as well, so it cannot end a message loop in a later
    // test on this thread.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
}

} // namespace
