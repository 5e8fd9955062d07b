// A host's event loop that a thread keeps serving while it waits for a long piece of work: the
// window of a thread that waits for a device stays answering (it paints, it answers the window
// manager) the way a window of the original platform does inside a modal wait.
//
// The host decides what it serves meanwhile. A window serves neither the user's input, which is
// held from the wait's first instant until it ends, nor the thread's own message queue and window
// timers, so nothing of the waiting code runs again inside its own wait. A wait inside such a wait
// is an ordinary one.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include "clock.h"
#include "wintypes.h"

namespace plat {

class HostLoop {
public:
    virtual ~HostLoop() = default;
    // On the host's thread: a wait begins or ends. From its beginning the host holds what the
    // user does, so that it reaches the controls as they were shown when it was made.
    virtual void BeginWait() = 0;
    virtual void EndWait() = 0;
    // On the host's thread, between BeginWait and EndWait: the wait has lasted longer than short
    // work does, and the host may show that it is busy.
    virtual void ShowBusy() {}
    // On the host's thread, between BeginWait and EndWait: serves the host's events until Wake()
    // was called (since the last Serve) or `realMs` real milliseconds passed.
    virtual void Serve(int realMs) = 0;
    // Any thread: ends the Serve under way, or the next one.
    virtual void Wake() = 0;
    // On the host's thread, between BeginWait and EndWait: keeps `work` for the next time the
    // host serves the thread's own queue, outside any wait.
    virtual void Defer(std::function<void()> work) = 0;
};

// Installs the calling thread's host loop (nullptr removes it). The host keeps it alive while
// installed.
void SetHostLoop(HostLoop* loop);
// The calling thread's host loop when it may be served now: none when none is installed, or the
// thread already waits in it.
HostLoop* ServableHostLoop();
// The calling thread waits in its host loop: what the host serves meanwhile leaves the waiting
// code alone.
bool HostLoopWaiting();
// How many waits the calling thread has begun in its host loop: tells one wait from the next.
std::uint64_t HostLoopWaitsBegun();
// On the host's thread: every wait the thread is in ends at once, as one whose time ran out (its
// work goes on where it runs, and nobody waits for it any more). The host is closing, and its
// close waits for no work: a person who asked for it, or a stop signal, is not kept waiting.
void GiveUpHostWaits();
// How many times the calling thread's waits were given up: a wait that sees it change was given up.
std::uint64_t HostWaitsGivenUp();
// Runs `work` now, or, while the calling thread waits in its host loop, once the host serves the
// thread's own queue again: what the host does of itself (opening or closing a control, asking the
// DTM) never runs inside the code that waits. Work kept so must check that what it uses is there.
void RunOutsideHostWaits(std::function<void()> work);

// Who shows how the device fares that the host's thread waits for: the code that makes a request
// on behalf of a window that shows the device's state installs one for the request's time, and
// the innermost one is told. Only that thread uses it.
class WaitedDeviceScope {
public:
    explicit WaitedDeviceScope(std::function<void(bool silent)> show);
    ~WaitedDeviceScope();
    WaitedDeviceScope(const WaitedDeviceScope&) = delete;
    WaitedDeviceScope& operator=(const WaitedDeviceScope&) = delete;

private:
    std::function<void(bool)> show_;
};
// On the host's thread, inside a wait for long work: the device that the work waits for stopped
// answering (true) or answers again (false). The innermost WaitedDeviceScope shows it at once, so
// that the window says so while the wait goes on; nothing happens without one.
void ShowWaitedDevice(bool silent);

// The meeting point of a waiter in WaitServingHost and whoever ends its wait: that side makes
// the condition hold and calls Notify(), both under the waiter's mutex.
class HostWaitSignal {
public:
    void Notify()
    {
        cv.notify_all();
        if (loop != nullptr) loop->Wake();
    }

private:
    template <class Pred, class Look>
    friend bool WaitServingHost(HostWaitSignal&, std::unique_lock<std::mutex>&, DWORD, DWORD, Pred, Look);
    std::condition_variable cv;
    HostLoop* loop = nullptr;
};

// Marks the calling thread as waiting in its host loop for as long as it lives.
class HostWaitScope {
public:
    explicit HostWaitScope(HostLoop& loop);
    ~HostWaitScope();
    HostWaitScope(const HostWaitScope&) = delete;
    HostWaitScope& operator=(const HostWaitScope&) = delete;

private:
    HostLoop& loop_;
};

// Waits until `pred` holds (checked under `lock`) or `timeoutMs` of clock time passed (INFINITE:
// no limit), serving the thread's host loop meanwhile where it has one; otherwise an ordinary
// wait. The host holds the user's input for the whole wait, from its first instant: input made
// while the thread waited, and left in the window system's queue, would otherwise reach the
// controls only after the waiting code changed them. The host is told to show itself busy only
// once `plainMs` have passed, so that short work never shows it busy. A wait the host gives up
// (GiveUpHostWaits) ends at once. Answers pred() at the end.
// `look` runs on each turn of a wait that serves the host, holding nothing: the waiting code's look
// at how the work fares (it may show it, ShowWaitedDevice).
template <class Pred, class Look>
bool WaitServingHost(HostWaitSignal& signal, std::unique_lock<std::mutex>& lock, DWORD timeoutMs, DWORD plainMs,
                     Pred pred, Look look)
{
    HostLoop* const loop = ServableHostLoop();
    if (loop == nullptr) return WaitFor(signal.cv, lock, timeoutMs, pred);
    if (pred()) return true;
    Clock& clock = CurrentClock();
    const std::uint64_t start = clock.NowMs();
    const std::uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : start + timeoutMs;
    const std::uint64_t busyAt = start + plainMs;
    const std::uint64_t givenUp = HostWaitsGivenUp();
    bool busy = false;
    // A clock that jumps (tests) is looked at again at least this often.
    constexpr int kLookAgainMs = 50;
    signal.loop = loop;
    lock.unlock();
    {
        const HostWaitScope scope(*loop);
        for (;;) {
            lock.lock();
            const bool done = pred();
            lock.unlock();
            const std::uint64_t now = clock.NowMs();
            if (done || now >= deadline || HostWaitsGivenUp() != givenUp) break;
            if (!busy && now >= busyAt) {
                busy = true;
                loop->ShowBusy();
            }
            look();
            const std::uint64_t next = busy ? deadline : (deadline < busyAt ? deadline : busyAt);
            const int slice = next == UINT64_MAX ? kLookAgainMs : RealPollTimeoutMs(next - now);
            loop->Serve(slice < kLookAgainMs ? slice : kLookAgainMs);
        }
    }
    lock.lock();
    signal.loop = nullptr;
    return pred();
}

template <class Pred>
bool WaitServingHost(HostWaitSignal& signal, std::unique_lock<std::mutex>& lock, DWORD timeoutMs, DWORD plainMs,
                     Pred pred)
{
    return WaitServingHost(signal, lock, timeoutMs, plainMs, pred, [] {});
}

} // namespace plat
