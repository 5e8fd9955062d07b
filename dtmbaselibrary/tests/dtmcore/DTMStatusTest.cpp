// The status slots of the implementation object: state changes through the real state machine,
// the DTM information notes that reach a registered control once per change, the pulse limit on
// the layer's clock, and both condition checks.
#include "clock.h"
#include "tests/dtmcore/DTMCoreFixture.h"

namespace dtmcoretest {
namespace {

// Adds a NoteWatcher to the fixture. The watcher keeps a reference to the DTM and uses it again in
// its destructor, so its life has to lie inside that of dtm.
class DTMStatus : public DTMCoreTest {
protected:
    void SetUp() override
    {
        // The base builds and initializes dtm, which the next line dereferences.
        DTMCoreTest::SetUp();
        m_watcher = std::make_unique<NoteWatcher>(*dtm);
    }
    void TearDown() override
    {
        // The watcher's destructor unregisters its control through the DTM's user-interface
        // manager, so it must run before the base prepares that manager for release and destroys
        // dtm.
        m_watcher.reset();
        DTMCoreTest::TearDown();
    }
    std::vector<std::string> NotesOf(const std::function<void()>& action) { return m_watcher->NotesOf(action); }

private:
    std::unique_ptr<NoteWatcher> m_watcher;
};

TEST_F(DTMStatus, SetStateToTheCurrentStateIsSilentEvenWhereTheTableRefuses)
{
    MoveTo(DTMState_Configured);
    // Configured is already the current state, so this counts as no change and passes without an
    // error.
    EXPECT_NO_THROW(dtm->SetState(DTMState_Configured, false, u""));
    try {
        // A real change with the same false argument is refused here: Configured to Online raises
        // 518, and the check after the catch shows that the state stayed Configured.
        dtm->SetState(DTMState_Online, false, u"");
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 518);
        EXPECT_NE(N(e.GetLocation()).find("CDTMBaseImpl::SetState"), std::string::npos);
    }
    EXPECT_EQ(dtm->GetState(), DTMState_Configured);
}

// One row of the table below: an action, the exact notes it must cause in order, and whether it
// leaves the persistence adapter marked as modified.
struct NoteCase {
    const char* name;
    std::function<void(CDTMBaseImpl&)> action;
    std::vector<std::string> notes;
    bool marksModified;
};

TEST_F(DTMStatus, SettersSendOneNotePerChange)
{
    // The rows share one DTM and depend on their order. The second row is silent because the first
    // already stored 3, and the last starts with communication on because the row before it left
    // it on. Integer arguments pick a mode while true picks the Boolean overload, so
    // SetIsCommunicating(1) and SetIsCommunicating(true) act differently: from off, the first is
    // silent and the second sends a note.
    const NoteCase cases[] = {
        {"data set state", [](CDTMBaseImpl& d) { d.SetDataSetState(3); }, {"<DTMInfo dataSetState='allDataLoaded' />"}, true},
        {"same data set state", [](CDTMBaseImpl& d) { d.SetDataSetState(3); }, {}, false},
        {"unknown data set state", [](CDTMBaseImpl& d) { d.SetDataSetState(9); }, {"<DTMInfo dataSetState='default' />"}, true},
        {"modified in device", [](CDTMBaseImpl& d) { d.SetIsModifiedInDevice(true); d.SetIsModifiedInDevice(true); },
         {"<DTMInfo modifiedInDevice='1' />"}, true},
        {"private dialog twice", [](CDTMBaseImpl& d) { d.CanOpenPrivateDialog(true); d.CanOpenPrivateDialog(true); },
         {"<DTMInfo isPrivateDialogEnabled='1' />"}, false},
        {"communicating mode 1 from off", [](CDTMBaseImpl& d) { d.SetIsCommunicating(1); }, {}, false},
        {"communicating mode 2, then 1", [](CDTMBaseImpl& d) { d.SetIsCommunicating(2); d.SetIsCommunicating(1); },
         {"<DTMInfo isCommunicating='1' />", "<DTMInfo isCommunicating='0' />"}, false},
        {"communicating bool", [](CDTMBaseImpl& d) { d.SetIsCommunicating(true); d.SetIsCommunicating(true); },
         {"<DTMInfo isCommunicating='1' />"}, false},
        {"other modes clear silently", [](CDTMBaseImpl& d) { d.SetIsCommunicating(0); d.SetIsCommunicating(4); },
         {}, false},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the mark left by an earlier row, so that IsModified below speaks for this row
        // alone.
        dtm->GetPersistenceAdapter().ClearModified();
        EXPECT_EQ(NotesOf([&] { c.action(*dtm); }), c.notes);
        EXPECT_EQ(dtm->GetPersistenceAdapter().IsModified(), c.marksModified);
    }
}

TEST_F(DTMStatus, PrivateDialogChangeTellsTheFrameOnce)
{
    Bind(0);
    // Drops what was recorded during Bind, so the count at the end covers the two calls below. The
    // second repeats the stored value and must not reach the frame.
    frame->ClearCalls();
    dtm->CanOpenPrivateDialog(true);
    dtm->CanOpenPrivateDialog(true);
    EXPECT_TRUE(dtm->IsPrivateDialogEnabled());
    EXPECT_EQ(frame->CallsOf("OnFunctionChanged").size(), 1u);
}

TEST_F(DTMStatus, PulsesSendAtMostOneNotePer100Milliseconds)
{
    // Time moves on this clock by Advance alone, so the distances between pulses are exact however
    // slowly the test runs.
    auto clock = std::make_shared<plat::ManualClock>(10'000);
    plat::ScopedClock scoped(clock);
    const std::string on = "<DTMInfo isCommunicating='1' />";
    // Pulses at 10000 and 10050: the second comes 50 ms after the first, inside the limit, and
    // adds no note.
    EXPECT_EQ(NotesOf([&] {
                  dtm->SetIsCommunicating(3);
                  clock->Advance(50);
                  dtm->SetIsCommunicating(3);
              }),
              std::vector<std::string>{on});
    clock->Advance(70); // 120 ms after the first pulse
    EXPECT_EQ(NotesOf([&] { dtm->SetIsCommunicating(3); }), std::vector<std::string>{on});
    // Mode 2 is silent while on, and lets the next pulse through at once.
    EXPECT_EQ(NotesOf([&] {
                  // The last note went out at 10120 and the next pulse comes at 10121. By the
                  // limit alone it would be dropped; the mode 2 call in between is what lets it
                  // through.
                  dtm->SetIsCommunicating(2);
                  clock->Advance(1);
                  dtm->SetIsCommunicating(3);
              }),
              std::vector<std::string>{on});
}

TEST_F(DTMStatus, PulsesFromManyThreadsKeepTheLimit)
{
    auto clock = std::make_shared<plat::ManualClock>(10'000);
    plat::ScopedClock scoped(clock);
    // The clock stands still, so all 200 pulses (4 threads with 50 each) fall on the same instant
    // and one note is allowed. Checking the limit and storing the time of the last note as
    // separate steps could let several threads through.
    const std::vector<std::string> notes = NotesOf([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) dtm->SetIsCommunicating(3);
            });
        // Joining inside the action puts the watcher's closing marker behind the pulses of all
        // four threads.
        for (std::thread& thread : threads) thread.join();
    });
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(DTMStatus, OutgoingGateFollowsTheFrameVersion)
{
    Bind(1);
    MoveTo(DTMState_NewEnabled);
    try {
        dtm->VerifyCondition(FrameCallback_UnlockDataSet);
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 525);
        EXPECT_EQ(N(e.GetText()), "IFdtContainer::UnlockDataSet [State:NewEnabled]");
        EXPECT_NE(N(e.GetLocation()).find("CDTMBaseImpl::VerifyCondition (outgoing)"), std::string::npos);
    }
    // The state is still NewEnabled, so the changed answer comes from the version alone: refused
    // under 1, allowed under 0.
    dtm->SetFdtVersion(0);
    EXPECT_TRUE(dtm->VerifyCondition(FrameCallback_UnlockDataSet));
}

