// Opening masters (acceptance by identification), port configuration and modes, service commands,
// the raw frame exchange, and process-data logging.
#include <algorithm>
#include <chrono>
#include <future>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "ScratchDirectory.h"
#include "DataLogging.h"
#include "tessivo_test_support.h"
#include "wholefile.h"

using namespace tessivotest;
using simmaster::Bytes;

namespace {

// The tests here build their own benches, some of them several with different options, so this
// fixture opens no connection itself.
class Opening : public TessivoTest {};

// Binary mode keeps the CR LF pairs that the row checks depend on. A file that cannot be opened
// gives an empty string, the same as an empty file, so callers compare contents or count lines to
// notice it.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits on CR LF and makes a last line without one visible: "a\r\nb" gives "a" and "b<no CR LF>",
// while "a\r\n" gives just "a". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The log header, byte for byte.
const std::string kPartHeader =
    "Time;Port;InLength;PDValid;In0;In1;In2;In3;In4;In5;In6;In7;In8;In9;In10;In11;In12;In13;In14;In15;In16;"
    "In17;In18;In19;In20;In21;In22;In23;In24;In25;In26;In27;In28;In29;In30;In31;OutLength;Out0;Out1;Out2;"
    "Out3;Out4;Out5;Out6;Out7;Out8;Out9;Out10;Out11;Out12;Out13;Out14;Out15;Out16;Out17;Out18;Out19;"
    "Out20;Out21;Out22;Out23;Out24;Out25;Out26;Out27;Out28;Out29;Out30;Out31";

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is read in the initialiser list, before the body overwrites it; reading it
    // later would save the new value and the destructor would restore nothing.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(plat::GetEnv(name))
    {
        plat::SetEnv(name_, std::move(value));
    }
    ~ScopedEnv() { plat::SetEnv(name_, old_); }

private:
    // The pointer is kept, not the text, so the name must outlive the object because the
    // destructor uses it again. The string literals passed here do.
    const char* name_;
    std::optional<std::string> old_;
};

// A file in a folder of this process's own, removed with the folder at exit.
std::string TempPath(const std::string& name)
{
    // Built on the first call and shared by later ones, so the same name gives the same path for
    // the whole run. Tests that reuse a name have to remove the file between them.
    static const testsupport::ScratchDirectory scratch("tessivo-test-");
    return (scratch / name).string();
}

} // namespace

// ---- opening ----------------------------------------------------------------------------------

TEST_F(Opening, AcceptsOnlyMastersThatIdentifyAsSupported)
{
    // A case changes the simulator's options before the bench is built from them. The firmware
    // rows pin the boundary: 1.1.8 is accepted and 1.1.7 is refused with -9. An expected value of
    // 1 stands for success, not for handle 1 itself.
    struct Case {
        const char* what;
        void (*change)(simmaster::Options&);
        int expected; // > 0: a handle
    } cases[] = {
        {"accepted", [](simmaster::Options&) {}, 1},
        {"firmware 1.1.8", [](simmaster::Options& o) { o.firstVersion = {'1', '1', '8'}; }, 1},
        {"firmware 1.2.0", [](simmaster::Options& o) { o.firstVersion = {'1', '2', '0'}; }, 1},
        {"firmware 1.1.7", [](simmaster::Options& o) { o.firstVersion = {'1', '1', '7'}; }, -9},
        {"firmware 0.F.F", [](simmaster::Options& o) { o.firstVersion = {'0', 'F', 'F'}; }, -9},
        {"byte 5 set", [](simmaster::Options& o) { o.byte5 = 1; }, -9},
        {"unknown family", [](simmaster::Options& o) { o.family = {'Z', 'Z'}; }, -9},
        {"unknown product", [](simmaster::Options& o) { o.productCode = 0x7777; }, -9},
        {"product without its extra bytes", [](simmaster::Options& o) { o.productCode = 0x021E; }, -9},
        {"product with its extra bytes",
         [](simmaster::Options& o) {
             // The same product code is refused in the row above with its extra bytes left as they
             // were. The pair shows that the code alone does not identify this product.
             o.productCode = 0x021E;
             o.extraByte9 = 2;
             o.extraByte10 = 16;
         },
         1},
        {"bridge product with a refused serial", [](simmaster::Options& o) {
             // These are the same USB vendor and product ids as in the accepted B95F row further
             // down. Only the serial differs, so the -2 must come from the serial.
             o.usbVendorId = 0x0403;
             o.usbProductId = 0xB95F;
             o.usbSerial = "12B95A34";
         },
         -2},
        {"bridge product B959", [](simmaster::Options& o) {
             // Same vendor id as B95F, but here the refusal is -9 rather than the -2 that the
             // refused serial gives.
             o.usbVendorId = 0x0403;
             o.usbProductId = 0xB959;
         },
         -9},
        {"bridge product B95F", [](simmaster::Options& o) {
             o.usbVendorId = 0x0403;
             o.usbProductId = 0xB95F;
         },
         1},
        {"vendor product not supported", [](simmaster::Options& o) { o = simmaster::UnsupportedProductOptions(o); }, -2},
    };
    for (const auto& c : cases) {
        simmaster::Options o;
        c.change(o);
        // A fresh simulator for each row, so no identity or open port carries over from the row
        // before.
        Bench b(o);
        const int h = IOL_Create(b.sim->ComName().c_str());
        if (c.expected > 0) {
            EXPECT_GE(h, 1) << c.what;
            EXPECT_EQ(IOL_Destroy(h), 0) << c.what;
        } else {
            EXPECT_EQ(h, c.expected) << c.what;
            // An error code is not enough: the refusal may come after the port was opened, and a
            // port left open would block the next attempt on it.
            EXPECT_TRUE(PortIsFree(b.sim->SlavePath())) << c.what << ": the port was left open";
        }
    }
}

