/*
 * Keeps one process-wide atomic tally per Counter value; relaxed ordering loses no update but
 * orders no other memory, so a reading proves nothing about related data.
 */
#include "counters.h"

#include <atomic>

namespace plat {

namespace {

// Count_ sizes the array, so a usable enumerator must lie below it.
std::atomic<long> g_counts[static_cast<int>(Counter::Count_)];

std::atomic<long>& Slot(Counter counter) { return g_counts[static_cast<int>(counter)]; }

} // namespace

void CountUp(Counter counter) noexcept { Slot(counter).fetch_add(1, std::memory_order_relaxed); }
void CountDown(Counter counter) noexcept { Slot(counter).fetch_sub(1, std::memory_order_relaxed); }
void CountDown(Counter counter, std::size_t amount) noexcept
{
    Slot(counter).fetch_sub(static_cast<long>(amount), std::memory_order_relaxed);
}
long CounterValue(Counter counter) noexcept { return Slot(counter).load(std::memory_order_relaxed); }

} // namespace plat
