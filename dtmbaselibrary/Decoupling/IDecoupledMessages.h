// What the message decoupler hands back to its owner on the owner's thread.
#pragma once
#include "wintypes.h"

class IDecoupledMessages {
public:
    virtual ~IDecoupledMessages() = default;
    // A request posted with the decoupler's message 0x8064, with its parameters unchanged.
    virtual void OnDecoupledMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // The decoupler's window is gone: the release that asked for it can complete now.
    virtual void AsynchronousReleaseDTM() = 0;
};
