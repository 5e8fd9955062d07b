/*
 * Connects a message window to its owner through a shared Link, of which the window's callback and
 * the owner each hold a share. Whichever side goes first clears link->owner, and later messages
 * then get default handling.
 */
#include "Decoupling/CWindowImplSafe.h"
#include "winthread.h"

CWindowImplSafe::~CWindowImplSafe()
{
    if (m_link)
        m_link->owner = nullptr;
    const HWND hwnd = m_hWnd.load();
    // DestroyWindow works only on the thread that created the window.
    if (hwnd != nullptr && ::IsWindow(hwnd) && ::GetWindowThreadProcessId(hwnd, nullptr) == ::GetCurrentThreadId())
        ::DestroyWindow(hwnd);
}

void CWindowImplSafe::OnFinalMessage(HWND) {}

HWND CWindowImplSafe::Create()
{
    if (m_hWnd.load() != nullptr)
        return nullptr;
    auto link = std::make_shared<Link>();
    link->owner = this;
    m_link = link;
    const HWND hwnd = plat::CreateMessageWindow([link](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        return WindowProc(link, window, message, wParam, lParam);
    });
    if (hwnd == nullptr) {
        link->owner = nullptr;
        m_link.reset();
    }
    m_hWnd = hwnd;
    return hwnd;
}

BOOL CWindowImplSafe::DestroyWindow()
{
    const HWND hwnd = m_hWnd.load();
    return hwnd != nullptr ? ::DestroyWindow(hwnd) : FALSE;
}

LRESULT CWindowImplSafe::WindowProc(const std::shared_ptr<Link>& link, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWindowImplSafe* owner = link->owner;
    if (owner == nullptr)
        return ::DefWindowProcW(hwnd, message, wParam, lParam);

    LRESULT result = 0;
    // A nested destruction during this call may delete the owner, so afterwards it is touched only
    // for WM_NCDESTROY itself.
    if (!owner->ProcessWindowMessage(hwnd, message, wParam, lParam, result))
        result = ::DefWindowProcW(hwnd, message, wParam, lParam);

    if (message == WM_NCDESTROY) {
        // The window is gone: the owner hears it once, and may delete itself then.
        link->owner = nullptr;
        owner->m_hWnd = nullptr;
        // The callback's own share keeps link valid after this reset.
        owner->m_link.reset();
        owner->OnFinalMessage(hwnd);
    }
    return result;
}
