// The simulated master seen from a raw client on the other end of its pty.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "ScratchDirectory.h"
#include "clock.h"
#include "simmaster.h"

namespace fs = std::filesystem;
using namespace simmaster;

namespace {

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A client that speaks the frame protocol byte by byte, as the library does.
class RawClient {
public:
    explicit RawClient(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
            termios t{};
            ::tcgetattr(fd_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~RawClient()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    void Send(std::uint8_t command, std::uint8_t port, const Bytes& payload = {})
    {
        Frame f{static_cast<std::uint16_t>(payload.size() + 5), command, port, payload};
        SendRaw(f.Raw());
    }
    void SendRaw(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

    // Reads exactly n bytes within a real-time bound; fewer on time-out or hang-up.
    Bytes ReadBytes(std::size_t n, int realMs = 3000)
    {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (out.size() < n) {
            // What the line holds is read however late this thread looks: only a line found
            // empty ends the wait at its bound.
            const auto left = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            std::uint8_t b;
            const ssize_t r = ::read(fd_, &b, 1);
            if (r == 1) {
                out.push_back(b);
                continue;
            }
            // A hung-up line polls as POLLHUP and reads as end of file or EIO.
            if ((p.revents & (POLLHUP | POLLERR)) || (r < 0 && errno != EAGAIN)) {
                hungUp_ = true;
                break;
            }
        }
        return out;
    }
    // `realMs` bounds the wait for a frame to begin; the rest of one that began is on the line or
    // on its way, and gets the whole bound at least, so a reader held up meanwhile loses no bytes.
    std::optional<Frame> ReadFrame(int realMs = 3000)
    {
        Bytes h = ReadBytes(1, realMs);
        if (h.empty()) return std::nullopt;
        const int restMs = std::max(realMs, 3000);
        const Bytes more = ReadBytes(4, restMs);
        h.insert(h.end(), more.begin(), more.end());
        if (h.size() < 5) return std::nullopt;
        Frame f;
        f.length = static_cast<std::uint16_t>(h[0] | (h[1] << 8));
        EXPECT_EQ(h[2], 0x02);
        f.command = h[3];
        f.port = h[4];
        if (f.length > 5) f.payload = ReadBytes(f.length - 5u, restMs);
        return f;
    }
    // The next frame that is neither an event nor a log sample; those are kept aside.
    std::optional<Frame> ReadReply(int realMs = 3000)
    {
        for (;;) {
            auto f = ReadFrame(realMs);
            if (!f || (f->command != cmd::kEvent && f->command != cmd::kLogSample)) return f;
            unsolicited.push_back(*f);
        }
    }
    std::optional<Frame> Request(std::uint8_t command, std::uint8_t port, const Bytes& payload = {})
    {
        Send(command, port, payload);
        return ReadReply();
    }
    bool Quiet(int realMs) { return ReadBytes(1, realMs).empty(); }
    bool HungUp()
    {
        ReadBytes(1, 500);
        return hungUp_;
    }

    std::vector<Frame> unsolicited;

private:
    int fd_ = -1;
    bool hungUp_ = false;
};

Bytes Isdu(std::uint16_t index, std::uint8_t sub) { return {static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8), sub}; }
Bytes IsduWrite(std::uint16_t index, std::uint8_t sub, const Bytes& data)
{
    Bytes p = Isdu(index, sub);
    p.push_back(static_cast<std::uint8_t>(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}
Bytes PortConfig(std::uint8_t mode, std::uint8_t validation = 0, Bytes vendor = {0, 0}, Bytes device = {0, 0, 0})
{
    Bytes c(31, 0);
    c[0] = 0x20;
    c[1] = mode;
    c[2] = 0x11;
    c[7] = validation;
    std::copy(vendor.begin(), vendor.end(), c.begin() + 8);
    std::copy(device.begin(), device.end(), c.begin() + 10);
    c[29] = 32;
    c[30] = 32;
    return c;
}

class SimMasterTest : public ::testing::Test {
protected:
    void TearDown() override { sim_.reset(); }
    Options Defaults() const
    {
        Options o;
        o.sysfsRoot = (dir_ / "sys").string();
        o.portMapDir = (dir_ / "com").string();
        return o;
    }
    SimMaster& Start(Options o)
    {
        sim_ = std::make_unique<SimMaster>(std::move(o));
        client_ = std::make_unique<RawClient>(sim_->SlavePath());
        EXPECT_TRUE(client_->ok());
        return *sim_;
    }
    SimMaster& Start() { return Start(Defaults()); }
    // Configures the device port and waits for the master to report the given events.
    std::vector<Frame> ConfigureAndCollect(std::uint8_t mode, std::size_t events, Bytes cfg = {})
    {
        if (cfg.empty()) cfg = PortConfig(mode);
        auto r = client_->Request(cmd::kSetPortConfig, 0, cfg);
        EXPECT_TRUE(r && r->payload == Bytes{0});
        while (client_->unsolicited.size() < events) {
            auto f = client_->ReadFrame();
            if (!f) break;
            client_->unsolicited.push_back(*f);
        }
        auto got = client_->unsolicited;
        client_->unsolicited.clear();
        return got;
    }

    plat::ScopedClock clock_{std::make_shared<plat::ScaledClock>(50.0)};
    // A bound for the master's thread to take a request only fails a test that went wrong: 10 s
    // of real time on the fast clock, which a loaded machine never needs.
    static constexpr std::uint32_t kTakesRequestMs = 500000;
    testsupport::ScratchDirectory scratch_{"simmaster-test-"};
    const fs::path dir_ = scratch_.Path();
    std::unique_ptr<SimMaster> sim_;
    std::unique_ptr<RawClient> client_;
};

TEST_F(SimMasterTest, PublishesItselfAsAUsbSerialDeviceAndRemovesItOnStop)
{
    Options o = Defaults();
    o.comName = "COM7";
    o.usbVendorId = 0x0403;
    o.usbProductId = 0xB95F;
    SimMaster& sim = Start(o);
    EXPECT_EQ(sim.ComName(), "COM7");
    EXPECT_EQ(sim.InstanceId(), "USB\\VID_0403&PID_B95F\\00012345");
    const fs::path sys = dir_ / "sys";
    const fs::path cls = sys / "class" / "tty" / sim.TtyName();
    EXPECT_EQ(sim.TtyName().rfind("ttySIM", 0), 0u);

    struct stat st {};
    ASSERT_EQ(::stat(sim.SlavePath().c_str(), &st), 0);
    EXPECT_EQ(ReadFile(cls / "dev"), std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "\n");
    // Walk up from the resolved device link to the directory with the USB ids.
    fs::path usb = fs::canonical(cls / "device");
    while (!fs::exists(usb / "idVendor") && usb.has_parent_path() && usb != usb.root_path()) usb = usb.parent_path();
    EXPECT_EQ(ReadFile(usb / "idVendor"), "0403\n");
    EXPECT_EQ(ReadFile(usb / "idProduct"), "b95f\n");
    EXPECT_EQ(ReadFile(usb / "serial"), "00012345\n");
    EXPECT_EQ(ReadFile(usb / "product"), "USB IO-Link Master\n");
    EXPECT_EQ(fs::read_symlink(dir_ / "com" / "COM7"), fs::path(sim.SlavePath()));

    sim.Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "com" / "COM7")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(cls)));
    EXPECT_FALSE(fs::exists(usb));
}

TEST_F(SimMasterTest, TwoMastersGetDistinctNames)
{
    SimMaster a(Defaults());
    SimMaster b(Defaults());
    EXPECT_NE(a.ComName(), b.ComName());
    EXPECT_NE(a.TtyName(), b.TtyName());
    EXPECT_EQ(a.ComName().rfind("COM", 0), 0u);
}

TEST_F(SimMasterTest, AnswersTheMasterIdentification)
{
    Options o = Defaults();
    o.firstVersion = {'2', '0', 'c'};
    o.family = {'U', 'M'};
    o.productCode = 0x0140;
    o.extraByte9 = 2;
    o.extraByte10 = 16;
    Start(o);
    auto r = client_->Request(cmd::kMasterInfo, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, cmd::kMasterInfo);
    EXPECT_EQ(r->payload, (Bytes{'2', '0', 'c', 'U', 'M', 0, 0x01, 0x40, 0, 2, 16, '1', '0', '3'}));
}

struct SimpleCase {
    const char* name;
    std::uint8_t command;
    std::uint8_t port;
    Bytes payload;
    std::uint8_t replyCode;
    Bytes replyPayload;
};

// Answered alike whether the master keeps its record of what it received (tests) or not (the
// program, which would otherwise grow for as long as it runs).
TEST_F(SimMasterTest, AnswersSimpleCommandsOnAnIdlePort)
{
    const SimpleCase cases[] = {
        {"mode of an unconfigured port", cmd::kGetMode, 0, {0, 0}, cmd::kGetMode, {0, 0, 0, 0, 0}},
        {"ISDU without a communicating device", cmd::kIsduRead, 0, Isdu(0x10, 0), cmd::kIsduReadError, {0x80, 0x00}},
        {"operate on a port that is off", cmd::kSetCommand, 0, {0, portcmd::kOperate}, cmd::kSetCommand, {1}},
        {"unknown port command", cmd::kSetCommand, 0, {0, 42}, cmd::kSetCommand, {1}},
        {"data-storage upload command", cmd::kDsCommand, 0, {1}, cmd::kDsCommand, {0}},
        {"unknown data-storage command", cmd::kDsCommand, 0, {9}, cmd::kDsCommand, {1}},
        {"CPU pin", cmd::kCpuPin, 0, {3, 1}, cmd::kCpuPin, {0}},
        {"transparent mode of the wrong length", cmd::kTransparentMode, 0, {0, 0, 0}, cmd::kTransparentMode, {1}},
        {"stop logging when not logging", cmd::kStopLogging, 0, {}, cmd::kStopLogging, {0}},
        {"unknown command", 77, 0, {1, 2}, 77, {1}},
        {"port configuration with an unknown mode", cmd::kSetPortConfig, 1, PortConfig(2), cmd::kSetPortConfig, {1}},
        {"inputs of a port that is off", cmd::kReadInputs, 1, {}, cmd::kReadInputs, {1}},
    };
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keeping its record" : "keeping none");
        Options o = Defaults();
        o.keepRequests = keep;
        Start(o);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto r = client_->Request(c.command, c.port, c.payload);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->command, c.replyCode);
            EXPECT_EQ(r->port, c.port);
            EXPECT_EQ(r->payload, c.replyPayload);
        }
        EXPECT_EQ(sim_->DsCommands(), keep ? (std::vector<std::uint8_t>{1, 9}) : std::vector<std::uint8_t>{});
        EXPECT_EQ(sim_->RequestCount(), keep ? std::size(cases) : 0u);
        EXPECT_EQ(sim_->RequestTimes().size(), keep ? std::size(cases) : 0u);
        client_.reset();
        sim_.reset();
    }
}