TEST_F(Opening, APortThatCannotBeOpenedOrSetUpIsClosedAgain)
{
    // One bench serves all the cases, so a port that a failed open kept would also spoil the cases
    // after it and the successful open at the end.
    Bench b;
    const std::string com = b.sim->ComName();
    // The rows break one step of the open at a time. A failed open gives -2, a failure in the
    // set-up steps after it gives -3.
    struct Case {
        const char* what;
        plat::SerialCall call;
        int expected;
    } cases[] = {
        {"open", plat::SerialCall::Open, -2},
        {"queue sizes", plat::SerialCall::SetupComm, -3},
        {"reading the line settings", plat::SerialCall::GetCommState, -3},
        {"applying the line settings", plat::SerialCall::SetCommState, -3},
    };
    for (const auto& c : cases) {
        // Counted before the fault is armed, so a handle leaked by this case shows up as a
        // difference instead of being hidden by one from an earlier case.
        const auto handles = plat::OpenHandleCount();
        plat::InjectSerialFault(c.call, ERROR_GEN_FAILURE);
        EXPECT_EQ(IOL_Create(com.c_str()), c.expected) << c.what;
        // No fault left over means that the call under test really happened. Without this check,
        // an earlier failure with the same code would pass for the intended one, since three rows
        // share -3.
        EXPECT_EQ(plat::RemainingSerialFaults(c.call), 0) << c.what << ": the step was not reached";
        EXPECT_EQ(plat::OpenHandleCount(), handles) << c.what << ": the port was left open";
        EXPECT_TRUE(PortIsFree(b.sim->SlavePath())) << c.what;
    }

    // A port that cannot be closed: -1, and the handle stays until a close succeeds.
    const int h = Open(b);
    // The single fault is used up by the first IOL_Destroy, which returns -1. ValidateHandle still
    // gives 0, the second IOL_Destroy succeeds, and the third gets -7 because the handle is gone.
    plat::InjectSerialFault(plat::SerialCall::Close, ERROR_GEN_FAILURE);
    EXPECT_EQ(IOL_Destroy(h), -1);
    EXPECT_EQ(tessivo::ConnectionTable::ValidateHandle(h), 0);
    EXPECT_EQ(IOL_Destroy(h), 0);
    EXPECT_EQ(IOL_Destroy(h), -7);
    EXPECT_TRUE(PortIsFree(b.sim->SlavePath()));
}

// The receiver is the last thing shown to fail here, so the port is already open and a slot may be
// taken. Both ways of opening must give back the handle, the port and the slot.
TEST_F(Opening, AReceiverThatCannotStartFailsTheOpenAndFreesSlotAndPort)
{
    Bench b;
    const std::string com = b.sim->ComName();
    char name[16];
    struct Case {
        const char* what;
        std::function<int()> open;
    } cases[] = {
        {"IOL_Create", [&] { return IOL_Create(com.c_str()); }},
        {"IOL_CreateEx", [&] { return IOL_CreateEx(com.c_str(), name); }},
    };
    for (const auto& c : cases) {
        // A filler that no master name starts with, so a name written by a failed open would be
        // noticed.
        std::memset(name, '#', sizeof name);
        const auto handles = plat::OpenHandleCount();
        // Armed again for each row, because one failure is used up by one open.
        tessivo::FailNextReceiverStarts(1);
        EXPECT_EQ(c.open(), -2) << c.what;
        EXPECT_EQ(name[0], '#') << c.what;
        EXPECT_EQ(plat::OpenHandleCount(), handles) << c.what << ": the port was left open";
        EXPECT_TRUE(PortIsFree(b.sim->SlavePath())) << c.what;
        // Handles start at 1. Walking up to kSlots - 1 finds a slot that was left occupied,
        // whichever one the failed open had taken.
        for (int h = 1; h < tessivo::kSlots; ++h) EXPECT_EQ(tessivo::ConnectionTable::ValidateHandle(h), -7) << c.what;
    }
    // The first slot is free again: the next open takes it.
    const int h = Open(b);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(IOL_Destroy(h), 0);
}

// The name buffer holds 16 bytes, so the name is the master's text plus the COM name, cut to 15
// characters and a terminator.
TEST_F(Opening, CreateExNamesTheMaster)
{
    Bench b;
    const std::string com = b.sim->ComName();
    char name[16];
    std::memset(name, '#', sizeof name);
    const int h = IOL_CreateEx(com.c_str(), name);
    ASSERT_GE(h, 1);
    // "USB200201" has 9 characters, which leaves 6 for the COM name: "COM12" fits whole, while
    // "COM1234" would lose its last digit.
    EXPECT_EQ(std::string(name), ("USB200201" + com).substr(0, 15));
    // Written only on success.
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(IOL_CreateEx(com.c_str(), name), -2); // already open: the port cannot be opened
    EXPECT_EQ(name[0], '#');
    // A COM name that this bench did not create gives -9, unlike the -2 for the port that is
    // already open. Neither touches the buffer.
    EXPECT_EQ(IOL_CreateEx("COM9876", name), -9);
    EXPECT_EQ(name[0], '#');
}

// Whether the command is allowed depends on the master opened last, not on the handle passed in.
// The first master has the right model throughout, and its handle still stops working for this
// call once another model is opened.
TEST_F(Opening, TheServiceCommandNeedsTheModelOfTheLastOpenedMaster)
{
    // Taken from the library's own product table, so the test follows the table if the entry
    // changes.
    const simmaster::Options pinModel =
        simmaster::ProductOptions(tessivo::products::kProducts[tessivo::products::kCpuPinProduct]);
    Bench a(pinModel);
    const int ha = Open(a);
    // The value 0x11 arrives at the master as 1, as the payload check below shows: it is reduced
    // before it is put in the frame.
    EXPECT_EQ(IOL_SetCPU_Pin(ha, 3, 0x11), 0);
    const auto requests = a.sim->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().command, 112);
    EXPECT_EQ(requests.back().payload, (Bytes{3, 1}));

    Bench b; // another model, opened last
    const int hb = Open(b);
    a.sim->ClearRequests();
    // The handle is valid and its own master has the right model, yet the answer is -13. The
    // request count of 0 shows that the refusal comes from the library and not from the master.
    EXPECT_EQ(IOL_SetCPU_Pin(ha, 3, 1), -13);
    EXPECT_EQ(a.sim->RequestCount(), 0u);
    EXPECT_EQ(IOL_SetCPU_Pin(hb, 3, 1), -13);
}

