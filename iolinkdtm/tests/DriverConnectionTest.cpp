// The driver's connection and port handling against the simulated master: opening, the drop
// rule, bringing the port up for the two clients and taking it down, port modes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include "DriverTestSupport.h"
#include "ScratchDirectory.h"
#include "tests/support/RecordingLogger.h"

using namespace drivertest;
namespace cmd = simmaster::cmd;

namespace {

using Driver = CSimpleIOLinkDriver;

std::string Text(const BYTE* data, int length) { return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)); }

// A fast clock that a test can hold still and move by hand, and let run again from where it
// stands. A time-out and a reply due shortly after it, both on this clock, then come in the order
// of their times whatever the threads' scheduling: held before the deadline, the clock cannot
// reach the reply's time until the test lets it run.
class HoldableClock final : public plat::Clock {
public:
    explicit HoldableClock(double factor) : factor_(factor) {}

    std::uint64_t NowMs() override
    {
        std::lock_guard lock(mutex_);
        return NowLocked();
    }
    void SleepMs(std::uint64_t ms) override
    {
        const std::uint64_t until = NowMs() + ms;
        {
            // Held, a sleep moves the clock itself, as on a manual clock.
            std::lock_guard lock(mutex_);
            if (held_) {
                heldAt_ = std::max(heldAt_, until);
                return;
            }
        }
        while (NowMs() < until) std::this_thread::sleep_for(RealSlice(until - NowMs()));
    }
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override
    {
        std::lock_guard lock(mutex_);
        if (held_) return std::chrono::microseconds(200);
        return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(ms) * 1e6 / factor_) + 1);
    }

    void Hold()
    {
        std::lock_guard lock(mutex_);
        heldAt_ = NowLocked();
        held_ = true;
    }
    void Advance(std::uint64_t ms)
    {
        std::lock_guard lock(mutex_);
        heldAt_ += ms;
    }
    void Run()
    {
        std::lock_guard lock(mutex_);
        base_ = heldAt_;
        origin_ = std::chrono::steady_clock::now();
        held_ = false;
    }

private:
    std::uint64_t NowLocked() const
    {
        if (held_) return heldAt_;
        const double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin_).count();
        return base_ + static_cast<std::uint64_t>(real * factor_);
    }

    const double factor_;
    std::mutex mutex_;
    bool held_ = false;
    std::uint64_t heldAt_ = 0;
    std::uint64_t base_ = 1000;
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

std::vector<std::string> Messages(testsupport::RecordingLogger& log, int level)
{
    std::vector<std::string> out;
    for (auto& line : log.Lines())
        if (line.level == level) out.push_back(line.message);
    return out;
}

// ---- Opening ---------------------------------------------------------------------------------

// Every request answers its "no master" value at once when there is no master to open.
TEST_F(DriverTest, WithoutAMasterEveryRequestAnswersItsNoMasterValueAndSendsNothing)
{
    struct Case {
        const char* name;
        std::function<int(Driver&)> call;
        int expected;
    };
    const std::vector<Case> cases = {
        {"EnsureOpen", [](Driver& d) { return d.EnsureOpen(); }, 0},
        {"Connect", [](Driver& d) { return d.Connect(kDevice, 0); }, 0},
        {"UpdateState", [](Driver& d) { return d.UpdateState(kUi); }, 0},
        {"SetMode", [](Driver& d) { return d.SetMode(kUi, 1, 0, 0, 0); }, -5},
        {"GetMode", [](Driver& d) { ModeInfoEx m{}; return d.GetMode(kUi, m); }, -5},
        {"ReadIsdu",
         [](Driver& d) {
             BYTE b[16];
             int length = 77;
             const int r = d.ReadIsdu(kUi, 0x12, 0, b, 16, length);
             return length == 77 ? r : 1000; // the length stays as it was
         },
         0},
        {"WriteIsdu", [](Driver& d) { const BYTE b[1] = {1}; return d.WriteIsdu(kUi, 0x18, 0, b); }, 0},
        {"ReadInputs",
         [](Driver& d) {
             BYTE b[32];
             int length = 77;
             const int r = d.ReadInputs(kUi, b, length);
             return length == 77 ? r : 1000;
         },
         0},
        {"WriteOutputs", [](Driver& d) { const BYTE b[2] = {1, 2}; return d.WriteOutputs(kUi, b); }, -1},
        {"TransferImage", [](Driver& d) { BYTE b[32] = {}; int n = 0, s = 0; return d.TransferImage(kUi, b, 2, n, s); }, -5},
        {"ReadOutputImage", [](Driver& d) { BYTE b[32]; int n = 0; return d.ReadOutputImage(kUi, b, n); }, 0},
        {"TransferSIO", [](Driver& d) { BYTE v = 3; return d.TransferSIO(kUi, v); }, -5},
        {"DsConfigure", [](Driver& d) { return d.DsConfigure(kUi, 1); }, 0},
        {"DsCommand", [](Driver& d) { return d.DsCommand(kUi, 1); }, 0},
        {"GetMasterRevision", [](Driver& d) { return d.GetMasterRevision().empty() ? 0 : 1; }, 0},
        {"GetEvent", [](Driver& d) { EventRecord r{}; int s = 0; return d.GetEvent(kUi, r, s); }, -5},
    };
    for (const char16_t* name : {u"", u"COM99"}) {
        Driver driver;
        driver.SetDeviceName(name);
        for (const Case& c : cases) {
            EXPECT_EQ(c.call(driver), c.expected) << c.name << " with master '" << plat::Utf16ToUtf8(name) << "'";
            EXPECT_EQ(driver.open.load(), 0) << c.name;
        }
    }
    EXPECT_EQ(sim().RequestCount(), 0u);
}