struct StartupCase {
    const char* name;
    std::uint8_t mode;
    bool present;
    Bytes config; // empty: PortConfig(mode)
    std::vector<std::pair<std::uint16_t, std::uint8_t>> events; // code, qualifier
    PortState final;
    Bytes modeReply;
    bool wrongDevice = false; // the wrong-device preset is plugged
};

TEST_F(SimMasterTest, APortConfigurationStartsTheDeviceWithTheMastersEvents)
{
    const Bytes goodIds = PortConfig(mode::kIoLinkOperate, 1, {0x05, 0x3A}, {0x01, 0x02, 0x03});
    const Bytes wrongIds = PortConfig(mode::kIoLinkOperate, 1, {0x05, 0x3A}, {0x01, 0x02, 0x04});
    const StartupCase cases[] = {
        {"operate", mode::kIoLinkOperate, true, {}, {{evt::kPreoperate, evt::kSingleShot}, {evt::kPortStatus, evt::kGoing}}, PortState::Operate, {0, 1, 0x20, 2, 1}},
        {"validated ids", mode::kIoLinkOperate, true, goodIds, {{evt::kPreoperate, evt::kSingleShot}, {evt::kPortStatus, evt::kGoing}}, PortState::Operate, {0, 1, 0x20, 2, 1}},
        {"stay in preoperate", mode::kIoLinkPreoperate, true, {}, {{evt::kPreoperate, evt::kSingleShot}}, PortState::Preoperate, {0, 1, 0x20, 2, 1}},
        {"wrong device", mode::kIoLinkOperate, true, wrongIds, {{evt::kWrongDevice, evt::kComing}}, PortState::Fault, {0, 1, 0, 0, 0}},
        {"a wrong device, validated as the sample sensor", mode::kIoLinkOperate, true, goodIds, {{evt::kWrongDevice, evt::kComing}}, PortState::Fault, {0, 1, 0, 0, 0}, true},
        {"a wrong device, not validated", mode::kIoLinkOperate, true, {}, {{evt::kPreoperate, evt::kSingleShot}, {evt::kPortStatus, evt::kGoing}}, PortState::Operate, {0, 1, 0x20, 2, 1}, true},
        {"no device", mode::kIoLinkOperate, false, {}, {{evt::kPortStatus, evt::kComing}}, PortState::Inactive, {0, 1, 0, 0, 0}},
        {"digital input", mode::kDigitalIn, true, {}, {}, PortState::Inactive, {0, 3, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = Defaults();
        o.device.present = c.present;
        if (c.wrongDevice) o.device = simmaster::WrongDeviceOptions(o.device);
        Start(o);
        auto events = ConfigureAndCollect(c.mode, c.events.size(), c.config);
        ASSERT_EQ(events.size(), c.events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].command, cmd::kEvent);
            EXPECT_EQ(events[i].length, 12);
            ASSERT_EQ(events[i].payload.size(), 7u);
            EXPECT_EQ(events[i].payload[6] << 8 | events[i].payload[5], c.events[i].first);
            EXPECT_EQ(events[i].payload[1], c.events[i].second);
            EXPECT_EQ(events[i].payload[4], 1) << "the master generated it";
        }
        EXPECT_EQ(sim_->GetPortState(), c.final);
        auto r = client_->Request(cmd::kGetMode, 0, {0, 0});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->payload, c.modeReply);
        EXPECT_TRUE(client_->Quiet(30));
        auto cfg = sim_->LastPortConfig(0);
        ASSERT_TRUE(cfg);
        EXPECT_EQ((*cfg)[1], c.mode);
    }
}

