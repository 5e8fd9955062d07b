/*
 * Pairs one Lock with one Unlock; if Lock throws, the destructor does not run.
 */
#include "Threading/CScopedLock.h"

namespace Threading {

CScopedLock::CScopedLock(ILockable* lockable) : m_lockable(lockable)
{
    if (m_lockable != nullptr) m_lockable->Lock();
}

CScopedLock::~CScopedLock()
{
    if (m_lockable != nullptr) m_lockable->Unlock();
    m_lockable = nullptr;
}

} // namespace Threading
