/*
 * Exercises function entries on their own, with no manager around them. A plain entry decides
 * whether it is enabled from its phase list and its online mode; the ActiveX entry adds a check
 * for an open control and can ask the frame to open one. The tests wire an entry to fakes, change
 * the fakes' public state and ask the same entry again, which shows that answers are worked out
 * per call. The language texts live in a process-wide singleton, so the fixture clears them after
 * each test.
 */
#include <memory>
#include "Functions/CFunctionActiveX.h"
#include "Functions/CFunctionBase.h"
#include "Language/CLanguageSupport.h"
#include "tests/functions/FunctionTestDoubles.h"
#include "tests/support/TestSupport.h"

using namespace functionstest;
using namespace testsupport;

namespace {

constexpr OperationPhase kAllPhases[] = {OperationPhase_NotSupported, OperationPhase_Engineering,
                                         OperationPhase_Commissioning, OperationPhase_Runtime, OperationPhase_Service};

// Transitions count as communication: GoingOnline and GoingOffline belong to the online side just
// as Online does. Takes an int so that the loop counter over the states can be passed without a
// cast.
bool IsCommunicationState(int state)
{
    return state == DTMState_CommunicationSet || state == DTMState_GoingOffline || state == DTMState_Online ||
           state == DTMState_GoingOnline;
}

class FunctionEntry : public ::testing::Test {
protected:
    // Texts set through the singleton outlive the test; left in place they could translate labels
    // in a later one.
    void TearDown() override { CLanguageSupport::Instance().Clear(); }
    FakeStatus status;
};

TEST_F(FunctionEntry, NewEntryIsEnabledVisibleUncheckedAndUnlabelled)
{
    // Nothing is configured here, neither phases nor a status, so these are the defaults the other
    // tests start from.
    CFunctionBase entry(7);
    EXPECT_EQ(entry.GetId(), 7);
    for (OperationPhase phase : kAllPhases) {
        EXPECT_TRUE(entry.IsEnabled(phase)) << phase;
        EXPECT_TRUE(entry.IsVisible(phase)) << phase;
        EXPECT_FALSE(entry.IsChecked(phase)) << phase;
    }
    EXPECT_FALSE(entry.HasLabel());
    EXPECT_FALSE(entry.HasName());
    EXPECT_EQ(N(entry.GetLabel()), "");
    EXPECT_EQ(N(entry.GetName()), "");
}

TEST_F(FunctionEntry, PhaseTestPassesPhaseZeroAndListedPhasesOnly)
{
    // With an empty list every phase passes; the first added phase turns the list into a filter.
    // Here Commissioning and Service are listed, so Engineering, Runtime and the undeclared value
    // 9 are refused, while NotSupported still passes although it was never added.
    CFunctionBase entry(1);
    entry.AddOperationPhase(OperationPhase_Commissioning);
    entry.AddOperationPhase(OperationPhase_Service);
    const struct {
        OperationPhase phase;
        bool enabled;
    } cases[] = {
        {OperationPhase_NotSupported, true}, {OperationPhase_Engineering, false}, {OperationPhase_Commissioning, true},
        {OperationPhase_Runtime, false},     {OperationPhase_Service, true},      {static_cast<OperationPhase>(9), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry.IsEnabled(c.phase), c.enabled) << c.phase;
}

TEST_F(FunctionEntry, OnlineModeFollowsTheCommunicationStates)
{
    // The value 7 is no declared mode; it must behave like OnlineAndOffline and not disable the
    // entry.
    const struct {
        FunctionOnlineMode mode;
        const char* name;
    } modes[] = {{OnlineOnly, "OnlineOnly"},
                 {OfflineOnly, "OfflineOnly"},
                 {OnlineAndOffline, "OnlineAndOffline"},
                 {static_cast<FunctionOnlineMode>(7), "7"}};
    for (const auto& m : modes) {
        CFunctionBase entry(1);
        entry.SetDTMStatus(&status);
        entry.SetOnlineMode(m.mode);
        for (int state = 0; state < DTMStateCount; ++state) {
            // The status changes after it was handed to the entry, so the entry has to read it at
            // each query.
            status.state = static_cast<DTMState>(state);
            // OnlineOnly and OfflineOnly are exact complements: in GoingOffline the first is
            // enabled and the second is not.
            const bool expected = m.mode == OnlineOnly    ? IsCommunicationState(state)
                                  : m.mode == OfflineOnly ? !IsCommunicationState(state)
                                                          : true;
            EXPECT_EQ(entry.IsEnabled(OperationPhase_Runtime), expected) << m.name << " in state " << state;
            EXPECT_EQ(entry.IsOnline(), IsCommunicationState(state)) << state;
            EXPECT_EQ(entry.IsOffline(), !IsCommunicationState(state)) << state;
        }
    }
}

TEST_F(FunctionEntry, WithoutStatusOnlyTheStateFreeModeIsEnabled)
{
    CFunctionBase entry(1);
    EXPECT_TRUE(entry.IsEnabled(OperationPhase_Runtime));
    entry.SetOnlineMode(OnlineOnly);
    EXPECT_FALSE(entry.IsEnabled(OperationPhase_Runtime));
    entry.SetOnlineMode(OfflineOnly);
    EXPECT_FALSE(entry.IsEnabled(OperationPhase_Runtime));
    // Without a status the entry is neither online nor offline, so the two queries are not each
    // other's negation. That is why both restricted modes refuse.
    EXPECT_FALSE(entry.IsOnline());
    EXPECT_FALSE(entry.IsOffline());
}

TEST_F(FunctionEntry, LabelIsTranslatedWhenTheLanguageKnowsItAsKey)
{
    CLanguageSupport& language = CLanguageSupport::Instance();
    CFunctionBase entry(1);

    // HasLabel tells whether a label was set, not whether it has text.
    entry.SetLabel(u"");
    EXPECT_TRUE(entry.HasLabel()) << "an empty label is a label";
    EXPECT_EQ(N(entry.GetLabel()), "");

    entry.SetLabel(u"menuExpert");
    EXPECT_EQ(N(entry.GetLabel()), "menuExpert") << "no text for the key: the label itself";
    language.SetText(u"menuExpert", u"Expert mode");
    EXPECT_EQ(N(entry.GetLabel()), "Expert mode");
    language.SetText(u"menuExpert", u"Expertenmodus");
    EXPECT_EQ(N(entry.GetLabel()), "Expertenmodus") << "follows the current language";
    // Setting a label leaves the name unset; the two are kept apart.
    EXPECT_FALSE(entry.HasName());
}

TEST_F(FunctionEntry, ActiveXEntryIsDisabledWhileItsControlIsOpen)
{
    FakeUIManager ui;
    CFunctionActiveX entry(3, u"Orvandi.DTMGUI", &ui);
    entry.SetDTMStatus(&status);
    EXPECT_EQ(N(entry.GetProgId()), "Orvandi.DTMGUI");

    // Open controls are pairs of ProgId and function id. Each of these pairs matches this entry,
    // GUI control with id 3, in one half only.
    ui.open = {{u"Orvandi.DTMGUI", 4}, {u"Other.Control", 3}};
    for (OperationPhase phase : kAllPhases)
        EXPECT_TRUE(entry.IsEnabled(phase)) << "controls of other functions do not count";

    ui.open.insert({u"Orvandi.DTMGUI", 3});
    for (OperationPhase phase : kAllPhases)
        EXPECT_FALSE(entry.IsEnabled(phase)) << phase;

    ui.open.erase({u"Orvandi.DTMGUI", 3});
    EXPECT_TRUE(entry.IsEnabled(OperationPhase_Runtime));

    // The control is closed again, so the refusal now comes from the online mode: the fake's
    // initial state is not a communication state.
    entry.SetOnlineMode(OnlineOnly);
    EXPECT_FALSE(entry.IsEnabled(OperationPhase_Runtime)) << "the plain entry's rules still apply";
}

TEST_F(FunctionEntry, InvokeAsksTheFrameAndReportsItsAnswer)
{
    FakeUIManager ui;
    FakeNotification notification;
    CFunctionActiveX entry(3, u"Orvandi.DTMGUI", &ui);

    entry.Invoke(u"inv-1", &notification);
    ui.frameAccepts = false;
    entry.Invoke(u"inv-2", &notification);
    entry.Invoke(u"inv-3", nullptr);

    EXPECT_EQ(ui.openRequests, (std::vector<std::int32_t>{3, 3, 3})) << "also without a notification";
    // An assertion, because the lines below index into the list; the call without a notification
    // adds no third item.
    ASSERT_EQ(notification.finished.size(), 2u);
    EXPECT_EQ(N(notification.finished[0].first), "inv-1");
    EXPECT_TRUE(notification.finished[0].second);
    EXPECT_EQ(N(notification.finished[1].first), "inv-2");
    EXPECT_FALSE(notification.finished[1].second) << "a refusal is reported, not thrown";
}

TEST_F(FunctionEntry, ActiveXEntryWithoutUserInterfaceManagerCannotOpen)
{
    FakeNotification notification;
    CFunctionActiveX entry(3, u"Orvandi.DTMGUI", nullptr);
    // With no manager to ask, no control can count as open, so the entry stays enabled; Invoke
    // still reports an end, with false.
    EXPECT_TRUE(entry.IsEnabled(OperationPhase_Runtime));
    entry.Invoke(u"inv", &notification);
    ASSERT_EQ(notification.finished.size(), 1u);
    EXPECT_FALSE(notification.finished[0].second);
}

TEST_F(FunctionEntry, EntriesAreDestroyedThroughTheirInterface)
{
    FakeUIManager ui;
    // Deleting through IFunction relies on its virtual destructor. The casts below show which
    // extra interfaces can be discovered at run time: the ActiveX entry offers both, the plain
    // entry neither.
    std::unique_ptr<IFunction> plain(new CFunctionBase(1));
    std::unique_ptr<IFunction> activeX(new CFunctionActiveX(2, u"Orvandi.DTMGUI", &ui));
    EXPECT_NE(dynamic_cast<CFunctionBase*>(activeX.get()), nullptr);
    EXPECT_NE(dynamic_cast<IFunctionActiveXInfo*>(activeX.get()), nullptr);
    EXPECT_NE(dynamic_cast<IFunctionCommand*>(activeX.get()), nullptr);
    EXPECT_EQ(dynamic_cast<IFunctionActiveXInfo*>(plain.get()), nullptr);
    EXPECT_EQ(dynamic_cast<IFunctionCommand*>(plain.get()), nullptr);
}

} // namespace
