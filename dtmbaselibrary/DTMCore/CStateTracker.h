// The publish-subscribe point of the DTM's state changes. The state machine tells it of every
// change; the triggers registered here call their observers, oldest registration first.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include "DTMCore/DTMState.h"
#include "wintypes.h"

class CTrigger;
class IStateObserver;

class CStateTracker {
public:
    explicit CStateTracker(DTMState initialState);
    virtual ~CStateTracker();
    CStateTracker(const CStateTracker&) = delete;
    CStateTracker& operator=(const CStateTracker&) = delete;

    // Registers `observer` for every entry into `toState`; answers the trigger's id. The observer
    // is not owned and must outlive the trigger.
    ULONG AddTrigger(DTMState toState, IStateObserver* observer);
    // An id that is not registered (any more) is ignored.
    void RemoveTrigger(ULONG triggerId);
    void RemoveAllTriggers();

    // A change into `newState`, reported to the observers as coming from the state this tracker
    // was last told of. Observer failures are logged and do not stop the others.
    void OnStateChanged(DTMState newState, const std::u16string& reason);
    // The same with the previous state given by the caller. The state machine uses this form: it
    // knows the state it replaced under its lock, while the tracker's own record may lag behind
    // when two threads change the state at the same moment.
    void OnStateChanged(DTMState previousState, DTMState newState, const std::u16string& reason);

    // The state of the last change reported.
    DTMState GetCurrentState() const { return m_currentState.load(); }

private:
    std::atomic<DTMState> m_currentState;
    // Guards the map only; observers are called without it, so an observer may remove triggers.
    std::mutex m_lock;
    std::map<ULONG, CTrigger*> m_triggers;
};
