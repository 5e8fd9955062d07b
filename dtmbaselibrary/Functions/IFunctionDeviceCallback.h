// The device-specific DTM's part in the functions: running the functions that no entry runs,
// and adjusting the functions document before the frame receives it. The DTM's device callback
// implements it; the DTM base answers false (handled false) and leaves the document alone.
#pragma once
#include <cstdint>
#include <string>
#include "Functions/FunctionTypes.h"
#include "xmldom.h"

class IFunctionDeviceCallback {
public:
    virtual ~IFunctionDeviceCallback() = default;
    // Sets handled when the device knows the function; it then reports the function's end to
    // the frame itself. The answer is the function's result.
    virtual bool Callback_ExecuteFunction(std::int32_t functionId, const std::u16string& invokeId,
                                          std::u16string& resultText, bool& handled) = 0;
    virtual void Callback_ProcessFunctionsDocument(plat::xml::IXMLDOMDocumentPtr document, OperationPhase phase) = 0;
};
