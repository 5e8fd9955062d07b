/*
 * Holds the shared core of the layer: waitable objects, per-thread message queues, the registry of
 * queues by thread id, and the one wait loop that serves them all. A single mutex, SyncMutex,
 * guards this state. A waiting thread registers one Waiter with each object and its queue, sleeps
 * on it with the mutex released, and checks everything again on waking. Posting, setting a timer
 * or signalling an object wakes the registered waiters. A queue is created on its thread's first
 * use and withdrawn when the thread ends.
 */
#include "syncstate.h"
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <map>
#include "clock.h"
#include "winthread.h"

namespace plat::detail {

std::mutex& SyncMutex()
{
    static std::mutex* mutex = new std::mutex; // outlives the thread-local queues of the main thread
    return *mutex;
}

void Waitable::AddWaiter(const std::shared_ptr<Waiter>& waiter) { waiters_.push_back(waiter); }
void Waitable::RemoveWaiter(const Waiter* waiter)
{
    std::erase_if(waiters_, [waiter](const std::shared_ptr<Waiter>& w) { return w.get() == waiter; });
}
void Waitable::WakeWaiters()
{
    for (const auto& waiter : waiters_) waiter->cv.notify_one();
}

// ---- Message queue ----

namespace {

// A range of 0 to 0 means no filter; otherwise both ends are included.
bool InRange(UINT msg, UINT minMsg, UINT maxMsg) { return (minMsg == 0 && maxMsg == 0) || (msg >= minMsg && msg <= maxMsg); }

bool MatchesWindow(HWND msgWindow, HWND filter)
{
    if (filter == nullptr) return true;
    // The filter value -1 selects only messages that have no window.
    if (filter == reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1))) return msgWindow == nullptr;
    return msgWindow == filter;
}

DWORD InputKind(UINT msg)
{
    if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) return QS_KEY;
    // Wheel messages lie in this range too and count as QS_MOUSEBUTTON.
    if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) return msg == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
    return QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

} // namespace

bool MessageQueue::HasInput(UINT wakeMask) const
{
    for (const MSG& m : posted_)
        if ((InputKind(m.message) & wakeMask) != 0) return true;
    if (quitPending_ && (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0) return true;
    // A timer is input only once it is due; one still ahead merely limits how long WaitLocked
    // sleeps.
    if ((wakeMask & QS_TIMER) != 0 && !timers_.empty()) return NextTimerDue() <= CurrentClock().NowMs();
    return false;
}

std::uint64_t MessageQueue::NextTimerDue(HWND filter) const
{
    std::uint64_t due = UINT64_MAX;
    for (const TimerEntry& t : timers_)
        if (MatchesWindow(t.hwnd, filter)) due = std::min(due, t.due);
    return due;
}

void MessageQueue::Wake()
{
    WakeWaiters();
    SignalDescriptor();
}

void MessageQueue::SignalDescriptor()
{
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // A full counter still reads as readable, so a failed write loses no wake-up.
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
}

int MessageQueue::WakeDescriptor()
{
    // Created on first request. Non-blocking, because it is written while posting and a full
    // counter must not stall the poster.
    if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return wakeFd_;
}

MessageQueue::~MessageQueue()
{
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Hands the waiters back through wake instead of notifying them, so the caller can do so after
// leaving the mutex.
void MessageQueue::Post(const MSG& msg, WaiterList& wake)
{
    posted_.push_back(msg);
    AddWaitersTo(wake);
    SignalDescriptor();
}

void MessageQueue::PostQuit(int exitCode)
{
    // Quit is a flag and not a queued message: two calls before it is taken give one WM_QUIT with
    // the later code.
    quitPending_ = true;
    quitCode_ = exitCode;
    Wake();
}

// Looks at posted messages first, then quit, then due timers, so a timer arrives only when no
// matching message waits. Without remove the state is untouched and the same message is found
// again.
bool MessageQueue::TakeMessage(HWND filter, UINT minMsg, UINT maxMsg, bool remove, MSG* out)
{
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (!MatchesWindow(it->hwnd, filter) || !InRange(it->message, minMsg, maxMsg)) continue;
        *out = *it;
        if (remove) posted_.erase(it);
        return true;
    }
    if (quitPending_ && InRange(WM_QUIT, minMsg, maxMsg)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount(), {}};
        if (remove) quitPending_ = false;
        return true;
    }
    if (!timers_.empty() && InRange(WM_TIMER, minMsg, maxMsg)) {
        const std::uint64_t now = CurrentClock().NowMs();
        TimerEntry* first = nullptr;
        for (TimerEntry& t : timers_)
            if (t.due <= now && MatchesWindow(t.hwnd, filter) && (first == nullptr || t.due < first->due)) first = &t;
        if (first != nullptr) {
            *out = MSG{first->hwnd, WM_TIMER, first->id, reinterpret_cast<LPARAM>(first->proc),
                       static_cast<DWORD>(now), {}};
            // Counted from the moment of taking, so missed ticks merge: a timer due at 100 with
            // interval 50, taken at 130, comes next at 180.
            if (remove) first->due = now + first->interval;
            return true;
        }
    }
    return false;
}

void MessageQueue::SetTimer(const TimerEntry& timer)
{
    // Window and id together name a timer, so setting it again replaces the old entry and restarts
    // its interval.
    KillTimer(timer.hwnd, timer.id);
    timers_.push_back(timer);
    Wake(); // a waiting thread must shorten its wait to the new timer
}

bool MessageQueue::KillTimer(HWND hwnd, UINT_PTR id)
{
    return std::erase_if(timers_, [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; }) != 0;
}