TEST_F(Opening, LibraryAndMasterInformation)
{
    DllInfo dll;
    // Filled with a non-zero pattern, so the string comparisons pass only if the call writes the
    // terminators itself.
    std::memset(&dll, 0x55, sizeof dll);
    ASSERT_EQ(IOL_GetDLLInfo(&dll), 0);
    EXPECT_STREQ(dll.build, "0020");
    EXPECT_STREQ(dll.date, "Dec 15 2021");
    EXPECT_STREQ(dll.version, "2.01");

    // The digits mix cases on purpose. The text keeps them as sent ("a", "F", "x"), while the
    // numeric fields convert them: 'a' is 10, 'F' is 15, and 'x' becomes 0 without failing the
    // call.
    simmaster::Options o;
    o.firstVersion = {'2', 'a', 'F'};
    o.secondVersion = {'1', 'x', '3'};
    Bench b(o);
    const int h = Open(b);
    MasterInfo info{};
    ASSERT_EQ(IOL_GetMasterInfo(h, &info), 0);
    EXPECT_STREQ(info.version, "2.a.F/1.x.3");
    EXPECT_EQ(info.firstVersion[1], 10);
    EXPECT_EQ(info.firstVersion[2], 15);
    EXPECT_EQ(info.secondVersion[1], 0); // not a hexadecimal digit
    EXPECT_EQ(IOL_GetMasterInfo(h, nullptr), -10);
}

// ---- configuration and modes ------------------------------------------------------------------

class Configured : public TessivoTest {
protected:
    // Each test starts with one open master in its default identity. The port is not yet
    // configured; tests that need a running device call BringToOperate.
    void SetUp() override
    {
        bench_ = std::make_unique<Bench>();
        handle_ = Open(*bench_);
    }
    simmaster::SimMaster& sim() { return *bench_->sim; }
    // A round trip used as a barrier: events and samples that the simulator sent before its reply
    // have been received once the reply is in. The assertion leaves this helper only, so a failing
    // Sync marks the test as failed but does not end it.
    void Sync()
    {
        MasterInfo info;
        ASSERT_EQ(IOL_GetMasterInfo(handle_, &info), 0);
    }
    // The event flag is masked out, because a pending event would otherwise make the exact
    // comparisons depend on timing. Starting from -1 keeps an unwritten result from looking like
    // one of the expected states.
    int Status(int port = 0)
    {
        int status = -1;
        EXPECT_EQ(IOL_GetSensorStatus(handle_, port, &status), 0);
        return status & ~IOL_STATUS_EVENT;
    }
    std::unique_ptr<Bench> bench_;
    int handle_ = 0;
};

TEST_F(Configured, PortConfigurationChecksAndStatuses)
{
    // Two sources of failure are told apart by "sent": -10 from the library's own checks goes with
    // no request, while -11 and -12 are translated from the status the master answered.
    struct Case {
        const char* what;
        PortConfig config;
        int status; // what the master answers
        int expected;
        bool sent;
    };
    // Starts from a valid configuration for the mode and changes it through a captureless lambda,
    // so a refusal can be put down to the changed field.
    auto with = [](std::uint8_t mode, void (*change)(PortConfig&)) {
        PortConfig c = IoLinkConfig(mode);
        change(c);
        return c;
    };
    const Case cases[] = {
        {"revision 0x12 in mode 1", with(1, [](PortConfig& c) { c.revision = 0x12; }), 0, -10, false},
        {"cycle time 0xC0 in mode 11", with(11, [](PortConfig& c) { c.cycleTime = 0xC0; }), 0, -10, false},
        {"validation 3 in mode 10", with(10, [](PortConfig& c) { c.validation = 3; }), 0, -10, false},
        {"33 input bytes", with(11, [](PortConfig& c) { c.inputLength = 33; }), 0, -10, false},
        {"33 output bytes", with(12, [](PortConfig& c) { c.outputLength = 33; }), 0, -10, false},
        {"mode 3 is not checked", with(3, [](PortConfig& c) { c.revision = 0x12; c.inputLength = 99; }), 0, 0, true},
        {"status 21 is success", IoLinkConfig(11), 21, 0, true},
        {"status 1", IoLinkConfig(11), 1, -12, true},
        {"status 7", IoLinkConfig(11), 7, -11, true},
    };
    for (const auto& c : cases) {
        sim().SetStatus(15, static_cast<std::uint8_t>(c.status));
        // Cleared for each row, so the count of 1 or 0 below belongs to this call alone.
        sim().ClearRequests();
        EXPECT_EQ(IOL_SetPortConfig(handle_, 0, &c.config), c.expected) << c.what;
        EXPECT_EQ(sim().RequestCount(), c.sent ? 1u : 0u) << c.what;
        if (c.sent) {
            const auto requests = sim().Requests();
            // 36 is the 5-byte frame header plus the 31 bytes of the configuration, which are sent
            // as they lie in the structure.
            EXPECT_EQ(requests.back().length, 36) << c.what;
            EXPECT_EQ(0, std::memcmp(requests.back().payload.data(), &c.config, 31)) << c.what;
        }
    }
    EXPECT_EQ(IOL_SetPortConfig(handle_, 0, nullptr), -10);
}

