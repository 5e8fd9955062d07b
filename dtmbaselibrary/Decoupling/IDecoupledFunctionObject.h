// A request that runs on a thread of its own (see CInvokeDecoupler); that thread deletes it.
#pragma once

class IDecoupledFunctionObject {
public:
    virtual ~IDecoupledFunctionObject() = default;
    virtual void Invoke() = 0;
};