TEST_F(SimMasterTest, PortCommandsMoveThePortAndReportItBeforeTheReply)
{
    Start();
    ConfigureAndCollect(mode::kIoLinkPreoperate, 1);
    ASSERT_EQ(sim_->GetPortState(), PortState::Preoperate);
    // Operate: the event comes ahead of the reply.
    client_->Send(cmd::kSetCommand, 0, {0, portcmd::kOperate});
    auto ev = client_->ReadFrame();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->command, cmd::kEvent);
    EXPECT_EQ(ev->payload[5], 0x10);
    EXPECT_EQ(ev->payload[1], evt::kGoing);
    auto r = client_->ReadFrame();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, cmd::kSetCommand);
    EXPECT_EQ(r->payload, Bytes{0});
    EXPECT_EQ(sim_->GetPortState(), PortState::Operate);
    // The outputs' valid flag leaves the port where it is: a device that kept restarting would
    // fail every request after a process-data write.
    for (std::uint8_t command : {portcmd::kOutputsValid, portcmd::kOutputsInvalid, portcmd::kOutputsValid}) {
        r = client_->Request(cmd::kSetCommand, 0, {0, command});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->payload, Bytes{0});
        EXPECT_EQ(sim_->OutputsValid(0), command == portcmd::kOutputsValid);
        EXPECT_EQ(sim_->GetPortState(), PortState::Operate);
        EXPECT_TRUE(client_->Quiet(20)) << "no port event";
    }
    // Deactivate: the port falls back to digital input.
    r = client_->Request(cmd::kSetCommand, 0, {0, portcmd::kDeactivate});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, Bytes{0});
    EXPECT_EQ(sim_->ReportedMode(0), mode::kDigitalIn);
    EXPECT_EQ(sim_->GetPortState(), PortState::Inactive);
    EXPECT_EQ(sim_->PortCommands(0), (std::vector<std::uint8_t>{portcmd::kOperate, portcmd::kOutputsValid,
                                                                 portcmd::kOutputsInvalid, portcmd::kOutputsValid,
                                                                 portcmd::kDeactivate}));
}

struct IsduCase {
    const char* name;
    std::uint8_t command;
    Bytes payload;
    std::uint8_t replyCode;
    Bytes replyPayload;
};

TEST_F(SimMasterTest, AnswersIsduRequestsOfTheDevice)
{
    Start();
    ConfigureAndCollect(mode::kIoLinkOperate, 2);
    sim_->SetParameterError(0x50, 0, 0x80, 0x20);
    // Byte 1 is the cycle the master started the port with (0x20 in PortConfig), as a real master
    // writes it at start-up.
    const Bytes page{0x00, 0x20, 0x0A, 0x01, 0x11, 0xC2, 0x81, 0x05, 0x3A, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00};
    Bytes pageReply{16};
    pageReply.insert(pageReply.end(), page.begin(), page.end());
    const std::string vendor = "Sample Sensorics";
    Bytes vendorReply{static_cast<std::uint8_t>(vendor.size())};
    vendorReply.insert(vendorReply.end(), vendor.begin(), vendor.end());
    const IsduCase cases[] = {
        {"direct parameter page", cmd::kIsduRead, Isdu(0, 0), cmd::kIsduReadOk, pageReply},
        {"one page byte", cmd::kIsduRead, Isdu(0, 5), cmd::kIsduReadOk, {1, 0x11}},
        {"page subindex 17", cmd::kIsduRead, Isdu(0, 17), cmd::kIsduReadError, {0x80, 0x12}},
        {"vendor name", cmd::kIsduRead, Isdu(0x10, 0), cmd::kIsduReadOk, vendorReply},
        {"unknown index", cmd::kIsduRead, Isdu(0x1234, 0), cmd::kIsduReadError, {0x80, 0x11}},
        {"unknown subindex", cmd::kIsduRead, Isdu(0x10, 3), cmd::kIsduReadError, {0x80, 0x12}},
        {"scripted error", cmd::kIsduRead, Isdu(0x50, 0), cmd::kIsduReadError, {0x80, 0x20}},
        {"write the writable one", cmd::kIsduWrite, IsduWrite(0x40, 0, {0x02, 0x58}), cmd::kIsduWriteOk, {}},
        {"read it back", cmd::kIsduRead, Isdu(0x40, 0), cmd::kIsduReadOk, {2, 0x02, 0x58}},
        {"write a read-only one", cmd::kIsduWrite, IsduWrite(0x10, 0, {'x'}), cmd::kIsduWriteError, {0x80, 0x23}},
        {"write an unknown index", cmd::kIsduWrite, IsduWrite(0x1234, 0, {1}), cmd::kIsduWriteError, {0x80, 0x11}},
        {"system command byte of the page", cmd::kIsduWrite, IsduWrite(0, 16, {0x82}), cmd::kIsduWriteOk, {}},
        {"other page byte", cmd::kIsduWrite, IsduWrite(0, 15, {1}), cmd::kIsduWriteError, {0x80, 0x23}},
        {"page 2 whole", cmd::kIsduWrite, IsduWrite(1, 0, Bytes(16, 7)), cmd::kIsduWriteOk, {}},
        {"page 2 byte", cmd::kIsduRead, Isdu(1, 3), cmd::kIsduReadOk, {1, 7}},
        {"length running past the frame", cmd::kIsduWrite, {0x40, 0, 0, 9, 1}, cmd::kIsduWriteError, {0x80, 0x30}},
        {"a tag as long as the device holds", cmd::kIsduWrite, IsduWrite(0x18, 0, Bytes(32, 't')), cmd::kIsduWriteOk, {}},
        {"a tag longer than the device holds", cmd::kIsduWrite, IsduWrite(0x18, 0, Bytes(33, 'u')), cmd::kIsduWriteError, {0x80, 0x30}},
        {"the refused tag left the old one", cmd::kIsduRead, Isdu(0x18, 0), cmd::kIsduReadOk, [] { Bytes b{32}; b.resize(33, 't'); return b; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = client_->Request(c.command, 0, c.payload);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command, c.replyCode);
        EXPECT_EQ(r->payload, c.replyPayload);
    }
    EXPECT_EQ(sim_->GetParameter(0x40, 0), (Bytes{0x02, 0x58}));
}

TEST_F(SimMasterTest, ExchangesProcessData)
{
    Options o = Defaults();
    o.device.inputs = {0x11, 0x22, 0x33};
    Start(o);
    // Before operate the inputs are there but marked invalid.
    ConfigureAndCollect(mode::kIoLinkPreoperate, 1);
    auto r = client_->Request(cmd::kReadInputs, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, (Bytes{0x11, 0x22, 0x33, 1}));
    ASSERT_TRUE(client_->Request(cmd::kSetCommand, 0, {0, portcmd::kOperate}));

    r = client_->Request(cmd::kReadInputs, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->length, 6 + 3);
    EXPECT_EQ(r->payload, (Bytes{0x11, 0x22, 0x33, 0}));
    r = client_->Request(cmd::kWriteOutputs, 0, {0xA0, 0xA1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, cmd::kWriteOutputs);
    EXPECT_TRUE(r->payload.empty());
    EXPECT_EQ(sim_->Outputs(0), (Bytes{0xA0, 0xA1}));
    sim_->SetInputs({0x44}, false);
    r = client_->Request(cmd::kTransferProcessData, 0, {0xB0, 0xB1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, (Bytes{0x44, 1}));
    r = client_->Request(cmd::kReadOutputs, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, (Bytes{0xB0, 0xB1}));

    // All ports: a block per port, the second one a digital input.
    ASSERT_TRUE(client_->Request(cmd::kSetPortConfig, 1, PortConfig(mode::kDigitalIn)));
    sim_->SetSioInput(1, 1);
    r = client_->Request(cmd::kTransferProcessData, 255, {1, 0x01, 1, 0x00});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, (Bytes{2, 0x44, 1, 2, 1, 0}));
    EXPECT_EQ(sim_->Outputs(0), Bytes{0x01});
    EXPECT_EQ(sim_->Outputs(1), Bytes{0x00});
}

TEST_F(SimMasterTest, UploadsDataStorageInChunks)
{
    Options o = Defaults();
    for (int i = 0; i < 300; ++i) o.dsContent.push_back(static_cast<std::uint8_t>(i));
    o.dsMaxChunk = 128;
    Start(o);
    client_->Send(cmd::kDsContentGet, 0);
    Bytes content;
    std::vector<std::uint8_t> flags;
    for (int i = 0; i < 3; ++i) {
        auto f = client_->ReadFrame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->command, cmd::kDsContentGet);
        flags.push_back(f->payload[0]);
        const std::size_t n = f->payload[1] | (f->payload[2] << 8);
        ASSERT_EQ(f->payload.size(), n + 3);
        content.insert(content.end(), f->payload.begin() + 3, f->payload.end());
    }
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{0, 1, 0x82}));
    EXPECT_EQ(content, sim_->DsContent());
    EXPECT_TRUE(client_->Quiet(30));

    sim_->SetDsContent({});
    auto r = client_->Request(cmd::kDsContentGet, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, cmd::kDsNoContent);
    EXPECT_EQ(r->payload, Bytes{0});
}

