// A lock that scope guards (CScopedLock) can take.
#pragma once

namespace Threading {

class ILockable {
public:
    virtual ~ILockable() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

} // namespace Threading
