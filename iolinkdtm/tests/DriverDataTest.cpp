// The driver's device data against the simulated master: ISDU parameters, process data, SIO,
// data storage, the process-data log and the master's revision; and two clients at once.
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <thread>
#include "DriverTestSupport.h"
#include "EarlierFile.h"
#include "tests/support/TestSupport.h"

using namespace drivertest;
namespace cmd = simmaster::cmd;

namespace {

using Driver = CSimpleIOLinkDriver;

std::string Text(const BYTE* data, int length) { return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)); }

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Pattern(std::size_t size)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

// ---- ISDU ------------------------------------------------------------------------------------

TEST_F(DriverTest, ReadIsduKeepsWhatFitsTheCallersBuffer)
{
    OpenAndConnect();
    BYTE data[64];
    int length = 0;
    ASSERT_EQ(driver_.ReadIsdu(kDevice, 0x12, 0, data, 64, length), 0);
    EXPECT_EQ(Text(data, length), "SIM-DIST 100");

    // The device sends twelve characters; a buffer of four keeps four and nothing beyond it.
    std::array<BYTE, 8> small;
    small.fill(0xEE);
    ASSERT_EQ(driver_.ReadIsdu(kDevice, 0x12, 0, std::span<BYTE>(small.data(), 4), 255, length), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Text(small.data(), 4), "SIM-");
    EXPECT_EQ(small[4], 0xEE);
}

TEST_F(DriverTest, IsduErrorsComeBackAsNumbersAndKeepTheConnection)
{
    OpenAndConnect();
    sim().SetParameterError(0x40, 0, 0x80, 0x11);
    BYTE data[16];
    int length = 9;
    EXPECT_EQ(driver_.ReadIsdu(kDevice, 0x40, 0, data, 16, length), 0x8011);
    EXPECT_EQ(length, 0);
    const BYTE text[] = {'T', 'A', 'G'};
    EXPECT_EQ(driver_.WriteIsdu(kDevice, 0x12, 0, text), 0x8023); // read-only
    EXPECT_EQ(driver_.open.load(), 1);

    EXPECT_EQ(driver_.WriteIsdu(kDevice, 0x18, 0, text), 0);
    EXPECT_EQ(sim().GetParameter(0x18, 0), (Bytes{'T', 'A', 'G'}));
    const auto frame = Frames(cmd::kIsduWrite).back();
    EXPECT_EQ(frame.payload.at(0), 0x18);
}

TEST_F(DriverTest, WithoutACommunicatingDeviceIsduAndDataStorageSendNothing)
{
    OpenAndConnect();
    driver_.connectionState = Driver::kStateNone;
    sim().ClearRequests();
    BYTE data[16];
    int length = 9;
    EXPECT_EQ(driver_.ReadIsdu(kDevice, 0x12, 0, data, 16, length), 0);
    EXPECT_EQ(length, 0);
    const BYTE one[] = {1};
    EXPECT_EQ(driver_.WriteIsdu(kDevice, 0x18, 0, one), 0);
    EXPECT_EQ(driver_.DsConfigure(kDevice, 2), 0);
    EXPECT_EQ(driver_.DsCommand(kDevice, 1), 0);
    EXPECT_EQ(sim().RequestCount(), 0u);

    // More than an ISDU carries is refused before anything is sent.
    driver_.connectionState = Driver::kStateOperate;
    const Bytes tooLong(256, 0x55);
    EXPECT_EQ(driver_.WriteIsdu(kDevice, 0x18, 0, tooLong), Driver::kResultInvalidArgument);
    EXPECT_EQ(sim().RequestCount(), 0u);
}

// ---- Process data ----------------------------------------------------------------------------

TEST_F(DriverTest, ReadInputsAnswersWhetherTheInputsAreValid)
{
    OpenAndConnect();
    BYTE data[32] = {};
    int length = 0;
    EXPECT_EQ(driver_.ReadInputs(kDevice, data, length), 1);
    EXPECT_EQ(Bytes(data, data + length), (Bytes{0x01, 0x2C, 0x00}));

    sim().SetInputs({0x07, 0x08, 0x09, 0x0A}, false);
    EXPECT_EQ(driver_.ReadInputs(kDevice, std::span<BYTE>(data, 2), length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x07, 0x08, 0x00}));
}