TEST_F(DriverTest, InitializeDriverOpensTheNamedMasterOrForgetsTheName)
{
    testsupport::RecordingLogger log;
    ASSERT_EQ(driver_.InitializeDriver(Com()), 0);
    EXPECT_EQ(driver_.open.load(), 1);
    EXPECT_EQ(driver_.GetDeviceName(), Com());
    EXPECT_EQ(plat::Utf16ToUtf8(driver_.GetProductName()).rfind("USB2", 0), 0u) << plat::Utf16ToUtf8(driver_.GetProductName());
    EXPECT_EQ(Count(cmd::kMasterInfo), 1u);
    EXPECT_EQ(Messages(log, 5), (std::vector<std::string>{"InitializeDriver DeviceID=FFFFFFFF VendorID=FFFFFFFF",
                                                          "IOL_CreateEx" + sim().ComName() + ",", "IOL_CreateEx End"}));

    driver_.portConfigured = 1;
    EXPECT_EQ(driver_.InitializeDriver(u"COM99"), -1);
    EXPECT_EQ(driver_.open.load(), 0);
    EXPECT_EQ(driver_.portConfigured.load(), 0);
    EXPECT_EQ(driver_.GetDeviceName(), u"");
    // The connection it had is gone.
    EXPECT_TRUE(tessivotest::PortIsFree(sim().SlavePath()));
}

TEST_F(DriverTest, TheFirstRequestOpensTheMasterAndBringsThePortUpForItsClient)
{
    driver_.SetDeviceName(Com());
    BYTE data[64];
    int length = 0;
    ASSERT_EQ(driver_.ReadIsdu(kDevice, 0x12, 0, data, 64, length), 0);
    EXPECT_EQ(Text(data, length), "SIM-DIST 100");
    EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0, 11}));
    EXPECT_EQ(driver_.open.load(), 1);
    EXPECT_EQ(driver_.portConfigured.load(), 1);
    EXPECT_EQ(driver_.clientConnected[kDevice].load(), 1);
}

TEST_F(DriverTest, TwoClientsThatFindTheMasterClosedOpenItOnce)
{
    driver_.SetDeviceName(Com());
    auto ui = std::async(std::launch::async, [&] {
        ModeInfoEx info{};
        return driver_.GetMode(kUi, info);
    });
    BYTE data[64];
    int length = 0;
    EXPECT_EQ(driver_.ReadIsdu(kDevice, 0x13, 0, data, 64, length), 0);
    EXPECT_EQ(ui.get(), 0);
    EXPECT_EQ(Count(cmd::kMasterInfo), 1u);
    EXPECT_EQ(driver_.open.load(), 1);
    // Still usable: the second client did not lose the first one's connection.
    EXPECT_EQ(driver_.ReadIsdu(kUi, 0x13, 0, data, 64, length), 0);
    EXPECT_EQ(Text(data, length), "SD100");
}

TEST_F(DriverTest, CloseSwitchesAnActivePortOffAndForgetsTheMaster)
{
    OpenAndConnect();
    EXPECT_EQ(driver_.Close(), 0);
    EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0}));
    EXPECT_EQ(driver_.open.load(), 0);
    EXPECT_EQ(driver_.portConfigured.load(), 0);
    EXPECT_EQ(driver_.ioLinkMode.load(), 0);
    EXPECT_EQ(driver_.connectionState.load(), 0);
    EXPECT_EQ(driver_.GetDeviceName(), u"");
    EXPECT_TRUE(tessivotest::PortIsFree(sim().SlavePath()));

    // Nothing opens it again until a name is stored.
    sim().ClearRequests();
    BYTE data[16];
    int length = 0;
    EXPECT_EQ(driver_.ReadIsdu(kDevice, 0x12, 0, data, 16, length), 0);
    EXPECT_EQ(sim().RequestCount(), 0u);

    // A port that is off is left alone.
    Open();
    EXPECT_EQ(driver_.Close(), 0);
    EXPECT_TRUE(ConfiguredModes().empty());
}

// ---- The drop rule ---------------------------------------------------------------------------

TEST_F(DriverTest, AFailedCallDropsTheConnectionAndTheNextRequestOpensTheMasterAgain)
{
    // The reopened connection has seen no port event, so it does not know the state of the port
    // that the master kept up in IO-Link mode. After a few polls of grace the driver makes the
    // master report it: first by sending the running configuration again, which leaves the
    // device running; a master that keeps quiet about that gets the port started afresh. Either
    // way the next request is served within seconds.
    struct Case {
        const char* name;
        bool masterReportsOnRepeat;
        std::vector<int> configured;
        std::uint64_t atMostMs;
    } cases[] = {
        {"the master reports its state again", true, {11}, 100 + Driver::kReopenGracePolls * Driver::kPollIntervalMs},
        {"the master keeps quiet", false, {11, 0, 11}, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE data[64];
        int length = 5;
        EXPECT_EQ(DropTheConnectionWhileThePortRuns(c.masterReportsOnRepeat, length), -11);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(driver_.open.load(), 0);
        EXPECT_EQ(driver_.portConfigured.load(), 0);
        EXPECT_EQ(Access::Handle(driver_), 0);
        EXPECT_TRUE(tessivotest::PortIsFree(sim().SlavePath()));

        sim().ClearRequests();
        const auto start = Now();
        EXPECT_EQ(driver_.ReadIsdu(kDevice, 0x12, 0, data, 64, length), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)), "SIM-DIST 100");
        EXPECT_EQ(Count(cmd::kMasterInfo), 1u);
        EXPECT_EQ(ConfiguredModes(), c.configured);
        EXPECT_LE(Now() - start, c.atMostMs);
        EXPECT_EQ(driver_.connectionState.load(), Driver::kStateOperate);
        EXPECT_EQ(driver_.portConfigured.load(), 1);
        EXPECT_EQ(driver_.open.load(), 1);
        driver_.Close();
    }
}

