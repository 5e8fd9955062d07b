// Fixtures for the library's tests: simulated masters on pseudo-terminals, each published in a
// fake sysfs tree of its own, and the test clock.
#pragma once
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include "ConnectionTable.h"
#include "clock.h"
#include "commport.h"
#include "serial_test_support.h"
#include "setupapi.h"
#include "sim_bench.h"

namespace tessivotest {

// A fault of the simulated master aimed at the requests of `command`.
inline simmaster::Fault MakeFault(simmaster::FaultKind kind, int command, std::uint32_t delayMs = 0,
                                  std::uint8_t code = simmaster::Fault{}.code)
{
    simmaster::Fault f;
    f.kind = kind;
    f.command = command;
    f.delayMs = delayMs;
    f.code = code;
    return f;
}

// True when nobody holds the port: it opens exclusively.
inline bool PortIsFree(const std::string& path)
{
    HANDLE p = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (p == INVALID_HANDLE_VALUE) return false;
    CloseHandle(p);
    return true;
}

// Waits in real time (bounded) for a condition that another thread brings about. The condition
// is tested once per millisecond and not again after it held (it may have effects).
template <class Pred>
bool Eventually(Pred pred, int realMs = 5000)
{
    for (int i = 0; i < realMs; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Makes what it allocates in the first free one of two places: each test's clock takes the place
// of the one two tests before (the last one's may still be held by a thread that has not looked
// at the clock since), as a long-running process meets a new object where an old one was, and
// whatever kept the old one must not take the new one for it.
template <class T>
struct SameSlot {
    using value_type = T;
    SameSlot() = default;
    template <class U>
    SameSlot(const SameSlot<U>&) noexcept {}
    T* allocate(std::size_t n)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (n * sizeof(T) <= sizeof(Place::bytes))
            for (Place& place : Places())
                if (!place.used.exchange(true)) return reinterpret_cast<T*>(place.bytes);
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept
    {
        for (Place& place : Places())
            if (reinterpret_cast<unsigned char*>(p) == place.bytes) {
                place.used = false;
                return;
            }
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const SameSlot<U>&) const noexcept { return true; }

private:
    struct Place {
        alignas(std::max_align_t) unsigned char bytes[512];
        std::atomic<bool> used{false};
    };
    static Place (&Places())[2]
    {
        static Place places[2];
        return places;
    }
};

// Real time run faster, as plat::ScaledClock, that a test can hold still for a while: a wait
// that must not time out because the machine is slow to schedule a thread (the open's
// identification) then takes no clock time at all. Held, it stands still at most kHoldLimit of
// real time, so that a wait that is never answered still ends.
class HoldableClock final : public plat::Clock {
public:
    explicit HoldableClock(double factor) : factor_(factor) {}
    std::uint64_t NowMs() override
    {
        std::lock_guard guard(mutex_);
        const auto real = std::chrono::steady_clock::now();
        if (held_ && real - heldSince_ > kHoldLimit) ReleaseAt(real);
        return held_ ? frozen_ : Scaled(real) - offset_;
    }
    void SleepMs(std::uint64_t ms) override { std::this_thread::sleep_for(RealSlice(ms)); }
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override
    {
        const std::chrono::nanoseconds slice(static_cast<std::int64_t>(static_cast<double>(ms) * 1e6 / factor_) + 1);
        std::lock_guard guard(mutex_);
        return held_ ? std::min<std::chrono::nanoseconds>(slice, std::chrono::milliseconds(1)) : slice;
    }
    void Hold()
    {
        std::lock_guard guard(mutex_);
        const auto real = std::chrono::steady_clock::now();
        frozen_ = Scaled(real) - offset_;
        heldSince_ = real;
        held_ = true;
    }
    void Release()
    {
        std::lock_guard guard(mutex_);
        if (held_) ReleaseAt(std::chrono::steady_clock::now());
    }

private:
    static constexpr std::chrono::seconds kHoldLimit{60};
    std::uint64_t Scaled(std::chrono::steady_clock::time_point real) const
    {
        return 1000 + static_cast<std::uint64_t>(std::chrono::duration<double, std::milli>(real - origin_).count() * factor_);
    }
    // Time goes on from where it stood.
    void ReleaseAt(std::chrono::steady_clock::time_point real)
    {
        offset_ = Scaled(real) - frozen_;
        held_ = false;
    }

    const double factor_;
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    bool held_ = false;
    std::uint64_t frozen_ = 0;
    std::uint64_t offset_ = 0;
    std::chrono::steady_clock::time_point heldSince_;
};

// A clock that stands still (plat::ManualClock) and holds one thread, once, where it reads the
// clock: at the time of day, which the library reads where it stamps a process-data log sample, or
// at the clock's time once a condition holds. The thread stays held until Open.
class GateClock final : public plat::Clock {
public:
    enum class At { TimeOfDay, Time };
    std::uint64_t NowMs() override
    {
        if (std::this_thread::get_id() == counted_.load()) ++reads_;
        MaybeHold(At::Time);
        return inner_.NowMs();
    }
    void SleepMs(std::uint64_t ms) override { inner_.SleepMs(ms); }
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override { return inner_.RealSlice(ms); }
    std::int64_t UnixTimeMs() override
    {
        MaybeHold(At::TimeOfDay);
        return inner_.UnixTimeMs();
    }
    plat::ManualClock& Manual() { return inner_; }

    // Closes the gate, for the next thread that Gate names.
    void Close()
    {
        std::lock_guard guard(mutex_);
        held_ = open_ = false;
    }
    // `thread` is held where it reads the clock `at` (when `when` holds there, if given).
    void Gate(std::thread::id thread, At at, std::function<bool()> when = {})
    {
        {
            std::lock_guard guard(mutex_);
            at_ = at;
            when_ = std::move(when);
        }
        gated_ = thread;
    }
    bool Held()
    {
        std::lock_guard guard(mutex_);
        return held_;
    }
    // Counts the clock's readings by the calling thread from now on (one thread at a time).
    void CountThisThread() { counted_ = std::this_thread::get_id(); }
    std::uint64_t Reads() const { return reads_.load(); }
    void Open()
    {
        std::lock_guard guard(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    void MaybeHold(At at)
    {
        if (std::this_thread::get_id() != gated_.load() || at != at_ || (when_ && !when_())) return;
        gated_ = std::thread::id{};
        std::unique_lock guard(mutex_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(guard, [&] { return open_; });
    }

    plat::ManualClock inner_;
    std::atomic<std::thread::id> gated_{};
    std::atomic<std::thread::id> counted_{};
    std::atomic<std::uint64_t> reads_{0};
    At at_ = At::Time;          // set before gated_, read after it by the gated thread only
    std::function<bool()> when_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool open_ = true;
};

class TessivoTest : public ::testing::Test {
protected:
    // 20 clock milliseconds per real millisecond: the 10 s reply wait costs half a second, and
    // the 100 ms header limit still leaves 5 real ms between bytes.
    static constexpr double kClockFactor = 20;

    void TearDown() override
    {
        tessivo::ConnectionTable::CloseAll();
        plat::ClearSerialFaults();
        plat::ClearSetupFaults();
    }

    // Opens the bench's master; fails the test when that does not work. The clock stands still
    // meanwhile: the identification's answer is waited for however slowly it is read.
    int Open(Bench& bench)
    {
        testClock_->Hold();
        const int h = IOL_Create(bench.sim->ComName().c_str());
        testClock_->Release();
        EXPECT_GE(h, 1) << "IOL_Create(" << bench.sim->ComName() << ")";
        return h;
    }

    const std::shared_ptr<HoldableClock> testClock_ =
        std::allocate_shared<HoldableClock>(SameSlot<HoldableClock>{}, kClockFactor);
    plat::ScopedClock clock_{testClock_};
};

// A frame as the master sends it: length field, marker, command, port, payload.
inline simmaster::Bytes Frame(std::uint8_t command, std::uint8_t port, const simmaster::Bytes& payload)
{
    simmaster::Bytes f{static_cast<std::uint8_t>((payload.size() + 5) & 0xFF), static_cast<std::uint8_t>((payload.size() + 5) >> 8),
            0x02, command, port};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

} // namespace tessivotest
