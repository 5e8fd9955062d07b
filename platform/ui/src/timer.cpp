/*
 * Raises Tick from WM_TIMER messages to its own window while it is enabled with an interval above
 * zero.
 */
#include "timer.h"

namespace plat::ui {
namespace {
constexpr UINT_PTR kTimerId = 1;
}

Timer::Timer(Control* container, std::u16string_view name, int index) : Control(container, name, index) {}

Timer::~Timer()
{
    *m_alive = false;
    if (m_armed) KillTimer(hWnd(), kTimerId);
}

void Timer::SetInterval(unsigned ms)
{
    m_interval = ms;
    Restart();
}

void Timer::Restart()
{
    if (m_armed) KillTimer(hWnd(), kTimerId);
    m_armed = Enabled() && m_interval > 0 && SetTimer(hWnd(), kTimerId, m_interval, nullptr) != 0;
}

LRESULT Timer::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_TIMER || wParam != kTimerId) return Control::WindowProc(message, wParam, lParam);
    // A message that arrives while a Tick handler is still running is dropped.
    if (!m_armed || m_ticking) return 0;
    m_ticking = true;
    // The handler may destroy this timer; the copied flag outlives it and guards the write to
    // m_ticking.
    const auto alive = m_alive;
    Tick.Raise();
    if (*alive) m_ticking = false;
    return 0;
}

} // namespace plat::ui