TEST_F(DriverTest, OutputsAreWrittenAndKeptAsTheOutputImage)
{
    OpenAndConnect();
    const BYTE outputs[] = {0xAA, 0xBB};
    EXPECT_EQ(driver_.WriteOutputs(kDevice, outputs), 0);
    EXPECT_EQ(sim().Outputs(0), (Bytes{0xAA, 0xBB}));

    BYTE image[32];
    std::fill(std::begin(image), std::end(image), 0xEE);
    int length = 0;
    EXPECT_EQ(driver_.ReadOutputImage(kUi, image, length), 1);
    EXPECT_EQ(length, 2); // ProcessDataOut 0x81 of the simulated device
    EXPECT_EQ(Bytes(image, image + 4), (Bytes{0xAA, 0xBB, 0, 0}));

    sim().ClearRequests();
    const Bytes tooMany(33, 1);
    EXPECT_EQ(driver_.WriteOutputs(kDevice, tooMany), -1);
    EXPECT_EQ(sim().RequestCount(), 0u);
}

TEST_F(DriverTest, TheOutputImageLengthFollowsProcessDataOut)
{
    OpenAndConnect();
    const std::pair<BYTE, int> cases[] = {
        {0x81, 2}, {0x10, 2}, {0x09, 2}, {0x00, 0}, {0x08, 1}, {0x88, 9}, {0x3F, 8}, {0x9F, 32},
        {0xBF, 32}, // 64 bytes announced: the image holds 32
    };
    for (auto [processDataOut, expected] : cases) {
        Access::Cache(driver_).directPage[6] = processDataOut;
        BYTE image[32];
        int length = -1;
        ASSERT_EQ(driver_.ReadOutputImage(kUi, image, length), 1);
        EXPECT_EQ(length, expected) << std::hex << int(processDataOut);
    }
}

TEST_F(DriverTest, TransferImageWritesOutputsAndReadsInputsInOneBuffer)
{
    OpenAndConnect();
    BYTE data[32] = {0x11, 0x22, 0x33};
    int inputs = 0;
    int status = 0;
    EXPECT_EQ(driver_.TransferImage(kUi, data, 2, inputs, status), 0);
    EXPECT_EQ(sim().Outputs(0), (Bytes{0x11, 0x22}));
    EXPECT_EQ(inputs, 3);
    EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x01, 0x2C, 0x00}));
    EXPECT_EQ(status & 0x89, 0x89);
    BYTE image[32];
    int length = 0;
    driver_.ReadOutputImage(kUi, image, length);
    EXPECT_EQ(Bytes(image, image + 3), (Bytes{0x11, 0x22, 0x33}));

    // Without outputs only the inputs are read.
    sim().ClearRequests();
    EXPECT_EQ(driver_.TransferImage(kUi, data, 0, inputs, status), 0);
    EXPECT_EQ(Count(cmd::kReadInputs), 1u);
    EXPECT_EQ(Count(cmd::kTransferProcessData), 0u);

    EXPECT_EQ(driver_.TransferImage(kUi, data, 33, inputs, status), Driver::kResultInvalidArgument);
    EXPECT_EQ(driver_.TransferImage(kUi, data, -1, inputs, status), Driver::kResultInvalidArgument);
    EXPECT_EQ(sim().RequestCount(), 1u);
}

TEST_F(DriverTest, TransferSioExchangesBothChannels)
{
    Open();
    ASSERT_EQ(driver_.SetMode(kUi, 3, 0, 0, 0), 0); // both channels as digital inputs
    ASSERT_EQ(driver_.SetMode(kUi, 3, 0, 0, 1), 0);
    const struct {
        BYTE out;
        std::uint8_t level0, level1;
        Bytes sent;
        BYTE in;
    } cases[] = {
        {3, 1, 0, {1, 1, 1, 1}, 1},
        {0, 1, 1, {1, 0, 1, 0}, 3},
        {2, 0, 1, {1, 0, 1, 1}, 2},
        {1, 0, 0, {1, 1, 1, 0}, 0},
    };
    for (const auto& c : cases) {
        sim().SetSioInput(0, c.level0);
        sim().SetSioInput(1, c.level1);
        sim().ClearRequests();
        BYTE value = c.out;
        ASSERT_EQ(driver_.TransferSIO(kUi, value), 0);
        const auto frames = Frames(cmd::kTransferProcessData, 255);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].payload, c.sent);
        EXPECT_EQ(value, c.in) << int(c.out);
    }
}

