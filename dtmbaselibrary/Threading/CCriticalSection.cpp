/*
 * Ties initialization and deletion to the object's lifetime; no thread may still hold it at
 * destruction.
 */
#include "Threading/CCriticalSection.h"

namespace Threading {

CCriticalSection::CCriticalSection() { InitializeCriticalSection(&m_section); }
CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&m_section); }

} // namespace Threading
