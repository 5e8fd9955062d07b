/*
 * Drives the tracker on its own, without a state machine: the tests add triggers, report a new
 * state with OnStateChanged, and look at which observers were told and with which previous state.
 * The tracker checks no transition table; it takes the state it is given and remembers it as the
 * previous state of the next change. Much of the code covers what may go wrong during the walk
 * over the triggers, such as observers that throw or that remove triggers while they are being
 * called. The trigger's own decision to fire is tested last.
 */
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>
#include <vector>
#include "DTMCore/CStateTracker.h"
#include "DTMCore/CTrigger.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/IBaseExceptionAdapter.h"
#include "tests/statemachine/RecordingObserver.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::RecordingObserver;
using testsupport::Transition;

// An exception type that is no CBaseException and no std::exception, so that it needs a handler of
// its own in the tracker. Its code 541 and its location must turn up in the logged line.
class Adapter : public IBaseExceptionAdapter {
public:
    WORD GetErrorCode() const override { return 541; }
    void Reserved() const override {}
    std::u16string GetLocation() const override { return u"Adapter::Where"; }
    std::u16string GetText() const override { return u"adapter text"; }
};

TEST(CStateTracker, WithoutTriggersOnlyRemembersTheState)
{
    CStateTracker tracker(DTMState_Up);
    tracker.OnStateChanged(DTMState_NewCreated, u"");
    EXPECT_EQ(tracker.GetCurrentState(), DTMState_NewCreated);
}

TEST(CStateTracker, CallsOnlyTheObserversOfTheNewStateWithTheStateBefore)
{
    CStateTracker tracker(DTMState_GoingOnline);
    RecordingObserver online, communicationSet;
    tracker.AddTrigger(DTMState_Online, &online);
    tracker.AddTrigger(DTMState_CommunicationSet, &communicationSet);

    tracker.OnStateChanged(DTMState_Online, u"first");
    // The tracker is not told the old state. It must have kept Online from the call before, and
    // that is what the second observer is expected to see as the previous state.
    tracker.OnStateChanged(DTMState_CommunicationSet, u"second");

    EXPECT_EQ(online.Seen(), (std::vector<Transition>{{DTMState_GoingOnline, DTMState_Online, u"first"}}));
    EXPECT_EQ(communicationSet.Seen(),
              (std::vector<Transition>{{DTMState_Online, DTMState_CommunicationSet, u"second"}}));
    EXPECT_EQ(tracker.GetCurrentState(), DTMState_CommunicationSet);
}

TEST(CStateTracker, TriggersFireInTheOrderTheyWereAdded)
{
    CStateTracker tracker(DTMState_Up);
    std::vector<int> order;
    // All three wait for the same state, so the order of adding is the only thing that can decide
    // the order of the calls.
    RecordingObserver a, b, c;
    a.SetOnCall([&] { order.push_back(1); });
    b.SetOnCall([&] { order.push_back(2); });
    c.SetOnCall([&] { order.push_back(3); });
    const ULONG first = tracker.AddTrigger(DTMState_NewCreated, &a);
    const ULONG second = tracker.AddTrigger(DTMState_NewCreated, &b);
    const ULONG third = tracker.AddTrigger(DTMState_NewCreated, &c);
    // The ids grow with each trigger added.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);

    tracker.OnStateChanged(DTMState_NewCreated, u"");
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Each case throws another type from an observer and expects one log line, a second observer that
// is still called, and a tracker that has moved on to the new state.
TEST(CStateTracker, EveryKindOfObserverFailureIsLoggedAndTheWalkGoesOn)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* message; // empty: not checked
        const char* origin;  // empty: the tracker's own, without a method name
    };
    // The thrown type decides the message. An int matches none of the specific types and so stands
    // for anything unforeseen.
    const Case cases[] = {
        {"base exception", [] { throw CBaseException(u"Thrower (t.cpp:1)", 517, u"detail"); }, "", "Thrower (t.cpp:1)"},
        {"COM error", [] { throw _com_error(E_FAIL); }, "COM exception", ""},
        {"text", [] { throw _bstr_t(u"thrown text"); }, "thrown text", ""},
        {"standard", [] { throw std::runtime_error("std text"); }, "C++ Exception", ""},
        {"adapter", [] { throw Adapter(); }, "IBaseExceptionAdapter Exception, ErrorCode=541", "Adapter::Where"},
        {"anything", [] { throw 42; }, "Unhandled Exception", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so that exactly one line is expected each time.
        testsupport::RecordingLogger log;
        CStateTracker tracker(DTMState_CommunicationSet);
        RecordingObserver thrower, next;
        thrower.SetOnCall(c.raise);
        // The throwing observer goes first. The other one is reached only if the walk goes on
        // after the exception.
        tracker.AddTrigger(DTMState_GoingOnline, &thrower);
        tracker.AddTrigger(DTMState_GoingOnline, &next);

        EXPECT_NO_THROW(tracker.OnStateChanged(DTMState_GoingOnline, u""));
        EXPECT_EQ(next.Seen().size(), 1u);
        // The failed observer does not undo the change.
        EXPECT_EQ(tracker.GetCurrentState(), DTMState_GoingOnline);
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(lines[0].loggerName, "");
        if (*c.message != '\0') {
            EXPECT_EQ(lines[0].message, c.message);
        }
        if (*c.origin != '\0') {
            // Just the start is compared, so a longer origin than the one in the table is
            // accepted.
            EXPECT_EQ(lines[0].className.rfind(c.origin, 0), 0u) << lines[0].className;
        } else {
            // Without a method name the origin starts directly with the blank and the bracket;
            // what follows must still contain StateTracker.
            EXPECT_EQ(lines[0].className.rfind(" (", 0), 0u) << lines[0].className;
            EXPECT_NE(lines[0].className.find("StateTracker"), std::string::npos) << lines[0].className;
        }
    }
}

