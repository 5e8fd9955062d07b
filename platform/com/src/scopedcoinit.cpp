/*
 * Ties a COM initialisation to an object's lifetime, uninitialising only after success.
 */
#include "scopedcoinit.h"

namespace plat {

ScopedCoInit::ScopedCoInit(DWORD coInit) : m_hr(CoInitializeEx(nullptr, coInit)) {}

ScopedCoInit::~ScopedCoInit()
{
    if (SUCCEEDED(m_hr)) CoUninitialize();
}

} // namespace plat