// ---- Data storage ----------------------------------------------------------------------------

TEST_F(DriverTest, DsConfigureKeepsTheSettingForTheNextConfigurationAndResendsIt)
{
    driver_.SetDeviceName(u"");
    EXPECT_EQ(driver_.DsConfigure(kUi, 3), 0);
    OpenAndConnect();
    EXPECT_EQ(sim().LastPortConfig(0).value()[3], 3);

    EXPECT_EQ(driver_.DsConfigure(kDevice, 5), 0);
    const auto configs = Frames(cmd::kSetPortConfig, 0);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].payload[1], 11);
    EXPECT_EQ(configs[0].payload[3], 5);

    EXPECT_EQ(driver_.DsCommand(kDevice, 1), 0);
    EXPECT_EQ(sim().DsCommands(), (std::vector<std::uint8_t>{1}));
}

TEST_F(DriverTest, DsLoadSendsAFileOfAtMostTheContentSize)
{
    // The driver sends a file whatever it holds; judging the content is the master's part.
    simmaster::Options options;
    options.dsTakesAnyContent = true;
    StartMaster(options);
    testsupport::TempDir dir;
    OpenAndConnect();
    const Bytes full = Pattern(4096);
    const std::string fullFile = dir.Write("full.bin", std::string(full.begin(), full.end()));
    EXPECT_EQ(driver_.DsLoad(kUi, fullFile), 0);
    EXPECT_EQ(sim().DsContent(), full);
    EXPECT_EQ(Access::DsLength(driver_), 4096);

    sim().ClearRequests();
    const Bytes tooBig = Pattern(4097);
    EXPECT_EQ(driver_.DsLoad(kUi, dir.Write("big.bin", std::string(tooBig.begin(), tooBig.end()))), Driver::kResultTooLong);
    EXPECT_EQ(Access::DsLength(driver_), 0);
    EXPECT_EQ(sim().RequestCount(), 0u);

    // Nothing that cannot be read as a file is sent: a missing file, a directory.
    EXPECT_EQ(driver_.DsLoad(kUi, dir.Path() + "/missing.bin"), Driver::kResultInvalidArgument);
    EXPECT_EQ(driver_.DsLoad(kUi, dir.Path()), Driver::kResultInvalidArgument);
    EXPECT_EQ(sim().RequestCount(), 0u);
    EXPECT_EQ(sim().DsContent(), full);
    EXPECT_EQ(driver_.open.load(), 1);
}

