// Scope guard over an ILockable; a null lockable makes it a no-op.
#pragma once
#include "Threading/ILockable.h"

namespace Threading {

class CScopedLock {
public:
    explicit CScopedLock(ILockable* lockable);
    virtual ~CScopedLock();
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    ILockable* m_lockable;
};

} // namespace Threading
