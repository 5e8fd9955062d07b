// One worker thread over a first-in, first-out list of item pointers: callers on any thread push,
// the worker hands each item in order to a member function of the handler. The queue can be
// paused and resumed, stopped (after the items still queued have run), and filtered.
//
// Lock order: the control lock before the list lock. Items run on the worker outside both locks.
// An item must not stop its own queue: Stop waits for the worker, which would wait for itself.
#pragma once
#include <atomic>
#include <cstddef>
#include <list>
#include <stdexcept>
#include <type_traits>
#include "Threading/CAutoLock.h"
#include "Threading/CCriticalSection.h"
#include "Threading/CEvent.h"
#include "Threading/CPredicateBase.h"
#include "Threading/CThreadRunner.h"
#include "Threading/MessagePump.h"
#include "Threading/ThreadInfo.h"
#include "counters.h"
#include "objbase.h"
#include "winthread.h"

namespace Threading {

template <class Handler, class Item>
class CWorkerQueue {
public:
    using HandlerType = Handler;
    using ItemType = Item;
    using Operation = void (Handler::*)(Item*);

    // COM modes of the worker thread.
    static constexpr int ComNone = 0;
    static constexpr int ComApartment = 1;      // CoInitialize
    static constexpr int ComMultithreaded = 2;  // CoInitializeEx, multithreaded

    // An owning queue deletes each item after running it, and the items RemoveIf takes out.
    CWorkerQueue(bool ownsItems, int comMode) : m_ownsItems(ownsItems), m_comMode(comMode) {}

    // A worker still running is stopped first, so that it never outlives the queue; items still
    // queued are then not run (and not deleted).
    virtual ~CWorkerQueue()
    {
        {
            CAutoLock list(m_listLock);
            plat::CountDown(plat::Counter::QueuedWork, m_items.size());
            m_items.clear();
        }
        Stop(false);
    }

    CWorkerQueue(const CWorkerQueue&) = delete;
    CWorkerQueue& operator=(const CWorkerQueue&) = delete;

    // Starts the worker unless it runs already; raises std::runtime_error
    // "CWorkerQueue: Thread creation failed!" when no thread can be created.
    void StartThread(const CThreadRunner<CWorkerQueue>& runner)
    {
        CAutoLock control(m_controlLock);
        if (m_thread.IsValid()) return;
        m_handler = runner.GetHandler();
        m_operation = runner.GetOperation();
        using Info = typename CThreadRunner<CWorkerQueue>::InvokeInfo;
        auto* info = new Info(this, &CWorkerQueue::ThreadProcedure);
        unsigned id = 0;
        const std::uintptr_t handle = _beginthreadex(nullptr, 0, &CThreadRunner<CWorkerQueue>::StartRoutine, info, 0, &id);
        m_thread = ThreadInfo(reinterpret_cast<HANDLE>(handle), id);
        if (!m_thread.IsValid()) {
            delete info; // the thread never started, so nobody else will
            m_thread = ThreadInfo();
            throw std::runtime_error("CWorkerQueue: Thread creation failed!");
        }
        m_paused = false;
        m_accepting = true;
    }
    void StartThread(Handler* handler, Operation operation) { StartThread(CThreadRunner<CWorkerQueue>(handler, operation)); }

    // False when the queue does not accept items (not started, stopped, or SetRunning(false));
    // the caller then keeps the item.
    bool Push(Item* item)
    {
        CAutoLock control(m_controlLock);
        if (!m_thread.IsValid() || !m_accepting) return false;
        bool first;
        {
            CAutoLock list(m_listLock);
            m_items.push_back(item);
            plat::CountUp(plat::Counter::QueuedWork);
            first = m_items.size() == 1;
        }
        if (first) {
            // Only the push that makes the list non-empty wakes the worker, and it also ends a pause.
            Resume();
            m_work.Set();
        }
        return true;
    }

    // The first item, or null; the work event is reset once the list is empty.
    virtual Item* Pop()
    {
        if (!m_thread.IsValid()) return nullptr;
        CAutoLock list(m_listLock);
        Item* item = nullptr;
        if (!m_items.empty()) {
            item = m_items.front();
            m_items.pop_front();
            plat::CountDown(plat::Counter::QueuedWork);
        }
        if (m_items.empty()) m_work.Reset();
        return item;
    }

