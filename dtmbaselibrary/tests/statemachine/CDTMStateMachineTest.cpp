/*
 * Holds a state machine against two tables written out here by hand: which state may follow which,
 * and which condition is allowed in which state. The tests bring a machine into a state by force,
 * compare its answers and exceptions with the tables, and read from a recording observer what its
 * tracker reported. Such an observer is added after the forced step, so it hears just the changes
 * under test. The last test lets several threads change one machine and judges the reported
 * changes by the same transition table.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>
#include "DTMCore/CDTMStateMachine.h"
#include "DTMCore/CStateTracker.h"
#include "Exceptions/CBaseException.h"
#include "tests/statemachine/RecordingObserver.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::N;
using testsupport::RecordingObserver;
using testsupport::Transition;

constexpr DTMState Up = DTMState_Up, NewCreated = DTMState_NewCreated, NewEnabled = DTMState_NewEnabled,
                   ExistingCreated = DTMState_ExistingCreated, Running = DTMState_Running,
                   Configured = DTMState_Configured, GoingOffline = DTMState_GoingOffline, Online = DTMState_Online,
                   GoingOnline = DTMState_GoingOnline, Destroyed = DTMState_Destroyed,
                   CommunicationSet = DTMState_CommunicationSet, Zombie = DTMState_Zombie;

// Each state needs a row, because TransitionAllowed looks the row up with at(). The rows hold 21
// allowed pairs, and no state stands in its own row, so setting the current state again counts as
// refused.
const std::map<DTMState, std::set<DTMState>> kAllowedTransitions = {
    {Up, {NewCreated, ExistingCreated}},
    {NewCreated, {NewEnabled}},
    {NewEnabled, {Running, Zombie}},
    {ExistingCreated, {Running}},
    {Running, {Configured}},
    {Configured, {Destroyed, CommunicationSet, Zombie}},
    {GoingOffline, {Online, CommunicationSet}},
    {Online, {GoingOffline, CommunicationSet}},
    {GoingOnline, {Online, CommunicationSet}},
    {Destroyed, {Zombie}},
    {CommunicationSet, {Configured, GoingOnline}},
    {Zombie, {NewCreated, ExistingCreated}},
};

// at() throws std::out_of_range for a state without a row, so callers keep to numbers from 0 to
// DTMStateCount - 1.
bool TransitionAllowed(DTMState from, DTMState to) { return kAllowedTransitions.at(from).count(to) != 0; }

// The condition table by groups of conditions that share their states.
const std::set<DTMState> kCommunication = {GoingOffline, Online, GoingOnline, CommunicationSet};
// Takes the set by value, so the shared kCommunication stays as it is: With(kCommunication,
// {Configured}) returns a new set of five states.
std::set<DTMState> With(std::set<DTMState> states, std::initializer_list<DTMState> more)
{
    states.insert(more);
    return states;
}
// Condition numbers stand on the left, the states that allow them on the right. The 13 groups hold
// the numbers 0 to 57, each once. kCommunication must stay defined above this table, since both
// are filled at start-up in the order of their definitions.
const std::vector<std::pair<std::vector<int>, std::set<DTMState>>> kConditionGroups = {
    {{0, 1}, {Up, Zombie}},
    {{3, 43}, {NewCreated, ExistingCreated}},
    {{4}, {NewEnabled}},
    {{5}, {Running}},
    {{6, 8, 21}, {Configured}},
    {{7}, {CommunicationSet}},
    {{9}, {NewEnabled, Configured, Destroyed}},
    {{10}, {NewEnabled, Running, Configured, CommunicationSet}},
    {{2, 11, 13, 16, 18, 19, 24, 38, 42, 51, 52, 53, 55}, With(kCommunication, {Configured})},
    {{12, 25, 34, 35, 36, 37, 39, 40, 41, 46, 47, 54}, kCommunication},
    {{14, 15, 17, 26, 27, 28, 29, 30, 32, 33, 48}, With(kCommunication, {Running, Configured})},
    {{20, 44, 45}, With(kCommunication, {NewEnabled, Running, Configured})},
    {{22, 23, 31, 49, 50, 56, 57}, {Online, GoingOnline, CommunicationSet}},
};

// A machine brought into `state` the short way.
std::unique_ptr<CDTMStateMachine> MachineIn(DTMState state)
{
    auto machine = std::make_unique<CDTMStateMachine>();
    // A new machine is already in Up. Other states are forced, because the table lets Up go on to
    // just two of them, NewCreated and ExistingCreated.
    if (state != Up)
        machine->SetState(state, true, u"");
    return machine;
}

// Expects SetState to throw and hands the exception back by value, so that a test can look at its
// code, text and location. If nothing is thrown, the test is marked as failed but goes on with a
// default exception.
CBaseException Refusal(CDTMStateMachine& machine, DTMState requested, bool force = false)
{
    try {
        machine.SetState(requested, force, u"");
    } catch (const CBaseException& e) {
        return e;
    }
    ADD_FAILURE() << "no exception for " << requested;
    return {};
}

TEST(CDTMStateMachine, StartsInUpWhereOnlyThePersistenceInitialisationIsAllowed)
{
    CDTMStateMachine machine;
    EXPECT_EQ(machine.GetState(), Up);
    EXPECT_EQ(N(CDTMStateMachine::GetStateName(machine.GetState())), "Up");
    EXPECT_TRUE(machine.IsConditionAllowed(StateCondition_IPersistInitNew));
    EXPECT_TRUE(machine.IsConditionAllowed(StateCondition_IPersistLoad));
    EXPECT_FALSE(machine.IsConditionAllowed(StateCondition_IPersistSave));
    ASSERT_NE(machine.GetTracker(), nullptr);
    EXPECT_EQ(machine.GetTracker()->GetCurrentState(), Up);
}

// Walks all pairs of states, the diagonal included: 12 times 12 gives 144 pairs, of which 21 must
// succeed and 123 must be refused.
TEST(CDTMStateMachine, EveryUnforcedChangeFollowsTheTransitionTable)
{
    for (int from = 0; from < DTMStateCount; ++from) {
        for (int to = 0; to < DTMStateCount; ++to) {
            SCOPED_TRACE(N(CDTMStateMachine::GetStateName(DTMState(from)) + u" -> " +
                           CDTMStateMachine::GetStateName(DTMState(to))));
            // A fresh machine for each pair, since a successful change would leave the next pair
            // with the wrong starting state.
            auto machine = MachineIn(DTMState(from));
            RecordingObserver observer;
            // Added after MachineIn, so the forced step into the starting state is not among the
            // recorded transitions.
            machine->GetTracker()->AddTrigger(DTMState(to), &observer);
            // Asked before SetState, because the answer depends on the state the machine is in
            // now.
            EXPECT_EQ(machine->IsTransitionAllowed(DTMState(to)), TransitionAllowed(DTMState(from), DTMState(to)));
            if (TransitionAllowed(DTMState(from), DTMState(to))) {
                machine->SetState(DTMState(to), false, u"");
                EXPECT_EQ(machine->GetState(), to);
                EXPECT_EQ(observer.Seen(), (std::vector<Transition>{{DTMState(from), DTMState(to), u""}}));
            } else {
                const CBaseException refused = Refusal(*machine, DTMState(to));
                EXPECT_EQ(refused.GetErrorCode(), 518);
                EXPECT_EQ(refused.GetText(), CDTMStateMachine::GetStateName(DTMState(from)) + u" -> " +
                                                 CDTMStateMachine::GetStateName(DTMState(to)));
                // rfind with position 0 tests for a prefix: the result is 0 if the location starts
                // with this text. What follows the bracket is left open.
                EXPECT_EQ(N(refused.GetLocation()).rfind("CDTMBase::SetState (", 0), 0u);
                EXPECT_EQ(machine->GetState(), from);
                // The observer waits for exactly the refused state, so an empty record shows that
                // the refusal came before any notification.
                EXPECT_TRUE(observer.Seen().empty());
            }
        }
    }
}

TEST(CDTMStateMachine, EveryConditionIsAllowedExactlyInTheStatesOfItsRow)
{
    std::map<int, std::set<DTMState>> allowedIn;
    // emplace reports false in second if the condition already has a row, which catches a number
    // listed in two groups.
    for (const auto& [conditions, states] : kConditionGroups)
        for (int condition : conditions)
            EXPECT_TRUE(allowedIn.emplace(condition, states).second) << condition << " listed twice";
    // Together with the check for duplicates this shows that no condition was forgotten. It has to
    // stop the test, because allowedIn[condition] below would quietly add an empty set for a
    // missing number and read it as allowed nowhere.
    ASSERT_EQ(allowedIn.size(), static_cast<std::size_t>(StateConditionCount));

    for (int state = 0; state < DTMStateCount; ++state) {
        // One machine serves all conditions of a state, since asking for a condition is not meant
        // to change the state.
        auto machine = MachineIn(DTMState(state));
        for (int condition = 0; condition < StateConditionCount; ++condition)
            EXPECT_EQ(machine->IsConditionAllowed(StateCondition(condition)),
                      allowedIn[condition].count(DTMState(state)) != 0)
                << N(CDTMStateMachine::GetConditionName(StateCondition(condition))) << " in "
                << N(CDTMStateMachine::GetStateName(DTMState(state)));
    }
}

// The scans belong to the group {Online, GoingOnline, CommunicationSet}, which differs from
// kCommunication just by the missing GoingOffline. Connect, disconnect and transaction requests
// must still pass in that state.
TEST(CDTMStateMachine, GoingOfflineKeepsConnectionsButRefusesScans)
{
    auto machine = MachineIn(GoingOffline);
    for (StateCondition scan : {StateCondition_SubTopologyScanRequest, StateCondition_ChannelScanScanRequest,
                                StateCondition_ChannelScanCancelAction})
        EXPECT_FALSE(machine->IsConditionAllowed(scan)) << scan;
    for (StateCondition request : {StateCondition_CommunicationConnectRequest,
                                   StateCondition_CommunicationDisconnectRequest,
                                   StateCondition_CommunicationTransactionRequest})
        EXPECT_TRUE(machine->IsConditionAllowed(request)) << request;
}

TEST(CDTMStateMachine, RefusedChangesKeepTheStateAndTellNobody)
{
    auto machine = MachineIn(Configured);
    RecordingObserver observer;
    // A trigger on each state, so a notification would be recorded whichever state it named.
    for (int state = 0; state < DTMStateCount; ++state)
        machine->GetTracker()->AddTrigger(DTMState(state), &observer);

    EXPECT_EQ(N(Refusal(*machine, Online).GetText()), "Configured -> Online");
    // The diagonal is refused too: a state is never set again unforced.
    EXPECT_EQ(N(Refusal(*machine, Configured).GetText()), "Configured -> Configured");
    EXPECT_EQ(machine->GetState(), Configured);
    EXPECT_TRUE(observer.Seen().empty());
}

TEST(CDTMStateMachine, ForcedChangesSkipTheTableButNotTheSameState)
{
    auto machine = MachineIn(Configured);
    RecordingObserver observer;
    for (int state = 0; state < DTMStateCount; ++state)
        machine->GetTracker()->AddTrigger(DTMState(state), &observer);

    // Online is not in the row of Configured, so this change passes only because it is forced.
    machine->SetState(Online, true, u"forced");
    EXPECT_EQ(machine->GetState(), Online);
    // Forcing the current state again neither throws nor notifies: the record below holds one
    // transition, and the reason "again" appears nowhere.
    machine->SetState(Online, true, u"again");
    EXPECT_EQ(observer.Seen(), (std::vector<Transition>{{Configured, Online, u"forced"}}));
    EXPECT_EQ(machine->GetTracker()->GetCurrentState(), Online);
}

TEST(CDTMStateMachine, NumbersOutsideTheTablesAreRefused)
{
    auto machine = MachineIn(Configured);
    // The two numbers next to the valid range, one on each side: -1 and 12.
    for (int bad : {-1, DTMStateCount}) {
        EXPECT_FALSE(machine->IsTransitionAllowed(DTMState(bad)));
        // Forced on purpose: force skips the transition table, but a number that is no state must
        // still be refused.
        const CBaseException refused = Refusal(*machine, DTMState(bad), true);
        EXPECT_EQ(refused.GetErrorCode(), 518);
        // The text is built from the state names, so the unknown target shows up under the
        // fallback name.
        EXPECT_EQ(N(refused.GetText()), "Configured -> ?Unknown State?");
    }
    EXPECT_EQ(machine->GetState(), Configured);
    EXPECT_FALSE(machine->IsConditionAllowed(StateCondition(-1)));
    EXPECT_FALSE(machine->IsConditionAllowed(StateCondition(StateConditionCount)));
}

TEST(CDTMStateMachine, NamesOfStatesAndConditions)
{
    // The numbers are written out instead of the enumerators, so a state that is moved or inserted
    // in the enumeration makes this test fail. 12 and -1 lie just outside and get the fallback
    // name.
    const std::vector<std::pair<int, const char*>> states = {
        {0, "Up"},          {1, "NewCreated"},       {2, "NewEnabled"}, {3, "ExistingCreated"},
        {4, "Running"},     {5, "Configured"},       {6, "GoingOffline"}, {7, "Online"},
        {8, "GoingOnline"}, {9, "Destroyed"},        {10, "CommunicationSet"}, {11, "Zombie"},
        {12, "?Unknown State?"}, {-1, "?Unknown State?"},
    };
    for (const auto& [state, name] : states)
        EXPECT_EQ(N(CDTMStateMachine::GetStateName(DTMState(state))), name);

    // A sample from the range, with the first number 0 and the last number 57; 58 and -1 lie just
    // outside.
    const std::vector<std::pair<int, const char*>> conditions = {
        {0, "IPersistXXX::InitNew"},
        {2, "IPersistXXX::Save"},
        {8, "IDtm::PreparedToDelete"},
        {12, "IDtm::PrepareToReleaseCommunication"},
        {29, "IFdtChannelSubTopology::OnAddChild"},
        {37, "IFdtCommunication::TransactionRequest"},
        {43, "IDtm2::Environment2"},
        {48, "IFdtChannelSubTopology2::SetChildrenAddresses"},
        {51, "IDtmSingleInstanceDataAccess::GetItemList"},
        {57, "IDtmSingleDeviceDataAccess::WriteRequest"},
        {58, "? Unknown Condition ?"},
        {-1, "? Unknown Condition ?"},
    };
    for (const auto& [condition, name] : conditions)
        EXPECT_EQ(N(CDTMStateMachine::GetConditionName(StateCondition(condition))), name);
}

TEST(CDTMStateMachine, CommunicationStatesAreTheFourOfTheConnections)
{
    // Runs one past both ends. -1 and DTMStateCount are not in kCommunication, so the expected
    // answer for them is false.
    for (int state = -1; state <= DTMStateCount; ++state)
        EXPECT_EQ(CDTMStateMachine::IsCommunicationState(DTMState(state)), kCommunication.count(DTMState(state)) != 0)
            << state;
}

TEST(CDTMStateMachine, AnObserverFailureStaysWithTheTracker)
{
    // Created before the change, so that the line written during SetState is recorded.
    testsupport::RecordingLogger log;
    auto machine = MachineIn(CommunicationSet);
    RecordingObserver observer;
    // The observer records the transition first and runs this callback afterwards, which is why
    // one transition is still seen below although the call throws.
    observer.SetOnCall([] { throw CBaseException(u"Observer (x.cpp:1)", 517, u"observer failed"); });
    machine->GetTracker()->AddTrigger(GoingOnline, &observer);

    // The change itself is allowed, so an exception here could only be the observer's. It must end
    // up in the log and not reach whoever changed the state.
    EXPECT_NO_THROW(machine->SetState(GoingOnline, false, u""));
    EXPECT_EQ(machine->GetState(), GoingOnline);
    EXPECT_EQ(observer.Seen().size(), 1u);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].details, "observer failed");
}

// Connect and disconnect jobs, the result thread and the frame change the state at the same
// time. Whatever order the observers hear of the changes in, each change they hear of must be
// one the machine really made, with the state it really replaced.
TEST(CDTMStateMachine, ConcurrentChangesReportTheStateTheyReplaced)
{
    auto machine = MachineIn(CommunicationSet);
    RecordingObserver observer;
    // All states have a trigger, so each successful change must lead to exactly one recorded
    // transition. The count at the end relies on this.
    for (int state = 0; state < DTMStateCount; ++state)
        machine->GetTracker()->AddTrigger(DTMState(state), &observer);

    std::atomic<int> made{0};
    std::atomic<bool> stop{false};
    // Each entry may follow the one before it, and the last leads back to the first, so the
    // threads can keep the machine moving without force.
    const DTMState cycle[] = {GoingOnline, Online, GoingOffline, CommunicationSet};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                try {
                    // The offset t makes the threads ask for different states at the same time: in
                    // its first round thread 0 asks for GoingOnline and thread 3 for
                    // CommunicationSet. Many of the 1600 attempts may be refused, depending on how
                    // the threads interleave.
                    machine->SetState(cycle[(i + t) % 4], false, u"");
                    // Reached only if SetState did not throw, so this counts the changes really
                    // made.
                    ++made;
                } catch (const CBaseException& e) {
                    EXPECT_EQ(e.GetErrorCode(), 518);
                }
            }
        });
    }
    // Asks for a condition all the while, so that reading runs alongside the changes. The answer
    // does not matter.
    std::thread reader([&] {
        while (!stop)
            machine->IsConditionAllowed(StateCondition_CommunicationTransactionRequest);
    });
    for (auto& th : threads)
        th.join();
    // Set after the changing threads have ended, so the reader runs for as long as they do.
    // Without it the join below would wait for ever.
    stop = true;
    reader.join();

    const auto seen = observer.Seen();
    EXPECT_GT(made.load(), 0);
    // No notification may be lost or doubled, even if two threads report at the same time.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(made.load()));
    // A previous state read too early would show up here as a pair outside the table, for example
    // Online -> GoingOnline. The order of the records is not checked.
    for (const Transition& t : seen)
        EXPECT_TRUE(TransitionAllowed(t.previous, t.next)) << t.previous << " -> " << t.next;
}

} // namespace