struct DownloadCase {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> chunks; // sequence byte, length
    bool formed;            // the bytes are content in the master's form, else a count 0, 1, 2, ...
    std::uint8_t status;
};

// Content in the master's form of exactly `size` bytes (5, or 10 and more): an identity, then
// records as long as they may be.
Bytes FormedContent(std::size_t size)
{
    DsContentForm content;
    content.identity = {0x03, 0x0A, 0x00, 0x01, 0x02};
    for (std::size_t left = size - content.identity.size(); left > 0;) {
        std::size_t record = std::min<std::size_t>(left, 4 + kDsMaxValue);
        if (left - record > 0 && left - record < 5) record = left - 5; // the rest needs a whole record
        content.records.push_back({0x18, static_cast<std::uint8_t>(content.records.size()),
                                   Bytes(record - 4, static_cast<std::uint8_t>(left))});
        left -= record;
    }
    Bytes bytes = WriteDsContent(content);
    EXPECT_EQ(bytes.size(), size);
    return bytes;
}

TEST_F(SimMasterTest, TakesDataStorageDownloadsAndChecksThem)
{
    const DownloadCase cases[] = {
        {"in order", {{0, 128}, {1, 128}, {0x82, 44}}, true, 0},
        {"a single last chunk", {{0x80, 10}}, true, 0},
        {"the identity alone", {{0x80, 5}}, true, 0},
        {"whole, but not in the master's form", {{0, 128}, {0x81, 12}}, false, dsstatus::kNotContent},
        {"shorter than an identity", {{0x80, 4}}, false, dsstatus::kNotContent},
        {"sequence gap", {{0, 128}, {0x82, 44}}, true, dsstatus::kTransferBroken},
        {"chunk above the announced maximum", {{0x80, 200}}, true, dsstatus::kTransferBroken},
        {"beyond the capacity", {{0, 128}, {1, 128}, {2, 128}, {0x83, 128}}, true, dsstatus::kTransferBroken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = Defaults();
        o.dsMaxChunk = 128;
        o.dsCapacity = 400;
        o.dsContent = {9, 9, 9};
        Start(o);
        auto r = client_->Request(cmd::kDsContentSetOpen, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->payload, (Bytes{0, 128, 0, 0x90, 0x01}));
        std::size_t total = 0;
        for (auto chunk : c.chunks) total += chunk.second;
        Bytes content(total);
        for (std::size_t i = 0; i < total; ++i) content[i] = static_cast<std::uint8_t>(i);
        if (c.formed) content = FormedContent(total);
        std::size_t at = 0;
        for (auto [seq, len] : c.chunks) {
            Bytes chunk{seq, static_cast<std::uint8_t>(len & 0xFF), static_cast<std::uint8_t>(len >> 8)};
            chunk.insert(chunk.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
                         content.begin() + static_cast<std::ptrdiff_t>(at + len));
            at += len;
            client_->Send(cmd::kDsChunk, 0, chunk);
        }
        r = client_->ReadReply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command, cmd::kDsChunk);
        EXPECT_EQ(r->payload, Bytes{c.status});
        EXPECT_EQ(sim_->DsContent(), c.status == 0 ? content : (Bytes{9, 9, 9}));
        EXPECT_EQ(sim_->LastDsDownload().sequenceNumbers.size(), c.chunks.size());
    }
}

TEST_F(SimMasterTest, SendsLogSamplesAtTheIntervalUntilStopped)
{
    Options o = Defaults();
    o.minLogIntervalMs = 50;
    Start(o);
    ConfigureAndCollect(mode::kIoLinkOperate, 2);
    ASSERT_TRUE(client_->Request(cmd::kWriteOutputs, 0, {7, 8}));
    auto r = client_->Request(cmd::kStartLogging, 0, {0, 0, 0, 0}); // raised to the minimum
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, (Bytes{0, 50, 0, 0, 0}));
    r = client_->Request(cmd::kStartLogging, 0, {100, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, (Bytes{0, 100, 0, 0, 0}));
    client_->unsolicited.clear();
    for (int i = 0; i < 3; ++i) {
        auto f = client_->ReadFrame();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->command, cmd::kLogSample);
        // port, n, inputs, status, m, outputs
        EXPECT_EQ(f->payload, (Bytes{0, 4, 0x01, 0x2C, 0x00, 0, 2, 7, 8}));
    }
    EXPECT_TRUE(sim_->Logging());
    r = client_->Request(cmd::kStopLogging, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, Bytes{0});
    EXPECT_FALSE(sim_->Logging());
    const auto sent = sim_->LogSamplesSent();
    EXPECT_TRUE(client_->Quiet(50)); // 2.5 s of clock time
    EXPECT_EQ(sim_->LogSamplesSent(), sent);
}

