// The connection lock: the frame write, the event ring and callback table, and the decision what a
// received frame is, share it. It is recursive, since an event callback runs holding it and may
// make requests on its own connection. A caller's thread waits for it with a bound on the layer's
// clock (LockBy), so that a callback that holds it while it waits for that caller ends neither
// wait for ever, and tests run the bound on their clock. Taken and given back without a wait it
// costs two atomic operations; only a thread that has to wait takes the inner mutex. A close or an
// unplug ends every bounded wait at once (End): nothing waits for the lock's holder once the
// connection is ending. The holder may be a callback, while which the receiver reads nothing: a
// bounded wait looks for the master's hang-up itself, each slice (HangUpWatch.h).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include "HangUpWatch.h"

namespace tessivo {

class ConnectionLock {
public:
    // The connection's look for a hang-up, run by the bounded waits each slice; set before any
    // other thread uses the lock.
    void WatchWith(HangUpLook look) { look_ = std::move(look); }
    // No bound: the receiver's dispatch, and whoever cannot be held up by a callback.
    void lock();
    bool try_lock();
    // Waits at most until `deadlineMs` of the layer's clock: 0 holding it; else, holding nothing,
    // -6 once the deadline passed, or the code End gave.
    int LockBy(std::uint64_t deadlineMs);
    // Waits at most `boundMs` of the layer's clock from now, which is read only when the lock is
    // held by another thread.
    int LockWithin(std::uint32_t boundMs);
    void unlock();
    // The connection ends: every bounded wait, under way or later, that does not find the lock
    // free answers `code` (-7 a close, -5 an unplug, which a close does not override). The
    // unbounded waits go on: the receiver's dispatch, and the close's own.
    void End(int code);
    // lock(), unless the connection ended with `code` and another thread holds it: then false at
    // once, holding nothing.
    bool LockUnless(int code);
    // Threads waiting for the lock (diagnostics and tests).
    int Waiting() const { return waiting_.load(); }

private:
    // Waits for the lock, at most until `deadlineMs` (0: no bound); as LockBy.
    int Wait(std::uint64_t deadlineMs);

    std::atomic<std::thread::id> owner_{};
    int depth_ = 0; // the owner's alone
    std::atomic<int> waiting_{0};
    std::atomic<int> ended_{0}; // End's code
    std::mutex mutex_; // only for the waits
    std::condition_variable free_;
    HangUpLook look_;
};

} // namespace tessivo