void MessageQueue::ForgetWindow(HWND hwnd)
{
    std::erase_if(posted_, [&](const MSG& m) { return m.hwnd == hwnd; });
    std::erase_if(timers_, [&](const TimerEntry& t) { return t.hwnd == hwnd; });
}

void MessageQueue::ShutDown()
{
    // Others may still hold a shared pointer to this queue after its thread has ended; the flag
    // outlasts the clearing and marks it as finished.
    shutDown_ = true;
    posted_.clear();
    timers_.clear();
    quitPending_ = false;
}

// ---- Thread ids and the queue registry ----

namespace {

// Starts at 1 because 0 in t_threadId means that no id has been assigned yet.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

std::map<DWORD, std::shared_ptr<MessageQueue>>& QueuesLocked()
{
    static auto* queues = new std::map<DWORD, std::shared_ptr<MessageQueue>>;
    return *queues;
}

// Takes the thread's queue and windows away when the thread ends.
struct QueueHolder {
    std::shared_ptr<MessageQueue> queue;
    ~QueueHolder()
    {
        if (!queue) return;
        // Registry entry, windows and contents go under one lock, so no other thread can find a
        // half-removed queue.
        std::lock_guard lock(SyncMutex());
        QueuesLocked().erase(queue->ThreadId());
        ForgetWindowsOfThreadLocked(queue->ThreadId());
        queue->ShutDown();
    }
};
thread_local QueueHolder t_queue;

} // namespace

DWORD NewThreadId() { return g_nextThreadId.fetch_add(1); }
// Must run before the thread first asks for its id, or an id already handed out would change.
void AdoptThreadId(DWORD id) { t_threadId = id; }

// The first call on a thread locks SyncMutex, which is not recursive, so the caller must not hold
// it.
std::shared_ptr<MessageQueue> CurrentQueue()
{
    QueueHolder& holder = t_queue;
    if (!holder.queue) {
        auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
        std::lock_guard lock(SyncMutex());
        QueuesLocked()[queue->ThreadId()] = queue;
        holder.queue = std::move(queue);
    }
    return holder.queue;
}

std::shared_ptr<MessageQueue> QueueOfThreadLocked(DWORD threadId)
{
    const auto& queues = QueuesLocked();
    const auto it = queues.find(threadId);
    return it == queues.end() ? nullptr : it->second;
}

// ---- Waiting ----

DWORD WaitLocked(std::unique_lock<std::mutex>& lock, const std::vector<std::shared_ptr<Waitable>>& objects,
                 bool waitAll, DWORD timeoutMs, MessageQueue* queue, UINT wakeMask)
{
    Clock& clock = CurrentClock();
    const std::uint64_t start = clock.NowMs();
    // One waiter serves all objects and the queue, so whichever changes first wakes the thread.
    const auto waiter = std::make_shared<Waiter>();
    for (const auto& o : objects) o->AddWaiter(waiter);
    if (queue != nullptr) queue->AddWaiter(waiter);
    struct Unregister {
        const std::vector<std::shared_ptr<Waitable>>& objects;
        MessageQueue* queue;
        const Waiter* waiter;
        // Runs on every return, with the mutex still held, since the lock belongs to the caller
        // and the condition variable reacquires it before returning.
        ~Unregister()
        {
            for (const auto& o : objects) o->RemoveWaiter(waiter);
            if (queue != nullptr) queue->RemoveWaiter(waiter);
        }
    } unregister{objects, queue, waiter.get()};

    for (;;) {
        // Nothing is taken until all are signalled together, so an auto-reset event is not used up
        // by a wait that later times out. With no objects, all_of would be true at once; the other
        // branch leaves such a wait to the queue.
        if (waitAll && !objects.empty()) {
            if (std::all_of(objects.begin(), objects.end(), [](const auto& o) { return o->IsSignalled(); })) {
                for (const auto& o : objects) o->Take();
                return WAIT_OBJECT_0;
            }
        } else {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (objects[i]->IsSignalled()) {
                    objects[i]->Take();
                    return WAIT_OBJECT_0 + static_cast<DWORD>(i);
                }
            }
        }
        if (queue != nullptr && queue->HasInput(wakeMask)) return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());

        const std::uint64_t now = clock.NowMs();
        std::uint64_t wake = UINT64_MAX;
        if (timeoutMs != INFINITE) {
            // Checked after objects and queue, so a time-out of 0 still polls them once.
            if (now - start >= timeoutMs) return WAIT_TIMEOUT;
            wake = start + timeoutMs;
        }
        // Sleeps no longer than the next timer: with start 1000, time-out 200 and a timer due at
        // 1150, wake is 1150 rather than 1200.
        if (queue != nullptr && (wakeMask & QS_TIMER) != 0) wake = std::min(wake, queue->NextTimerDue());
        if (wake == UINT64_MAX)
            waiter->cv.wait(lock);
        else if (wake > now)
            waiter->cv.wait_for(lock, clock.RealSlice(wake - now));
    }
}

bool ResolveWaitables(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<Waitable>>& out)
{
    out.clear();
    // A count of 0 passes, even with null handles, for waits on the queue alone.
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        auto object = LookupHandleAs<Waitable>(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // The shared pointers keep the objects alive for the whole wait, even if a handle is
        // closed meanwhile.
        out.push_back(std::move(object));
    }
    return true;
}

} // namespace plat::detail

DWORD GetCurrentThreadId()
{
    // Threads that were not given an id through AdoptThreadId draw one on first use and keep it.
    if (plat::detail::t_threadId == 0) plat::detail::t_threadId = plat::detail::NewThreadId();
    return plat::detail::t_threadId;
}
