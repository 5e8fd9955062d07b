// A simulated master published in a fake sysfs tree of its own (tests and benchmarks).
#pragma once
#include <chrono>
#include <memory>
#include <thread>
#include "serial_test_support.h"
#include "simmaster.h"
#include "tessivo.h"

namespace tessivotest {

// Creating a bench makes its tree the one the library sees.
struct Bench {
    explicit Bench(simmaster::Options options = {})
    {
        options.sysfsRoot = sys.Root();
        options.portMapDir = sys.PortMap();
        sim = std::make_unique<simmaster::SimMaster>(std::move(options));
    }
    serialtest::FakeSysfs sys;
    std::unique_ptr<simmaster::SimMaster> sim;
};

// A port configuration for an IO-Link mode (11: operate, 10: preoperate).
inline PortConfig IoLinkConfig(std::uint8_t mode = 11)
{
    PortConfig config{};
    config.portMode = mode;
    config.revision = 0x11;
    config.inputLength = 32;
    config.outputLength = 32;
    return config;
}

// Configures the device port for operate and waits (real time, bounded) until the device runs.
// 0, or the failing result.
inline int BringToOperate(int handle, simmaster::SimMaster& sim, int port = 0)
{
    const PortConfig config = IoLinkConfig(11);
    if (int r = IOL_SetPortConfig(handle, port, &config)) return r;
    for (int i = 0; i < 5000 && sim.GetPortState() != simmaster::PortState::Operate; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return sim.GetPortState() == simmaster::PortState::Operate ? 0 : -100;
}

} // namespace tessivotest