TEST_F(DriverTest, DsLoadOfAnEmptyFileOpensATransferWithoutContent)
{
    testsupport::TempDir dir;
    OpenAndConnect();
    // The simulated master does not answer a transfer without chunks: the library's reply wait
    // ends it. The clock moves only once the frame is out, so a slow machine cannot end the wait
    // before anything was sent.
    const std::string empty = dir.Write("empty.bin", "");
    auto load = std::async(std::launch::async, [&] { return driver_.DsLoad(kUi, empty); });
    EXPECT_TRUE(tessivotest::Eventually([&] { return Count(cmd::kDsContentSetOpen) == 1; }));
    ASSERT_TRUE(tessivotest::Eventually([&] {
        if (load.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return true;
        clock->Advance(100);
        return false;
    }, 60000)) << "the load never ended";
    EXPECT_EQ(load.get(), -6);
    EXPECT_EQ(Access::DsLength(driver_), 0);
    EXPECT_EQ(Count(cmd::kDsContentSetOpen), 1u);
    EXPECT_EQ(Count(cmd::kDsChunk), 0u);
}

TEST_F(DriverTest, DsStoreWritesTheMastersContentAsItIs)
{
    testsupport::TempDir dir;
    OpenAndConnect();
    const Bytes content = Pattern(300);
    sim().SetDsContent(content);
    const std::string file = dir.Path() + "/ds.bin";
    EXPECT_EQ(driver_.DsStore(kUi, file), 0);
    EXPECT_EQ(ReadFile(file), content);

    sim().SetDsContent(content);
    EXPECT_EQ(driver_.DsStore(kUi, dir.Path() + "/missing/ds.bin"), Driver::kResultInvalidArgument);
    // What is no plain file is not replaced: a device node stays the device.
    EXPECT_EQ(driver_.DsStore(kUi, "/dev/full"), Driver::kResultInvalidArgument);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_EQ(driver_.open.load(), 1);
}

// A refusal is this user's only where the system refuses the file or its folder: EPERM while the
// bytes go into the file the save made is a full disk's answer on a FAT stick, and so is no
// refusal; EACCES anywhere, and EPERM making the file or at the rename (a sticky folder), are.
TEST_F(DriverTest, DsStoreCallsOnlyAFileOrFolderThatRefusesNotPermitted)
{
    testsupport::TempDir dir;
    OpenAndConnect();
    sim().SetDsContent(Pattern(300));
    const std::string file = dir.Path() + "/ds.bin";
    const struct {
        plat::SaveStep step;
        int error;
        int result;
    } cases[] = {
        {plat::SaveStep::Write, EPERM, Driver::kResultTooLong},
        {plat::SaveStep::Write, ENOSPC, Driver::kResultTooLong},
        {plat::SaveStep::Write, EACCES, Driver::kResultNotPermitted},
        {plat::SaveStep::Create, EPERM, Driver::kResultNotPermitted},
        {plat::SaveStep::Replace, EPERM, Driver::kResultNotPermitted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.step)) + ", errno " + std::to_string(c.error));
        const plat::ScopedSaveFault fault([&c](plat::SaveStep step, std::size_t) { return step == c.step ? c.error : 0; });
        EXPECT_EQ(driver_.DsStore(kUi, file), c.result);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// An earlier good file at every place where a save has cost people their files, and every way a
// save does not happen: the master holds nothing, its content does not come, the disk stops the
// writing half-way, or the place refuses the file. The earlier file stays exactly as it was (a
// truncating write would have emptied it in most of these) and nothing is left beside it; a whole
// save where the place allows it replaces it.
TEST_F(DriverTest, DsStoreNeverCostsTheFileThatWasThere)
{
    OpenAndConnect();
    const Bytes content = Pattern(300);
    enum class Way { NothingToSave, FailedStore, HalfWay, Whole };
    const std::pair<Way, const char*> ways[] = {{Way::NothingToSave, "nothing to save"},
                                                {Way::FailedStore, "a failed store"},
                                                {Way::HalfWay, "a store that fails half-way"},
                                                {Way::Whole, "a whole store"}};
    for (const testsupport::SavePlace place : testsupport::kAllSavePlaces) {
        for (const auto& [way, wayName] : ways) {
            SCOPED_TRACE(std::string(testsupport::PlaceName(place)) + ", " + wayName);
            testsupport::EarlierFile earlier(place);
            sim().ClearFaults();
            sim().SetDsContent(way == Way::NothingToSave ? Bytes{} : content);
            if (way == Way::FailedStore) {
                simmaster::Fault cut;
                cut.kind = simmaster::FaultKind::ShortReply;
                cut.command = cmd::kDsContentGet;
                sim().InjectFault(cut);
            }
            const auto arranged = earlier.Arrange();
            int result = 0;
            {
                std::optional<testsupport::ScopedFileSizeLimit> limit;
                if (way == Way::HalfWay) limit.emplace(content.size() / 2);
                result = driver_.DsStore(kUi, earlier.Chosen());
            }
            if (way == Way::Whole && !earlier.RefusesSaves()) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(ReadFile(earlier.File()), content);
                EXPECT_EQ(std::filesystem::is_symlink(earlier.Chosen()), place == testsupport::SavePlace::Link);
                continue;
            }
            EXPECT_EQ(earlier.Changes(), "");
            switch (way) {
            case Way::NothingToSave: EXPECT_EQ(result, Driver::kResultNoContent); break;
            case Way::FailedStore: EXPECT_NE(result, 0); break;
            default: {
                // A file or folder this user may not write, against the writing that stops.
                const bool refused = place == testsupport::SavePlace::ReadOnlyFolder ||
                                     place == testsupport::SavePlace::FileNotWritable ||
                                     (place == testsupport::SavePlace::StickyFolder && way == Way::Whole);
                EXPECT_EQ(result, refused ? Driver::kResultNotPermitted : Driver::kResultTooLong);
            }
            }
        }
    }
}

