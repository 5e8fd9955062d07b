// Carried by a function that can be run on the frame's request.
#pragma once
#include <string>

class IDTMNotification;

class IFunctionCommand {
public:
    virtual ~IFunctionCommand() = default;
    // Runs the function; the end is reported through the notification when there is one.
    virtual void Invoke(const std::u16string& invokeId, IDTMNotification* notification) = 0;
};
