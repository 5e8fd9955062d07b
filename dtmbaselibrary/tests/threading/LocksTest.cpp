/*
 * Tests the small locking helpers: the two scope guards, the event wrapper and the thread record.
 * Ownership is observed from outside, by trying the section from another thread, by waiting with a
 * zero timeout or by counting calls on a fake lock.
 */
#include <gtest/gtest.h>
#include <thread>
#include "Threading/CAutoLock.h"
#include "Threading/CEvent.h"
#include "Threading/CScopedLock.h"
#include "Threading/ThreadInfo.h"
#include "winthread.h"

namespace {

// Tries from a new thread because a critical section lets its owner in again, so a try on the
// calling thread would prove nothing.
bool OtherThreadCanEnter(Threading::CCriticalSection& section)
{
    bool entered = false;
    std::thread([&] {
        entered = TryEnterCriticalSection(section.Get()) != FALSE;
        if (entered) LeaveCriticalSection(section.Get());
    }).join();
    return entered;
}

TEST(CAutoLock, UnlockThenDestructionLeavesTheSectionOnce)
{
    Threading::CCriticalSection section;
    EnterCriticalSection(section.Get()); // an outer hold that must survive the guard
    {
        CAutoLock guard(section);
        guard.Unlock();
        // The section was entered twice, by the outer hold and by the guard, and the first Unlock
        // used up the guard's share. This call and the destructor must do nothing, or the outer
        // hold would be lost.
        guard.Unlock();
    }
    EXPECT_FALSE(OtherThreadCanEnter(section)) << "the outer hold was released by the guard";
    LeaveCriticalSection(section.Get());
    EXPECT_TRUE(OtherThreadCanEnter(section));
}

TEST(CAutoLock, HoldsForItsScopeAndNests)
{
    Threading::CCriticalSection section;
    {
        CAutoLock outer(section);
        CAutoLock inner(section);
        EXPECT_FALSE(OtherThreadCanEnter(section));
    }
    EXPECT_TRUE(OtherThreadCanEnter(section));
}

TEST(CEvent, KeepsItsKindAndInitialState)
{
    Threading::CEvent manual(true, true);
    Threading::CEvent automatic(false, false);
    // A zero timeout only polls. The manual event stays set through both waits, while the
    // automatic one below is cleared by its first successful wait.
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_OBJECT_0);
    manual.Reset();
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_TIMEOUT);
    automatic.Set();
    EXPECT_EQ(WaitForSingleObject(automatic.GetHandle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.GetHandle(), 0), WAIT_TIMEOUT);
}

DWORD Nothing(LPVOID) { return 0; }

TEST(ThreadInfo, ValidOnlyWithARealHandleAndCloseReleasesIt)
{
    EXPECT_FALSE(Threading::ThreadInfo().IsValid());
    EXPECT_FALSE(Threading::ThreadInfo(nullptr, 5).IsValid());
    EXPECT_FALSE(Threading::ThreadInfo(INVALID_HANDLE_VALUE, 5).IsValid());
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &Nothing, nullptr, 0, &id);
    Threading::ThreadInfo info(thread, id);
    ASSERT_TRUE(info.IsValid());
    {
        Threading::ThreadInfo copy = info; // destroying a record leaves the handle open
    }
    // The copy is gone by now, so a successful wait shows that its destructor did not close the
    // handle.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    info.Close();
    EXPECT_FALSE(info.IsValid());
    EXPECT_EQ(info.GetId(), 0u);
    EXPECT_FALSE(CloseHandle(thread)) << "already closed";
    info.Close(); // nothing left to close
}

struct CountingLock : Threading::ILockable {
    int locks = 0;
    int unlocks = 0;
    void Lock() override { ++locks; }
    void Unlock() override { ++unlocks; }
};

TEST(CScopedLock, LocksForItsScopeAndAcceptsNull)
{
    CountingLock lock;
    {
        Threading::CScopedLock guard(&lock);
        EXPECT_EQ(lock.locks, 1);
        EXPECT_EQ(lock.unlocks, 0);
    }
    EXPECT_EQ(lock.unlocks, 1);
    // With no lock given, both construction and destruction must do nothing.
    Threading::CScopedLock nothing(nullptr);
}

} // namespace