TEST(CStateTracker, RemovedTriggersAreNotCalled)
{
    CStateTracker tracker(DTMState_Up);
    RecordingObserver kept, removed, cleared;
    const ULONG keptId = tracker.AddTrigger(DTMState_NewCreated, &kept);
    const ULONG removedId = tracker.AddTrigger(DTMState_NewCreated, &removed);

    tracker.RemoveTrigger(removedId);
    // Removing the same id twice, or an id that was not handed out, must have no effect and not
    // disturb the remaining trigger.
    tracker.RemoveTrigger(removedId);
    tracker.RemoveTrigger(removedId + 1000);
    tracker.OnStateChanged(DTMState_NewCreated, u"");
    EXPECT_EQ(kept.Seen().size(), 1u);
    EXPECT_TRUE(removed.Seen().empty());

    tracker.AddTrigger(DTMState_NewEnabled, &cleared);
    tracker.RemoveAllTriggers();
    tracker.OnStateChanged(DTMState_NewEnabled, u"");
    // The id is gone since RemoveAllTriggers, so a late removal by its owner must be harmless too.
    tracker.RemoveTrigger(keptId);
    EXPECT_EQ(kept.Seen().size(), 1u);
    EXPECT_TRUE(cleared.Seen().empty());
    EXPECT_EQ(tracker.GetCurrentState(), DTMState_NewEnabled);
}

// An observer that ends its registrations while it is being told of a change (as the online
// observer does when the DTM terminates) must not make the walk touch a deleted trigger.
TEST(CStateTracker, AnObserverMayRemoveTriggersDuringTheWalk)
{
    CStateTracker tracker(DTMState_Up);
    RecordingObserver remover, later;
    // Declared before the callback, which captures them by reference: the ids are known only after
    // AddTrigger, and the callback reads them when the change is reported.
    ULONG laterId = 0;
    ULONG removerId = 0;
    remover.SetOnCall([&] {
        // The first removal ends the very trigger whose observer is being called, the second one
        // that the walk has not reached yet.
        tracker.RemoveTrigger(removerId);
        tracker.RemoveTrigger(laterId);
    });
    removerId = tracker.AddTrigger(DTMState_NewCreated, &remover);
    laterId = tracker.AddTrigger(DTMState_NewCreated, &later);

    tracker.OnStateChanged(DTMState_NewCreated, u"");
    EXPECT_EQ(remover.Seen().size(), 1u);
    // Removed before its turn came, so it must not be told, although it was registered when the
    // change began.
    EXPECT_TRUE(later.Seen().empty());
}

TEST(CTrigger, FiresOnEntryIntoItsStateAndOptionallyOnlyFromOne)
{
    RecordingObserver observer;
    // The first argument says whether the from state counts. Here it is false, so Up is ignored
    // and the trigger fires from GoingOffline as well.
    const CTrigger anyFrom(false, DTMState_Up, DTMState_Online, &observer);
    const CTrigger fromGoingOnline(true, DTMState_GoingOnline, DTMState_Online, &observer);
    const CTrigger noObserver(false, DTMState_Up, DTMState_Online, nullptr);

    EXPECT_TRUE(anyFrom.Fires(DTMState_GoingOffline, DTMState_Online));
    EXPECT_FALSE(anyFrom.Fires(DTMState_Online, DTMState_GoingOffline));
    EXPECT_TRUE(fromGoingOnline.Fires(DTMState_GoingOnline, DTMState_Online));
    EXPECT_FALSE(fromGoingOnline.Fires(DTMState_GoingOffline, DTMState_Online));
    // Without an observer there is nobody to tell, so the trigger does not fire even though its
    // states match.
    EXPECT_FALSE(noObserver.Fires(DTMState_GoingOnline, DTMState_Online));
    // The from state is kept even if it is not used for the decision.
    EXPECT_EQ(anyFrom.GetFromState(), DTMState_Up);
}

} // namespace
