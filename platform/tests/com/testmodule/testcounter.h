// The interface and class of the module that the class-creation tests load.
#pragma once
#include "unknwn.h"

struct ITestCounter : IUnknown {
    static constexpr IID iid = plat::MakeGuid("5B0E7A4C-1D2F-4E3A-9B8C-7D6E5F4A3B21");
    virtual HRESULT Next(LONG* value) = 0;

protected:
    ~ITestCounter() = default;
};

inline constexpr CLSID CLSID_TestCounter = plat::MakeGuid("5B0E7A4C-1D2F-4E3A-9B8C-7D6E5F4A3B22");
inline constexpr const char16_t* kTestCounterProgId = u"PlatformTest.Counter";