// Follows the port state that the library keeps between calls. Status reads it after
// configurations that the master refuses, so the simulator's port does not move and a change must
// come from the library.
TEST_F(Configured, AModeChangeForgetsThePortState)
{
    ASSERT_EQ(BringToOperate(handle_, sim()), 0);
    Sync();
    EXPECT_EQ(Status(), 0x89);
    // Same mode again: the state stays until the master says otherwise.
    sim().SetStatus(15, 1);
    // The refusal (status 1, answered as -12) is essential here: an accepted configuration would
    // bring events, and those would hide whether the library had reset the state.
    PortConfig config = IoLinkConfig(11);
    EXPECT_EQ(IOL_SetPortConfig(handle_, 0, &config), -12);
    EXPECT_EQ(Status(), 0x89);
    // Modes 3 and 4 never reset it.
    config = IoLinkConfig(3);
    EXPECT_EQ(IOL_SetPortConfig(handle_, 0, &config), -12);
    EXPECT_EQ(Status(), 0x89);
    // Another mode does, before the request goes out (even one the master refuses).
    config = IoLinkConfig(10);
    EXPECT_EQ(IOL_SetPortConfig(handle_, 0, &config), -12);
    EXPECT_EQ(Status(), 0);
    // The master's events bring the new state.
    sim().SetStatus(15, 0);
    ASSERT_EQ(IOL_SetPortConfig(handle_, 0, &config), 0);
    // Two waits are needed: first until the simulator's port has reached the state, then Sync
    // until the event that reports it has been received. Reading the status after the first alone
    // could still give 0.
    ASSERT_TRUE(Eventually([&] { return sim().GetPortState() == simmaster::PortState::Preoperate; }));
    Sync();
    EXPECT_EQ(Status(), 0x82);
}

// A command wider than a byte is cut to its low byte: 0x107 reaches the port as 7.
TEST_F(Configured, PortCommands)
{
    ASSERT_EQ(BringToOperate(handle_, sim()), 0);
    EXPECT_EQ(IOL_SetCommand(handle_, 0, 0x107), 0);
    EXPECT_EQ(sim().PortCommands(0), (std::vector<std::uint8_t>{7}));
    const auto last = sim().Requests().back();
    // Byte by byte: length 7 in two bytes with the low one first, the marker 2, command 1, port 0,
    // then the payload 0 and 7.
    EXPECT_EQ(last.Raw(), (Bytes{7, 0, 2, 1, 0, 0, 7}));
    // A port command hands the master's status back unchanged, so 4 comes out as 4. A port
    // configuration translates it instead, as status 1 to -12.
    sim().SetStatus(1, 4);
    EXPECT_EQ(IOL_SetCommand(handle_, 0, 8), 4);
}

TEST_F(Configured, ModeWithAndWithoutTheDevice)
{
    ModeInfo mode;
    // With the filler in place, the zero checks prove that the call clears the identity fields
    // when the port is off, rather than leaving them alone.
    std::memset(&mode, 0x55, sizeof mode);
    ASSERT_EQ(IOL_GetMode(handle_, 0, &mode), 0); // port off: no identity
    EXPECT_EQ(mode.portMode, 0);
    EXPECT_EQ(mode.identity, 0);
    EXPECT_EQ(std::string(mode.comName), sim().ComName());
    EXPECT_EQ(mode.vendorId[0], 0);

    ASSERT_EQ(BringToOperate(handle_, sim()), 0);
    ASSERT_EQ(IOL_GetMode(handle_, 0, &mode), 0);
    EXPECT_EQ(mode.portMode, 1);
    EXPECT_NE(mode.identity, 0);
    EXPECT_EQ(mode.modeByte3, 2); // transmission rate code
    EXPECT_EQ(mode.vendorId[0], 0x05);
    EXPECT_EQ(mode.vendorId[1], 0x3A);
    EXPECT_EQ(mode.deviceId[0], 0x01);
    EXPECT_EQ(mode.deviceId[2], 0x03);

    // A failing page read fails the call and leaves the COM name "N/A".
    simmaster::Fault f;
    // The fault hits the page read (command 2) and not the mode request before it, so the call
    // fails halfway with -11.
    f.kind = simmaster::FaultKind::WrongCode;
    f.command = 2;
    sim().InjectFault(f);
    EXPECT_EQ(IOL_GetMode(handle_, 0, &mode), -11);
    EXPECT_STREQ(mode.comName, "N/A");
    EXPECT_EQ(mode.portMode, 1);
    EXPECT_EQ(IOL_GetMode(handle_, 0, nullptr), -10);
}

