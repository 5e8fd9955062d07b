// Process-wide counts of things that must not pile up over a long run: a soak or a leak test
// samples them between requests. Each count lives once per process (this library is shared), so
// the frame program, the DTM module and the master library all count into the same figure.
// Counting is one relaxed atomic add; nothing else is kept.
#pragma once
#include <cstddef>

namespace plat {

enum class Counter {
    LiveComObjects,  // objects of the class framework, created and not yet deleted
    LiveJobs,        // communication jobs, created and not yet freed
    QueuedWork,      // items waiting in the worker queues
    OpenSerialPorts, // serial ports opened and not yet closed
    Count_
};

void CountUp(Counter counter) noexcept;
void CountDown(Counter counter) noexcept;
void CountDown(Counter counter, std::size_t amount) noexcept;
long CounterValue(Counter counter) noexcept;

} // namespace plat
