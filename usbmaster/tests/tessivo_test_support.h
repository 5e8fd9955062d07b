// Fixtures for the library's tests: simulated masters on pseudo-terminals, each published in a
// fake sysfs tree of its own, and the test clock.
#pragma once
#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include "ConnectionTable.h"
#include "clock.h"
#include "commport.h"
#include "serial_test_support.h"
#include "setupapi.h"
#include "sim_bench.h"

namespace tessivotest {

// A fault of the simulated master aimed at the requests of `command`.
inline simmaster::Fault MakeFault(simmaster::FaultKind kind, int command, std::uint32_t delayMs = 0,
                                  std::uint8_t code = simmaster::Fault{}.code)
{
    simmaster::Fault f;
    f.kind = kind;
    f.command = command;
    f.delayMs = delayMs;
    f.code = code;
    return f;
}

// True when nobody holds the port: it opens exclusively.
inline bool PortIsFree(const std::string& path)
{
    HANDLE p = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (p == INVALID_HANDLE_VALUE) return false;
    CloseHandle(p);
    return true;
}

// Waits in real time (bounded) for a condition that another thread brings about. The condition
// is tested once per millisecond and not again after it held (it may have effects).
template <class Pred>
bool Eventually(Pred pred, int realMs = 5000)
{
    for (int i = 0; i < realMs; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class TessivoTest : public ::testing::Test {
protected:
    // 20 clock milliseconds per real millisecond: the 10 s reply wait costs half a second, and
    // the 100 ms header limit still leaves 5 real ms between bytes.
    static constexpr double kClockFactor = 20;

    void TearDown() override
    {
        tessivo::ConnectionTable::CloseAll();
        plat::ClearSerialFaults();
        plat::ClearSetupFaults();
    }

    // Opens the bench's master; fails the test when that does not work.
    int Open(Bench& bench)
    {
        const int h = IOL_Create(bench.sim->ComName().c_str());
        EXPECT_GE(h, 1) << "IOL_Create(" << bench.sim->ComName() << ")";
        return h;
    }

    plat::ScopedClock clock_{std::make_shared<plat::ScaledClock>(kClockFactor)};
};

} // namespace tessivotest
