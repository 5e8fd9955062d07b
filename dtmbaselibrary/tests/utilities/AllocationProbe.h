// Records the largest single allocation made through operator new while a probe runs, so that a
// test can show that a corrupt size field does not turn into an allocation of that size.
#pragma once
#include <cstddef>

namespace allocationprobe {
void Start();
// Stops recording; answers the largest size requested since Start.
std::size_t Stop();
} // namespace allocationprobe
