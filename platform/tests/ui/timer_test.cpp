/*
 * Runs a Timer against a clock that moves only when a test moves it. Advancing the clock makes
 * ticks due, and pumping the thread delivers them to the connected handlers, which count them;
 * tests that need something to happen between the two steps call them separately. The cases cover
 * the countdown and its restarts, switching off a timer that is already due, a handler that pumps,
 * and one that destroys its timer.
 */
#include <gtest/gtest.h>
#include <memory>
#include "clock.h"
#include "messagebox.h"
#include "timer.h"

namespace {

using plat::ui::Timer;

class TimerTest : public ::testing::Test {
protected:
    // Moves the test clock and lets the thread dispatch what became due.
    void Elapse(std::uint64_t ms)
    {
        clock->Advance(ms);
        plat::PumpUntilIdle();
    }
    // Must stay above `scope`, which is built from it: members are initialised in declaration
    // order.
    std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope{clock};
};

TEST_F(TimerTest, TicksEveryIntervalAndRestartsWhenSwitchedOnOrSetAgain)
{
    Timer timer;
    int ticks = 0;
    timer.Tick.Connect([&] { ++ticks; });
    Elapse(1000);
    EXPECT_EQ(ticks, 0) << "interval 0 never fires";

    timer.SetInterval(300);
    Elapse(299);
    EXPECT_EQ(ticks, 0);
    Elapse(1);
    EXPECT_EQ(ticks, 1);
    Elapse(300);
    EXPECT_EQ(ticks, 2);

    Elapse(200);
    timer.SetInterval(300); // a fresh countdown from now
    Elapse(200);
    EXPECT_EQ(ticks, 2);
    Elapse(100);
    EXPECT_EQ(ticks, 3);

    timer.SetEnabled(false);
    Elapse(1000);
    EXPECT_EQ(ticks, 3);
    timer.SetEnabled(true);
    Elapse(299);
    EXPECT_EQ(ticks, 3);
    Elapse(1);
    EXPECT_EQ(ticks, 4);
    // Ten whole intervals pass before the pump runs, yet the count only goes from 4 to 5.
    Elapse(3000);
    EXPECT_EQ(ticks, 5) << "a late dispatch gives one tick, not a burst";
}

TEST_F(TimerTest, NoTickArrivesAfterItWasSwitchedOffEvenWhenItWasDue)
{
    Timer timer;
    Timer other;
    int ticks = 0;
    timer.Tick.Connect([&] { ++ticks; });
    other.SetInterval(300);
    timer.SetInterval(300);
    // Both fall due together; the other one, armed first, ticks first and switches this one off.
    other.Tick.Connect([&] { timer.SetEnabled(false); });
    Elapse(300);
    EXPECT_EQ(ticks, 0);
    timer.SetEnabled(true);
    // Advanced without a pump, so the tick is due but undelivered when the interval becomes 0.
    clock->Advance(300);
    timer.SetInterval(0);
    plat::PumpUntilIdle();
    EXPECT_EQ(ticks, 0);
}

TEST_F(TimerTest, TicksNeverOverlapWhenAHandlerPumpsMessages)
{
    Timer timer;
    timer.SetInterval(300);
    int ticks = 0;
    int depth = 0;
    int deepest = 0;
    timer.Tick.Connect([&] {
        ++ticks;
        ++depth;
        deepest = std::max(deepest, depth);
        EXPECT_TRUE(timer.Ticking());
        // A modal message box pumps messages while time goes on.
        clock->Advance(1000);
        plat::PumpUntilIdle();
        --depth;
    });
    // The handler moves the clock by 1000, over three intervals, and pumps. A count of 1 shows
    // that neither the inner nor the outer pump delivers those, so the next 300 count from after
    // the handler.
    Elapse(300);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(timer.Ticking());
    Elapse(300);
    EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, AHandlerMayDestroyItsOwnTimer)
{
    auto timer = std::make_unique<Timer>();
    timer->SetInterval(100);
    timer->Tick.Connect([&] { timer.reset(); });
    Elapse(100);
    EXPECT_EQ(timer, nullptr);
    // Pumps one more interval, so that a tick left behind by the destroyed timer would come up
    // here.
    Elapse(100);
}

} // namespace
