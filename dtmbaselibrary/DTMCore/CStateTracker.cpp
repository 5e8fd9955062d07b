/*
 * Calls the registered observers when a reported state change enters the state they asked for. The
 * id-keyed map owns the triggers, and the removal methods take them out under the lock but delete
 * them after releasing it. A reported change walks the map in ascending id order, calling each
 * matching observer without the lock, and records the new state only when the walk is over.
 */
#include "DTMCore/CStateTracker.h"
#include <memory>
#include "DTMCore/CTrigger.h"
#include "DTMCore/IStateObserver.h"
#include "Exceptions/HandlerLadder.h"
#include "SystemInfo/CIdGenerator.h"

CStateTracker::CStateTracker(DTMState initialState) : m_currentState(initialState) {}

CStateTracker::~CStateTracker() { RemoveAllTriggers(); }

ULONG CStateTracker::AddTrigger(DTMState toState, IStateObserver* observer)
{
    const ULONG id = CIdGenerator().GetId();
    // With matchPrevious false the DTMState_Up given here plays no part: the trigger fires on
    // entry into toState from whatever state. A null observer is accepted, but its trigger does
    // not fire.
    auto trigger = std::make_unique<CTrigger>(false, DTMState_Up, toState, observer);
    std::lock_guard guard(m_lock);
    CTrigger*& slot = m_triggers[id];
    // Taken only after the id counter wrapped around: the newer registration wins.
    delete slot;
    slot = trigger.release();
    return id;
}

void CStateTracker::RemoveTrigger(ULONG triggerId)
{
    CTrigger* removed = nullptr;
    {
        std::lock_guard guard(m_lock);
        auto it = m_triggers.find(triggerId);
        if (it == m_triggers.end())
            return;
        removed = it->second;
        m_triggers.erase(it);
    }
    delete removed;
}

void CStateTracker::RemoveAllTriggers()
{
    std::map<ULONG, CTrigger*> removed;
    {
        std::lock_guard guard(m_lock);
        removed.swap(m_triggers);
    }
    for (auto& entry : removed)
        delete entry.second;
}

void CStateTracker::OnStateChanged(DTMState newState, const std::u16string& reason)
{
    OnStateChanged(m_currentState.load(), newState, reason);
}

void CStateTracker::OnStateChanged(DTMState previousState, DTMState newState, const std::u16string& reason)
{
    // The walk looks each next trigger up afresh, so that a trigger removed by an observer
    // during the walk is neither called nor touched after its deletion. Ids start at 1.
    ULONG lastId = 0;
    // With ids 1, 2 and 5 and lastId 2, upper_bound finds 5. A trigger added during the walk under
    // a higher id is still reached.
    for (;;) {
        IStateObserver* observer = nullptr;
        {
            std::lock_guard guard(m_lock);
            auto it = m_triggers.upper_bound(lastId);
            for (; it != m_triggers.end(); ++it) {
                if (it->second->Fires(previousState, newState)) {
                    observer = it->second->GetObserver();
                    lastId = it->first;
                    break;
                }
            }
        }
        if (observer == nullptr)
            break;
        try {
            observer->OnTransition(previousState, newState, reason);
        } catch (...) {
            LogCaughtException(u"", FormatSourceLocation(u""));
        }
    }
    m_currentState.store(newState);
}