TEST_F(DriverTest, AReopenedConnectionLearnsThePortStateEvenWhenItsBringUpIsCutShort)
{
    // After the master was opened again, one of the bring-up's mode polls may fail (here on a cut
    // reply). The master keeps
    // quiet about a configuration it runs already, so the state comes only once the driver has
    // the port started afresh; a state request in between must not poll for it in vain.
    struct Case {
        const char* name;
        int unharmedPolls;
        std::vector<int> configured;
    } cases[] = {
        {"the bring-up's first poll fails", 0, {11, 0, 11}},
        {"a poll of the bring-up's grace fails", 1, {11, 0, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE data[64];
        int length = 0;
        ASSERT_EQ(DropTheConnectionWhileThePortRuns(false, length), -11);
        ASSERT_EQ(driver_.open.load(), 0);

        sim().ClearRequests();
        simmaster::Fault stray;
        stray.kind = simmaster::FaultKind::ShortReply; // the poll fails, and owes nothing
        stray.command = cmd::kGetMode;
        stray.unharmed = c.unharmedPolls;
        sim().InjectFault(stray);
        const auto start = Now();
        // The device is served again: a read job fails on a state of 0.
        EXPECT_NE(driver_.UpdateState(kDevice), Driver::kStateNone);
        EXPECT_LE(Now() - start, 5000u);
        EXPECT_EQ(ConfiguredModes(), c.configured);
        EXPECT_EQ(driver_.ReadIsdu(kDevice, 0x12, 0, data, 64, length), 0);
        EXPECT_EQ(Text(data, length), "SIM-DIST 100");
        EXPECT_EQ(driver_.open.load(), 1);
        driver_.Close();
    }
}

// The connection was dropped while the master kept the device running; whichever client asks
// first, the reopened connection learns the port's state without taking the device out of the
// configuration it runs, and the device DTM finds it in operate with valid inputs.
TEST_F(DriverTest, AReopenKeepsTheDeviceInTheConfigurationItRuns)
{
    enum class Master { Quiet, ReportsOnRepeat, RestartsOnRepeat, ReportsAMomentAfterTheOpen };
    struct Case {
        const char* name;
        Master master;
        bool broughtUpByTheUserInterface; // first for preoperate, then sent on to operate
        int reopensFirst;
        std::vector<int> configured;
        std::uint64_t atMostMs;
    } cases[] = {
        {"quiet master, device DTM first", Master::Quiet, false, kDevice, {11, 0, 11}, 2000},
        {"quiet master, user interface first", Master::Quiet, false, kUi, {11, 0, 11}, 2000},
        {"master reporting on a repeat, device DTM first", Master::ReportsOnRepeat, false, kDevice, {11}, 1000},
        {"master reporting on a repeat, user interface first", Master::ReportsOnRepeat, false, kUi, {11}, 1000},
        {"master restarting on a repeat, device DTM first", Master::RestartsOnRepeat, false, kDevice, {11}, 1000},
        {"master reporting by itself, device DTM first", Master::ReportsAMomentAfterTheOpen, false, kDevice, {}, 1000},
        {"master reporting by itself, user interface first", Master::ReportsAMomentAfterTheOpen, false, kUi, {}, 1000},
        {"port of the user interface, quiet master, device DTM first", Master::Quiet, true, kDevice, {10, 0, 11}, 2000},
        {"port of the user interface, quiet master, user interface first", Master::Quiet, true, kUi, {10, 0, 11}, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simmaster::Options options;
        options.reportStateOnRepeatedConfig = c.master == Master::ReportsOnRepeat;
        options.restartOnRepeatedConfig = c.master == Master::RestartsOnRepeat;
        options.reportStateAfterIdentificationMs = c.master == Master::ReportsAMomentAfterTheOpen ? 150 : 0;
        StartMaster(options);
        Open();
        driver_.IOL_SetModeIntern(0, 0, 0);
        if (c.broughtUpByTheUserInterface) {
            ASSERT_EQ(driver_.Connect(kUi, 0), Driver::kStatePreoperate);
            ASSERT_EQ(driver_.IOL_SetModeIntern(0, 8, 0), 0); // what the preoperate event brings
            AdvanceUntil(PortState::Operate);
        }
        ASSERT_EQ(driver_.Connect(kDevice, 0), Driver::kStateOperate);

        FailNext(cmd::kIsduRead);
        BYTE data[64];
        int length = 0;
        ASSERT_EQ(driver_.ReadIsdu(kDevice, 0x12, 0, data, 64, length), -11);
        ASSERT_EQ(driver_.open.load(), 0);
        LetTheOwedReplyLapse();
        sim().ClearRequests();
        const auto start = Now();
        const int state = driver_.Connect(c.reopensFirst, driver_.cycle.load());
        EXPECT_LE(Now() - start, c.atMostMs);
        // The device DTM waits for operate; the user interface takes a device on its way there.
        if (c.reopensFirst == kDevice) EXPECT_EQ(state, Driver::kStateOperate);
        else EXPECT_NE(state, Driver::kStateNone);
        EXPECT_EQ(ConfiguredModes(), c.configured);
        ExpectTheDeviceInOperateWithValidInputs();
        EXPECT_EQ(driver_.ReadIsdu(kDevice, 0x12, 0, data, 64, length), 0);
        EXPECT_EQ(Text(data, length), "SIM-DIST 100");
        driver_.Disconnect(kUi);
        driver_.Disconnect(kDevice);
        driver_.Close();
    }
}

// A device DTM's read times out and the driver drops the connection; the read's reply, come
// late, reaches the master library while the reopened connection learns the port and identifies
// the device, or while the next read waits, or never. The identification stays the device's own
// page, and every read returns its own index.
TEST_F(DriverTest, ALateReplyAnswersNeitherTheReopenNorTheNextRead)
{
    // The reply wait of 10 s and the late replies run on a fast clock instead of the manual one,
    // held while the read waits: some of the replies come only a few hundred clock milliseconds
    // after its time-out, a few real ones on the running clock.
    const auto clock = std::make_shared<HoldableClock>(20);
    plat::ScopedClock fast{clock};
    enum class Master { Quiet, ReportsOnRepeat };
    struct Case {
        const char* name;
        Master master;          // quiet: the reopen restarts the port and so identifies the device
        std::uint32_t lateBy;   // after the read; 0: never
    } cases[] = {
        {"quiet master, the reply comes during the reopen's bring-up", Master::Quiet, 10600},
        {"quiet master, the reply comes about the reopen's identification", Master::Quiet, 11800},
        {"quiet master, the reply comes during the next read", Master::Quiet, 13000},
        {"quiet master, the reply never comes", Master::Quiet, 0},
        {"reporting master, the reply comes during the reopen's bring-up", Master::ReportsOnRepeat, 10400},
        {"reporting master, the reply comes during the next read", Master::ReportsOnRepeat, 13000},
        {"reporting master, the reply never comes", Master::ReportsOnRepeat, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simmaster::Options options;
        options.reportStateOnRepeatedConfig = c.master == Master::ReportsOnRepeat;
        StartMaster(options);
        // Held, the clock cannot run out the bring-up's reply waits while a busy machine keeps
        // this process from reading the answers.
        clock->Hold();
        OpenAndConnect();
        clock->Run();
        if (HasFatalFailure()) return;
        simmaster::Fault late;
        late.kind = c.lateBy ? simmaster::FaultKind::LateReply : simmaster::FaultKind::NoReply;
        late.command = cmd::kIsduRead;
        late.delayMs = c.lateBy;
        sim().InjectFault(late);
        BYTE data[64];
        int length = 0;
        clock->Hold();
        auto read = std::async(std::launch::async, [&] { return driver_.ReadIsdu(kDevice, 0x12, 0, data, 64, length); });
        const bool sent = tessivotest::Eventually([&] { return Count(cmd::kIsduRead) == 1; });
        clock->Advance(tessivo::kReplyTimeoutMs);
        // The read waits for its reply in slices of the port's wait, each timed from its own
        // start: one begun as the clock moved ends a little later. Well before the late reply,
        // the clock then stands until the read has ended, however late its thread runs.
        const std::uint64_t timedOut = clock->NowMs();
        const bool ended = tessivotest::Eventually([&] {
            if (read.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return true;
            if (clock->NowMs() < timedOut + 200) clock->Advance(1);
            return false;
        }, 60000);
        clock->Run();
        ASSERT_TRUE(ended) << "the read never ended";
        const int result = read.get();
        ASSERT_TRUE(sent) << "the read did not go out";
        ASSERT_EQ(result, -6);
        ASSERT_EQ(driver_.open.load(), 0);
        auto& cached = Access::Cache(driver_).directPage;
        // What a quiet master's reopen caches comes from its own identification.
        if (c.master == Master::Quiet) std::fill(std::begin(cached), std::end(cached), BYTE{0});

        // The device DTM's next read finds the port up and reads its own index.
        EXPECT_NE(driver_.UpdateState(kDevice), Driver::kStateNone);
        EXPECT_EQ(driver_.ReadIsdu(kDevice, 0x10, 0, data, 64, length), 0);
        EXPECT_EQ(Text(data, length), "Sample Sensorics");
        EXPECT_TRUE(std::equal(std::begin(cached), std::end(cached), sim().DirectPage().begin()))
            << "the identification holds what the device did not send as its page";
        // Nor does the reply, should it come only now, answer a later request.
        ASSERT_TRUE(tessivotest::Eventually([&] { return sim().LateFramesPending() == 0; }));
        EXPECT_EQ(driver_.ReadIsdu(kDevice, 0x14, 0, data, 64, length), 0);
        EXPECT_EQ(Text(data, length), "Distance sensor");
        EXPECT_EQ(driver_.open.load(), 1);
        driver_.Close();
    }
}

// A call of the learning that fails drops the connection at once, by the drop rule, instead of
// going on to configure through the master library's time-outs; the next request learns again.
TEST_F(DriverTest, ALearningWhoseCallFailsDropsTheConnection)
{
    struct Case {
        const char* name;
        std::function<void()> breakTheMaster;
        std::function<void()> mendTheMaster;
    } cases[] = {
        {"the repeated configuration is refused", [this] { sim().SetStatus(cmd::kSetPortConfig, 1); },
         [this] { sim().SetStatus(cmd::kSetPortConfig, 0); }},
        {"the poll after the repeated configuration fails",
         [this] {
             simmaster::Fault stray;
             stray.kind = simmaster::FaultKind::ShortReply; // the poll fails, and owes nothing
             stray.command = cmd::kGetMode;
             stray.unharmed = 2 + Driver::kReopenGracePolls; // the bring-up's first poll and its grace
             sim().InjectFault(stray);
         },
         [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int length = 0;
        ASSERT_EQ(DropTheConnectionWhileThePortRuns(false, length), -11);
        sim().ClearRequests();
        c.breakTheMaster();
        const auto start = Now();
        EXPECT_EQ(driver_.Connect(kDevice, 0), Driver::kStateNone);
        EXPECT_LE(Now() - start, 2000u);
        EXPECT_EQ(ConfiguredModes(), (std::vector<int>{11}));
        EXPECT_EQ(driver_.open.load(), 0);
        EXPECT_EQ(driver_.connectionState.load(), Driver::kStateNone);
        EXPECT_EQ(Access::Handle(driver_), 0);

        c.mendTheMaster();
        sim().ClearRequests();
        EXPECT_EQ(driver_.Connect(kDevice, 0), Driver::kStateOperate);
        EXPECT_EQ(ConfiguredModes(), (std::vector<int>{11, 0, 11}));
        driver_.Close();
    }
}

// The user interface stores the master to use; the driver opens that one from then on. A
// connection to the master given up goes at once, or when a device DTM that holds the port lets
// go of it; before the communication is set nothing is opened.
TEST_F(DriverTest, AChosenMasterIsTheOneTheDriverOpensFromThenOn)
{
    enum class Before { NothingOpened, UnpluggedUnderTheUserInterface, AnsweringUnderTheUserInterface, HeldByADeviceDtm };
    struct Case {
        const char* name;
        Before before;
        bool deviceDtmLetsGo;   // after the choice
        bool opensTheChosenOne; // at the next request
    } cases[] = {
        {"no communication set", Before::NothingOpened, false, false},
        {"the master in use was unplugged", Before::UnpluggedUnderTheUserInterface, false, true},
        {"the master in use still answers", Before::AnsweringUnderTheUserInterface, false, true},
        {"a device DTM holds the port of the master in use", Before::HeldByADeviceDtm, false, false},
        {"a device DTM held the port of the master in use and lets go", Before::HeldByADeviceDtm, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartMaster({});
        simmaster::Options options;
        options.sysfsRoot = bench_->sys.Root();
        options.portMapDir = bench_->sys.PortMap();
        options.usbSerial = "00012346";
        simmaster::SimMaster next(options);
        const std::u16string nextName = plat::AnsiToUtf16(next.ComName());
        if (c.before != Before::NothingOpened) {
            Open();
            driver_.IOL_SetModeIntern(0, 0, 0);
            ASSERT_NE(driver_.Connect(c.before == Before::HeldByADeviceDtm ? kDevice : kUi, 0), Driver::kStateNone);
        }
        if (c.before == Before::UnpluggedUnderTheUserInterface) {
            sim().Unplug();
            EXPECT_EQ(driver_.UpdateState(kUi), Driver::kStateNone);
        }
        const std::u16string before = driver_.GetDeviceName();

        driver_.ChooseMaster(nextName);
        EXPECT_EQ(driver_.GetDeviceName(), c.before == Before::NothingOpened ? before : nextName);
        EXPECT_EQ(driver_.open.load(), c.before == Before::HeldByADeviceDtm ? 1 : 0);
        if (c.deviceDtmLetsGo) {
            driver_.Disconnect(kDevice);
            EXPECT_EQ(sim().ReportedMode(0), 0) << "the port of the master given up is left on";
            EXPECT_EQ(driver_.open.load(), 0);
        }
        const int state = driver_.UpdateState(kUi);
        if (c.opensTheChosenOne) {
            EXPECT_NE(state, Driver::kStateNone);
            EXPECT_GT(next.RequestCount(), 0u);
            EXPECT_EQ(next.ReportedMode(0), 1) << "the port is brought up on the chosen master";
            EXPECT_EQ(plat::Utf16ToAnsi(driver_.GetProductName()), ("USB200201" + next.ComName()).substr(0, 15))
                << "the user interface names the chosen master";
            // Of the same model as the first: only its serial number tells the unit.
            EXPECT_EQ(driver_.GetUnitSerial(), u"00012346");
        } else {
            EXPECT_EQ(next.RequestCount(), 0u);
        }
        driver_.Close();
        EXPECT_EQ(driver_.GetUnitSerial(), u"") << "no unit while none is open";
        driver_.clientConnected[kDevice] = 0;
        driver_.clientConnected[kUi] = 0;
        next.Stop();
    }
}

// The data-storage setting was chosen for the unit it went to: the same unit opened again is
// brought up with it, another unit (another serial number) without it.
TEST_F(DriverTest, TheDataStorageSettingStaysWithTheUnitItWasChosenFor)
{
    constexpr int kDataStorageByte = 3;
    constexpr BYTE kOnWithAutomaticUpload = 0x81;
    StartMaster({});
    Open();
    ASSERT_NE(driver_.Connect(kUi, 0), Driver::kStateNone);
    ASSERT_EQ(driver_.DsConfigure(kUi, kOnWithAutomaticUpload), 0);
    ASSERT_TRUE(sim().LastPortConfig(0).has_value());
    EXPECT_EQ(sim().LastPortConfig(0)->at(kDataStorageByte), kOnWithAutomaticUpload);

    driver_.Close();
    driver_.clientConnected[kUi] = 0;
    driver_.SetDeviceName(Com());
    sim().ClearRequests();
    ASSERT_NE(driver_.UpdateState(kUi), Driver::kStateNone);
    ASSERT_TRUE(sim().LastPortConfig(0).has_value());
    EXPECT_EQ(sim().LastPortConfig(0)->at(kDataStorageByte), kOnWithAutomaticUpload) << "the same unit lost its setting";

    simmaster::Options options;
    options.sysfsRoot = bench_->sys.Root();
    options.portMapDir = bench_->sys.PortMap();
    options.usbSerial = "00012346";
    simmaster::SimMaster next(options);
    driver_.ChooseMaster(plat::AnsiToUtf16(next.ComName()));
    ASSERT_NE(driver_.UpdateState(kUi), Driver::kStateNone);
    EXPECT_EQ(driver_.GetUnitSerial(), u"00012346");
    ASSERT_TRUE(next.LastPortConfig(0).has_value());
    EXPECT_EQ(next.LastPortConfig(0)->at(kDataStorageByte), 0) << "another unit got the setting chosen for the first";
    driver_.Close();
    driver_.clientConnected[kUi] = 0;
    next.Stop();
}

// The main control chooses masters on the frame's thread while the user interface's job thread
// works on the connection: every request ends with the master it found or a clear failure, and
// the last master chosen is the one in use.
TEST_F(DriverTest, ChoosingMastersWhileTheUserInterfaceWorksOnTheConnection)
{
    simmaster::Options options;
    options.sysfsRoot = bench_->sys.Root();
    options.portMapDir = bench_->sys.PortMap();
    options.usbSerial = "00012346";
    simmaster::SimMaster next(options);
    const std::u16string names[] = {Com(), plat::AnsiToUtf16(next.ComName())};
    Open();
    driver_.IOL_SetModeIntern(0, 0, 0);
    ASSERT_NE(driver_.Connect(kUi, 0), Driver::kStateNone);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> wrongData{0};
    auto job = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            driver_.UpdateState(kUi);
            BYTE data[64] = {};
            int length = 0;
            const int result = driver_.ReadIsdu(kUi, 0x12, 0, data, 64, length);
            if (result == 0 && length > 0) {
                ++reads;
                if (Text(data, length) != "SIM-DIST 100") ++wrongData;
            }
        }
    });
    // No return before the job is stopped: its future would wait for it for ever.
    for (int i = 0; i < 12; ++i) {
        driver_.ChooseMaster(names[(i + 1) % 2]);
        const int before = reads.load();
        const bool read = tessivotest::Eventually([&] { return reads.load() > before; }, 20000);
        EXPECT_TRUE(read) << "no read succeeded after choosing master " << i;
        if (!read) break;
    }
    stop = true;
    job.get();
    EXPECT_EQ(wrongData.load(), 0);
    // The last one chosen (the first master) is in use.
    sim().ClearRequests();
    next.ClearRequests();
    BYTE data[64] = {};
    int length = 0;
    EXPECT_EQ(driver_.ReadIsdu(kUi, 0x12, 0, data, 64, length), 0);
    EXPECT_GT(sim().RequestCount(), 0u);
    EXPECT_EQ(next.RequestCount(), 0u);
    driver_.Close();
    next.Stop();
}

// Which calls drop the connection when the master library fails, and which never do.
TEST_F(DriverTest, OnlyRequestCallsDropTheConnection)
{
    const std::string file = std::string(VARNEX_TEST_DATA) + "/DTMTranslation.xml"; // any small file
    // The log's own file: the master library refuses a name that holds no plain file before it
    // asks the master anything.
    const testsupport::ScratchDirectory scratch("varnex-driver-log-");
    const std::string log = (scratch / "log.csv").string();
    struct Case {
        const char* name;
        std::uint8_t faultCommand;
        simmaster::FaultKind kind;
        std::function<int(Driver&)> call;
        bool drops;
    };
    using K = simmaster::FaultKind;
    const std::vector<Case> cases = {
        {"GetMode", cmd::kGetMode, K::WrongCode, [](Driver& d) { ModeInfoEx m{}; return d.GetMode(kUi, m); }, true},
        {"UpdateState", cmd::kGetMode, K::WrongCode, [](Driver& d) { d.UpdateState(kUi); return -1; }, true},
        {"SetMode", cmd::kSetPortConfig, K::ShortReply, [](Driver& d) { return d.SetMode(kUi, 3, 0, 0, 0); }, true},
        {"WriteIsdu", cmd::kIsduWrite, K::WrongCode,
         [](Driver& d) { const BYTE b[1] = {1}; return d.WriteIsdu(kUi, 0x18, 0, b); }, true},
        {"ReadInputs", cmd::kReadInputs, K::WrongCode,
         [](Driver& d) { BYTE b[32]; int n = 0; d.ReadInputs(kUi, b, n); return -1; }, true},
        {"WriteOutputs", cmd::kWriteOutputs, K::WrongCode,
         [](Driver& d) { const BYTE b[2] = {1, 2}; return d.WriteOutputs(kUi, b); }, true},
        {"TransferImage", cmd::kTransferProcessData, K::WrongCode,
         [](Driver& d) { BYTE b[32] = {}; int n = 0, s = 0; return d.TransferImage(kUi, b, 2, n, s); }, true},
        {"TransferSIO", cmd::kTransferProcessData, K::WrongCode, [](Driver& d) { BYTE v = 1; return d.TransferSIO(kUi, v); }, true},
        {"DsConfigure", cmd::kSetPortConfig, K::ShortReply, [](Driver& d) { return d.DsConfigure(kUi, 1); }, true},
        {"DsCommand", cmd::kDsCommand, K::ShortReply, [](Driver& d) { return d.DsCommand(kUi, 1); }, true},
        {"Connect", cmd::kGetMode, K::WrongCode, [](Driver& d) { d.Connect(kUi, 0); return -1; }, false},
        {"Disconnect", cmd::kSetPortConfig, K::ShortReply, [](Driver& d) { d.Disconnect(kDevice); return -1; }, false},
        {"GetMasterRevision", cmd::kMasterInfo, K::WrongCode,
         [](Driver& d) { return d.GetMasterRevision().empty() ? -1 : 0; }, false},
        {"DsLoad", cmd::kDsContentSetOpen, K::ShortReply, [&](Driver& d) { return d.DsLoad(kUi, file); }, false},
        {"DsStore", cmd::kDsContentGet, K::ShortReply,
         [](Driver& d) { return d.DsStore(kUi, "/nonexistent-dir/ds.bin"); }, false},
        {"StartLogging", cmd::kStartLogging, K::WrongCode,
         [&](Driver& d) { std::uint32_t i = 10; return d.StartLogging(kUi, log, i); }, false},
        {"StopLogging", cmd::kStopLogging, K::WrongCode, [](Driver& d) { return d.StopLogging(kUi); }, false},
    };
    for (const Case& c : cases) {
        OpenAndConnect();
        FailNext(c.faultCommand, c.kind);
        EXPECT_LT(c.call(driver_), 0) << c.name;
        LetTheOwedReplyLapse();
        EXPECT_EQ(driver_.open.load(), c.drops ? 0 : 1) << c.name;
        sim().ClearFaults();
        driver_.SetDeviceName(Com());
    }
}

// ---- Connect and Disconnect ------------------------------------------------------------------

TEST_F(DriverTest, TheDeviceClientConfiguresThePortForOperateAndCachesTheIdentification)
{
    Open();
    EXPECT_EQ(driver_.Connect(kDevice, 0x28), Driver::kStateOperate);
    EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0, 11}));
    const auto config = sim().LastPortConfig(0);
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)[0], 0x28);
    EXPECT_EQ((*config)[2], 0x11);
    EXPECT_EQ((*config)[7], 0); // no validation
    EXPECT_EQ((*config)[29], 32);
    EXPECT_EQ((*config)[30], 32);
    EXPECT_EQ(driver_.cycle.load(), 0x28);
    EXPECT_EQ(driver_.portConfigured.load(), 1);
    EXPECT_EQ(driver_.operateOnEvent.load(), 1);
    EXPECT_EQ(driver_.ioLinkMode.load(), 1);
    EXPECT_EQ(driver_.clientConnected[kDevice].load(), 1);
    EXPECT_EQ(driver_.clientConnected[kUi].load(), 0);

    ModeInfoEx info{};
    ASSERT_EQ(driver_.GetMode(kDevice, info), 0);
    // The page as the device holds it, with the configured cycle the master wrote into byte 1.
    const auto page = sim().DirectPage();
    EXPECT_EQ(page[1], 0x28);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), info.directPage));
    EXPECT_EQ(info.portMode, 1);
    EXPECT_EQ(info.portStatus & 0x83, 0x81);
}

