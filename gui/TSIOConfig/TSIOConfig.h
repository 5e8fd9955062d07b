// The configuration of one SIO channel of the master's port.
#pragma once
#include <cstdint>

namespace orvandi {

struct TSIOConfig {
    // 0 input, 1 output, 2 off.
    std::int16_t Mode = 2;
    // Output circuit 0, 1 or 2; the master takes them as 0, 128 and 64.
    std::int16_t Circuit = 0;
    // The output level that the SIO page keeps for the channel.
    std::int16_t value = 0;
};

} // namespace orvandi
