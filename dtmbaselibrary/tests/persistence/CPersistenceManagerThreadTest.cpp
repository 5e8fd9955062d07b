// The data-set lock between logical threads: while the frame is asked to save, a caller of another
// logical thread waits, and the frame's nested save on the asking thread gives the lock back first.
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include "tests/persistence/PersistenceFixture.h"
#include "tests/threading/ContenderSupport.h"

using namespace persistencetests;

namespace {

// The manager's data-set lock in the form a contender takes a lock.
class DataSetLock : public Threading::ILockable {
public:
    explicit DataSetLock(CPersistenceManager& manager) : m_manager(manager) {}
    void Lock() override
    {
        if (!m_manager.AcquireLock()) throw std::runtime_error("data-set lock refused");
    }
    void Unlock() override { m_manager.ReleaseLock(); }

private:
    CPersistenceManager& m_manager;
};

TEST(PersistenceThreads, AnotherLogicalThreadWaitsUntilTheFramesNestedSaveHasGivenTheLockBack)
{
    DtmSide dtm;
    dtm.Load(StoredDataSet().Build());
    ASSERT_TRUE(dtm.manager.AcquireLock());
    dtm.manager.SetDirty();

    DataSetLock dataSetLock(dtm.manager);
    std::unique_ptr<testsupport::Contender> other;
    dtm.notification.onSaveRequest = [&] {
        other = std::make_unique<testsupport::Contender>(dataSetLock);
        other->WaitUntilBlocked(); // the deferral must not be open to it
        dtm.Save();                // the frame's Save, arriving within its save request
        EXPECT_EQ(dtm.container.unlocks.load(), 1);
        other->WaitUntilBlocked();
        EXPECT_FALSE(other->Acquired());
    };
    dtm.manager.ReleaseLock();
    ASSERT_TRUE(other);
    EXPECT_EQ(WaitForSingleObject(other->AcquiredEvent(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(dtm.container.locks.load(), 2) << "the other thread asked the frame for a lock of its own";

    other->Release();
    EXPECT_EQ(WaitForSingleObject(other->DoneEvent(), INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(other->Failed());
    EXPECT_EQ(dtm.container.unlocks.load(), 2);
    EXPECT_FALSE(dtm.manager.HasLock());
}

TEST(PersistenceThreads, LockPublishUnlockFromTwoThreadsEndsBalanced)
{
    DtmSide dtm;
    dtm.NewInstance();
    dtm.FrameSavesOnRequest();
    constexpr int kRounds = 200;
    auto worker = [&] {
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_TRUE(dtm.manager.AcquireLock());
            if (round % 3 == 0) dtm.adapter.SetModified();
            dtm.manager.Publish(true, false);
            dtm.manager.ReleaseLock();
            dtm.manager.GetSize();
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_FALSE(dtm.manager.HasLock());
    EXPECT_FALSE(dtm.manager.IsDirty());
    EXPECT_EQ(dtm.container.locks.load(), dtm.container.unlocks.load());
    EXPECT_GE(dtm.container.locks.load(), 1);
    EXPECT_EQ(dtm.manager.GetSize(), dtm.Save().size());
}

} // namespace
