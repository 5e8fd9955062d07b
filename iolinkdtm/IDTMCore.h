// The DTM class's own dual interface. It has no methods: frames reach the DTM through the FDT
// interfaces; it names the class in its type library and answers for its error information.
#pragma once
#include "oaidl.h"

struct IDTMCore : IDispatch {
    static constexpr IID iid = plat::MakeGuid("6B1B7D63-1A28-4056-A5CD-7494FEF3B00D");

protected:
    ~IDTMCore() = default;
};