TEST_F(DriverTest, TheUserInterfaceAcceptsPreoperateAndTheTwoClientsShareThePort)
{
    Open();
    EXPECT_EQ(driver_.Connect(kUi, 7), Driver::kStatePreoperate);
    EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0, 10}));
    EXPECT_EQ(driver_.cycle.load(), 7);

    // The port is in IO-Link mode already: the device client takes it as it is.
    EXPECT_EQ(driver_.Connect(kDevice, 0), Driver::kStatePreoperate);
    EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0, 10}));
    EXPECT_EQ(driver_.clientConnected[kDevice].load(), 1);
    EXPECT_EQ(driver_.clientConnected[kUi].load(), 1);

    sim().ClearRequests();
    driver_.Disconnect(kDevice);
    EXPECT_EQ(sim().RequestCount(), 0u);
    EXPECT_EQ(driver_.clientConnected[kDevice].load(), 0);
    EXPECT_EQ(driver_.ioLinkMode.load(), 1);

    driver_.Disconnect(kUi);
    EXPECT_EQ(sim().PortCommands(0), (std::vector<std::uint8_t>{5}));
    EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0}));
    EXPECT_EQ(driver_.connectionState.load(), 0);
    EXPECT_EQ(driver_.ioLinkMode.load(), 0);
    EXPECT_EQ(driver_.open.load(), 1);
}