    // The worker finishes the item it runs and then waits; Pause does not wait for that.
    void Pause()
    {
        CAutoLock control(m_controlLock);
        m_resume.Reset();
        m_pause.Set();
    }

    void Resume()
    {
        CAutoLock control(m_controlLock);
        m_pause.Reset();
        m_resume.Set();
    }

    // True while the worker sits in its pause, waiting for Resume.
    bool IsPaused() const { return m_paused.load(); }

    void SetRunning(bool running)
    {
        CAutoLock control(m_controlLock);
        m_accepting = running;
    }

    // Stops accepting, lets the worker run every item still queued, and waits for it to end
    // (dispatching the calling thread's window messages meanwhile when `pumpMessages` is set).
    void Stop(bool pumpMessages)
    {
        HANDLE worker = nullptr;
        {
            CAutoLock control(m_controlLock);
            if (m_thread.IsValid()) {
                m_accepting = false;
                worker = m_thread.GetHandle();
            }
        }
        if (worker != nullptr) {
            Resume();
            m_work.Set();
            m_exit.Set();
            if (pumpMessages)
                WaitForHandleWithMessagePump(worker, INFINITE);
            else
                WaitForSingleObject(worker, INFINITE);
            CAutoLock control(m_controlLock);
            m_exit.Reset();
            m_thread.Close();
        }
        m_operation = nullptr;
    }

    // Takes every item the predicate answers true for out of the list, keeping the others in
    // their order, and answers how many were taken. An owning queue deletes them; otherwise the
    // predicate has taken care of them. The work event is left alone: the next Pop notices.
    std::size_t RemoveIf(CPredicateBase<Item>& predicate)
    {
        CAutoLock list(m_listLock);
        std::size_t removed = 0;
        for (auto it = m_items.begin(); it != m_items.end();) {
            if (predicate(*it)) {
                if (m_ownsItems) DeleteItem(*it);
                it = m_items.erase(it);
                plat::CountDown(plat::Counter::QueuedWork);
                ++removed;
            } else {
                ++it;
            }
        }
        return removed;
    }

private:
    friend class CThreadRunner<CWorkerQueue>;

    static void DeleteItem(Item* item)
    {
        // Items that cannot be deleted from here (counted objects) are only ever queued without ownership.
        if constexpr (std::is_destructible_v<Item>) delete item;
    }

    unsigned ThreadProcedure()
    {
        if (m_comMode == ComApartment)
            CoInitialize(nullptr);
        else if (m_comMode == ComMultithreaded)
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Pause before work before exit: a stop therefore runs what is queued before the thread ends.
        const HANDLE events[] = {m_pause.GetHandle(), m_work.GetHandle(), m_exit.GetHandle()};
        for (;;) {
            const DWORD signalled = WaitForMultipleObjects(3, events, FALSE, INFINITE);
            if (signalled == WAIT_OBJECT_0) {
                m_paused = true;
                WaitForSingleObject(m_resume.GetHandle(), INFINITE);
                m_paused = false;
            } else if (signalled == WAIT_OBJECT_0 + 1) {
                if (Item* item = Pop()) {
                    (m_handler->*m_operation)(item);
                    if (m_ownsItems) DeleteItem(item);
                }
            } else {
                break; // exit, or a wait that cannot work any more
            }
        }
        if (m_comMode != ComNone) CoUninitialize();
        return 0;
    }

    std::list<Item*> m_items;
    CCriticalSection m_listLock;
    CCriticalSection m_controlLock;
    ThreadInfo m_thread;
    CEvent m_exit{true, false};
    CEvent m_work{true, false};
    CEvent m_pause{false, false};
    CEvent m_resume{false, false};
    bool m_accepting = false;
    std::atomic<bool> m_paused{false};
    const bool m_ownsItems;
    const int m_comMode;
    Handler* m_handler = nullptr;
    Operation m_operation = nullptr;
};

} // namespace Threading
