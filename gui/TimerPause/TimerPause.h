// Stops the page's timer for the length of a handler and starts it again however the handler
// ends: an error that leaves the handler must not freeze the page whose timer it stopped.
#pragma once
#include <utility>

namespace orvandi {

template <class Raise>
class TimerPause {
public:
    explicit TimerPause(Raise raise) : m_raise(std::move(raise)) { m_raise(false); }
    ~TimerPause() { m_raise(true); }
    TimerPause(const TimerPause&) = delete;
    TimerPause& operator=(const TimerPause&) = delete;

private:
    Raise m_raise;
};

} // namespace orvandi
