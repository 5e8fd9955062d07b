// The layer's clock. Every sleep, tick count, time-out and timer of the system goes through it,
// so that tests can replace it: a scaled clock makes a 10 s time-out cost milliseconds, a manual
// clock stands still until a test (or a sleeping thread) moves it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include "wintypes.h"

namespace plat {

class Clock {
public:
    Clock();
    virtual ~Clock() = default;
    // Names this clock for the life of the process: no clock made before or after it has the same
    // id, where a later clock may well get its address. Whoever keeps a time across clock changes
    // keeps the id with it.
    std::uint64_t Id() const { return id_; }
    // Monotonic milliseconds since an arbitrary origin.
    virtual std::uint64_t NowMs() = 0;
    // Blocks the calling thread for `ms` of this clock's time.
    virtual void SleepMs(std::uint64_t ms) = 0;
    // How long to block in real time, at most, while waiting for `ms` of this clock's time.
    // Waits loop on it and re-check NowMs(), so a clock may answer a short slice.
    virtual std::chrono::nanoseconds RealSlice(std::uint64_t ms) = 0;
    // Wall-clock time, milliseconds since 1970-01-01 UTC (for time stamps in files).
    virtual std::int64_t UnixTimeMs();

private:
    const std::uint64_t id_;
};

// The real monotonic clock.
class RealClock final : public Clock {
public:
    std::uint64_t NowMs() override;
    void SleepMs(std::uint64_t ms) override;
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override;
};

// Real time run faster: `factor` clock milliseconds pass per real millisecond.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double factor);
    std::uint64_t NowMs() override;
    void SleepMs(std::uint64_t ms) override;
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override;

private:
    double factor_;
    std::chrono::steady_clock::time_point origin_;
};

// Time stands still until Advance() moves it; a sleep advances it by its own length and returns
// at once, which wakes every wait whose time is up. Waits re-check in short real slices.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::uint64_t startMs = 1000, std::int64_t unixMs = 1'700'000'000'000);
    std::uint64_t NowMs() override;
    void SleepMs(std::uint64_t ms) override;
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override;
    std::int64_t UnixTimeMs() override;
    void Advance(std::uint64_t ms);
    void SetUnixTimeMs(std::int64_t unixMs);
    // How many times a wait on this clock has asked for its real slice: a wait asks once it has
    // taken its deadline, so a test that moves the clock past that deadline sees here that the
    // waiting thread has one to pass.
    std::uint64_t SlicesAsked() const { return slicesAsked_.load(); }

private:
    std::atomic<std::uint64_t> slicesAsked_{0};
    std::mutex mutex_;
    std::uint64_t now_;
    std::int64_t unixOffset_;
};

// The clock in use (the real one unless a test installed another).
Clock& CurrentClock();
// Installs a replacement for the whole process; null restores the real clock. Returns the previous one.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock);

// Installs a clock for the life of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(SetClock(std::move(clock))) {}
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

// Waits on `cv` (a std::condition_variable with its unique_lock, or a condition_variable_any with
// any lock) until `pred` holds or `timeoutMs` of clock time passed (INFINITE: no limit).
// Answers pred() at the end, as std::condition_variable::wait_for does.
template <class CondVar, class Lock, class Pred>
bool WaitFor(CondVar& cv, Lock& lock, DWORD timeoutMs, Pred pred)
{
    if (timeoutMs == INFINITE) {
        cv.wait(lock, pred);
        return true;
    }
    Clock& clock = CurrentClock();
    const std::uint64_t deadline = clock.NowMs() + timeoutMs;
    while (!pred()) {
        const std::uint64_t now = clock.NowMs();
        if (now >= deadline) return pred();
        cv.wait_for(lock, clock.RealSlice(deadline - now));
    }
    return true;
}

// Real milliseconds to hand to poll() and kin for `ms` of clock time (at least 1 when ms > 0).
int RealPollTimeoutMs(std::uint64_t ms);

struct SYSTEMTIME_PARTS {
    int year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
// Wall-clock time broken down, in UTC or in the local time zone, from the current clock.
SYSTEMTIME_PARTS UtcNow();
SYSTEMTIME_PARTS LocalNow();

} // namespace plat

// Milliseconds since the clock's origin, as 32 bits that wrap after about 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);
