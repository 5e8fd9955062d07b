/*
 * Wraps creation, signalling and closing of one event; if creation fails the handle is null and
 * the destructor skips closing.
 */
#include "Threading/CEvent.h"

namespace Threading {

CEvent::CEvent(bool manualReset, bool initiallySignalled, LPCWSTR name)
    : m_handle(CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, name))
{
}

CEvent::~CEvent()
{
    if (m_handle != nullptr) CloseHandle(m_handle);
}

void CEvent::Set() { SetEvent(m_handle); }
void CEvent::Reset() { ResetEvent(m_handle); }

} // namespace Threading