TEST_F(DriverTest, TheDeviceClientGivesUpOnADeviceThatStaysInPreoperateAfterOneMinute)
{
    simmaster::Options options;
    options.device.operateMs = 100'000'000;
    StartMaster(options);
    Open();
    const auto start = Now();
    EXPECT_EQ(driver_.Connect(kDevice, 0), Driver::kStateNone);
    EXPECT_EQ(Now() - start, 599u * 100u);
    EXPECT_EQ(sim().GetPortState(), PortState::Preoperate);

    // The user interface takes the same device at once.
    driver_.Disconnect(kDevice);
    EXPECT_EQ(driver_.Connect(kUi, 0), Driver::kStatePreoperate);
}

TEST_F(DriverTest, APortWithoutADeviceEndsTheWaitAtOnce)
{
    simmaster::Options options;
    options.device.present = false;
    StartMaster(options);
    Open();
    const auto start = Now();
    EXPECT_EQ(driver_.Connect(kDevice, 0), Driver::kStateNone);
    EXPECT_LT(Now() - start, 1000u);
}

TEST_F(DriverTest, ThePortConfigurationCarriesTheIdentityToValidate)
{
    struct Case {
        int deviceId, vendorId;
        std::array<int, 6> block; // bytes 7 to 12
        int state;
    };
    const Case cases[] = {
        {-1, -1, {0, 0, 0, 0, 0, 0}, Driver::kStateOperate},
        {0x010203, 0x053A, {1, 0x05, 0x3A, 0x01, 0x02, 0x03}, Driver::kStateOperate},
        {0x010204, 0x053A, {1, 0x05, 0x3A, 0x01, 0x02, 0x04}, Driver::kStateFault},
    };
    for (const Case& c : cases) {
        driver_.Close();
        driver_.SetClientConnected(kDevice, 0); // Close keeps the clients' flags
        Open();
        driver_.SetValidationIds(c.deviceId, c.vendorId);
        EXPECT_EQ(driver_.Connect(kDevice, 0), c.state) << std::hex << c.deviceId;
        const auto config = sim().LastPortConfig(0);
        ASSERT_TRUE(config);
        for (int i = 0; i < 6; ++i) EXPECT_EQ((*config)[7 + i], c.block[i]) << std::hex << c.deviceId << " byte " << 7 + i;
        // A device that fails validation cannot be read, so the client is not connected.
        EXPECT_EQ(driver_.clientConnected[kDevice].load(), c.state == Driver::kStateOperate ? 1 : 0);
    }
    driver_.SetValidationIds(-1, 0x053A);
    EXPECT_EQ(driver_.GetValidationDeviceIdText(), u"FFFFFFFF");
    EXPECT_EQ(driver_.GetValidationVendorIdText(), u"53A");
}

