// The configuration of one SIO channel of the master's port.
#pragma once
#include <cstdint>

namespace orvandi {

struct TSIOConfig {
    // 0 input, 1 output, 2 off; kNotKnown until the unit in use has said which.
    static constexpr std::int16_t kNotKnown = -1;
    std::int16_t Mode = 2;
    // Output circuit 0, 1 or 2; the master takes them as 0, 128 and 64. kNotKnown for an output
    // whose circuit the unit in use was not told here (the master does not tell it).
    std::int16_t Circuit = 0;
    // The output level that the SIO page keeps for the channel.
    std::int16_t value = 0;
};

} // namespace orvandi
