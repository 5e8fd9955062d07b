#include "clock.h"
#include <vector>
#include <atomic>
#include <ctime>
#include <thread>

namespace plat {

Clock::Clock() : id_([] {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}())
{
}

std::int64_t Clock::UnixTimeMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::uint64_t RealClock::NowMs()
{
    // The monotonic clock steady_clock reads, without its conversions through nanoseconds.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}
void RealClock::SleepMs(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
std::chrono::nanoseconds RealClock::RealSlice(std::uint64_t ms) { return std::chrono::milliseconds(ms); }

ScaledClock::ScaledClock(double factor) : factor_(factor > 0 ? factor : 1.0), origin_(std::chrono::steady_clock::now()) {}
std::uint64_t ScaledClock::NowMs()
{
    const auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin_).count();
    return 1000 + static_cast<std::uint64_t>(real * factor_);
}
void ScaledClock::SleepMs(std::uint64_t ms) { std::this_thread::sleep_for(RealSlice(ms)); }
std::chrono::nanoseconds ScaledClock::RealSlice(std::uint64_t ms)
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(ms) * 1e6 / factor_) + 1);
}

ManualClock::ManualClock(std::uint64_t startMs, std::int64_t unixMs)
    : now_(startMs), unixOffset_(unixMs - static_cast<std::int64_t>(startMs))
{
}
std::uint64_t ManualClock::NowMs()
{
    std::lock_guard lock(mutex_);
    return now_;
}
void ManualClock::SleepMs(std::uint64_t ms)
{
    Advance(ms);
    std::this_thread::yield();
}
std::chrono::nanoseconds ManualClock::RealSlice(std::uint64_t)
{
    slicesAsked_.fetch_add(1);
    return std::chrono::microseconds(200);
}
std::int64_t ManualClock::UnixTimeMs()
{
    std::lock_guard lock(mutex_);
    return unixOffset_ + static_cast<std::int64_t>(now_);
}
void ManualClock::Advance(std::uint64_t ms)
{
    std::lock_guard lock(mutex_);
    now_ += ms;
}
void ManualClock::SetUnixTimeMs(std::int64_t unixMs)
{
    std::lock_guard lock(mutex_);
    unixOffset_ = unixMs - static_cast<std::int64_t>(now_);
}

namespace {
std::mutex g_clockMutex;
// The real clock, one for the process and never destroyed (threads may still ask for the time
// while the process exits), so that a clock restored after a test is the very one from before.
RealClock& TheRealClock()
{
    static RealClock* const clock = new RealClock;
    return *clock;
}
std::shared_ptr<Clock> RealClockShared() { return {&TheRealClock(), [](Clock*) {}}; }
// Whether the real clock is installed: then no thread needs to keep its clock alive, and a look
// for it costs one load instead of the thread's slot (a library asks a dozen times per request).
std::atomic<bool> g_realInstalled{true};
std::shared_ptr<Clock>& InstalledClock()
{
    static std::shared_ptr<Clock> clock = RealClockShared();
    return clock;
}
// Counts the clocks installed; a thread looks the clock up again only when it changed.
std::atomic<std::uint64_t> g_clockGeneration{1};
// Every clock replaced, kept until the process ends. A thread keeps the reference it began a
// wait or a watch with while it asks for the time again along the way, and a thread of an object
// one test released may still be ending while the next test installs its own clock.
std::vector<std::shared_ptr<Clock>>& ReplacedClocks()
{
    static auto* const clocks = new std::vector<std::shared_ptr<Clock>>;
    return *clocks;
}
// Each thread keeps the clock it last saw, so a look costs no lock while the clock stays.
struct ThreadClock {
    std::shared_ptr<Clock> clock;
    std::uint64_t generation = 0;
};
thread_local ThreadClock t_clock;
} // namespace

Clock& CurrentClock()
{
    if (g_realInstalled.load(std::memory_order_acquire)) return TheRealClock();
    // The thread's slot first: its first use registers a destructor with the dynamic loader, which
    // must not happen under this lock, since a library being unloaded (under the loader's lock)
    // may be waiting for this lock in a destructor of its own.
    ThreadClock& mine = t_clock;
    // The library asks for the time many times per request: no lock while the clock stays.
    if (mine.generation == g_clockGeneration.load(std::memory_order_acquire)) return *mine.clock;
    std::lock_guard lock(g_clockMutex);
    mine.clock = InstalledClock();
    mine.generation = g_clockGeneration.load(std::memory_order_relaxed);
    return *mine.clock;
}

std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock)
{
    if (!clock) clock = RealClockShared();
    std::lock_guard lock(g_clockMutex);
    auto previous = InstalledClock();
    if (previous.get() != &TheRealClock()) ReplacedClocks().push_back(previous);
    g_realInstalled.store(clock.get() == &TheRealClock(), std::memory_order_release);
    InstalledClock() = std::move(clock);
    g_clockGeneration.fetch_add(1, std::memory_order_release);
    return previous;
}

int RealPollTimeoutMs(std::uint64_t ms)
{
    if (ms == 0) return 0;
    const auto slice = CurrentClock().RealSlice(ms);
    const auto real = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
    return real < 1 ? 1 : (real > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(real));
}

namespace {
SYSTEMTIME_PARTS Breakdown(std::int64_t unixMs, bool local)
{
    std::int64_t secs = unixMs / 1000;
    std::int64_t ms = unixMs % 1000;
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (local)
        localtime_r(&t, &tm);
    else
        gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}
} // namespace

SYSTEMTIME_PARTS UtcNow() { return Breakdown(CurrentClock().UnixTimeMs(), false); }
SYSTEMTIME_PARTS LocalNow() { return Breakdown(CurrentClock().UnixTimeMs(), true); }

} // namespace plat

DWORD GetTickCount() { return static_cast<DWORD>(plat::CurrentClock().NowMs()); }
ULONGLONG GetTickCount64() { return plat::CurrentClock().NowMs(); }
void Sleep(DWORD ms) { plat::CurrentClock().SleepMs(ms); }
