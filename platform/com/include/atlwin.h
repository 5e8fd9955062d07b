// The framework's window classes: CWindow, a handle with the calls made on it, and CWindowImpl, a
// hidden window owned by a C++ object whose message map sees the window's messages on the
// window's thread and which hears, once, when the window is gone (OnFinalMessage).
//
// Built on the platform's message queues (winmsg.h): link platform_com_window to use it. All
// windows are message-only, so parents, styles and titles are accepted and mean nothing.
#pragma once
#include <atomic>
#include <memory>
#include <utility>
#include "winmsg.h"
#include "winthread.h"

class CWindow {
public:
    CWindow(HWND hwnd = nullptr) noexcept : m_hWnd(hwnd) {}
    CWindow(const CWindow& other) noexcept : m_hWnd(other.m_hWnd.load()) {}
    CWindow& operator=(const CWindow& other) noexcept
    {
        m_hWnd = other.m_hWnd.load();
        return *this;
    }
    CWindow& operator=(HWND hwnd) noexcept
    {
        m_hWnd = hwnd;
        return *this;
    }

    void Attach(HWND hwnd) noexcept { m_hWnd = hwnd; }
    HWND Detach() noexcept { return m_hWnd.exchange(nullptr); }
    operator HWND() const noexcept { return m_hWnd.load(); }

    BOOL IsWindow() const { return ::IsWindow(m_hWnd.load()); }
    // From any thread; FALSE once the window is gone (a null window would post to the calling
    // thread's own queue, so it is refused here).
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        const HWND hwnd = m_hWnd.load();
        return hwnd != nullptr ? ::PostMessageW(hwnd, message, wParam, lParam) : FALSE;
    }
    // The window's own thread only.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageW(m_hWnd.load(), message, wParam, lParam);
    }
    BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd.load()); }

    // Atomic because other threads read it to post while the window's thread clears it.
    std::atomic<HWND> m_hWnd;
};

// The message map of a class: TRUE when the message was handled, with its result in `result`.
class CMessageMap {
public:
    virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD mapId = 0) = 0;

protected:
    ~CMessageMap() = default;
};

// Window traits: the styles a class's windows are created with when the caller gives none.
template <DWORD Style = 0, DWORD ExStyle = 0>
class CWinTraits {
public:
    static DWORD GetWndStyle(DWORD style) { return style == 0 ? Style : style; }
    static DWORD GetWndExStyle(DWORD exStyle) { return exStyle == 0 ? ExStyle : exStyle; }
};
using CNullTraits = CWinTraits<0, 0>;
using CControlWinTraits = CWinTraits<0, 0>;

