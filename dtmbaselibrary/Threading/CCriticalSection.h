// A platform critical section owned by value. It has no lock operations of its own: it is taken
// with CAutoLock, so that every hold ends with its scope.
#pragma once
#include "winsync.h"

namespace Threading {

class CCriticalSection {
public:
    CCriticalSection();
    virtual ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    CRITICAL_SECTION* Get() { return &m_section; }
    operator CRITICAL_SECTION*() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

} // namespace Threading