TEST_F(DTMStatus, IncomingConditionRefusalNamesConditionAndState)
{
    // The fixture leaves the DTM in Up, where this condition holds and the one below is refused.
    EXPECT_TRUE(dtm->VerifyCondition(StateCondition_IPersistInitNew));
    try {
        dtm->VerifyCondition(StateCondition_IDtmConfig);
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 525);
        EXPECT_EQ(e.GetText(), CDTMStateMachine::GetConditionName(StateCondition_IDtmConfig) + u" [State:Up]");
    }
}

TEST_F(DTMStatus, TextsAndFlagsReadBackWhatWasStored)
{
    EXPECT_EQ(dtm->GetAuxiliaryText(), u"");
    // The language has no getter of its own here: it is read back through GetAuxiliaryText.
    dtm->SetLanguage(u"1031");
    EXPECT_EQ(dtm->GetAuxiliaryText(), u"1031");
    dtm->SetSystemGuiLabel(u"Label");
    EXPECT_EQ(dtm->GetSystemGuiLabel(), u"Label");
    EXPECT_FALSE(dtm->GetAuxiliaryFlag());
    dtm->SetAuxiliaryFlag(true);
    EXPECT_TRUE(dtm->GetAuxiliaryFlag());
    // The tag is changed on the callback and not on the DTM, so GetTag has to ask the callback
    // again instead of answering from a copy taken at Initialize.
    callback.tag = u"Renamed";
    EXPECT_EQ(dtm->GetTag(), u"Renamed");
}

// A plain TEST without the fixture: no apartment, no Initialize and no Terminate. The getters fall
// back to 0 and an empty tag, while GetVersionInfo has no fallback and raises 528.
TEST(DTMStatusUninitialized, AnswersWithoutCallbackOrExtender)
{
    CDTMBaseImpl dtm;
    EXPECT_EQ(dtm.GetFdtVersion(), 0);
    EXPECT_TRUE(dtm.VerifyCondition(FrameCallback_FdtTopology));
    EXPECT_EQ(dtm.GetTag(), u"");
    try {
        dtm.GetVersionInfo();
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 528);
    }
}

} // namespace
} // namespace dtmcoretest
