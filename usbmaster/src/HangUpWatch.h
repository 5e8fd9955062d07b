// How every wait of a connection's callers (for a callback to return, for the lock a callback
// holds, for the port, for its turn, for room in the port's memory of due replies) notices that
// the master hung up. Only a reader of the port sees a hang-up by itself, and while a callback
// runs the receiver reads nothing: a waiter that only waited to be woken would wait out its whole
// bound. So a wait blocks one slice of the layer's clock at most, and then looks itself.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include "clock.h"

namespace tessivo {

// The longest a wait goes without a look at the line (of the layer's clock).
inline constexpr std::uint64_t kHangUpSliceMs = 100;

// A connection's look whether its master hung up; when it has, the look ends every wait of the
// connection (-5). Run holding none of the waits' own locks.
using HangUpLook = std::function<void()>;

// Waits on `cv` under `guard` at most `ms` of the layer's clock and at most one slice, then runs
// `look` (when set) having let go of `guard` meanwhile. The caller checks what it waits for again
// afterwards, as after any wake-up.
inline void AwaitSlice(std::condition_variable& cv, std::unique_lock<std::mutex>& guard, std::uint64_t ms,
                       const HangUpLook& look)
{
    cv.wait_for(guard, plat::CurrentClock().RealSlice(std::min(ms, kHangUpSliceMs)));
    if (!look) return;
    guard.unlock();
    look();
    guard.lock();
}

} // namespace tessivo
