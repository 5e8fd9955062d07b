// A thread's handle and id. The record does not own the handle: Close releases it explicitly.
#pragma once
#include "handle.h"
#include "wintypes.h"

namespace Threading {

class ThreadInfo {
public:
    ThreadInfo() = default;
    ThreadInfo(HANDLE handle, DWORD id) : m_handle(handle), m_id(id) {}
    virtual ~ThreadInfo() = default;
    ThreadInfo(const ThreadInfo&) = default;
    ThreadInfo& operator=(const ThreadInfo&) = default;

    // The handle is neither 0 nor the invalid value.
    bool IsValid() const;
    // Closes a valid handle and returns to "no thread".
    void Close();
    HANDLE GetHandle() const { return m_handle; }
    DWORD GetId() const { return m_id; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DWORD m_id = 0;
};

} // namespace Threading