// The master holds the device's outputs whether or not a client wrote them: its log samples and
// its answer to command 13 carry them in both cases, zero until written.
TEST_F(SimMasterTest, HoldsTheDevicesOutputsWrittenOrNot)
{
    struct Case {
        const char* name;
        Bytes written; // by command 11 before the log starts, none when empty
        std::uint8_t outputLength;
        Bytes held;
    };
    const Case cases[] = {
        {"never written", {}, 2, {0, 0}},
        {"written", {7, 8}, 2, {7, 8}},
        {"a device without outputs", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = Defaults();
        o.device.outputLength = c.outputLength;
        Start(o);
        ConfigureAndCollect(mode::kIoLinkOperate, 2);
        if (!c.written.empty()) ASSERT_TRUE(client_->Request(cmd::kWriteOutputs, 0, c.written));
        EXPECT_EQ(sim_->Outputs(0), c.held);
        auto r = client_->Request(cmd::kReadOutputs, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->payload, c.held);
        ASSERT_TRUE(client_->Request(cmd::kStartLogging, 0, {100, 0, 0, 0}));
        client_->unsolicited.clear();
        auto f = client_->ReadFrame();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->command, cmd::kLogSample);
        // port, n, inputs, status, m, outputs
        Bytes sample{0, 4, 0x01, 0x2C, 0x00, 0, static_cast<std::uint8_t>(c.held.size())};
        sample.insert(sample.end(), c.held.begin(), c.held.end());
        EXPECT_EQ(f->payload, sample);
        ASSERT_TRUE(client_->Request(cmd::kStopLogging, 0));
    }
}

TEST_F(SimMasterTest, SendsScriptedEventsAndRawBytesInLine)
{
    Start();
    sim_->SendEvent({0, 0x8CA0, evt::kComing, 4, 0x30, 0, 0});
    auto f = client_->ReadFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Raw(), (Bytes{12, 0, 2, 4, 0, 4, 0xC0, 0x30, 0, 0, 0xA0, 0x8C}));
    sim_->SendRaw({0xDE, 0xAD});
    EXPECT_EQ(client_->ReadBytes(2), (Bytes{0xDE, 0xAD}));
}

TEST_F(SimMasterTest, StatusOverridesAndTransparentMode)
{
    Start();
    sim_->SetStatus(cmd::kSetPortConfig, 1);
    auto r = client_->Request(cmd::kSetPortConfig, 0, PortConfig(mode::kIoLinkOperate));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, Bytes{1});
    EXPECT_FALSE(sim_->LastPortConfig(0)) << "a refused configuration is not applied";
    EXPECT_EQ(sim_->ReportedMode(0), mode::kOff);

    Bytes transparent(95, 0);
    r = client_->Request(cmd::kTransparentMode, 0, transparent);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, Bytes{0});
    EXPECT_TRUE(sim_->InTransparentMode());
    client_->Send(cmd::kMasterInfo, 0);
    EXPECT_TRUE(sim_->WaitForRequests(3, kTakesRequestMs));
    EXPECT_TRUE(client_->Quiet(30)) << "no frames are answered in transparent mode";
}

// ---- Faults ---------------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    Fault fault;
    Bytes expect; // the raw bytes the client sees in answer to command 103
};

TEST_F(SimMasterTest, FaultsChangeTheAnswer)
{
    Options o = Defaults();
    // The default identification: the product line's first master (product code 0x0201).
    const Bytes info = {19, 0, 2, 103, 0, '2', '1', '0', 'I', 'M', 0, 2, 1, 0, 0, 0, '1', '0', '3'};
    Bytes wrong = info;
    wrong[3] = 0x55;
    Bytes oversized = info;
    oversized.resize(501, 0);
    oversized[0] = 0xF5;
    oversized[1] = 0x01;
    Bytes stale{0xFF, 0xFF};
    stale.insert(stale.end(), info.begin(), info.end());
    Bytes twice = info;
    twice.insert(twice.end(), info.begin(), info.end());
    const FaultCase cases[] = {
        {"duplicate", {FaultKind::Duplicate}, twice},
        // Nothing else was answered yet: the bytes are an inputs answer, whole but not the one asked for.
        {"foreign", {FaultKind::Foreign}, {10, 0, 2, cmd::kReadInputs, 0, 0, 0, 0, 0, 0}},
        {"wrong code", {FaultKind::WrongCode, -1, 1, 0, 0x55}, wrong},
        {"short reply", {FaultKind::ShortReply, -1, 1, 0, 0, 6}, {6, 0, 2, 103, 0, '2'}},
        {"oversized", {FaultKind::Oversized, -1, 1, 0, 0, 501}, oversized},
        {"stale bytes", {FaultKind::StaleBytes, -1, 1, 0, 0, 0, 2, {0xFF, 0xFF}}, stale},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(o);
        sim_->InjectFault(c.fault);
        client_->Send(cmd::kMasterInfo, 0);
        EXPECT_EQ(client_->ReadBytes(c.expect.size()), c.expect);
        EXPECT_TRUE(client_->Quiet(20));
        // Only the next answer is touched.
        auto r = client_->Request(cmd::kMasterInfo, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Raw(), info);
    }
}

TEST_F(SimMasterTest, FaultsTargetACommandAndACount)
{
    Start();
    sim_->InjectFault({FaultKind::NoReply, cmd::kGetMode, 2});
    for (int i = 0; i < 2; ++i) {
        client_->Send(cmd::kGetMode, 0, {0, 0});
        auto r = client_->Request(cmd::kMasterInfo, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command, cmd::kMasterInfo) << "the mode request went unanswered";
    }
    auto r = client_->Request(cmd::kGetMode, 0, {0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, cmd::kGetMode);

    sim_->InjectFault({FaultKind::WrongCode, -1, 0, 0, 0x66});
    for (std::uint8_t c : {cmd::kMasterInfo, cmd::kGetMode, cmd::kReadInputs}) {
        r = client_->Request(c, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command, 0x66);
    }
    sim_->ClearFaults();
    r = client_->Request(cmd::kMasterInfo, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, cmd::kMasterInfo);
}

class SimMasterManualClockTest : public SimMasterTest {
protected:
    std::shared_ptr<plat::ManualClock> manual_ = std::make_shared<plat::ManualClock>();
    plat::ScopedClock manualScope_{manual_};
};

TEST_F(SimMasterManualClockTest, LateRepliesAndSplitHeadersWaitOnTheClock)
{
    Start();
    sim_->InjectFault({FaultKind::LateReply, cmd::kMasterInfo, 1, 12000});
    EXPECT_EQ(sim_->LateFramesPending(), 0u);
    client_->Send(cmd::kMasterInfo, 0);
    ASSERT_TRUE(sim_->WaitForRequests(1, 5000));
    EXPECT_TRUE(client_->Quiet(30));
    EXPECT_EQ(sim_->LateFramesPending(), 1u);
    manual_->Advance(11999);
    EXPECT_TRUE(client_->Quiet(30));
    manual_->Advance(1);
    auto r = client_->ReadFrame();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, cmd::kMasterInfo);
    // Counted out once it is on the line, which the master's thread notes just after the write.
    for (int i = 0; i < 1000 && sim_->LateFramesPending() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sim_->LateFramesPending(), 0u);

    sim_->InjectFault({FaultKind::SplitHeader, -1, 1, 150, 0, 0, 2});
    client_->Send(cmd::kGetMode, 0, {0, 0});
    EXPECT_EQ(client_->ReadBytes(2), (Bytes{10, 0}));
    EXPECT_TRUE(client_->Quiet(30));
    // Events wait behind the split frame: the line carries whole frames only.
    sim_->SendEvent({0, 0x1234});
    EXPECT_TRUE(client_->Quiet(30));
    manual_->Advance(150);
    EXPECT_EQ(client_->ReadBytes(8), (Bytes{2, 14, 0, 0, 0, 0, 0, 0}));
    auto ev = client_->ReadFrame();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->command, cmd::kEvent);
}

