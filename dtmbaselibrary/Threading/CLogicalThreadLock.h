// A lock that is re-entrant per COM logical thread, not per operating-system thread, and exclusive
// between logical threads. A caller that must wait keeps dispatching its thread's messages, so a
// blocked apartment thread still serves the calls and window messages that reach it.
#pragma once
#include "Threading/CCriticalSection.h"
#include "Threading/CEvent.h"
#include "Threading/COsAbstraction.h"
#include "Threading/ILockable.h"
#include "guid.h"

namespace Threading {

class CLogicalThreadLock : public ILockable {
public:
    explicit CLogicalThreadLock(COsAbstraction& os = COsAbstraction::Instance());
    ~CLogicalThreadLock() override = default;

    // Raises std::runtime_error "::CoGetCurrentLogicalThreadId failed!" when the caller's id cannot
    // be had, and "::WaitForEvent failed!" when the wait fails (the caller is then no longer waiting).
    void Lock() override;
    // An Unlock without a hold is ignored: the count never goes below zero.
    void Unlock() override;

protected:
    // Waits for the wake-up event with the pumping COM wait; answers its result.
    virtual HRESULT WaitForWakeUp();

private:
    void TakeLocked(const GUID& caller);

    COsAbstraction& m_os;
    CCriticalSection m_guard;
    CEvent m_wakeUp{false, false};
    GUID m_owner{};
    LONG m_waiting = 0;
    LONG m_holds = 0;
};

} // namespace Threading
