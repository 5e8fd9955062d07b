#include "control.h"
#include <mutex>
#include <utility>
#include <unordered_map>
#include "hresult.h"

namespace plat::ui {
namespace {

std::mutex g_controlsMutex;
std::unordered_map<HWND, Control*> g_controls;

} // namespace

Control::Control(DWORD style) : m_style(style)
{
    m_hwnd = CreateMessageWindow([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        // Creation messages arrive before m_hwnd is known and before a derived class exists.
        if (m_hwnd == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
        return WindowProc(message, wParam, lParam);
    });
    std::lock_guard lock(g_controlsMutex);
    g_controls[m_hwnd] = this;
}

Control::~Control()
{
    {
        std::lock_guard lock(g_controlsMutex);
        g_controls.erase(m_hwnd);
    }
    const HWND hwnd = std::exchange(m_hwnd, nullptr);
    DestroyWindow(hwnd);
}

LRESULT Control::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

Control* FindControl(HWND hwnd)
{
    std::lock_guard lock(g_controlsMutex);
    const auto it = g_controls.find(hwnd);
    return it == g_controls.end() ? nullptr : it->second;
}

LONG ChangeControlStyle(HWND hwnd, LONG value)
{
    Control* control = FindControl(hwnd);
    if (control == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    STYLESTRUCT change{control->m_style, static_cast<DWORD>(value)};
    control->m_style = change.styleNew;
    if (change.styleOld != change.styleNew)
        SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(static_cast<LONG_PTR>(GWL_STYLE)),
                     reinterpret_cast<LPARAM>(&change));
    return static_cast<LONG>(change.styleOld);
}

} // namespace plat::ui

LONG GetWindowLongW(HWND hwnd, int index)
{
    if (index != GWL_STYLE) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    const plat::ui::Control* control = plat::ui::FindControl(hwnd);
    if (control == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<LONG>(control->Style());
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value)
{
    if (index != GWL_STYLE) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return plat::ui::ChangeControlStyle(hwnd, value);
}

LONG GetWindowLong(HWND hwnd, int index) { return GetWindowLongW(hwnd, index); }
LONG SetWindowLong(HWND hwnd, int index, LONG value) { return SetWindowLongW(hwnd, index, value); }
