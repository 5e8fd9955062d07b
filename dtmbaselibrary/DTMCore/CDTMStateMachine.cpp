/*
 * Guards the DTM's life cycle with two constant tables, one for state changes and one for the
 * calls each state may serve. SetState checks a change against the first table and stores it under
 * the lock, then tells the tracker with the lock released. The permission queries only read the
 * atomic state, so their answer can be outdated by the time the caller acts on it. One allowed
 * path is Up, NewCreated, NewEnabled, Running, Configured, CommunicationSet, GoingOnline, Online.
 */
#include "DTMCore/CDTMStateMachine.h"
#include "DTMCore/CStateTracker.h"
#include "Exceptions/CBaseException.h"
#include "Threading/CAutoLock.h"

namespace {

constexpr WORD kInvalidStateTransition = 518;

// Guards the array indexes, because an enum parameter can hold a number that is no enumerator.
// DTMStateCount itself fails, DTMStateCount - 1 passes.
bool IsState(DTMState state) { return state >= 0 && state < DTMStateCount; }

// Row: current state, column: requested state; 1 = allowed. The diagonal is 0: a state is never
// set again while it is current.
constexpr BYTE kTransitionTable[DTMStateCount][DTMStateCount] = {
    // Up NCr NEn ECr Run Cfg GOf Onl GOn Des CSt Zom
    {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, // Up
    {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // NewCreated
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, // NewEnabled
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, // ExistingCreated
    {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, // Running
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, // Configured
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, // GoingOffline
    {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0}, // Online
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, // GoingOnline
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, // Destroyed
    {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}, // CommunicationSet
    {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, // Zombie
};

// Row: condition, column: state; 1 = the call may be served in that state.
constexpr BYTE kConditionTable[StateConditionCount][DTMStateCount] = {
    // Up NCr NEn ECr Run Cfg GOf Onl GOn Des CSt Zom
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, //  0 IPersistXXX::InitNew
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, //  1 IPersistXXX::Load
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, //  2 IPersistXXX::Save
    {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, //  3 IDtm::Environment
    {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, //  4 IDtm::InitNew
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, //  5 IDtm::Config
    {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, //  6 IDtm::SetCommunication
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, //  7 IDtm::ReleaseCommunication
    {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, //  8 IDtm::PreparedToDelete
    {0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0}, //  9 IDtm::PrepareToRelease
    {0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0}, // 10 IDtm::SetLanguage
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 11 IDtm::InvokeFunctionRequest
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 12 IDtm::PrepareToReleaseCommunication
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 13 IDtm::PrivateDialogEnabled
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 14 IDtm::GetFunctions
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 15 IDtmActiveXInformation
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 16 IDtmApplication
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 17 IDtmChannel
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 18 IDtmDocumentation
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 19 IDtmDiagnosis
    {0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 20 IDtmInformation
    {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, // 21 IDtmImportExport
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0}, // 22 IDtmOnlineDiagnosis
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0}, // 23 IDtmOnlineParameter
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 24 IDtmParameter
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 25 IFdtCommunicationEvents
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 26 IFdtEvents
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 27 IFdtChannel
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 28 IFdtChannelActiveXInformation
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 29 IFdtChannelSubTopology::OnAddChild
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 30 IFdtChannelSubTopology::OnRemoveChild
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0}, // 31 IFdtChannelSubTopology::ScanRequest
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 32 IFdtChannelSubTopology::ValidateAddChild
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 33 IFdtChannelSubTopology::ValidateRemoveChild
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 34 IFdtCommunication::Abort
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 35 IFdtCommunication::ConnectRequest
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 36 IFdtCommunication::DisconnectRequest
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 37 IFdtCommunication::TransactionRequest
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 38 IFdtCommunication::GetSupportedProtocols
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 39 IFdtCommunication::SequenceBegin
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 40 IFdtCommunication::SequenceStart
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 41 IFdtCommunication::SequenceEnd
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 42 IFdtFunctionBlockData
    {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, // 43 IDtm2::Environment2
    {0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 44 IDtm2::SetSystemGuiLabel
    {0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 45 IDtmInformation2
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 46 IDtmHardwareIdentification
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 47 IFdtCommunicationEvents2
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0}, // 48 IFdtChannelSubTopology2::SetChildrenAddresses
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0}, // 49 IFdtChannelScan::ScanRequest
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0}, // 50 IFdtChannelScan::CancelAction
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 51 IDtmSingleInstanceDataAccess::GetItemList
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 52 IDtmSingleInstanceDataAccess::Read
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 53 IDtmSingleInstanceDataAccess::Write
    {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, // 54 IDtmSingleDeviceDataAccess::CancelRequest
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0}, // 55 IDtmSingleDeviceDataAccess::ItemListRequest
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0}, // 56 IDtmSingleDeviceDataAccess::ReadRequest
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0}, // 57 IDtmSingleDeviceDataAccess::WriteRequest
};

// Indexed by the state's number, so the order must match the rows and columns of the tables above.
// The size comes from DTMStateCount, so a forgotten name still compiles but leaves a null pointer
// that GetStateName cannot turn into a string.
constexpr const char16_t* kStateNames[DTMStateCount] = {
    u"Up",           u"NewCreated", u"NewEnabled",  u"ExistingCreated", u"Running",          u"Configured",
    u"GoingOffline", u"Online",     u"GoingOnline", u"Destroyed",       u"CommunicationSet", u"Zombie",
};

// Spelled as the system has always reported them.
constexpr const char16_t* kConditionNames[StateConditionCount] = {
    u"IPersistXXX::InitNew",
    u"IPersistXXX::Load",
    u"IPersistXXX::Save",
    u"IDtm::Environment",
    u"IDtm::InitNew",
    u"IDtm::Config",
    u"IDtm::SetCommunication",
    u"IDtm::ReleaseCommunication",
    u"IDtm::PreparedToDelete",
    u"IDtm::PrepareToRelease",
    u"IDtm::SetLanguage",
    u"IDtm::InvokeFunctionRequest",
    u"IDtm::PrepareToReleaseCommunication",
    u"IDtm::PrivateDialogEnabled",
    u"IDtm::GetFunctions",
    u"IDtmActiveXInformation",
    u"IDtmApplication",
    u"IDtmChannel",
    u"IDtmDocumentation",
    u"IDtmDiagnosis",
    u"IDtmInformation",
    u"IDtmImportExport",
    u"IDtmOnlineDiagnosis",
    u"IDtmOnlineParameter",
    u"IDtmParameter",
    u"IFdtCommunicationEvents",
    u"IFdtEvents",
    u"IFdtChannel",
    u"IFdtChannelActiveXInformation",
    u"IFdtChannelSubTopology::OnAddChild",
    u"IFdtChannelSubTopology::OnRemoveChild",
    u"IFdtChannelSubTopology::ScanRequest",
    u"IFdtChannelSubTopology::ValidateAddChild",
    u"IFdtChannelSubTopology::ValidateRemoveChild",
    u"IFdtCommunication::Abort",
    u"IFdtCommunication::ConnectRequest",
    u"IFdtCommunication::DisconnectRequest",
    u"IFdtCommunication::TransactionRequest",
    u"IFdtCommunication::GetSupportedProtocols",
    u"IFdtCommunication::SequenceBegin",
    u"IFdtCommunication::SequenceStart",
    u"IFdtCommunication::SequenceEnd",
    u"IFdtFunctionBlockData",
    u"IDtm2::Environment2",
    u"IDtm2::SetSystemGuiLabel",
    u"IDtmInformation2",
    u"IDtmHardwareIdentification",
    u"IFdtCommunicationEvents2",
    u"IFdtChannelSubTopology2::SetChildrenAddresses",
    u"IFdtChannelScan::ScanRequest",
    u"IFdtChannelScan::CancelAction",
    u"IDtmSingleInstanceDataAccess::GetItemList",
    u"IDtmSingleInstanceDataAccess::Read",
    u"IDtmSingleInstanceDataAccess::Write",
    u"IDtmSingleDeviceDataAccess::CancelRequest",
    u"IDtmSingleDeviceDataAccess::ItemListRequest",
    u"IDtmSingleDeviceDataAccess::ReadRequest",
    u"IDtmSingleDeviceDataAccess::WriteRequest",
};

} // namespace

// The tracker starts with the same state as m_state, so both agree before the first change.
CDTMStateMachine::CDTMStateMachine() : m_tracker(std::make_unique<CStateTracker>(DTMState_Up)) {}

// Defined here, where CStateTracker is complete, because the unique_ptr needs the full type to
// delete it.
CDTMStateMachine::~CDTMStateMachine() = default;

DTMState CDTMStateMachine::GetState()
{
    // Waits for a SetState that is between its check and its store. The state may still move on as
    // soon as the lock is left.
    CAutoLock lock(m_lock);
    return m_state.load();
}

// Takes no lock itself; SetState calls it while already holding m_lock. Both numbers are checked
// before they index the table. From Online (row 7), GoingOffline and CommunicationSet (columns 6
// and 10) are allowed, while Configured (column 5) is refused, so an online DTM must pass through
// CommunicationSet first.
bool CDTMStateMachine::IsTransitionAllowed(DTMState requestedState)
{
    const DTMState current = m_state.load();
    return IsState(current) && IsState(requestedState) && kTransitionTable[current][requestedState] != 0;
}

// Looks up one cell, row by condition and column by current state. PrepareToRelease is row 9: in
// Configured (column 5) the cell is 1, in Online (column 7) it is 0. The method only reports;
// refusing the call is left to the caller.
bool CDTMStateMachine::IsConditionAllowed(StateCondition condition)
{
    const DTMState current = m_state.load();
    return condition >= 0 && condition < StateConditionCount && IsState(current) &&
           kConditionTable[condition][current] != 0;
}

// Checks, stores and announces one change. Configured to Online without force throws 518, since
// row 5, column 7 is 0; with force the same change is stored and announced. The reason is only
// handed on to the tracker and has no part in the decision.
void CDTMStateMachine::SetState(DTMState requestedState, bool force, const std::u16string& reason)
{
    DTMState previous;
    {
        // The check and the store share one lock, so no other SetState can come between them and
        // previous is exactly the state that gets replaced.
        CAutoLock lock(m_lock);
        previous = m_state.load();
        // Force skips the table only for a real state. A number out of range goes on to
        // IsTransitionAllowed, which returns false for it, so it cannot reach m_state, where it
        // would later serve as a table index.
        if ((!force || !IsState(requestedState)) && !IsTransitionAllowed(requestedState))
            throw CBaseException(FormatSourceLocation(u"CDTMBase::SetState"), kInvalidStateTransition,
                                 GetStateName(previous) + u" -> " + GetStateName(requestedState));
        // Only a forced call gets here with equal states, because the table's diagonal makes an
        // unforced one throw. The tracker is not told, as nothing changed.
        if (requestedState == previous)
            return;
        m_state.store(requestedState);
    }
    // Outside the lock, a slow observer does not hold up other threads that need the state.
    // Another thread may have changed the state again by now, so the passed states describe this
    // change, while GetState may already give a later one.
    if (m_tracker)
        m_tracker->OnStateChanged(previous, requestedState, reason);
}

CStateTracker* CDTMStateMachine::GetTracker() { return m_tracker.get(); }

// SetState depends on the fallback text when it builds the error message for a requested state
// that is out of range.
std::u16string CDTMStateMachine::GetStateName(DTMState state)
{
    return IsState(state) ? kStateNames[state] : u"?Unknown State?";
}

std::u16string CDTMStateMachine::GetConditionName(StateCondition condition)
{
    return condition >= 0 && condition < StateConditionCount ? kConditionNames[condition] : u"? Unknown Condition ?";
}

// Judges the state passed in, not the machine's current one. These are the states that the
// condition table opens for IFdtCommunication::ConnectRequest (row 35), but the list is written
// out here and does not follow the table.
bool CDTMStateMachine::IsCommunicationState(DTMState state)
{
    return state == DTMState_GoingOffline || state == DTMState_Online || state == DTMState_GoingOnline ||
           state == DTMState_CommunicationSet;
}