// The last argument decides about the direct page: 0 reads it from the device, 1 leaves the
// caller's bytes as they are and saves the requests.
TEST_F(Configured, ModeExReadsTheDirectPageUnlessKept)
{
    ModeInfoEx mode;
    ASSERT_EQ(BringToOperate(handle_, sim()), 0);
    Sync();
    std::memset(&mode, 0x55, sizeof mode);
    ASSERT_EQ(IOL_GetModeEx(handle_, 0, &mode, 0), 0);
    EXPECT_EQ(std::string(mode.comName), sim().ComName());
    EXPECT_EQ(mode.portMode, 1);
    // The mask drops bits that the test does not care about: the running state 0x89 becomes 0x81.
    EXPECT_EQ(mode.portStatus & 0x93, 0x81);
    EXPECT_EQ(mode.baudRate, 2);
    // The page as the device holds it: byte 1 is the cycle the master wrote at start-up.
    EXPECT_EQ(0, std::memcmp(mode.directPage, sim().DirectPage().data(), 16));

    // A recognisable pattern, so that a page which was kept can be told from one that was read
    // again or cleared.
    std::memset(mode.directPage, 0x77, 16);
    sim().ClearRequests();
    ASSERT_EQ(IOL_GetModeEx(handle_, 0, &mode, 1), 0);
    EXPECT_EQ(mode.directPage[0], 0x77);
    EXPECT_EQ(mode.directPage[15], 0x77);
    EXPECT_EQ(sim().RequestCount(), 1u); // the mode only, no page read

    // No device: the port reports state 1 and the page is not read.
    sim().SetDevicePresent(false);
    // Sync runs inside the condition because the loss of the device is reported by an event; each
    // poll gives it a chance to be received. The wait ends when the masked status drops from 0x81
    // to 0x80.
    ASSERT_TRUE(Eventually([&] {
        Sync();
        return (Status() & 0x93) == 0x80;
    }));
    // Cleared after the polling, since each Sync may have added a request of its own to the count.
    sim().ClearRequests();
    ASSERT_EQ(IOL_GetModeEx(handle_, 0, &mode, 0), 0);
    EXPECT_EQ(sim().RequestCount(), 1u);
    // The page still held 0x77 from the step before, so 0 shows that the call clears it when there
    // is no device, although it was asked not to keep it.
    EXPECT_EQ(mode.directPage[0], 0);
}

TEST_F(Configured, TransparentMode)
{
    TransparentConfig config{};
    // Field 5 takes 19200 but not 28800. It is put right before the limits are tried, so that it
    // cannot be the reason for their refusals.
    config.values[5] = 28800;
    EXPECT_EQ(IOL_SetTransparentMode(handle_, &config), -10);
    config.values[5] = 19200;
    // "bad" is the first refused value, so the largest accepted ones are 60682, 16 and 32.
    struct Limit {
        int field;
        std::uint32_t bad;
    } limits[] = {{0, 60683}, {1, 60683}, {3, 60683}, {7, 60683}, {8, 60683}, {10, 60683}, {6, 17}, {9, 33}};
    for (const auto& l : limits) {
        TransparentConfig c = config;
        c.values[l.field] = l.bad;
        EXPECT_EQ(IOL_SetTransparentModeExt(handle_, 0, &c), -10) << l.field;
        c.values[l.field] = l.bad - 1;
        c.values[2] = 0xFFFFFFFF; // not checked
        // Status 9 serves as proof that the request passed the checks and reached the master. It
        // also keeps the simulator in the frame protocol, which the next row needs.
        sim().SetStatus(111, 9);
        EXPECT_EQ(IOL_SetTransparentModeExt(handle_, 0, &c), 9) << l.field;
    }
    sim().SetStatus(111, 0);
    // A value with four different bytes shows the byte order: the low byte 0x04 comes first in the
    // frame.
    config.values[22] = 0x01020304;
    EXPECT_EQ(IOL_SetTransparentMode(handle_, &config), 0);
    const auto frame = sim().Requests().back();
    // 100 is the 5-byte header, 3 leading payload bytes and 23 values of 4 bytes. Value i
    // therefore starts at payload index 3 + 4 * i.
    EXPECT_EQ(frame.length, 100);
    EXPECT_EQ(frame.payload[3 + 5 * 4], 19200 & 0xFF);
    EXPECT_EQ(frame.payload[3 + 22 * 4], 0x04);
    EXPECT_TRUE(sim().InTransparentMode());
    int status;
    EXPECT_EQ(IOL_GetSensorStatus(handle_, 0, &status), -7); // the frame protocol has ended

    simmaster::Options old;
    old.firstVersion = {'2', '0', 'B'}; // 2.0.11
    Bench b(old);
    const int h = Open(b);
    // The configuration is the one accepted above, so the -13 is due to the firmware version.
    EXPECT_EQ(IOL_SetTransparentMode(h, &config), -13);
}

// The length argument works both ways: it goes in as the room in the buffer and comes back as the
// number of bytes stored. The same buffer carries the request and receives the reply.
TEST_F(Configured, RawFrames)
{
    std::uint8_t frame[600] = {0, 0, 0, 103, 77}; // length, marker and port are filled in
    int replyLength = sizeof frame;
    ASSERT_EQ(IOL_Command(handle_, 0, frame, 5, &replyLength), 0);
    EXPECT_EQ(replyLength, 19);
    EXPECT_EQ(frame[0], 19);
    EXPECT_EQ(frame[3], 103);
    // The caller's 77 in the port position was replaced by port 0, and length and marker were
    // filled in.
    EXPECT_EQ(sim().Requests().back().Raw(), (Bytes{5, 0, 2, 103, 0}));

    std::uint8_t small[8] = {0, 0, 0, 103, 0};
    // Room for 4 bytes of a 19-byte reply: the reply is cut to fit, and the call still succeeds.
    replyLength = 4;
    ASSERT_EQ(IOL_Command(handle_, 0, small, 5, &replyLength), 0);
    EXPECT_EQ(replyLength, 4);
    replyLength = 0;
    std::uint8_t untouched[8] = {0, 0, 0, 103, 0, 0x99, 0x99, 0x99};
    ASSERT_EQ(IOL_Command(handle_, 0, untouched, 5, &replyLength), 0);
    EXPECT_EQ(replyLength, 0);
    // Still 0 and not 5, so the completed header is not written back to the caller's buffer. With
    // no room given, the reply does not touch it either.
    EXPECT_EQ(untouched[0], 0);
    EXPECT_EQ(untouched[5], 0x99);
    MasterInfo info;
    EXPECT_EQ(IOL_GetMasterInfo(handle_, &info), 0) << "the slot was emptied";

    // The shortest frame is the 5-byte header, so 4 is refused, as are 386 bytes and a null frame.
    // All of these come back as -10.
    replyLength = 10;
    EXPECT_EQ(IOL_Command(handle_, 0, frame, 386, &replyLength), -10);
    EXPECT_EQ(IOL_Command(handle_, 0, frame, 4, &replyLength), -10);
    EXPECT_EQ(IOL_Command(handle_, 0, nullptr, 5, &replyLength), -10);
}

