// Whoever wants to hear of the DTM's state changes registers a trigger with the state tracker and
// is called through this interface.
#pragma once
#include <string>
#include "DTMCore/DTMState.h"

class IStateObserver {
public:
    virtual ~IStateObserver() = default;
    // Runs on the thread that changed the state, after the state machine has let go of its lock.
    // What it throws is logged by the tracker and goes no further.
    virtual void OnTransition(DTMState previousState, DTMState newState, const std::u16string& reason) = 0;
};
