#include "ConnectionLock.h"
#include "clock.h"

namespace tessivo {

bool ConnectionLock::TakeLocked(std::thread::id self)
{
    if (depth_ != 0 && owner_ != self) return false;
    owner_ = self;
    ++depth_;
    return true;
}

void ConnectionLock::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock guard(mutex_);
    if (TakeLocked(self)) return;
    ++waiting_;
    free_.wait(guard, [&] { return depth_ == 0; });
    --waiting_;
    TakeLocked(self);
}

bool ConnectionLock::try_lock()
{
    std::lock_guard guard(mutex_);
    return TakeLocked(std::this_thread::get_id());
}

bool ConnectionLock::LockBy(std::uint64_t deadlineMs)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock guard(mutex_);
    if (TakeLocked(self)) return true;
    plat::Clock& clock = plat::CurrentClock();
    ++waiting_;
    bool taken = false;
    while (!(taken = TakeLocked(self))) {
        const std::uint64_t now = clock.NowMs();
        if (now >= deadlineMs) break;
        free_.wait_for(guard, clock.RealSlice(deadlineMs - now));
    }
    --waiting_;
    return taken;
}

void ConnectionLock::unlock()
{
    std::unique_lock guard(mutex_);
    if (--depth_ != 0) return;
    owner_ = std::thread::id{};
    const bool wake = waiting_ != 0;
    guard.unlock();
    if (wake) free_.notify_all();
}

int ConnectionLock::Waiting() const
{
    std::lock_guard guard(mutex_);
    return waiting_;
}

} // namespace tessivo