// The window implementation. The window reaches its object through a small shared link rather than
// a pointer of its own: the object's destructor cuts the link, so a window that outlives its
// object (destroyed on another thread) falls back to the default handling instead of calling into
// freed memory. A window still alive when its object is destroyed on the window's thread is
// destroyed with it, without OnFinalMessage.
template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public TBase, public CMessageMap {
public:
    using WinTraits = TWinTraits;

    CWindowImplBaseT() = default;
    CWindowImplBaseT(const CWindowImplBaseT&) = delete;
    CWindowImplBaseT& operator=(const CWindowImplBaseT&) = delete;

    virtual ~CWindowImplBaseT()
    {
        if (m_link) m_link->owner.store(nullptr);
        const HWND hwnd = this->m_hWnd.exchange(nullptr);
        if (hwnd != nullptr && ::IsWindow(hwnd) && ::GetWindowThreadProcessId(hwnd, nullptr) == ::GetCurrentThreadId())
            ::DestroyWindow(hwnd);
    }

    // Runs on the window's thread once the window is destroyed, after the outermost message being
    // handled then has returned (the map may destroy the window from inside a handler). The
    // object may delete itself here.
    virtual void OnFinalMessage(HWND /*hwnd*/) {}

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
    {
        return ::DefWindowProcW(this->m_hWnd.load(), message, wParam, lParam);
    }

    // Creates the window on the calling thread, which will own it. Null when this object already
    // has a window or the map refuses WM_NCCREATE/WM_CREATE.
    HWND Create(HWND /*parent*/ = nullptr, LPCWSTR /*windowName*/ = nullptr, DWORD style = 0, DWORD exStyle = 0,
                HMENU /*menu*/ = nullptr, LPVOID createParam = nullptr)
    {
        if (this->m_hWnd.load() != nullptr || m_link) return nullptr;
        m_style = TWinTraits::GetWndStyle(style);
        m_exStyle = TWinTraits::GetWndExStyle(exStyle);
        auto link = std::make_shared<Link>();
        link->owner.store(this);
        m_link = link;
        const HWND hwnd = plat::CreateMessageWindow(
            [link](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                return Dispatch(*link, window, message, wParam, lParam);
            },
            createParam);
        if (hwnd == nullptr) {
            // A refused creation may already have ended in OnFinalMessage; only a link that is
            // still ours may be dropped.
            if (link->owner.load() == this) {
                link->owner.store(nullptr);
                m_link.reset();
                this->m_hWnd = nullptr;
            }
            return nullptr;
        }
        return hwnd;
    }

    DWORD GetStyle() const noexcept { return m_style; }
    DWORD GetExStyle() const noexcept { return m_exStyle; }

private:
    struct Link {
        std::atomic<CWindowImplBaseT*> owner{nullptr};
    };

    static LRESULT Dispatch(Link& link, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        CWindowImplBaseT* self = link.owner.load();
        if (self == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
        // The handle is known from the first message on, so that creation handlers can use it.
        if (self->m_hWnd.load() == nullptr) self->m_hWnd = hwnd;

        ++self->m_depth;
        LRESULT result = 0;
        if (!self->ProcessWindowMessage(hwnd, message, wParam, lParam, result, 0))
            result = ::DefWindowProcW(hwnd, message, wParam, lParam);
        if (message == WM_NCDESTROY) {
            // The window is gone: nothing more reaches the map, and posting to it fails.
            link.owner.store(nullptr);
            self->m_hWnd = nullptr;
            self->m_destroyed = true;
        }
        if (--self->m_depth == 0 && self->m_destroyed) {
            self->m_destroyed = false;
            self->m_link.reset(); // the window's procedure still holds `link` until it returns
            self->OnFinalMessage(hwnd); // last: it may delete the object
        }
        return result;
    }

    std::shared_ptr<Link> m_link;
    DWORD m_style = 0;
    DWORD m_exStyle = 0;
    int m_depth = 0;          // messages of this window being handled on its thread, nested
    bool m_destroyed = false; // WM_NCDESTROY seen, OnFinalMessage due when the outermost returns
};

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {};

// A message map written as a table in the class:
//   BEGIN_MSG_MAP(CMyWindow)
//       MESSAGE_HANDLER(WM_APP + 1, OnPing)   // LRESULT OnPing(UINT, WPARAM, LPARAM, BOOL& handled)
//   END_MSG_MAP()
// A handler starts with `handled` TRUE and clears it to let the message go on to the default.
#define BEGIN_MSG_MAP(theClass)                                                                                    \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,               \
                              DWORD dwMsgMapID = 0) override                                                       \
    {                                                                                                              \
        (void)hWnd;                                                                                                \
        (void)dwMsgMapID;                                                                                          \
        BOOL bHandled = TRUE;

#define MESSAGE_HANDLER(msg, func)                                                                                 \
    if (uMsg == (msg)) {                                                                                           \
        bHandled = TRUE;                                                                                           \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                            \
        if (bHandled) return TRUE;                                                                                 \
    }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)                                                             \
    if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {                                                                 \
        bHandled = TRUE;                                                                                           \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                            \
        if (bHandled) return TRUE;                                                                                 \
    }

#define END_MSG_MAP()                                                                                              \
    (void)bHandled;                                                                                                \
    (void)wParam;                                                                                                  \
    (void)lParam;                                                                                                  \
    (void)lResult;                                                                                                 \
    return FALSE;                                                                                                  \
    }