// A repeated upload goes out in one write of many kilobytes, which the line takes only as the
// client reads: the record stamps each frame when the write that carries its first byte began,
// not when the first of them went out, and places it on the line, so that a frame that came long
// after a later request's frame is not dated before it.
TEST_F(SimMasterManualClockTest, AFrameDeepInALongWriteIsStampedWhenItGoesOut)
{
    Options o = Defaults();
    o.echo.on = true;
    o.dsContent.assign(4096, 0x5A);
    o.dsMaxChunk = 6; // the smallest chunk of the echo mode: the most bytes on the line
    Start(o);
    sim_->InjectFault({FaultKind::Duplicate, cmd::kDsContentGet, 1});
    const std::uint64_t sent = manual_->NowMs();
    client_->Send(cmd::kDsContentGet, 0);
    // The master's first write, which the line takes only in part while nobody reads.
    for (int i = 0; i < 10000 && sim_->BytesOnLine() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t before = sim_->BytesOnLine(); // went out before the clock moved
    ASSERT_GT(before, 0u);
    manual_->Advance(1000);
    // A write that began before the clock moved has ended by this look (the master writes and
    // counts in one hold of its lock): the bytes beyond it went out later.
    const std::uint64_t after = sim_->BytesOnLine();
    const auto record = sim_->AnswerRecord();
    ASSERT_EQ(record.size(), 1u);
    std::size_t total = 0;
    for (const Bytes& f : record.front().sent) total += f.size();
    ASSERT_EQ(record.front().sent.size(), 2 * ((4096u + 5) / 6));
    if (after >= total) GTEST_SKIP() << "this system's terminal took all " << total << " bytes unread";
    EXPECT_EQ(client_->ReadBytes(total).size(), total);
    EXPECT_EQ(sim_->BytesOnLine(), total);

    const auto stamped = sim_->AnswerRecord();
    ASSERT_EQ(stamped.size(), 1u);
    const Answered& a = stamped.front();
    std::uint64_t end = 0; // where each frame ends on the line: the frames before it and its own bytes
    std::size_t late = 0;
    for (std::size_t i = 0; i < a.sent.size(); ++i) {
        const std::uint64_t begins = end;
        end += a.sent[i].size();
        EXPECT_EQ(a.sentLine[i].end, end) << "frame " << i;
        EXPECT_EQ(a.sentLine[i].line, 0) << "frame " << i;
        if (begins < before) {
            EXPECT_EQ(a.sentMs[i], sent) << "frame " << i;
        } else if (begins >= after) {
            EXPECT_EQ(a.sentMs[i], sent + 1000) << "frame " << i << " went out only once the client read";
            ++late;
        }
    }
    EXPECT_GT(late, 0u);
}

TEST_F(SimMasterManualClockTest, DeviceStartUpFollowsTheClock)
{
    Options o = Defaults();
    o.device.startupMs = 300;
    o.device.operateMs = 200;
    Start(o);
    auto r = client_->Request(cmd::kSetPortConfig, 0, PortConfig(mode::kIoLinkOperate));
    ASSERT_TRUE(r);
    EXPECT_TRUE(client_->Quiet(20));
    manual_->Advance(300);
    auto ev = client_->ReadFrame();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->payload[5], evt::kPreoperate);
    EXPECT_TRUE(client_->Quiet(20));
    manual_->Advance(200);
    ev = client_->ReadFrame();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->payload[5], evt::kPortStatus);
    EXPECT_EQ(sim_->GetPortState(), PortState::Operate);
}

// What a master tells a client about a device port that runs in operate already: nothing by
// default; the state again, or a start-up afresh, on a repeated configuration; the state a moment
// after a new connection asked for the identification.
TEST_F(SimMasterManualClockTest, ARunningPortIsReportedAgainAsTheMasterIsMadeTo)
{
    enum class Trigger { RepeatedConfiguration, Identification };
    struct Case {
        const char* name;
        std::function<void(Options&)> make;
        Trigger trigger;
        std::vector<std::uint8_t> events; // low bytes of the event codes, in order
    } cases[] = {
        {"a repeat, by default", [](Options&) {}, Trigger::RepeatedConfiguration, {}},
        {"a repeat, reporting", [](Options& o) { o.reportStateOnRepeatedConfig = true; },
         Trigger::RepeatedConfiguration, {evt::kPortStatus}},
        {"a repeat, restarting", [](Options& o) { o.restartOnRepeatedConfig = true; }, Trigger::RepeatedConfiguration,
         {evt::kPreoperate, evt::kPortStatus}},
        {"an identification, by default", [](Options&) {}, Trigger::Identification, {}},
        {"an identification, reporting a moment later", [](Options& o) { o.reportStateAfterIdentificationMs = 100; },
         Trigger::Identification, {evt::kPortStatus}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = Defaults();
        c.make(o);
        Start(o);
        ASSERT_TRUE(client_->Request(cmd::kSetPortConfig, 0, PortConfig(mode::kIoLinkOperate)));
        for (int i = 0; i < 2000 && sim_->GetPortState() != PortState::Operate; ++i) {
            manual_->Advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the master's thread takes its turn
        }
        ASSERT_EQ(sim_->GetPortState(), PortState::Operate);
        while (client_->ReadFrame(30)) {}
        client_->unsolicited.clear();

        if (c.trigger == Trigger::RepeatedConfiguration)
            ASSERT_TRUE(client_->Request(cmd::kSetPortConfig, 0, PortConfig(mode::kIoLinkOperate)));
        else
            ASSERT_TRUE(client_->Request(cmd::kMasterInfo, 0));
        std::vector<std::uint8_t> events;
        for (const Frame& f : client_->unsolicited) events.push_back(f.payload.at(5));
        for (int step = 0; step < 6; ++step) {
            manual_->Advance(50);
            while (auto f = client_->ReadFrame(30))
                if (f->command == cmd::kEvent) events.push_back(f->payload.at(5));
        }
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(sim_->GetPortState(), PortState::Operate);
        client_.reset();
        sim_.reset();
    }
}

TEST_F(SimMasterTest, UnplugHangsUpTheLineAndRemovesTheDevice)
{
    struct Case {
        const char* name;
        bool byFault;
    };
    for (const Case c : {Case{"on request", false}, Case{"instead of a reply", true}}) {
        SCOPED_TRACE(c.name);
        Start();
        const std::string tty = sim_->TtyName();
        const std::string com = sim_->ComName();
        if (c.byFault) {
            sim_->InjectFault({FaultKind::Unplug, cmd::kReadInputs});
            client_->Send(cmd::kReadInputs, 0);
            ASSERT_TRUE(sim_->WaitForRequests(1, kTakesRequestMs));
        } else {
            sim_->Unplug();
        }
        EXPECT_TRUE(client_->HungUp());
        EXPECT_TRUE(sim_->Unplugged());
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "sys" / "class" / "tty" / tty)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "com" / com)));
        sim_->SendEvent({0, 1}); // harmless after the unplug
        sim_->Stop();
    }
}

