/*
 * Counts holds and waiters under m_guard, which is released before any wait so that the owner can
 * get in to unlock. The last Unlock signals m_wakeUp, and the woken caller takes ownership through
 * TakeLocked.
 */
#include "Threading/CLogicalThreadLock.h"
#include <stdexcept>
#include "Threading/CAutoLock.h"
#include "cowait.h"

namespace Threading {

CLogicalThreadLock::CLogicalThreadLock(COsAbstraction& os) : m_os(os) {}

void CLogicalThreadLock::TakeLocked(const GUID& caller)
{
    // Nested holds keep the existing owner.
    if (m_holds == 0) m_owner = caller;
    --m_waiting;
    ++m_holds;
}

void CLogicalThreadLock::Lock()
{
    GUID caller{};
    if (FAILED(m_os.GetCurrentLogicalThreadId(&caller))) throw std::runtime_error("::CoGetCurrentLogicalThreadId failed!");
    {
        CAutoLock guard(m_guard);
        ++m_waiting;
        // Requiring no other waiter stops a newcomer from overtaking a hand-over: with holds 0 and
        // one caller being woken, the newcomer raises m_waiting to 2 and must wait.
        const bool free = m_waiting == 1 && m_holds == 0;
        const bool nested = m_holds > 0 && m_owner == caller;
        if (free || nested) {
            TakeLocked(caller);
            return;
        }
    }
    const HRESULT hr = WaitForWakeUp();
    CAutoLock guard(m_guard);
    if (FAILED(hr)) {
        --m_waiting;
        // A hand-over that was meant for this caller must reach the next waiter, or it would wait forever.
        const bool handOver = m_holds == 0 && m_waiting > 0;
        guard.Unlock();
        if (handOver)
            m_wakeUp.Set();
        else
            m_wakeUp.Reset();
        throw std::runtime_error("::WaitForEvent failed!");
    }
    TakeLocked(caller);
}

void CLogicalThreadLock::Unlock()
{
    CAutoLock guard(m_guard);
    if (m_holds <= 0) return;
    if (--m_holds == 0 && m_waiting > 0) {
        m_owner = GUID{};
        m_wakeUp.Set(); // auto-reset: exactly one waiter takes it
    }
}

HRESULT CLogicalThreadLock::WaitForWakeUp()
{
    HANDLE handle = m_wakeUp.GetHandle();
    DWORD index = 0;
    return CoWaitForMultipleHandles(0, INFINITE, 1, &handle, &index);
}

} // namespace Threading
