// Which ISDU requests a simulated master received for one index, as a test that asks whether a
// page's work reached a master counts them.
#pragma once
#include <cstddef>
#include <cstdint>
#include "simmaster.h"

struct IsduRequests {
    std::size_t reads = 0;
    std::size_t writes = 0;
};

inline IsduRequests IsduRequestsFor(const simmaster::SimMaster& sim, std::uint16_t index)
{
    IsduRequests seen;
    for (const simmaster::Frame& frame : sim.Requests()) {
        if (frame.payload.size() < 2 || (frame.payload[0] | frame.payload[1] << 8) != index) continue;
        seen.reads += frame.command == simmaster::cmd::kIsduRead;
        seen.writes += frame.command == simmaster::cmd::kIsduWrite;
    }
    return seen;
}
