// A hidden window owned by a C++ object: the object's message map sees the window's messages on
// the window's thread, and it hears the window's last message. Destroying the object first is
// safe: the window then no longer calls into it.
#pragma once
#include <atomic>
#include <memory>
#include "winmsg.h"

class CWindowImplSafe {
public:
    CWindowImplSafe() = default;
    CWindowImplSafe(const CWindowImplSafe&) = delete;
    CWindowImplSafe& operator=(const CWindowImplSafe&) = delete;

    // The message map: true when the message was handled, with its result in `result`;
    // otherwise the default window handling runs.
    virtual bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    // A window still alive is destroyed when its owner thread deletes the object; from another
    // thread it is only cut loose.
    virtual ~CWindowImplSafe();
    // Called on the window's thread after the window has been destroyed, as its last action.
    virtual void OnFinalMessage(HWND hwnd);

    // Creates the window on the calling thread (message-only: no parent, no size, no title).
    HWND Create();
    BOOL DestroyWindow();
    // Any thread may read it (to post); it turns null once the window is gone.
    HWND GetHwnd() const noexcept { return m_hWnd.load(); }

private:
    struct Link {
        CWindowImplSafe* owner = nullptr;
    };
    static LRESULT WindowProc(const std::shared_ptr<Link>& link, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    std::atomic<HWND> m_hWnd{nullptr};
    std::shared_ptr<Link> m_link;
};
