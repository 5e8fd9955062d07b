/*
 * Checks critical sections, events, waits and thread creation of the threading layer against the
 * behaviour Windows callers expect. Most tests put events or threads into a known state, wait on
 * them with a timeout of 0 to read that state, and compare the result with the last error or the
 * exit code. A zero-timeout wait is itself an operation, since it takes an auto-reset event it
 * finds set, so the order of the checks matters. Helper threads are joined or waited for before
 * the values they wrote are read.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "clock.h"
#include "winsync.h"
#include "winthread.h"

namespace {

// Closes its handles at the end of a test.
struct Handles {
    // Closed in the order they were added. A handle that a test closes itself must not be added,
    // or it would be closed twice.
    std::vector<HANDLE> all;
    HANDLE Add(HANDLE h)
    {
        all.push_back(h);
        return h;
    }
    ~Handles()
    {
        for (HANDLE h : all) CloseHandle(h);
    }
};

// Entered twice and left once, the section is still owned. The probe runs on another thread
// because the owner's own attempt would simply succeed.
TEST(CriticalSection, IsReentrantForItsOwnerAndExclusiveForOthers)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    BOOL otherGotIt = TRUE;
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt); // still held once
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherGotIt = TryEnterCriticalSection(&cs);
        // Ownership belongs to the thread that entered, so the helper has to leave before it ends;
        // otherwise the section would still be held when it is deleted.
        if (otherGotIt) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGotIt);
    DeleteCriticalSection(&cs);
}

TEST(Wait, LowestSignalledIndexWinsAndOnlyTheWinnerIsTaken)
{
    struct Case {
        std::string name;
        std::vector<bool> manual;
        std::vector<bool> signalled;
        DWORD expected;
        // State after the wait. In the first case events 1 and 2 are set, the wait returns 1 and
        // consumes that event, and only event 2 is left: false, false, true.
        std::vector<bool> signalledAfter;
    };
    const std::vector<Case> cases = {
        {"auto events, the middle and the last set", {false, false, false}, {false, true, true}, 1, {false, false, true}},
        {"manual event stays set after winning", {true, false}, {true, true}, 0, {true, true}},
        {"only the last set", {false, true, false}, {false, false, true}, 2, {false, false, false}},
        {"none set", {false, false}, {false, false}, WAIT_TIMEOUT, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handles h;
        std::vector<HANDLE> events;
        for (std::size_t i = 0; i < c.manual.size(); ++i)
            events.push_back(h.Add(CreateEventW(nullptr, c.manual[i], c.signalled[i], nullptr)));
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, 0), c.expected);
        // Reading an auto-reset event this way also takes it, so each one is probed just once.
        for (std::size_t i = 0; i < events.size(); ++i)
            EXPECT_EQ(WaitForSingleObject(events[i], 0) == WAIT_OBJECT_0, c.signalledAfter[i]) << "event " << i;
    }
}

// With one of two events set the wait-all times out and must leave that event set. With both set
// it succeeds and resets both, which the last wait shows by finding neither.
TEST(Wait, WaitAllTakesEveryObjectTogether)
{
    Handles h;
    HANDLE events[] = {h.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr)), h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr))};
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0) << "a failed wait-all takes nothing";
    SetEvent(events[0]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Wait, AutoResetEventReleasesExactlyOneWaiterPerSet)
{
    Handles h;
    HANDLE event = h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++released;
        });
    // The next set must wait until the previous one has released a thread. Setting an event that
    // is already set adds nothing, so two quick sets could free one waiter and leave another
    // blocked at the join.
    for (int round = 1; round <= 3; ++round) {
        SetEvent(event);
        while (released.load() < round) std::this_thread::yield();
        // Every waiter has had the chance to run; the set was consumed by one of them.
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_EQ(released.load(), round);
    }
    for (auto& t : waiters) t.join();
}

// A manual clock that counts the times a wait went to sleep on it, so that time can be moved
// one step per look of the waiting thread: the wait then sees every value the clock takes.
class SteppedClock final : public plat::Clock {
public:
    std::uint64_t NowMs() override { return m_clock.NowMs(); }
    void SleepMs(std::uint64_t ms) override { m_clock.SleepMs(ms); }
    // A wait asks for the real time to sleep here each time it goes to sleep, which makes this
    // call the place to count its looks at the clock.
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override
    {
        ++m_looks;
        return m_clock.RealSlice(ms);
    }
    void Advance(std::uint64_t ms) { m_clock.Advance(ms); }
    int Looks() const { return m_looks.load(); }

private:
    plat::ManualClock m_clock;
    // Raised by the waiting thread and read by the one that moves the clock.
    std::atomic<int> m_looks{0};
};

TEST(Wait, TimeOutFollowsTheLayersClock)
{
    auto clock = std::make_shared<SteppedClock>();
    plat::ScopedClock scope(clock);
    Handles h;
    HANDLE event = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        int seen = 0;
        while (!stop) {
            // Time stands still until the wait has looked again. A free-running mover could push
            // the clock several steps past the deadline between two looks, and the exact 10,000
            // below would fail.
            if (clock->Looks() == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = clock->Looks();
            clock->Advance(100);
        }
    });
    // GetTickCount reads the layer's clock as well, so 100 steps of 100 ms add up to exactly
    // 10,000 with no real time in the result.
    const DWORD before = GetTickCount();
    const DWORD result = WaitForSingleObject(event, 10'000);
    const DWORD waited = GetTickCount() - before;
    stop = true;
    mover.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_EQ(waited, 10'000u) << "the wait ends on the first look at its deadline";
}

TEST(Wait, HandlesThatCannotBeWaitedOnFail)
{
    Handles h;
    // Left out of the Handles list because the test closes it on the next line. The stale value is
    // what the cases need.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    HANDLE good = h.Add(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    struct Case {
        const char* name;
        std::vector<HANDLE> handles;
        DWORD error;
    };
    // In the first case a signalled handle stands before the closed one, so the whole list has to
    // be checked before any event can win. 65 handles are one more than the limit of 64.
    const std::vector<Case> cases = {
        {"closed handle", {good, event}, ERROR_INVALID_HANDLE},
        {"null handle", {nullptr}, ERROR_INVALID_HANDLE},
        {"invalid handle value", {INVALID_HANDLE_VALUE}, ERROR_INVALID_HANDLE},
        {"no handles", {}, ERROR_INVALID_PARAMETER},
        {"too many handles", std::vector<HANDLE>(65, good), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the error left by the previous case, which could otherwise satisfy the check for
        // this one.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(), FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Event, NamedEventIsSharedWithinTheProcess)
{
    Handles h;
    HANDLE first = h.Add(CreateEventW(nullptr, TRUE, FALSE, u"ready"));
    // Opening an existing event also returns a valid handle, so the last error is the one sign of
    // whether the event was created or found.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Asks for auto-reset and initially set, but neither applies to an event that exists. The
    // narrow name reaches the same event as the wide one.
    HANDLE second = h.Add(CreateEventA(nullptr, FALSE, TRUE, "ready")); // the existing event's kind holds
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_NE(first, second);
    SetEvent(second);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "manual reset, as first created";
}

// The parameter is a number carried in the pointer and is not dereferenced, so passing null gives
// exit code 0.
DWORD ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); }
// Writes through the caller's pointer, so that variable must live until the thread has ended.
unsigned RecordId(void* p)
{
    *static_cast<DWORD*>(p) = GetCurrentThreadId();
    return 7;
}

TEST(Thread, HandleIsSignalledWhenTheThreadEndsWithItsExitCode)
{
    Handles h;
    HANDLE gate = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A thread procedure cannot capture anything, so the gate's handle travels as the parameter.
    struct Start {
        static DWORD Run(LPVOID gate)
        {
            WaitForSingleObject(gate, INFINITE);
            return 42;
        }
    };
    DWORD id = 0;
    HANDLE thread = h.Add(CreateThread(nullptr, 0, &Start::Run, gate, 0, &id));
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(thread), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // The gate holds the thread back, which makes this check and the next certain. Until the
    // thread ends, the code is a placeholder and not a result.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(gate);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
}

TEST(Thread, BeginThreadExRunsWithItsOwnDistinctId)
{
    DWORD seen = 0;
    unsigned id = 0;
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, &RecordId, &seen, 0, &id);
    ASSERT_NE(handle, 0u);
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    // Waits for the end before seen and the exit code are read; sooner, the thread might not have
    // written them.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(seen, id);
    EXPECT_NE(seen, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    CloseHandle(thread);
}

TEST(Thread, ThreadIdsAreNeverReused)
{
    std::set<DWORD> ids{GetCurrentThreadId()};
    for (int i = 0; i < 5; ++i) {
        DWORD id = 0;
        HANDLE t = CreateThread(nullptr, 0, &ReturnParameter, nullptr, 0, &id);
        // The thread has ended and its handle is closed before the next one starts, which is the
        // point where an id could be handed out again. A repeat makes insert report false.
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        EXPECT_TRUE(ids.insert(id).second) << id;
    }
}

TEST(Thread, CreationFailureIsReportedAndCountsDown)
{
    // Arms a single failure. The next creation uses it up, and the one after that succeeds.
    plat::FailNextThreadCreations(1);
    EXPECT_EQ(CreateThread(nullptr, 0, &ReturnParameter, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    HANDLE t = CreateThread(nullptr, 0, &ReturnParameter, reinterpret_cast<LPVOID>(3), 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    // A suspended start is refused as an invalid parameter, so callers cannot rely on creating a
    // thread first and resuming it later.
    EXPECT_EQ(CreateThread(nullptr, 0, &ReturnParameter, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
