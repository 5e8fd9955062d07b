// An event handle owned by value.
#pragma once
#include "winsync.h"

namespace Threading {

class CEvent {
public:
    CEvent(bool manualReset, bool initiallySignalled, LPCWSTR name = nullptr);
    virtual ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    HANDLE GetHandle() const { return m_handle; }

private:
    HANDLE m_handle;
};

} // namespace Threading