// ---- Logging and the revision ----------------------------------------------------------------

TEST_F(DriverTest, LoggingStartsWithTheIntervalTheMasterUsesAndStops)
{
    testsupport::TempDir dir;
    EXPECT_EQ(driver_.StopLogging(kUi), -7); // no connection: the library's invalid handle
    simmaster::Options options;
    options.minLogIntervalMs = 20;
    StartMaster(options);
    OpenAndConnect();
    std::uint32_t interval = 5;
    const std::string file = dir.Path() + "/log.csv";
    ASSERT_EQ(driver_.StartLogging(kUi, file, interval), 0);
    EXPECT_EQ(interval, 20u);
    EXPECT_TRUE(sim().Logging());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(driver_.StopLogging(kUi), 0);
    EXPECT_FALSE(sim().Logging());
}

// The number of the log that runs tells the user interface whether the log it started still
// runs: each start gets a new one, and every way the log ends clears it, the end of the
// connection that held it included (the library closes the log with the connection).
TEST_F(DriverTest, TheRunningLogsNumberEndsWithTheLogAndWithItsConnection)
{
    testsupport::TempDir dir;
    StartMaster({});
    const std::string file = dir.Path() + "/log.csv";
    const struct {
        const char* name;
        std::function<void()> end;
    } cases[] = {
        {"stopped", [&] { driver_.StopLogging(kUi); }},
        {"the master chosen again", [&] { ASSERT_EQ(driver_.InitializeDriver(Com()), 0); }},
        {"closed", [&] { driver_.Close(); }},
        // Last: the master stays away.
        {"unplugged, then a call fails", [&] {
             sim().Unplug();
             std::array<BYTE, 32> inputs{};
             int length = 0;
             driver_.ReadInputs(kUi, inputs, length);
         }},
    };
    unsigned last = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAndConnect();
        EXPECT_EQ(driver_.RunningLog(), 0u);
        std::uint32_t interval = 100;
        ASSERT_EQ(driver_.StartLogging(kUi, file, interval), 0);
        const unsigned number = driver_.RunningLog();
        EXPECT_GT(number, last) << "a start that gave no new number";
        last = number;
        std::uint32_t again = 100;
        EXPECT_EQ(driver_.StartLogging(kUi, file, again), -12);
        EXPECT_EQ(driver_.RunningLog(), number) << "a refused start ended the log";
        c.end();
        EXPECT_EQ(driver_.RunningLog(), 0u) << "the log ended and its number stays";
    }
}

TEST_F(DriverTest, TheMasterRevisionComesFromTheOpenConnectionOrAShortOneOfItsOwn)
{
    EXPECT_EQ(driver_.GetMasterRevision(), u"");
    driver_.SetDeviceName(Com());
    EXPECT_EQ(driver_.GetMasterRevision(), u"2.1.0/1.0.3");
    EXPECT_EQ(driver_.open.load(), 0);
    EXPECT_TRUE(tessivotest::PortIsFree(sim().SlavePath()));

    Open();
    EXPECT_EQ(driver_.GetMasterRevision(), u"2.1.0/1.0.3");
    EXPECT_EQ(Count(cmd::kMasterInfo), 1u);
    EXPECT_EQ(driver_.open.load(), 1);
}

// ---- Two clients -----------------------------------------------------------------------------

TEST_F(DriverTest, TheTwoClientsNeverMixTheirRequests)
{
    OpenAndConnect();
    constexpr int kRounds = 150;
    int deviceFailures = 0;
    int uiFailures = 0;
    std::thread device([&] {
        for (int i = 0; i < kRounds; ++i) {
            BYTE data[64];
            int length = 0;
            if (driver_.ReadIsdu(kDevice, 0x12, 0, data, 64, length) != 0 || Text(data, length) != "SIM-DIST 100")
                ++deviceFailures;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        BYTE data[64];
        int length = 0;
        if (driver_.ReadIsdu(kUi, 0x13, 0, data, 64, length) != 0 || Text(data, length) != "SD100") ++uiFailures;
        if (driver_.UpdateState(kUi) != Driver::kStateOperate) ++uiFailures;
    }
    device.join();
    EXPECT_EQ(deviceFailures, 0);
    EXPECT_EQ(uiFailures, 0);
    EXPECT_EQ(driver_.open.load(), 1);
}

} // namespace
