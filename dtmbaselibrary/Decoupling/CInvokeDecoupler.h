// Runs one function object on a short-lived thread of its own, outside the caller's stack.
#pragma once
#include "Decoupling/IDecoupledFunctionObject.h"

class CInvokeDecoupler {
public:
    CInvokeDecoupler() = default;
    virtual ~CInvokeDecoupler() = default;

    // Starts a detached thread that initialises COM as a single-threaded apartment, runs the
    // object's Invoke, uninitialises COM and deletes the object. True when the thread started;
    // otherwise the object is neither run nor deleted.
    bool Decouple(IDecoupledFunctionObject* functionObject);

private:
    static unsigned ThreadMain(void* argument);
};
