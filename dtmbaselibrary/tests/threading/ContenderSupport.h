// A thread that takes a lock the way a caller from another logical thread does, and that can be
// shown to be blocked: its window answers a ping only while its thread pumps inside the wait.
#pragma once
#include <atomic>
#include <functional>
#include <thread>
#include "Threading/CEvent.h"
#include "Threading/ILockable.h"
#include "winmsg.h"

namespace testsupport {

inline constexpr UINT kPing = WM_APP + 7;

class Contender {
public:
    explicit Contender(Threading::ILockable& lock) : m_lock(lock)
    {
        m_thread = std::thread([this] { Run(); });
        WaitForSingleObject(m_ready.GetHandle(), INFINITE);
    }
    ~Contender()
    {
        m_release.Set();
        if (m_thread.joinable()) m_thread.join();
    }

    // Returns once the contender is inside Lock, dispatching its messages while it waits.
    void WaitUntilBlocked()
    {
        PostMessageW(m_window, kPing, 0, 0);
        WaitForSingleObject(m_pinged.GetHandle(), INFINITE);
    }
    bool Acquired() const { return m_acquired.load(); }
    HANDLE AcquiredEvent() const { return m_acquiredEvent.GetHandle(); }
    bool Failed() const { return m_failed.load(); }
    HANDLE DoneEvent() const { return m_done.GetHandle(); }
    // Lets a contender that holds the lock give it back.
    void Release() { m_release.Set(); }

private:
    void Run()
    {
        m_window = plat::CreateMessageWindow([this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            if (msg == kPing) m_pinged.Set();
            return DefWindowProcW(h, msg, w, l);
        });
        m_ready.Set();
        try {
            m_lock.Lock();
            m_acquired = true;
            m_acquiredEvent.Set();
            WaitForSingleObject(m_release.GetHandle(), INFINITE);
            m_lock.Unlock();
        } catch (const std::exception&) {
            m_failed = true;
        }
        m_done.Set();
        DestroyWindow(m_window);
    }

    Threading::ILockable& m_lock;
    HWND m_window = nullptr;
    Threading::CEvent m_ready{true, false};
    Threading::CEvent m_pinged{false, false};
    Threading::CEvent m_acquiredEvent{true, false};
    Threading::CEvent m_release{true, false};
    Threading::CEvent m_done{true, false};
    std::atomic<bool> m_acquired{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

} // namespace testsupport
