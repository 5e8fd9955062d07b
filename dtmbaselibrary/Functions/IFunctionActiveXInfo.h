// Carried by a function whose user interface is an ActiveX control: the frame creates that
// control itself from its ProgID.
#pragma once
#include <string>

class IFunctionActiveXInfo {
public:
    virtual ~IFunctionActiveXInfo() = default;
    virtual std::u16string GetProgId() = 0;
};
