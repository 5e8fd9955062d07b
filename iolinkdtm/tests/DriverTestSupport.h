// Fixtures for the driver's tests: a simulated master on a pseudo-terminal (the master library's
// own test bench) and a manual clock, so that the driver's polls of 100 ms cost no real time and
// the clock's advance tells how long the driver slept.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "IOLink/CSimpleIOLinkDriver.h"
#include "Threading/CAutoLock.h"
#include "tessivo_test_support.h"
#include "wtext.h"

// Reaches the driver's guarded state, as the event and identification code of the driver would.
struct CSimpleIOLinkDriverTestAccess {
    static IOLinkEventQueue& Queue(CSimpleIOLinkDriver& d, int client) { return d.eventQueue[client]; }
    static ModeInfoEx& Cache(CSimpleIOLinkDriver& d) { return d.modeInfo; }
    static PortConfig& Config(CSimpleIOLinkDriver& d, int port) { return d.portConfig[port]; }
    static int DsLength(CSimpleIOLinkDriver& d) { return d.dsLength; }
    static int Handle(CSimpleIOLinkDriver& d) { return d.handle; }
    static Threading::CCriticalSection& Lock(CSimpleIOLinkDriver& d) { return d.lock; }
};

namespace drivertest {

using Access = CSimpleIOLinkDriverTestAccess;
using simmaster::Bytes;
using simmaster::PortState;

inline constexpr int kDevice = CSimpleIOLinkDriver::kDeviceClient;
inline constexpr int kUi = CSimpleIOLinkDriver::kUserInterfaceClient;

// Whether another thread waits for a lock that this thread holds: the C library marks a mutex
// that has waiters in its futex word.
inline bool AnotherThreadWaitsFor(Threading::CCriticalSection& section)
{
    return section.Get()->lock->native_handle()->__data.__lock > 1;
}

// A coming error event of the application, as a device sends it.
inline simmaster::Event ComingEvent(std::uint16_t code)
{
    simmaster::Event e;
    e.code = code;
    e.qualifier = 0xC0;
    e.instance = 4;
    e.type = 0x30;
    return e;
}

class DriverTest : public tessivotest::TessivoTest {
protected:
    void SetUp() override { StartMaster({}); }

    // A master with these options in place of the fixture's.
    void StartMaster(simmaster::Options options)
    {
        bench_.reset(); // first, so that the new tree is the one the library sees
        bench_ = std::make_unique<tessivotest::Bench>(std::move(options));
    }

    simmaster::SimMaster& sim() { return *bench_->sim; }
    std::u16string Com() { return plat::AnsiToUtf16(sim().ComName()); }

    // The driver with the master open (nothing sent to the port yet).
    void Open()
    {
        ASSERT_EQ(driver_.InitializeDriver(Com()), 0);
        sim().ClearRequests();
    }
    // The driver with the master open and the device in operate for the device DTMs. The port
    // is switched off first, so that it is configured afresh whatever an earlier step left.
    void OpenAndConnect()
    {
        Open();
        driver_.IOL_SetModeIntern(0, 0, 0);
        ASSERT_EQ(driver_.Connect(kDevice, 0), CSimpleIOLinkDriver::kStateOperate);
        sim().ClearRequests();
    }
    // A master (quiet or not about a repeated configuration) that keeps the device running in
    // IO-Link mode after a failed read dropped the driver's connection to it; the read's result.
    int DropTheConnectionWhileThePortRuns(bool masterReportsOnRepeat, int& length)
    {
        simmaster::Options options;
        options.reportStateOnRepeatedConfig = masterReportsOnRepeat;
        StartMaster(options);
        OpenAndConnect();
        FailNext(simmaster::cmd::kIsduRead);
        BYTE data[64];
        const int result = driver_.ReadIsdu(kDevice, 0x12, 0, data, 64, length);
        LetTheOwedReplyLapse();
        return result;
    }

    // A request that refused a frame of another code still counts its own reply as owed, for as
    // long as after a time-out, and the next request of its kind waits for it. The master of these
    // tests sent the wrong frame in its place and owes nothing, so the test lets that time pass.
    void LetTheOwedReplyLapse() { clock->Advance(kOwedReplyLapseMs); }
    static constexpr std::uint64_t kOwedReplyLapseMs = 30'001;

    // A request of `client` holds the driver when another thread's request comes to it (started
    // by `startTheOther`), and finds the master gone: the connection is dropped before the other
    // request gets the driver.
    void DropTheConnectionWhileAnotherRequestWaits(int client, const std::function<void()>& startTheOther)
    {
        CAutoLock holder(Access::Lock(driver_));
        startTheOther();
        ASSERT_TRUE(tessivotest::Eventually([&] { return AnotherThreadWaitsFor(Access::Lock(driver_)); }));
        sim().Unplug();
        BYTE data[16];
        int length = 0;
        EXPECT_LT(driver_.ReadIsdu(client, 0x12, 0, data, 16, length), 0);
        ASSERT_EQ(driver_.open.load(), 0);
    }

    // Frames the master received with this command (on this port, or any).
    std::vector<simmaster::Frame> Frames(std::uint8_t command, int port = -1)
    {
        std::vector<simmaster::Frame> out;
        for (auto& f : sim().Requests())
            if (f.command == command && (port < 0 || f.port == port)) out.push_back(f);
        return out;
    }
    std::size_t Count(std::uint8_t command, int port = -1) { return Frames(command, port).size(); }
    // The port modes of the configurations sent to port 0, in order.
    std::vector<int> ConfiguredModes()
    {
        std::vector<int> modes;
        for (auto& f : Frames(simmaster::cmd::kSetPortConfig, 0)) modes.push_back(f.payload.at(1));
        return modes;
    }

    // Lets clock time pass (for the device's start-up) and waits, in real time, until the
    // simulated device is in `state`.
    void AdvanceUntil(PortState state)
    {
        ASSERT_TRUE(tessivotest::Eventually([&] {
            clock->Advance(10);
            return sim().GetPortState() == state;
        }));
    }

    // The master's next answer to this command is broken in the given way.
    void FailNext(std::uint8_t command, simmaster::FaultKind kind = simmaster::FaultKind::WrongCode)
    {
        simmaster::Fault fault;
        fault.kind = kind;
        fault.command = command;
        fault.size = 5; // a short answer keeps only its header
        sim().InjectFault(fault);
    }

    std::uint64_t Now() { return clock->NowMs(); }

    // The device DTM finds the device in operate (clock time passing for its start-up) with
    // valid inputs.
    void ExpectTheDeviceInOperateWithValidInputs()
    {
        EXPECT_TRUE(tessivotest::Eventually([&] {
            clock->Advance(10);
            return driver_.UpdateState(kDevice) == CSimpleIOLinkDriver::kStateOperate;
        })) << "connection state " << driver_.connectionState.load();
        BYTE inputs[32];
        int length = 0;
        EXPECT_EQ(driver_.ReadInputs(kDevice, inputs, length), 1);
        EXPECT_EQ(sim().GetPortState(), PortState::Operate);
    }

    std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock manualClock_{clock};
    std::unique_ptr<tessivotest::Bench> bench_;
    // Shared, as the DTM shares it with the text commands' polls.
    std::shared_ptr<CSimpleIOLinkDriver> sharedDriver_ = std::make_shared<CSimpleIOLinkDriver>();
    CSimpleIOLinkDriver& driver_ = *sharedDriver_;
};

} // namespace drivertest
