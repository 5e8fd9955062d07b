/*
 * A null m_section means nothing is held, so a null argument or repeated Unlock does nothing.
 */
#include "Threading/CAutoLock.h"

CAutoLock::CAutoLock(CRITICAL_SECTION* section) : m_section(section)
{
    if (m_section != nullptr) EnterCriticalSection(m_section);
}

CAutoLock::~CAutoLock() { Unlock(); }

void CAutoLock::Unlock()
{
    if (m_section == nullptr) return;
    LeaveCriticalSection(m_section);
    m_section = nullptr;
}
