// Scope guard over a critical section: entered on construction, left on destruction or earlier by
// Unlock, never twice.
#pragma once
#include "Threading/CCriticalSection.h"

class CAutoLock {
public:
    explicit CAutoLock(CRITICAL_SECTION* section);
    explicit CAutoLock(Threading::CCriticalSection& section) : CAutoLock(section.Get()) {}
    virtual ~CAutoLock();
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

    // Leaves the section if still held and forgets it.
    void Unlock();

private:
    CRITICAL_SECTION* m_section;
};
