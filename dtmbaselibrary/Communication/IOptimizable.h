// An object that can keep a thread's own copy of something it would otherwise fetch anew on every
// use, and give it back on that same thread.
#pragma once

class IOptimizable {
public:
    virtual ~IOptimizable() = default;
    virtual void Optimize() = 0;
    virtual void Deoptimize() = 0;
};
