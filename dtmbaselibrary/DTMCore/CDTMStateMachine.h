// The DTM's life-cycle state: which state changes are legal, in which states each incoming FDT
// call may be served, and the announcement of every change to the state tracker it owns.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include "DTMCore/DTMState.h"
#include "Threading/CCriticalSection.h"

class CStateTracker;

class CDTMStateMachine {
public:
    CDTMStateMachine();
    virtual ~CDTMStateMachine();
    CDTMStateMachine(const CDTMStateMachine&) = delete;
    CDTMStateMachine& operator=(const CDTMStateMachine&) = delete;

    DTMState GetState();
    // Whether the transition table allows the change from the current state; false for a
    // number that is no state.
    bool IsTransitionAllowed(DTMState requestedState);
    // Whether the condition table allows the call in the current state; false for a number that
    // is no condition. Reads the state without the lock: a change made at the same moment on
    // another thread may or may not be seen.
    bool IsConditionAllowed(StateCondition condition);
    // Not forced, a change the table refuses throws CBaseException 518 with the detail text
    // "<current> -> <requested>" and changes nothing; setting the current state again does
    // nothing. Observers are told after the lock is left. A number that is no state is refused
    // even when forced.
    void SetState(DTMState requestedState, bool force, const std::u16string& reason);
    // Owned by the state machine; observers register their triggers there.
    CStateTracker* GetTracker();

    static std::u16string GetStateName(DTMState state);
    static std::u16string GetConditionName(StateCondition condition);
    // GoingOffline, Online, GoingOnline and CommunicationSet.
    static bool IsCommunicationState(DTMState state);

private:
    std::atomic<DTMState> m_state{DTMState_Up};
    Threading::CCriticalSection m_lock;
    std::unique_ptr<CStateTracker> m_tracker;
};
