// A timer control on the layer's clock (plat::CurrentClock, so tests move time instead of
// waiting). While Enabled and with an Interval above 0 it raises Timer every Interval milliseconds
// on the thread that created it, when that thread dispatches its messages. Switching it on, or
// setting Interval, starts the countdown afresh. A tick never overlaps another: while a handler
// runs (and pumps messages, for instance under a message box) further ticks are dropped. After it
// is switched off, or its Interval set to 0, no tick arrives.
#pragma once
#include <memory>
#include "control.h"

namespace plat::ui {

class Timer : public Control {
public:
    explicit Timer(Control* container = nullptr, std::u16string_view name = {}, int index = -1);
    ~Timer() override;

    unsigned Interval() const noexcept { return m_interval; }
    void SetInterval(unsigned ms);
    // Whether a tick is running now.
    bool Ticking() const noexcept { return m_ticking; }

    Event<> Tick;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnEnabledChanged() override { Restart(); }

private:
    void Restart();

    unsigned m_interval = 0;
    bool m_ticking = false;
    bool m_armed = false;
    // Cleared by the destructor, so that a tick whose handler destroyed the timer ends cleanly.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace plat::ui
