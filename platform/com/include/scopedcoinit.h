// Keeps the calling thread in an apartment for a scope; leaves it only if entering succeeded.
#pragma once
#include "objbase.h"

namespace plat {

class ScopedCoInit {
public:
    explicit ScopedCoInit(DWORD coInit = COINIT_APARTMENTTHREADED);
    ~ScopedCoInit();
    ScopedCoInit(const ScopedCoInit&) = delete;
    ScopedCoInit& operator=(const ScopedCoInit&) = delete;

    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

} // namespace plat
