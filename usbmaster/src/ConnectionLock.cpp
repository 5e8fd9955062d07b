#include "ConnectionLock.h"
#include "clock.h"

namespace tessivo {

bool ConnectionLock::try_lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    std::thread::id none{};
    if (!owner_.compare_exchange_strong(none, self)) return false;
    depth_ = 1;
    return true;
}

void ConnectionLock::lock()
{
    if (!try_lock()) Wait(0);
}

int ConnectionLock::LockBy(std::uint64_t deadlineMs)
{
    return try_lock() ? 0 : Wait(deadlineMs);
}

int ConnectionLock::LockWithin(std::uint32_t boundMs)
{
    return try_lock() ? 0 : Wait(plat::CurrentClock().NowMs() + boundMs);
}

bool ConnectionLock::LockUnless(int code)
{
    if (try_lock()) return true;
    if (ended_.load() == code) return false;
    Wait(0);
    return true;
}

void ConnectionLock::End(int code)
{
    int none = 0;
    if (code == -5)
        ended_.store(code);
    else
        ended_.compare_exchange_strong(none, code);
    {
        std::lock_guard guard(mutex_); // a waiter between its look and its wait is woken too
    }
    free_.notify_all();
}

int ConnectionLock::Wait(std::uint64_t deadlineMs)
{
    plat::Clock& clock = plat::CurrentClock();
    // Counted before the look under the mutex: an unlock that finds nobody counted has let go
    // before the look, which then takes the lock.
    ++waiting_;
    std::unique_lock guard(mutex_);
    int result = 0;
    while (!try_lock()) {
        if (deadlineMs == 0) {
            free_.wait(guard);
            continue;
        }
        if ((result = ended_.load()) != 0) break;
        const std::uint64_t now = clock.NowMs();
        if (now >= deadlineMs) {
            result = -6;
            break;
        }
        AwaitSlice(free_, guard, deadlineMs - now, look_);
    }
    --waiting_;
    return result;
}

void ConnectionLock::unlock()
{
    if (--depth_ != 0) return;
    owner_.store(std::thread::id{});
    if (waiting_.load() == 0) return;
    {
        std::lock_guard guard(mutex_); // a waiter between its look and its wait is woken too
    }
    free_.notify_all();
}

} // namespace tessivo