TEST_F(DriverTest, DisconnectWaitsAtMostTenPollsForThePortToLeaveIoLink)
{
    OpenAndConnect();
    sim().SetStatus(cmd::kSetCommand, 1); // the master refuses to deactivate: the port stays in IO-Link
    const auto start = Now();
    driver_.Disconnect(kDevice);
    EXPECT_EQ(Count(cmd::kGetMode), 10u);
    EXPECT_EQ(Now() - start, 9u * 200u);
    EXPECT_EQ(ConfiguredModes(), (std::vector<int>{0}));
    EXPECT_EQ(driver_.connectionState.load(), 0);
}

// ---- UpdateState -----------------------------------------------------------------------------

TEST_F(DriverTest, UpdateStateFollowsThePortAndReadsTheIdentificationAgainWhenTheStateChanges)
{
    OpenAndConnect();
    EXPECT_EQ(driver_.UpdateState(kUi), Driver::kStateOperate);
    EXPECT_EQ(Count(cmd::kIsduRead), 0u);

    sim().SetPortState(PortState::Preoperate);
    EXPECT_EQ(driver_.UpdateState(kUi), Driver::kStatePreoperate);
    EXPECT_EQ(Count(cmd::kIsduRead), 1u);
    EXPECT_EQ(driver_.UpdateState(kUi), Driver::kStatePreoperate);
    EXPECT_EQ(Count(cmd::kIsduRead), 1u);
    EXPECT_EQ(driver_.ioLinkMode.load(), 1);

    ASSERT_EQ(driver_.SetMode(kUi, 4, 0, 0, 0), 0);
    EXPECT_EQ(driver_.UpdateState(kUi), Driver::kStateSio);
    EXPECT_EQ(driver_.sioMode.load(), 1);
    EXPECT_EQ(driver_.ioLinkMode.load(), 0);
}

