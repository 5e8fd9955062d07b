// Objects of the communication framework that several threads hold at once (jobs, connections)
// live by a reference count and delete themselves when the last reference goes.
#pragma once
#include "wintypes.h"

class IReferenceCounted {
public:
    virtual ~IReferenceCounted() = default;
    // Answers the new count.
    virtual LONG AddRef() = 0;
    // Answers the new count; at 0 the object has deleted itself.
    virtual LONG Release() = 0;
};
