// The base of the layer's controls: a control is a window of the thread that creates it (a
// message-only window of the threads layer), so it can own dialogs and receive messages, and it
// has a window style (GWL_STYLE, see commctrl.h). Create, use and destroy a control on one thread.
#pragma once
#include "commctrl.h"
#include "winmsg.h"

namespace plat::ui {

class Control {
public:
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    HWND hWnd() const noexcept { return m_hwnd; }
    DWORD Style() const noexcept { return m_style; }

protected:
    explicit Control(DWORD style);
    // The control's messages; what it does not handle goes to DefWindowProcW.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

private:
    friend LONG ChangeControlStyle(HWND hwnd, LONG value);
    DWORD m_style;
    HWND m_hwnd = nullptr;
};

// The control whose window this is, or null.
Control* FindControl(HWND hwnd);

} // namespace plat::ui