// ---- process-data logging --------------------------------------------------------------------

TEST(LogRows, TheFileFormat)
{
    const std::string header = tessivo::LogHeader();
    EXPECT_EQ(header, kPartHeader);
    // The header has 368 characters; the extra one counts a terminating zero.
    EXPECT_EQ(header.size() + 1, 369u);

    const std::int64_t t = 1639563630045; // 2021-12-15 10:20:30.045 UTC
    // Port 0, then a count of 5 that covers four inputs and a status byte, then 2 outputs. The row
    // therefore gives an input length of 4, and status 0 gives PDValid 1. The 28 semicolons stand
    // for the unused inputs (32 - 4), so that the outputs stay in their columns.
    const std::uint8_t sample[] = {0, 5, 1, 2, 3, 4, 0, 2, 7, 8};
    EXPECT_EQ(tessivo::FormatLogRow(sample, sizeof sample, 9, t),
              "\"2021/12/15 10:20:30.045\";0;4;1;1;2;3;4" + std::string(28, ';') + ";2;7;8");
    EXPECT_EQ(tessivo::FormatLogRow(sample, sizeof sample, tessivo::kLanguageGerman, t),
              "\"15.12.2021 10:20:30.045\";0;4;1;1;2;3;4" + std::string(28, ';') + ";2;7;8");

    // Padding is added only when outputs follow. Without outputs the row ends after the last
    // input, with neither an output length nor empty columns. A count of 1 means just the status
    // byte, hence an input length of 0.
    struct Case {
        const char* what;
        Bytes sample;
        std::string row; // after the time stamp
    } cases[] = {
        {"no outputs", {1, 3, 9, 200, 0, 0}, "1;2;1;9;200"},
        {"invalid process data", {1, 2, 9, 1, 0}, "1;1;0;9"},
        {"both directions empty", {3, 1, 0, 0}, "3;0;1"},
        {"no inputs, outputs", {3, 1, 0, 1, 255}, "3;0;1" + std::string(32, ';') + ";1;255"},
        {"32 inputs, no padding", [] {
             // 33 is the 32 inputs plus the status byte, the widest row: the input columns are
             // full, so the output length follows directly.
             Bytes b{0, 33};
             b.insert(b.end(), 32, 5);
             b.push_back(0);
             b.push_back(1);
             b.push_back(6);
             return b;
         }(),
         [] {
             std::string r = "0;32;1";
             for (int i = 0; i < 32; ++i) r += ";5";
             return r + ";1;6";
         }()},
    };
    for (const auto& c : cases) {
        const std::string row = tessivo::FormatLogRow(c.sample.data(), static_cast<int>(c.sample.size()), 9, t);
        EXPECT_EQ(row, "\"2021/12/15 10:20:30.045\";" + c.row) << c.what;
    }
    // Announced lengths past the sample: no row.
    const std::uint8_t truncated[] = {0, 5, 1, 2};
    // The count of 5 runs past the two bytes that follow it. Below, 3 outputs are announced and
    // one is there. Both give an empty string instead of a partial row.
    EXPECT_EQ(tessivo::FormatLogRow(truncated, sizeof truncated, 9, t), "");
    const std::uint8_t noOutputs[] = {0, 2, 1, 0, 3, 7};
    EXPECT_EQ(tessivo::FormatLogRow(noOutputs, sizeof noOutputs, 9, t), "");
}

// Adds a running device, so that the port has process data to log, and a log path cleared before
// and after each test because the scratch folder is shared.
class Logging : public Configured {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since it creates the bench and the handle that
        // BringToOperate needs.
        Configured::SetUp();
        ASSERT_EQ(BringToOperate(handle_, sim()), 0);
        path_ = TempPath("log.csv");
        std::remove(path_.c_str());
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        Configured::TearDown();
    }
    std::string path_;
};

TEST_F(Logging, WritesTheHeaderAndOneRowPerSample)
{
    const auto oldLang = plat::GetEnv("LC_ALL");
    plat::SetEnv("LC_ALL", std::string("de_CH.UTF-8"));
    std::uint32_t interval = 20;
    ASSERT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), &interval), 0);
    plat::SetEnv("LC_ALL", oldLang); // captured at start
    // Samples that arrive before the start has switched logging on are dropped (logging goes on
    // after the master's reply); every later one makes a row.
    const std::uint64_t sentAtStart = sim().LogSamplesSent();
    EXPECT_EQ(interval, 20u);
    EXPECT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), &interval), -12);
    ASSERT_TRUE(Eventually([&] { return sim().LogSamplesSent() >= sentAtStart + 5; }));
    const std::uint64_t sentBeforeStop = sim().LogSamplesSent();
    Sync(); // the samples sent so far have been received (and written) before the stop
    EXPECT_EQ(IOL_StopDataLogging(handle_), 0);
    EXPECT_EQ(IOL_StopDataLogging(handle_), -12);

    const auto lines = Lines(ReadFile(path_));
    // At least the header and one row for each sample counted between the two readings. More are
    // possible, because samples can still arrive between the second reading and the stop.
    ASSERT_GE(lines.size(), 1 + sentBeforeStop - sentAtStart);
    EXPECT_EQ(lines[0], kPartHeader);
    // Three inputs leave 29 empty columns, and the separator before the output length makes 30
    // semicolons. The last group is optional because a sample without outputs ends after its
    // inputs.
    const std::regex row(R"re("\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}";0;3;1;1;44;0(;{30}\d+(;\d+)*)?)re");
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];
}

