// Failure injection for the layer's tests: per call, a count of calls that pass, then a count of
// calls that fail with a given error.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include "wintypes.h"

namespace plat {

struct InjectedFault {
    DWORD error = 0;
    int times = 0; // -1: until cleared
    int skip = 0;
    int shortBytes = -1;
};

template <std::size_t N>
class FaultTable {
public:
    // The fault that applies to this call of `call`, if any.
    std::optional<InjectedFault> Take(std::size_t call)
    {
        if (!any_.load(std::memory_order_relaxed)) return std::nullopt;
        std::lock_guard lock(mutex_);
        InjectedFault& f = faults_[call];
        if (f.times == 0) return std::nullopt;
        if (f.skip > 0) {
            --f.skip;
            return std::nullopt;
        }
        if (f.times > 0) --f.times;
        return f;
    }
    void Set(std::size_t call, const InjectedFault& fault)
    {
        std::lock_guard lock(mutex_);
        faults_[call] = fault;
        any_ = true;
    }
    int Remaining(std::size_t call)
    {
        std::lock_guard lock(mutex_);
        return faults_[call].times;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        faults_ = {};
        any_ = false;
    }

private:
    std::mutex mutex_;
    std::array<InjectedFault, N> faults_{};
    std::atomic<bool> any_{false};
};

} // namespace plat
