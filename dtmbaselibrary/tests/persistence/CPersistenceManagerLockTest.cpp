// The counted data-set lock held with the frame, the deferred unlock that waits for the frame's
// save, the frame's own lock announcements and the lock left behind at destruction.
#include <gtest/gtest.h>
#include "tests/persistence/PersistenceFixture.h"

using namespace persistencetests;

namespace {

// Exercises the lock that the persistence manager counts for itself, while asking the frame's
// container only for the first hold and the last release. Counters in the container and
// notification doubles show when the frame is asked to lock, unlock or save. If the data set is
// unsaved at the last release, the manager requests a save and keeps the frame's lock until a
// save, a new lock or a later release settles it. Tests that need the deferred path therefore make
// the data set dirty first.
class PersistenceLock : public ::testing::Test {
protected:
    // A loaded data set: clean, so that a release gives the lock back at once.
    void SetUp() override { dtm.Load(StoredDataSet().Build()); }

    // Compares the whole message, so other log output does not disturb the counts.
    std::vector<testsupport::LogLine> LinesSaying(const std::string& message)
    {
        std::vector<testsupport::LogLine> found;
        for (const auto& line : dtm.log.Lines())
            if (line.message == message) found.push_back(line);
        return found;
    }

    DtmSide dtm;
};

TEST_F(PersistenceLock, NestedLocksTakeAndGiveBackTheFramesLockOnce)
{
    EXPECT_TRUE(dtm.manager.AcquireLock());
    EXPECT_TRUE(dtm.manager.AcquireLock());
    EXPECT_TRUE(dtm.manager.HasLock());
    dtm.manager.ReleaseLock();
    EXPECT_TRUE(dtm.manager.HasLock());
    dtm.manager.ReleaseLock();
    EXPECT_FALSE(dtm.manager.HasLock());
    EXPECT_EQ(dtm.container.locks.load(), 1);
    EXPECT_EQ(dtm.container.unlocks.load(), 1);
    dtm.manager.ReleaseLock(); // nothing held: nothing happens
    EXPECT_EQ(dtm.container.unlocks.load(), 1);
    EXPECT_EQ(dtm.notification.saveRequests.load(), 0);
}

TEST_F(PersistenceLock, ARefusedLockIsNotCounted)
{
    dtm.container.grantLock = false;
    EXPECT_FALSE(dtm.manager.AcquireLock());
    EXPECT_FALSE(dtm.manager.HasLock());
    dtm.manager.ReleaseLock();
    EXPECT_EQ(dtm.container.unlocks.load(), 0);
    dtm.container.grantLock = true;
    // The refused attempt left the hold count at zero, so the frame is asked again. The container
    // double counts requests, not grants, which gives 2 below.
    EXPECT_TRUE(dtm.manager.AcquireLock());
    EXPECT_EQ(dtm.container.locks.load(), 2);
    dtm.manager.ReleaseLock();
}

TEST_F(PersistenceLock, TheLastReleaseWhileUnsavedWaitsForTheFramesSave)
{
    ASSERT_TRUE(dtm.manager.AcquireLock());
    dtm.first.Update(u"<first edited/>");
    // This publish already makes the first save request, so the release below accounts for the
    // second.
    dtm.manager.Publish(true, false);
    EXPECT_EQ(dtm.notification.saveRequests.load(), 1);

    // Stays at -1 if the save callback never runs, which the comparison with 1 would reveal.
    int unlocksSeenInSave = -1;
    dtm.notification.onSaveRequest = [&] {
        EXPECT_EQ(dtm.container.unlocks.load(), 0) << "the frame keeps its lock until it has saved";
        dtm.Save();
        unlocksSeenInSave = dtm.container.unlocks.load();
    };
    // The callback saves while ReleaseLock is still running, so the unlock must be marked as
    // deferred before the request goes out; otherwise the save would find nothing to give back.
    dtm.manager.ReleaseLock();
    EXPECT_EQ(dtm.notification.saveRequests.load(), 2);
    EXPECT_EQ(unlocksSeenInSave, 1) << "the frame's save gave the lock back";
    EXPECT_FALSE(dtm.manager.HasLock());
    EXPECT_FALSE(dtm.manager.IsDirty());

    // A later save finds nothing deferred.
    dtm.Save();
    EXPECT_EQ(dtm.container.unlocks.load(), 1);
}

TEST_F(PersistenceLock, WithoutTheFramesSaveTheNextLockTakesTheFramesLockOver)
{
    ASSERT_TRUE(dtm.manager.AcquireLock());
    dtm.manager.SetDirty();
    // No save callback is installed, so the request goes unanswered and the unlock stays deferred.
    dtm.manager.ReleaseLock();
    EXPECT_EQ(dtm.notification.saveRequests.load(), 1);
    EXPECT_TRUE(dtm.manager.HasLock()) << "a deferred unlock still holds the lock";

    EXPECT_TRUE(dtm.manager.AcquireLock());
    EXPECT_EQ(dtm.container.locks.load(), 1) << "the frame was not asked again";
    dtm.manager.ReleaseLock();
    EXPECT_EQ(dtm.notification.saveRequests.load(), 2) << "still unsaved: asked again";
    EXPECT_EQ(dtm.container.unlocks.load(), 0);

    // An unpaired release: asked once more while unsaved; given back once saved.
    dtm.manager.ReleaseLock();
    EXPECT_EQ(dtm.notification.saveRequests.load(), 3);
    // Makes the data set clean without any save, so it is the next release that gives the lock
    // back.
    dtm.manager.ClearDirty();
    dtm.manager.ReleaseLock();
    EXPECT_EQ(dtm.container.unlocks.load(), 1);
    EXPECT_FALSE(dtm.manager.HasLock());
    dtm.Save();
    EXPECT_EQ(dtm.container.unlocks.load(), 1) << "nothing left to give back";
}

TEST_F(PersistenceLock, ARefusedUnlockCountsAsGivenBackAndIsReportedToTheFrame)
{
    dtm.container.grantUnlock = false;
    ASSERT_TRUE(dtm.manager.AcquireLock());
    dtm.manager.ReleaseLock();
    EXPECT_FALSE(dtm.manager.HasLock());
    EXPECT_EQ(dtm.notification.Errors(),
              (std::vector<std::u16string>{
                  u"DataSet cannot be unlocked. Please ask the administrator to clean up the database."}));
    // The hold was dropped in spite of the refusal, so the frame is asked a second time. A hold
    // that lingered would have been counted up without a request.
    EXPECT_TRUE(dtm.manager.AcquireLock());
    EXPECT_EQ(dtm.container.locks.load(), 2);
    dtm.manager.ReleaseLock();
}

TEST_F(PersistenceLock, PublishNeedsALockOfItsOwnThatTheFrameHasNotAnnounced)
{
    const std::string message = "Publish was called without having a lock!";
    dtm.first.Update(u"<first edited/>");
    dtm.manager.Publish(true, false);
    ASSERT_EQ(LinesSaying(message).size(), 1u);
    EXPECT_EQ(LinesSaying(message)[0].level, 1);
    EXPECT_EQ(LinesSaying(message)[0].loggerName, "Tag-7");
    EXPECT_TRUE(testsupport::U(LinesSaying(message)[0].className).starts_with(u"CPersistenceManager::Publish() ("));

    ASSERT_TRUE(dtm.manager.AcquireLock());
    // The manager still counts its own hold, but the frame's announcement overrides it: HasLock
    // turns false and Publish is turned away.
    dtm.manager.SetLockedByFrame(true);
    EXPECT_FALSE(dtm.manager.HasLock());
    dtm.manager.Publish(true, false);
    EXPECT_EQ(LinesSaying(message).size(), 2u);
    EXPECT_TRUE(dtm.manager.IsModified()) << "nothing was rebuilt";
    EXPECT_EQ(dtm.notification.saveRequests.load(), 0);

    // Lifts the announcement. The hold taken earlier counts again, so Publish works without
    // another AcquireLock.
    dtm.manager.SetLockedElsewhere(false);
    dtm.manager.Publish(true, false);
    EXPECT_FALSE(dtm.manager.IsModified());
    EXPECT_EQ(dtm.notification.saveRequests.load(), 1);
    EXPECT_EQ(LinesSaying(message).size(), 2u);
    // Publish left the data set unsaved, so the release would be deferred unless the frame answers
    // its request with a save.
    dtm.FrameSavesOnRequest();
    dtm.manager.ReleaseLock();
    EXPECT_EQ(dtm.container.unlocks.load(), 1);
}

// Works without the fixture because the manager has to die inside the test. The doubles and the
// log are declared outside the inner block, so they outlive it and can be examined afterwards.
TEST(PersistenceManagerLifetime, ALockHeldAtDestructionIsLoggedAndNotGivenBack)
{
    testsupport::RecordingLogger log;
    StatusDouble status;
    NotificationDouble notification;
    ContainerDouble container;
    CallbackDouble callback;
    CDeviceType deviceType;
    CInternalPersistenceAdapter adapter;
    adapter.Initialize(&status, &deviceType);
    {
        CPersistenceManager manager;
        manager.SetInterfaces(&status, &notification, &container, &callback, &adapter);
        ASSERT_TRUE(manager.AcquireLock());
    }
    EXPECT_EQ(container.unlocks.load(), 0);
    int found = 0;
    for (const auto& line : log.Lines())
        if (line.message == "Missing UnlockDataSet!") {
            ++found;
            EXPECT_EQ(line.level, 1);
            EXPECT_EQ(line.className.rfind("CPersistenceManager::~CPersistenceManager (", 0), 0u);
        }
    EXPECT_EQ(found, 1);
}

} // namespace
