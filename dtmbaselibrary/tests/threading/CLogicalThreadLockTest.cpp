/*
 * Tests a lock that belongs to a logical thread and not to an operating system thread, so that
 * calls made on the owner's behalf can enter it again. A Contender supplies the competing side:
 * its own thread blocks in Lock and answers a ping only while it pumps messages there, which
 * proves the wait without sleeping. Events then report when it acquired the lock, failed or
 * finished. Most waits have no time limit, so a lost wake-up shows as a hanging test.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <stdexcept>
#include <thread>
#include "ContenderSupport.h"
#include "Threading/CLogicalThreadLock.h"
#include "Threading/CScopedLock.h"
#include "Threading/MessagePump.h"
#include "objbase.h"

namespace {

using testsupport::Contender;

TEST(CLogicalThreadLock, NestedLocksOfOneThreadKeepAnotherOutUntilTheLastUnlock)
{
    Threading::CLogicalThreadLock lock;
    lock.Lock();
    // Declared after the lock, so it is destroyed first: its destructor releases and joins the
    // thread while the lock still exists.
    Contender other(lock);
    other.WaitUntilBlocked();
    lock.Lock(); // nested: passes while the other waits
    lock.Unlock();
    other.WaitUntilBlocked(); // still waiting after the first Unlock
    EXPECT_FALSE(other.Acquired());
    lock.Unlock();
    EXPECT_EQ(WaitForSingleObject(other.AcquiredEvent(), INFINITE), WAIT_OBJECT_0);
}

// Holds are counted per logical thread. The owner's Lock makes one and the nested thread's a
// second; the owner's Unlock leaves one, and only the nested Unlock frees the lock for the
// contender.
TEST(CLogicalThreadLock, AnotherThreadWorkingForTheOwnersLogicalThreadPassesAndCountsItsHold)
{
    Threading::CLogicalThreadLock lock;
    GUID owner{};
    ASSERT_EQ(CoGetCurrentLogicalThreadId(&owner), S_OK);
    lock.Lock();
    Contender other(lock);
    other.WaitUntilBlocked();
    Threading::CEvent nestedHeld(true, false);
    Threading::CEvent letGo(true, false);
    std::thread nested([&] {
        // Stays in scope until after Unlock, so that both calls run under the owner's id.
        plat::ScopedLogicalThreadId sameCall(owner); // a call carried out for the owner
        lock.Lock();                                 // must not wait for the owner's hold
        nestedHeld.Set();
        WaitForSingleObject(letGo.GetHandle(), INFINITE);
        lock.Unlock();
    });
    EXPECT_EQ(WaitForSingleObject(nestedHeld.GetHandle(), INFINITE), WAIT_OBJECT_0);
    lock.Unlock(); // the nested thread's hold still keeps the other logical thread out
    other.WaitUntilBlocked();
    EXPECT_FALSE(other.Acquired());
    letGo.Set();
    nested.join();
    EXPECT_EQ(WaitForSingleObject(other.AcquiredEvent(), INFINITE), WAIT_OBJECT_0);
}

TEST(CLogicalThreadLock, TheOwnerPumpsWhileContendedAndAReentrantCallPasses)
{
    Threading::CLogicalThreadLock lock;
    Threading::CEvent handled(true, false);
    int nestedHolds = 0;
    HWND window = plat::CreateMessageWindow([&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == testsupport::kPing) {
            Threading::CScopedLock nested(&lock); // a call that arrives on the owner's thread
            ++nestedHolds;
            handled.Set();
        }
        return DefWindowProcW(h, msg, w, l);
    });
    lock.Lock();
    {
        Contender other(lock);
        other.WaitUntilBlocked();
        // The posting thread is joined at once, so the message is already queued when the pump
        // below starts. It is handled on this thread, which owns the lock.
        std::thread([&] { PostMessageW(window, testsupport::kPing, 0, 0); }).join();
        EXPECT_TRUE(Threading::WaitForHandleWithMessagePump(handled.GetHandle(), INFINITE));
        EXPECT_EQ(nestedHolds, 1);
        other.WaitUntilBlocked();
        EXPECT_FALSE(other.Acquired());
        // The scoped lock in the window procedure has given back its own hold, so this single
        // Unlock frees the lock.
        lock.Unlock();
        EXPECT_EQ(WaitForSingleObject(other.AcquiredEvent(), INFINITE), WAIT_OBJECT_0);
    }
    DestroyWindow(window);
}

TEST(CLogicalThreadLock, AnUnlockWakesExactlyOneWaiter)
{
    Threading::CLogicalThreadLock lock;
    lock.Lock();
    Contender b(lock);
    Contender c(lock);
    b.WaitUntilBlocked();
    c.WaitUntilBlocked();
    lock.Unlock();
    HANDLE acquired[] = {b.AcquiredEvent(), c.AcquiredEvent()};
    // Waits for either event and returns the index of the one that is set. Which waiter wins is
    // left open, so the roles are assigned from the result.
    const DWORD first = WaitForMultipleObjects(2, acquired, FALSE, INFINITE);
    ASSERT_LT(first, 2u);
    Contender& winner = first == 0 ? b : c;
    Contender& loser = first == 0 ? c : b;
    // An answered ping shows that the loser is still waiting inside Lock after the hand-over.
    loser.WaitUntilBlocked();
    EXPECT_FALSE(loser.Acquired());
    winner.Release();
    EXPECT_EQ(WaitForSingleObject(loser.AcquiredEvent(), INFINITE), WAIT_OBJECT_0);
}

TEST(CLogicalThreadLock, AFreeLockIsTakenAtOnceAndAStrayUnlockIsIgnored)
{
    Threading::CLogicalThreadLock lock;
    lock.Lock();
    lock.Unlock();
    lock.Unlock(); // no hold: ignored, the lock stays usable
    Contender other(lock);
    EXPECT_EQ(WaitForSingleObject(other.AcquiredEvent(), INFINITE), WAIT_OBJECT_0);
    other.Release();
    EXPECT_EQ(WaitForSingleObject(other.DoneEvent(), INFINITE), WAIT_OBJECT_0);
    // Must pass at once: the contender has finished, and the stray Unlock must not have upset the
    // hold count.
    lock.Lock();
    lock.Unlock();
}

HRESULT FailingId(GUID*) { return E_FAIL; }

TEST(CLogicalThreadLock, FailuresOfTheLogicalThreadIdRaiseTheirTexts)
{
    struct Case {
        const char* name;
        Threading::COsAbstraction::LogicalThreadIdFunction function;
        bool available;
    };
    // A missing runtime does not stop the construction; the error is raised by the first Lock,
    // with the same text as a failing call.
    for (const Case& c : {Case{"the runtime is missing", nullptr, false}, Case{"the id cannot be had", &FailingId, true}}) {
        SCOPED_TRACE(c.name);
        Threading::COsAbstraction os(c.function, c.available);
        Threading::CLogicalThreadLock lock(os);
        try {
            lock.Lock();
            ADD_FAILURE() << "Lock did not raise";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "::CoGetCurrentLogicalThreadId failed!");
        }
    }
    try {
        // A runtime that is present but lacks the function is refused here in the constructor,
        // with a text of its own.
        Threading::COsAbstraction os(nullptr, true);
        ADD_FAILURE() << "construction did not raise";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Failed getting procedure address of CoGetCurrentLogicalThreadId!");
    }
}

// The first wake-up it receives ends in a failed wait.
class FlakyWaitLock : public Threading::CLogicalThreadLock {
public:
    // Atomic because both contenders may wake; exchange lets exactly one of them see true.
    std::atomic<bool> failNext{true};

protected:
    HRESULT WaitForWakeUp() override
    {
        // The real wait comes first, so the wake-up is already used up when the failure is
        // reported. The lock must then pass it on, or the other waiter would sleep forever.
        const HRESULT hr = CLogicalThreadLock::WaitForWakeUp();
        return failNext.exchange(false) ? E_FAIL : hr;
    }
};

TEST(CLogicalThreadLock, AFailedWaitWithdrawsTheWaiterAndPassesTheHandOverOn)
{
    FlakyWaitLock lock;
    lock.Lock();
    Contender b(lock);
    Contender c(lock);
    b.WaitUntilBlocked();
    c.WaitUntilBlocked();
    lock.Unlock(); // one of them wakes and fails; the other must still get the lock
    // The done events tell the two apart: the failed contender finishes by itself, while the one
    // that gets the lock holds it until Release and so cannot be done yet.
    HANDLE done[] = {b.DoneEvent(), c.DoneEvent()};
    const DWORD failedOne = WaitForMultipleObjects(2, done, FALSE, INFINITE);
    ASSERT_LT(failedOne, 2u);
    Contender& failed = failedOne == 0 ? b : c;
    Contender& other = failedOne == 0 ? c : b;
    EXPECT_TRUE(failed.Failed());
    EXPECT_EQ(WaitForSingleObject(other.AcquiredEvent(), INFINITE), WAIT_OBJECT_0);
    other.Release();
    EXPECT_EQ(WaitForSingleObject(other.DoneEvent(), INFINITE), WAIT_OBJECT_0);
    lock.Lock(); // consistent afterwards: free again
    lock.Unlock();
}

} // namespace