TEST_F(Logging, AGivenSampleOnTheLineGivesItsRow)
{
    std::optional<std::string> english("en_GB.UTF-8");
    std::uint32_t interval = 1000000; // no samples of the master's own during the test
    std::int64_t before = 0;
    {
        // Held just for the start, which captures the language. The sample that arrives after the
        // restore must still get the English date order.
        ScopedEnv language("LANGUAGE", std::nullopt), all("LC_ALL", english);
        before = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
        ASSERT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), &interval), 0);
    }
    // Port 0, n = 5 (inputs 1, 2, 3, 4 and status 0), m = 2 (outputs 7 and 8).
    sim().SendRaw({15, 0, 2, 32, 0, 0, 5, 1, 2, 3, 4, 0, 2, 7, 8});
    // The 15 bytes just sent are the 5-byte header and the 10-byte sample. Sync returns once they
    // have been received, so the time read next is an upper bound for the stamp.
    Sync();
    const std::int64_t after = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(IOL_StopDataLogging(handle_), 0);

    const std::string text = ReadFile(path_);
    const std::string expectedRest = ";0;4;1;1;2;3;4" + std::string(28, ';') + ";2;7;8\r\n";
    ASSERT_EQ(text.substr(0, kPartHeader.size() + 2), kPartHeader + "\r\n");
    const std::string row = text.substr(kPartHeader.size() + 2);
    std::smatch m;
    const std::regex stamp(R"re(^"(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})")re");
    ASSERT_TRUE(std::regex_search(row, m, stamp)) << row;
    // Compares everything after the stamp to the end of the file, which also proves that there is
    // exactly one row.
    EXPECT_EQ(row.substr(static_cast<std::size_t>(m.length(0))), expectedRest);
    // The time of reception, in UTC.
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, unlike the text in the row.
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone and break
    // the comparison with the system clock.
    const std::int64_t at = static_cast<std::int64_t>(timegm(&tm)) * 1000 + std::stoi(m[7]);
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
}

TEST_F(Logging, RefusalsAndAFailedStart)
{
    std::uint32_t interval = 0;
    // An interval of 0 is refused before a file exists, which the stat below confirms.
    EXPECT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), &interval), -10);
    struct stat st;
    EXPECT_NE(stat(path_.c_str(), &st), 0) << "no file for a refused start";
    interval = 10;
    EXPECT_EQ(IOL_StartDataLogging(handle_, 0, nullptr, &interval), -10);
    EXPECT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), nullptr), -10);
    EXPECT_EQ(IOL_StartDataLogging(handle_, 0, "/nonexistent-dir/log.csv", &interval), -10);
    EXPECT_EQ(IOL_StopDataLogging(handle_), -12);

    // Here the arguments are good and the master says no. Its status 3 is returned unchanged, and
    // nothing may remain at the path.
    sim().SetStatus(30, 3);
    EXPECT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), &interval), 3);
    EXPECT_NE(stat(path_.c_str(), &st), 0) << "no file for a start the master refused";
    EXPECT_EQ(IOL_StopDataLogging(handle_), -12); // not logging
}

// The names in a folder, joined for a message.
std::string Listing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory iterator gives no particular order, and two listings are compared as strings.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += name + " ";
    return joined;
}

// A file of the person's stands at the log's name. A start the master did not take, whatever
// stopped it, leaves that file byte for byte with its mode, and nothing beside it; a start it
// took puts the log in its place, with the file's mode.
TEST_F(Logging, AStartTheMasterDidNotTakeLeavesTheEarlierFileAsItWas)
{
    // How a start ends. The unplugged case has to be the last row, since the connection does not
    // survive it.
    enum class Ending { Refused, Unanswered, Unplugged, Taken, RenameRefused };
    const struct {
        const char* what;
        Ending ending;
        int expected;
    } cases[] = {
        {"refused", Ending::Refused, 3},
        {"unanswered", Ending::Unanswered, IOL_E_TIMEOUT},
        {"taken", Ending::Taken, 0},
        // The master logs, but the folder refuses the log the name: the master is told to stop.
        {"taken, the rename refused", Ending::RenameRefused, IOL_E_INVALID_ARGUMENT},
        {"unplugged before the answer", Ending::Unplugged, IOL_E_CONNECTION_LOST}, // last: the master goes
    };
    const std::string earlier = "the person's own data\r\n1;2;3\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so the listing shows what this start left behind and nothing
        // from another one.
        const testsupport::ScratchDirectory folder("tessivo-log-start-");
        const std::string path = (folder / "measurements.csv").string();
        { std::ofstream(path, std::ios::binary) << earlier; }
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        // Taken with the earlier file already there: an equal listing afterwards means that no
        // temporary file remained.
        const std::string before = Listing(folder.Path());
        switch (c.ending) {
        case Ending::Refused: sim().SetStatus(30, 3); break;
        case Ending::Unanswered:
        case Ending::Unplugged: sim().InjectFault(MakeFault(simmaster::FaultKind::NoReply, 30)); break;
        case Ending::Taken: break;
        }
        // Optional because one case alone needs the fault, and it must stay in force until the
        // call has finished. It goes at the end of the iteration, before the next case.
        std::optional<plat::ScopedSaveFault> refuse;
        if (c.ending == Ending::RenameRefused)
            refuse.emplace([](plat::SaveStep step, std::size_t) { return step == plat::SaveStep::Replace ? EACCES : 0; });
        sim().ClearRequests();
        const int handle = handle_;
        // The call blocks until the master answers, so it runs on its own thread; otherwise the
        // master could not be unplugged while the start is waiting.
        auto start = std::async(std::launch::async, [handle, path] {
            std::uint32_t interval = 1000;
            return IOL_StartDataLogging(handle, 0, path.c_str(), &interval);
        });
        if (c.ending == Ending::Unplugged) {
            // The requests were cleared before the start, so a count of 1 means that the start is
            // on its way. Unplugging earlier would test a different failure.
            ASSERT_TRUE(Eventually([&] { return sim().RequestCount() >= 1; })) << "the start never went out";
            sim().Unplug();
        }
        EXPECT_EQ(start.get(), c.expected);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask keeps the permission bits and drops the file type, which st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(Listing(folder.Path()), before) << "something was left beside the file";
        if (c.ending == Ending::Taken) {
            EXPECT_EQ(ReadFile(path).substr(0, kPartHeader.size() + 2), kPartHeader + "\r\n");
            // Ends the log so that the next case can start one; a second start while logging gives
            // -12.
            EXPECT_EQ(IOL_StopDataLogging(handle_), 0);
        } else {
            EXPECT_EQ(ReadFile(path), earlier);
            if (c.ending != Ending::Unplugged) EXPECT_EQ(IOL_StopDataLogging(handle_), -12) << "a log runs";
        }
        if (c.ending == Ending::RenameRefused) EXPECT_FALSE(sim().Logging()) << "the master logs for nobody";
        // The refusal status stays set in the simulator until it is changed, and would also refuse
        // the starts of the later cases.
        sim().SetStatus(30, 0);
    }
}