TEST_F(DriverTest, UpdateStateMakesTheMasterReportAPortStateANewConnectionDoesNotKnow)
{
    OpenAndConnect();
    // A new connection to the master has seen no port event, and opening the master named
    // brings no port up: the state request itself has the running configuration sent again,
    // and, as this master keeps quiet about that, the port started afresh - as it ran, for the
    // device DTM's operate, though the user interface asks.
    ASSERT_EQ(driver_.InitializeDriver(Com()), 0);
    sim().ClearRequests();
    const auto start = Now();
    EXPECT_NE(driver_.UpdateState(kUi), Driver::kStateNone);
    EXPECT_LE(Now() - start, 2000u);
    EXPECT_EQ(ConfiguredModes(), (std::vector<int>{11, 0, 11}));
    EXPECT_EQ(driver_.ioLinkMode.load(), 1);
    ExpectTheDeviceInOperateWithValidInputs();
}

TEST_F(DriverTest, UpdateStateDropsTheConnectionOnAFailedCall)
{
    OpenAndConnect();
    FailNext(cmd::kGetMode);
    EXPECT_EQ(driver_.UpdateState(kUi), Driver::kStateNone);
    EXPECT_EQ(driver_.connectionState.load(), 0);
    EXPECT_EQ(driver_.open.load(), 0);
}

// ---- Port modes ------------------------------------------------------------------------------

