// One DTM function as the function manager sees it: its id, its state for an operation phase and
// its texts. The slot order is fixed.
#pragma once
#include <cstdint>
#include <string>
#include "Functions/FunctionTypes.h"

class IFunction {
public:
    virtual ~IFunction() = default;
    virtual std::int32_t GetId() = 0;
    virtual bool IsEnabled(OperationPhase phase) = 0;
    virtual bool IsVisible(OperationPhase phase) = 0;
    virtual bool IsChecked(OperationPhase phase) = 0;
    virtual bool HasLabel() = 0;
    // The label's language text, or the label itself when it is no language key.
    virtual std::u16string GetLabel() = 0;
    virtual bool HasName() = 0;
    // The name's language text, or the name itself when it is no language key.
    virtual std::u16string GetName() = 0;
};