TEST_F(Logging, StoppingWhileSamplesArriveWritesNothingAfterTheClose)
{
    // A sample every 2 real milliseconds: they keep arriving during the stop's pause, and the
    // line is never so far behind that the stop's reply queues behind a backlog of samples.
    std::uint32_t interval = 40;
    ASSERT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), &interval), 0);
    const std::uint64_t sentAtStart = sim().LogSamplesSent();
    ASSERT_TRUE(Eventually([&] { return sim().LogSamplesSent() >= sentAtStart + 20; }));
    Sync();
    EXPECT_EQ(IOL_StopDataLogging(handle_), 0);
    // The contents right after the stop are the reference for the comparison below.
    const std::string closed = ReadFile(path_);
    // Samples still on the line are dropped.
    sim().SendRaw({16, 0, 2, 32, 0, 0, 4, 1, 2, 3, 0, 1, 9, 0, 0, 0});
    // The sample just sent is a complete one. The round trip makes sure that it has been received,
    // so an unchanged file means it was dropped and not merely late.
    Sync();
    EXPECT_EQ(ReadFile(path_), closed);
    const auto lines = Lines(closed);
    EXPECT_GE(lines.size(), 2u);
    for (const auto& l : lines) EXPECT_EQ(l.find("<no CR LF>"), std::string::npos) << "a row was cut";
}

TEST_F(Logging, ClosingTheConnectionStopsTheLog)
{
    std::uint32_t interval = 5;
    ASSERT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), &interval), 0);
    // Samples sent before the start returned may have come before logging was on.
    const std::uint64_t sentAtStart = sim().LogSamplesSent();
    ASSERT_TRUE(Eventually([&] { return sim().LogSamplesSent() >= sentAtStart + 3; }));
    Sync(); // the samples sent so far are written
    // No IOL_StopDataLogging before this: closing has to tell the master to stop and finish the
    // file by itself.
    EXPECT_EQ(IOL_Destroy(handle_), 0);
    EXPECT_FALSE(sim().Logging()) << "the master was not told to stop";
    const std::string closed = ReadFile(path_);
    EXPECT_GE(Lines(closed).size(), 2u);
    // A short pause that gives a late write the chance to show up in the second reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ReadFile(path_), closed);
}

// A master that does not answer the stop holds the close only a short while, far below a reply's
// bound: its stop has gone out, nobody needs the answer, and a goodbye or a program's end closes
// what is open. The log's rows end with the close all the same.
TEST_F(Logging, ClosingOnAMasterThatLeavesTheStopUnansweredEndsSoonAfterTellingIt)
{
    std::uint32_t interval = 5;
    ASSERT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), &interval), 0);
    simmaster::Fault unanswered;
    unanswered.kind = simmaster::FaultKind::NoReply;
    unanswered.command = simmaster::cmd::kStopLogging;
    sim().InjectFault(unanswered);
    // Leaves only what the close sends, so the search below cannot find a stop from earlier.
    sim().ClearRequests();
    // Measured on the platform layer's clock, because the bound below is set against the library's
    // reply timeout.
    plat::Clock& clock = plat::CurrentClock();
    const std::uint64_t before = clock.NowMs();
    EXPECT_EQ(IOL_Destroy(handle_), 0);
    const std::uint64_t took = clock.NowMs() - before;
    EXPECT_LT(took, tessivo::kReplyTimeoutMs / 4) << "the close waited out the stop's reply";
    bool stopSent = false;
    // Searches all the frames, since the stop need not be the last one sent during the close.
    for (const auto& frame : sim().Requests()) stopSent = stopSent || frame.command == simmaster::cmd::kStopLogging;
    EXPECT_TRUE(stopSent) << "the master was not told to stop";
    const std::string closed = ReadFile(path_);
    // One line is enough, as the test waits for no samples and only the header is certain.
    EXPECT_GE(Lines(closed).size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ReadFile(path_), closed);
}

TEST_F(Logging, LeavingTheFrameProtocolClosesWithoutAskingTheMasterToStopLogging)
{
    std::uint32_t interval = 50;
    ASSERT_EQ(IOL_StartDataLogging(handle_, 0, path_.c_str(), &interval), 0);
    TransparentConfig config{};
    config.values[5] = 19200;
    sim().SetStatus(111, 0);
    EXPECT_EQ(IOL_SetTransparentMode(handle_, &config), 0);
    // The master no longer speaks the frame protocol: a stop request would only wait for nothing.
    EXPECT_EQ(sim().Requests().back().command, 111);
    int status;
    // The handle is gone with the frame protocol, even though a log was running when the mode
    // changed.
    EXPECT_EQ(IOL_GetSensorStatus(handle_, 0, &status), -7);
}
