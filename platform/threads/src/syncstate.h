// State shared by the synchronisation objects, threads, message queues and windows of the layer.
// One mutex guards all of it: waits over several objects and message queues then see one
// consistent picture, and no user code ever runs while it is held.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "handle.h"
#include "winmsg.h"

namespace plat::detail {

std::mutex& SyncMutex();

// One blocked thread. Objects it waits for notify it when they change. Shared, so that a waker
// may notify it after leaving SyncMutex even when the wait has ended meanwhile.
struct Waiter {
    std::condition_variable cv;
};
using WaiterList = std::vector<std::shared_ptr<Waiter>>;

class Waitable : public KernelObject {
public:
    // All of these are called with SyncMutex held.
    virtual bool IsSignalled() const = 0;
    // Called when a wait is satisfied by this object (an auto-reset event resets here).
    virtual void Take() {}
    void AddWaiter(const std::shared_ptr<Waiter>& waiter);
    void RemoveWaiter(const Waiter* waiter);
    void WakeWaiters();
    // Adds the waiters to `wake`, for the caller to notify once it has left SyncMutex: a woken
    // thread's first step is to take that mutex, which it then finds free.
    void AddWaitersTo(WaiterList& wake) const { wake.insert(wake.end(), waiters_.begin(), waiters_.end()); }

private:
    WaiterList waiters_;
};

class EventObject final : public Waitable {
public:
    EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
    bool IsSignalled() const override { return signalled_; }
    void Take() override
    {
        if (!manualReset_) signalled_ = false;
    }
    void Set()
    {
        signalled_ = true;
        WakeWaiters();
    }
    // Set, with the waiters to wake handed to the caller (see AddWaitersTo).
    void Set(WaiterList& wake)
    {
        signalled_ = true;
        AddWaitersTo(wake);
    }
    void Reset() { signalled_ = false; }

private:
    bool manualReset_;
    bool signalled_;
};

class ThreadObject final : public Waitable {
public:
    explicit ThreadObject(DWORD id) : id_(id) {}
    bool IsSignalled() const override { return ended_; }
    DWORD Id() const { return id_; }
    DWORD ExitCode() const { return exitCode_; }
    void End(DWORD exitCode)
    {
        exitCode_ = exitCode;
        ended_ = true;
        WakeWaiters();
    }

private:
    DWORD id_;
    bool ended_ = false;
    DWORD exitCode_ = 0;
};

struct TimerEntry {
    HWND hwnd;
    UINT_PTR id;
    UINT interval;
    std::uint64_t due;
    TIMERPROC proc;
};

// A thread's message queue. Signalled while a message can be taken from it.
class MessageQueue final : public Waitable {
public:
    explicit MessageQueue(DWORD threadId) : threadId_(threadId) {}
    DWORD ThreadId() const { return threadId_; }

    bool IsSignalled() const override { return HasInput(QS_ALLINPUT); }
    bool HasInput(UINT wakeMask) const;
    // The clock time of the earliest timer (of the filter window), or UINT64_MAX when there is none.
    std::uint64_t NextTimerDue(HWND filter = nullptr) const;

    // Queues a message; the waiters to wake are handed to the caller, to notify once it has left
    // SyncMutex (see Waitable::AddWaitersTo).
    void Post(const MSG& msg, WaiterList& wake);
    void PostQuit(int exitCode);
    // Takes (or, without remove, only reads) the next message in the order posted messages,
    // quit, timers. A filter window of (HWND)-1 selects messages without a window.
    bool TakeMessage(HWND filter, UINT minMsg, UINT maxMsg, bool remove, MSG* out);

    void SetTimer(const TimerEntry& timer);
    bool KillTimer(HWND hwnd, UINT_PTR id);
    // A destroyed window leaves no messages or timers behind.
    void ForgetWindow(HWND hwnd);
    bool IsShutDown() const { return shutDown_; }
    void ShutDown();
    // An eventfd that turns readable whenever a message, a quit or a timer change arrives, made
    // on first request; closed with the queue.
    int WakeDescriptor();
    ~MessageQueue() override;

private:
    // Wakes blocked waiters and the event loop that watches the descriptor.
    void Wake();
    void SignalDescriptor();

    DWORD threadId_;
    int wakeFd_ = -1;
    std::deque<MSG> posted_;
    bool quitPending_ = false;
    int quitCode_ = 0;
    std::vector<TimerEntry> timers_;
    bool shutDown_ = false;
};

// Thread ids: a creator reserves one for the thread it starts, which adopts it first thing.
DWORD NewThreadId();
void AdoptThreadId(DWORD id);

// The calling thread's queue, created on first use.
std::shared_ptr<MessageQueue> CurrentQueue();
// The queue of a live thread that has one (SyncMutex held).
std::shared_ptr<MessageQueue> QueueOfThreadLocked(DWORD threadId);

// Windows of a thread that has ended are gone without further messages (window.cpp).
void ForgetWindowsOfThreadLocked(DWORD threadId);

// Waits on `objects` (and, when `queue` is given, for input in it matching `wakeMask`).
// Answers the index of the object, objects.size() for input, WAIT_TIMEOUT.
DWORD WaitLocked(std::unique_lock<std::mutex>& lock, const std::vector<std::shared_ptr<Waitable>>& objects,
                 bool waitAll, DWORD timeoutMs, MessageQueue* queue, UINT wakeMask);

// Looks up the handles as waitable objects; false (last error set) when one is not.
bool ResolveWaitables(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<Waitable>>& out);

} // namespace plat::detail
