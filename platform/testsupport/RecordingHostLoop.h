// A host loop (hostloop.h) that records how a waiting thread serves it. Serve runs `onServe`
// first, on the waiting thread, then waits for Wake at most `maxRealMs` real milliseconds.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>
#include "hostloop.h"

namespace testsupport {

class RecordingHostLoop final : public plat::HostLoop {
public:
    void BeginWait() override { ++begun; }
    void EndWait() override { ++ended; }
    void ShowBusy() override { ++busy; }
    void Serve(int realMs) override
    {
        servableInside = plat::ServableHostLoop();
        waitingInside = plat::HostLoopWaiting();
        if (onServe) onServe();
        std::unique_lock<std::mutex> lock(mutex);
        ++served;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::milliseconds(realMs < maxRealMs ? realMs : maxRealMs), [&] { return woken; });
        woken = false;
    }
    void Wake() override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        woken = true;
        ++wakes;
        changed.notify_all();
    }
    void Defer(std::function<void()> work) override { deferred.push_back(std::move(work)); }
    // Waits until the waiting thread has been in Serve at least once.
    void UntilServed()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return served > 0; });
    }

    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
    std::atomic<int> busy{0};
    int served = 0; // under the lock, or once the waiter is done
    int wakes = 0;  // likewise
    plat::HostLoop* servableInside = this;
    bool waitingInside = false;
    std::function<void()> onServe;
    std::vector<std::function<void()>> deferred; // what was handed over inside a wait
    int maxRealMs = 50;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
};

// Installs a host loop on the calling thread for the life of a scope.
class ScopedHostLoop {
public:
    explicit ScopedHostLoop(plat::HostLoop& loop) { plat::SetHostLoop(&loop); }
    ~ScopedHostLoop() { plat::SetHostLoop(nullptr); }
    ScopedHostLoop(const ScopedHostLoop&) = delete;
    ScopedHostLoop& operator=(const ScopedHostLoop&) = delete;
};

} // namespace testsupport
