// What the functions need of the DTM's user-interface manager: whether a function's control is
// open, and asking the frame to open it. The user-interface manager implements it.
#pragma once
#include <cstdint>
#include <string>

class IFunction;

class IFunctionUIManager {
public:
    virtual ~IFunctionUIManager() = default;
    // True while a control of this ProgID is registered for the function.
    virtual bool IsFunctionOpen(const std::u16string& progId, std::int32_t functionId) = 0;
    // Asks the frame to open the function's control; true when the frame accepted.
    virtual bool OpenFunction(IFunction* function) = 0;
};
