/*
 * Decides whether a state change concerns one observer: the entered state must match, and the left
 * state too when that was asked for.
 */
#include "DTMCore/CTrigger.h"

CTrigger::CTrigger(bool matchPrevious, DTMState fromState, DTMState toState, IStateObserver* observer)
    : m_matchPrevious(matchPrevious), m_fromState(matchPrevious ? fromState : DTMState_Up), m_toState(toState),
      m_observer(observer)
{
}

CTrigger::~CTrigger() = default;

bool CTrigger::Fires(DTMState previousState, DTMState newState) const
{
    if (m_observer == nullptr || m_toState != newState)
        return false;
    return !m_matchPrevious || m_fromState == previousState;
}