TEST_F(DriverTest, SetModeInternSendsAConfigurationACommandOrNothing)
{
    Open();
    ASSERT_EQ(driver_.IOL_SetModeIntern(0, 11, 0x28), 0);
    struct Case {
        int mode;
        int result;           // 1000: whatever the master answers
        int configuredMode;   // -1: no configuration sent
        int command;          // -1: no command sent
    };
    const Case cases[] = {
        {2, -11, -1, -1},  {9, -11, -1, -1},  {14, -11, -1, -1}, {200, -11, -1, -1}, {-1, -11, -1, -1},
        {0, 0, 0, -1},     {3, 0, 3, -1},     {4, 0, 4, -1},     {1, 0, 1, -1},      {10, 0, 10, -1},
        {12, 0, 12, -1},   {13, 0, 13, -1},   {5, 1000, -1, 5},  {6, 1000, -1, 6},   {7, 1000, -1, 7},
        {8, 1000, -1, 8},
    };
    for (const Case& c : cases) {
        sim().ClearRequests();
        const int r = driver_.IOL_SetModeIntern(0, c.mode, 0x33);
        if (c.result != 1000) {
            EXPECT_EQ(r, c.result) << "mode " << c.mode;
        }
        const auto configs = Frames(cmd::kSetPortConfig);
        const auto commands = Frames(cmd::kSetCommand);
        ASSERT_EQ(configs.size(), c.configuredMode < 0 ? 0u : 1u) << "mode " << c.mode;
        ASSERT_EQ(commands.size(), c.command < 0 ? 0u : 1u) << "mode " << c.mode;
        if (c.configuredMode >= 0) {
            EXPECT_EQ(configs[0].payload[1], c.configuredMode);
            // Mode 0 keeps the cycle time of the configuration before it.
            EXPECT_EQ(configs[0].payload[0], c.mode == 0 ? 0x28 : 0x33) << "mode " << c.mode;
            ASSERT_EQ(driver_.IOL_SetModeIntern(0, 11, 0x28), 0);
        }
        if (c.command >= 0) {
            EXPECT_EQ(commands[0].payload.at(1), c.command);
        }
    }
    sim().ClearRequests();
    EXPECT_EQ(driver_.IOL_SetModeIntern(2, 11, 0), Driver::kResultInvalidArgument);
    EXPECT_EQ(sim().RequestCount(), 0u);
}

TEST_F(DriverTest, SetModeInternLogsTheConfigurationItSends)
{
    Open();
    testsupport::RecordingLogger log;
    driver_.IOL_SetModeIntern(0, 11, 0x28);
    driver_.SetValidationIds(0x10203, 0x53A);
    driver_.IOL_SetModeIntern(0, 0, 0);
    EXPECT_EQ(Messages(log, 5), (std::vector<std::string>{
                                    "SetPortConfig Port: 0 Mode:b Details:28 ds:0 did:ffffffff vid:ffffffff",
                                    "SetPortConfig Port: 0 Mode:0 Details:0 ds:0 did:10203 vid:53a"}));
}

TEST_F(DriverTest, SetModeChoosesThePortCodeAndKeepsTheModeFlags)
{
    Open();
    struct Case {
        BYTE mode, stay, port;
        std::vector<int> configured; // port-0 configurations sent
        int command;                 // -1: none
        int ioLink, sio;
        int operateOnEvent;          // -1: unchanged
    };
    const Case cases[] = {
        {1, 1, 0, {0, 10}, -1, 1, 0, 0},
        {1, 0, 0, {0, 11}, -1, 1, 0, 1},
        {4, 0, 0, {4}, -1, 0, 1, -1},
        {1, 0, 0, {0, 11}, -1, 1, 0, 1},
        {5, 0, 0, {}, 5, 0, 1, -1},
        {3, 0, 1, {}, -1, 0, 1, -1}, // port 1 leaves the flags of port 0 alone
    };
    for (const Case& c : cases) {
        sim().ClearRequests();
        driver_.operateOnEvent = 7;
        driver_.SetMode(kUi, c.mode, 40, c.stay, c.port);
        EXPECT_EQ(ConfiguredModes(), c.configured) << int(c.mode);
        std::vector<int> commands;
        for (auto& f : Frames(cmd::kSetCommand, 0)) commands.push_back(f.payload.at(1));
        EXPECT_EQ(commands, c.command < 0 ? std::vector<int>{} : std::vector<int>{c.command}) << int(c.mode);
        EXPECT_EQ(driver_.ioLinkMode.load(), c.ioLink) << int(c.mode);
        EXPECT_EQ(driver_.sioMode.load(), c.sio) << int(c.mode);
        EXPECT_EQ(driver_.operateOnEvent.load(), c.operateOnEvent < 0 ? 7 : c.operateOnEvent) << int(c.mode);
    }
    EXPECT_EQ(driver_.cycle.load(), 40);
    EXPECT_EQ(sim().LastPortConfig(1).value()[1], 3);

    // Refused arguments send nothing and keep the connection.
    sim().ClearRequests();
    EXPECT_EQ(driver_.SetMode(kUi, 2, 0, 0, 0), Driver::kResultModeNotSupported);
    EXPECT_EQ(driver_.SetMode(kUi, 3, 0, 0, 2), Driver::kResultInvalidArgument);
    EXPECT_EQ(sim().RequestCount(), 0u);
    EXPECT_EQ(driver_.open.load(), 1);
}

// ---- Client flags and their event queues -----------------------------------------------------

TEST(IOLinkEventQueue, KeepsTheNewestFiftyRecordsOldestFirst)
{
    IOLinkEventQueue queue;
    for (int i = 1; i <= 55; ++i) {
        EventRecord r{};
        r.number = static_cast<std::uint16_t>(i);
        queue.Push(r);
    }
    EXPECT_EQ(queue.Count(), IOLinkEventQueue::kCapacity);
    EventRecord r{};
    for (int expected = 6; expected <= 55; ++expected) {
        ASSERT_TRUE(queue.Pop(r));
        EXPECT_EQ(r.number, expected);
    }
    r.number = 999;
    EXPECT_FALSE(queue.Pop(r));
    EXPECT_EQ(r.number, 999);
    queue.Push(r);
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
}

TEST_F(DriverTest, AClientWhoseFlagChangesStartsWithAnEmptyEventQueue)
{
    auto fill = [&](int client) {
        for (int i = 0; i < 3; ++i) Access::Queue(driver_, client).Push(EventRecord{});
    };
    fill(kDevice);
    fill(kUi);
    driver_.SetClientConnected(kUi, 1);
    EXPECT_EQ(Access::Queue(driver_, kUi).Count(), 0);
    EXPECT_EQ(Access::Queue(driver_, kDevice).Count(), 3);
    fill(kUi);
    driver_.SetClientConnected(kUi, 1);
    EXPECT_EQ(Access::Queue(driver_, kUi).Count(), 3);
    driver_.SetClientConnected(kUi, 0);
    EXPECT_EQ(Access::Queue(driver_, kUi).Count(), 0);
    EXPECT_EQ(driver_.clientConnected[kUi].load(), 0);

    EXPECT_EQ(driver_.SetConnectionState(255), 1);
    EXPECT_EQ(driver_.SetConnectionState(255), 0);
}

} // namespace
