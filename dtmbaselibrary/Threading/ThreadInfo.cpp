/*
 * Closing is guarded by the validity check and resets both fields, so a second Close on the same
 * record does nothing.
 */
#include "Threading/ThreadInfo.h"

namespace Threading {

bool ThreadInfo::IsValid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }

void ThreadInfo::Close()
{
    if (!IsValid()) return;
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_id = 0;
}

} // namespace Threading
