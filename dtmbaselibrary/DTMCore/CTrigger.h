// One registration with the state tracker: the state whose entry calls the observer, and
// optionally the state that must have been left.
#pragma once
#include "DTMCore/DTMState.h"

class IStateObserver;

class CTrigger {
public:
    // The observer is not owned; it must outlive the trigger.
    CTrigger(bool matchPrevious, DTMState fromState, DTMState toState, IStateObserver* observer);
    virtual ~CTrigger();
    CTrigger(const CTrigger&) = delete;
    CTrigger& operator=(const CTrigger&) = delete;

    // Whether a change from `previousState` to `newState` calls this trigger's observer.
    bool Fires(DTMState previousState, DTMState newState) const;

    bool GetMatchPrevious() const { return m_matchPrevious; }
    DTMState GetFromState() const { return m_fromState; }
    DTMState GetToState() const { return m_toState; }
    IStateObserver* GetObserver() const { return m_observer; }

private:
    bool m_matchPrevious;
    DTMState m_fromState;
    DTMState m_toState;
    IStateObserver* m_observer;
};