TEST_F(SimMasterTest, AnUnpluggedMasterPlugsBackInAsAFreshOne)
{
    Start();
    const std::string com = sim_->ComName();
    EXPECT_FALSE(sim_->Replug()) << "a plugged master cannot be plugged in again";
    ConfigureAndCollect(mode::kIoLinkOperate, 2);
    ASSERT_EQ(sim_->GetPortState(), PortState::Operate);
    sim_->InjectFault({FaultKind::Unplug, cmd::kGetMode});
    client_->Send(cmd::kGetMode, 0, {0, 0});
    EXPECT_TRUE(client_->HungUp());

    ASSERT_TRUE(sim_->Replug());
    EXPECT_EQ(sim_->ComName(), com);
    EXPECT_EQ(fs::read_symlink(dir_ / "com" / com), fs::path(sim_->SlavePath()));
    EXPECT_EQ(sim_->UnplugCount(), 1);
    EXPECT_EQ(sim_->GetPortState(), PortState::Inactive);
    client_ = std::make_unique<RawClient>(sim_->SlavePath());
    ASSERT_TRUE(client_->ok());
    auto r = client_->Request(cmd::kGetMode, 0, {0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload.at(1), mode::kOff);
    // A foreign answer is the last answer the master gave to another command, never one under an
    // ISDU answer's code: commands it does not know are refused under their own code, which may be
    // one (a pending asynchronous ISDU request would take it as its own).
    for (const std::uint8_t code : {cmd::kIsduReadError, cmd::kIsduWriteError, cmd::kIsduWriteOk, cmd::kIsduReadOk}) {
        r = client_->Request(code, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command, code);
    }
    sim_->InjectFault({FaultKind::Foreign, cmd::kMasterInfo});
    r = client_->Request(cmd::kMasterInfo, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, cmd::kGetMode);
    sim_->Unplug();
    ASSERT_TRUE(sim_->Replug());
    EXPECT_EQ(sim_->UnplugCount(), 2);
    // Bytes meant for the line of an earlier plugging (whose node name the new one may reuse) do
    // not go out on the new one; those for the new one do.
    client_ = std::make_unique<RawClient>(sim_->SlavePath());
    ASSERT_TRUE(client_->ok());
    const std::uint64_t before = sim_->BytesOnLine();
    EXPECT_FALSE(sim_->SendRawAndWait({0x05, 0x00, 0x00, 0x01, 0x00}, 1));
    EXPECT_EQ(sim_->BytesOnLine(), before);
    EXPECT_TRUE(sim_->SendRawAndWait({0x05, 0x00, 0x00, 0x01, 0x00}, 2));
    EXPECT_EQ(sim_->BytesOnLine(), before + 5);
}

TEST_F(SimMasterTest, ScriptingFromAnotherThreadWhileTheClientTalks)
{
    Start();
    ConfigureAndCollect(mode::kIoLinkOperate, 2);
    sim_->SetInputs({0, 1});
    std::atomic<bool> done{false};
    std::thread scripter([&] {
        std::uint8_t v = 0;
        for (int i = 0; !done; ++i) {
            sim_->SetInputs({v, static_cast<std::uint8_t>(v + 1)});
            if (i < 200) sim_->SendEvent({0, 0x1800, evt::kSingleShot});
            (void)sim_->Requests();
            ++v;
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 100; ++i) {
        auto r = client_->Request(cmd::kReadInputs, 0);
        if (!r || r->payload.size() != 3u) {
            ADD_FAILURE() << "no reply or a torn one";
            break;
        }
        EXPECT_EQ(r->payload[1], static_cast<std::uint8_t>(r->payload[0] + 1));
    }
    done = true;
    scripter.join();
    for (const auto& e : client_->unsolicited) EXPECT_EQ(e.Raw(), (Bytes{12, 0, 2, 4, 0, 4, 0x40, 0x10, 0, 0, 0, 0x18}));
}

// ---- What a real master and device do by themselves -------------------------------------------

TEST_F(SimMasterTest, TheMasterWritesTheCycleItRunsWithIntoTheDevicesPage)
{
    // The device's minimum cycle is 0x0A (1.0 ms): a faster or no wish runs at the minimum.
    struct Case {
        const char* name;
        std::uint8_t configured;
        std::uint8_t running;
    } cases[] = {
        {"3.2 ms", 0x20, 0x20},
        {"as fast as the device can", 0x00, 0x0A},
        {"faster than the device can", 0x05, 0x0A},
        {"9.6 ms in the second time base", 0x48, 0x48},
        {"32 ms in the third time base, though its multiplier is small", 0x80, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        Bytes cfg = PortConfig(mode::kIoLinkPreoperate);
        cfg[0] = c.configured;
        ConfigureAndCollect(mode::kIoLinkPreoperate, 1, cfg);
        auto r = client_->Request(cmd::kIsduRead, 0, Isdu(0, 2));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->payload, (Bytes{1, c.running}));
        r = client_->Request(cmd::kGetMode, 0, {0, 0});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->payload.at(2), c.running);
    }
}

// Events of the device port that the master raised itself, by code.
std::vector<std::uint16_t> MasterEventCodes(const std::vector<Frame>& frames)
{
    std::vector<std::uint16_t> codes;
    for (const Frame& f : frames)
        if (f.command == cmd::kEvent && f.payload.size() == 7 && f.payload[4] != 0)
            codes.push_back(static_cast<std::uint16_t>(f.payload[5] | f.payload[6] << 8));
    return codes;
}

class SimMasterDataStorageTest : public SimMasterTest {
protected:
    // The content the master uploads from the default device: its identity, then the tag and the
    // switch point.
    const Bytes uploaded_{0x05, 0x3A, 0x01, 0x02, 0x03, 0x00, 0x18, 0, 3, '*', '*', '*', 0x00, 0x40, 0, 2, 0x01, 0xF4};

    // Sends a data-storage command and returns the master's events up to the one that ends it.
    std::vector<std::uint16_t> Command(std::uint8_t command)
    {
        auto r = client_->Request(cmd::kDsCommand, 0, {command});
        EXPECT_TRUE(r && r->payload == Bytes{0});
        return EventsUntilDataStorage();
    }
    std::vector<std::uint16_t> EventsUntilDataStorage()
    {
        for (;;) {
            const std::vector<std::uint16_t> codes = MasterEventCodes(client_->unsolicited);
            if (!codes.empty() && codes.back() >= dsevt::kNoChange && codes.back() <= dsevt::kDownload) {
                client_->unsolicited.clear();
                return codes;
            }
            auto f = client_->ReadFrame();
            if (!f) return codes;
            client_->unsolicited.push_back(*f);
        }
    }
};

TEST_F(SimMasterDataStorageTest, UploadAndDownloadEndWithTheirEventsAndMoveTheDevicesParameters)
{
    Start();
    ConfigureAndCollect(mode::kIoLinkOperate, 2);
    EXPECT_EQ(Command(1), std::vector<std::uint16_t>{dsevt::kUpload});
    EXPECT_EQ(sim_->DsContent(), uploaded_);

    // The device's switch point changes; a download brings back what the master holds.
    ASSERT_TRUE(client_->Request(cmd::kIsduWrite, 0, IsduWrite(0x40, 0, {0x02, 0x58})));
    EXPECT_TRUE(client_->Quiet(30)) << "without automatic upload the device asks for nothing";
    EXPECT_EQ(Command(2), std::vector<std::uint16_t>{dsevt::kDownload});
    EXPECT_EQ(sim_->GetParameter(0x40, 0), (Bytes{0x01, 0xF4}));

    // Contents the device cannot take leave it as it is.
    Bytes otherDevice = uploaded_;
    otherDevice[4] = 0x04;
    Bytes cut = uploaded_;
    cut.pop_back();
    Bytes tooLongTag{0x05, 0x3A, 0x01, 0x02, 0x03, 0x00, 0x18, 0, 33};
    tooLongTag.resize(tooLongTag.size() + 33, 'x');
    Bytes readOnly{0x05, 0x3A, 0x01, 0x02, 0x03, 0x00, 0x10, 0, 1, 'v'};
    struct Case {
        const char* name;
        Bytes content;
        std::uint16_t event;
    } cases[] = {
        {"another device's", otherDevice, dsevt::kIdentFault},
        {"cut short", cut, dsevt::kDownloadFault},
        {"a tag too long", tooLongTag, dsevt::kDownloadFault},
        {"a read-only parameter", readOnly, dsevt::kDownloadFault},
        {"no content", {}, dsevt::kDownloadFault},
        {"text that is no content", {'h', 'e', 'l', 'l', 'o', '\n'}, dsevt::kIdentFault},
    };
    ASSERT_TRUE(client_->Request(cmd::kIsduWrite, 0, IsduWrite(0x40, 0, {0x02, 0x58})));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_->SetDsContent(c.content);
        EXPECT_EQ(Command(2), std::vector<std::uint16_t>{c.event});
        EXPECT_EQ(sim_->GetParameter(0x40, 0), (Bytes{0x02, 0x58}));
        EXPECT_EQ(sim_->GetParameter(0x10, 0), (Bytes{'S', 'a', 'm', 'p', 'l', 'e', ' ', 'S', 'e', 'n', 's', 'o', 'r', 'i', 'c', 's'}));
    }

    // Without a device communicating neither goes.
    ASSERT_TRUE(client_->Request(cmd::kSetPortConfig, 0, PortConfig(mode::kOff)));
    EXPECT_EQ(Command(1).back(), dsevt::kUploadFault);
    EXPECT_EQ(Command(2).back(), dsevt::kDownloadFault);
}

TEST_F(SimMasterDataStorageTest, WithDataStorageOnTheMasterComparesAtStartUpAndUploadsWhatTheDeviceAsksFor)
{
    Start();
    // Automatic upload, nothing held: the master uploads at start-up.
    Bytes automatic = PortConfig(mode::kIoLinkOperate);
    automatic[3] = 0x81;
    ConfigureAndCollect(mode::kIoLinkOperate, 0, automatic);
    EXPECT_EQ(EventsUntilDataStorage().back(), dsevt::kUpload);
    EXPECT_EQ(sim_->DsContent(), uploaded_);

    // A stored parameter written by ISDU: the device asks for an upload, and the master makes it.
    ASSERT_TRUE(client_->Request(cmd::kIsduWrite, 0, IsduWrite(0x18, 0, {'n', 'e', 'w'})));
    const auto askedForUpload = [](const Frame& f) {
        return f.command == cmd::kEvent && f.payload[4] == 0 && (f.payload[5] | f.payload[6] << 8) == dsevt::kDeviceUploadRequest;
    };
    while (std::none_of(client_->unsolicited.begin(), client_->unsolicited.end(), askedForUpload)) {
        auto f = client_->ReadFrame();
        ASSERT_TRUE(f) << "the device did not ask for an upload";
        client_->unsolicited.push_back(*f);
    }
    EXPECT_EQ(EventsUntilDataStorage(), std::vector<std::uint16_t>{dsevt::kUpload});
    Bytes expected = uploaded_;
    std::copy_n("new", 3, expected.begin() + 9);
    EXPECT_EQ(sim_->DsContent(), expected);

    // Started again: the same content is no change; a device that changed gets the content.
    Bytes manual = PortConfig(mode::kIoLinkPreoperate);
    manual[3] = 0x80;
    ConfigureAndCollect(mode::kIoLinkPreoperate, 0, manual);
    EXPECT_EQ(EventsUntilDataStorage().back(), dsevt::kNoChange);
    sim_->SetParameter(0x40, 0, {0x03, 0x20}, true);
    Bytes manualOperate = PortConfig(mode::kIoLinkOperate);
    manualOperate[3] = 0x80;
    ConfigureAndCollect(mode::kIoLinkOperate, 0, manualOperate);
    EXPECT_EQ(EventsUntilDataStorage().back(), dsevt::kDownload);
    EXPECT_EQ(sim_->GetParameter(0x40, 0), (Bytes{0x01, 0xF4}));

    // Data storage off: nothing happens at start-up.
    sim_->SetParameter(0x40, 0, {0x03, 0x20}, true);
    ConfigureAndCollect(mode::kIoLinkPreoperate, 1);
    EXPECT_TRUE(client_->Quiet(50));
    EXPECT_EQ(sim_->GetParameter(0x40, 0), (Bytes{0x03, 0x20}));
}

TEST_F(SimMasterManualClockTest, AMovingDistanceFollowsTheClock)
{
    Options o = Defaults();
    o.device.distance.moving = true;
    Start(o);
    ASSERT_TRUE(client_->Request(cmd::kSetPortConfig, 0, PortConfig(mode::kIoLinkOperate)));
    manual_->Advance(o.device.startupMs);
    ASSERT_TRUE(client_->ReadFrame()) << "no preoperate";
    manual_->Advance(o.device.operateMs);
    ASSERT_TRUE(client_->ReadFrame()) << "no operate";
    ASSERT_EQ(sim_->GetPortState(), PortState::Operate);
    std::uint64_t since = o.device.startupMs + o.device.operateMs;
    // Up from 300 mm to 600 in 18 s, down to 100 in 30 s, up again; below the switch point
    // (500 mm) the switching byte is 1.
    struct Case {
        std::uint64_t at; // ms since the simulator was made
        Bytes inputs;
    } cases[] = {
        {40, {0x01, 0x2C, 1}},    // 300 mm
        {18000, {0x02, 0x58, 0}}, // 600 mm
        {33000, {0x01, 0x5E, 1}}, // 350 mm
        {48000, {0x00, 0x64, 1}}, // 100 mm
        {78000, {0x02, 0x58, 0}}, // 600 mm, a period later
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        manual_->Advance(c.at - since);
        since = c.at;
        EXPECT_EQ(sim_->Inputs(), c.inputs);
        auto r = client_->Request(cmd::kReadInputs, 0);
        ASSERT_TRUE(r);
        Bytes withStatus = c.inputs;
        withStatus.push_back(0);
        EXPECT_EQ(r->payload, withStatus);
    }
    // Held still by the test from then on.
    sim_->SetInputs({0x01, 0x02});
    manual_->Advance(5000);
    EXPECT_EQ(sim_->Inputs(), (Bytes{0x01, 0x02}));
}

} // namespace
