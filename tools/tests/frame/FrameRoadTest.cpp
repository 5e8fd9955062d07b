// The whole DTM driven as a frame drives it, on the simulated master: the road itself and the
// roads where something goes wrong. What must hold on every road: each request the DTM accepted
// is answered exactly once, nothing crashes or hangs, the stored data set is whole, and the frame
// hears a clear error where one is due.
#include <gtest/gtest.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include "BuiltFrame.h"
#include "CFrameRoad.h"
#include "ScratchDirectory.h"
#include "clock.h"
#include "simmaster.h"
#include "wtext.h"

namespace {

namespace fs = std::filesystem;
using plat::Utf16ToUtf8;

class FrameRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch = std::make_unique<testsupport::ScratchDirectory>(
            "frame-road-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-");
        m_work = m_scratch->Path();
        const simmaster::Options options = simmaster::PublishedUnder(m_work.string());
        m_sim = std::make_unique<simmaster::SimMaster>(options);

        FrameOptions frame = BuiltFrameOptions(m_work);
        const auto& page = options.device.directPage;
        frame.vendorId = static_cast<std::uint32_t>(page[7] << 8 | page[8]);
        frame.deviceId = static_cast<std::uint32_t>(page[9] << 16 | page[10] << 8 | page[11]);
        // Limits on the layer's clock (120 s), which runs fast here: a master's 10 s reply time-out
        // and the DTM's 500 ms event polls cost a fraction of that in real time.
        simmaster::SimMaster* sim = m_sim.get();
        frame.raiseEvent = [sim] {
            simmaster::Event event;
            event.code = 0x8CA0;
            event.qualifier = simmaster::evt::kComing;
            sim->SendEvent(event);
        };
        m_options = frame;
        m_road = std::make_unique<CFrameRoad>(frame, m_out);
    }
    // A road with other options, in place of the one SetUp made.
    void Rebuild(const std::function<void(FrameOptions&)>& change)
    {
        m_road.reset();
        change(m_options);
        m_road = std::make_unique<CFrameRoad>(m_options, m_out);
    }
    void TearDown() override
    {
        m_road.reset();
        if (m_sim) m_sim->Stop();
        m_scratch.reset();
    }

    // Runs the road's steps up to a connected device DTM.
    void UpToConnected()
    {
        for (auto step : {&CFrameRoad::RegisterDtm, &CFrameRoad::CreateDtm, &CFrameRoad::StartUp,
                          &CFrameRoad::PlaceDeviceBelowChannel, &CFrameRoad::SetCommunication, &CFrameRoad::Connect}) {
            ASSERT_NO_THROW((m_road.get()->*step)()) << m_out.str();
        }
    }

    // Every accepted invoke id has exactly one response, once the DTM has had its time.
    void ExpectEachAnsweredOnce(const std::vector<std::u16string>& invokeIds)
    {
        for (const std::u16string& id : invokeIds) {
            EXPECT_TRUE(m_road->Device().WaitFor(id, OfRealTime(std::chrono::seconds(60)))) << Utf16ToUtf8(id) << m_out.str();
        }
        // A second answer would come on the same result queue right after the first.
        m_road->Apartment().Pump();
        for (const std::u16string& id : invokeIds) EXPECT_EQ(m_road->Device().CountFor(id), 1u) << Utf16ToUtf8(id);
    }

    void RunUserInterfaceRoad()
    {
        Rebuild([this](FrameOptions& options) { options.master = m_sim->ComName(); });
        for (auto step : {&CFrameRoad::RegisterDtm, &CFrameRoad::CreateDtm, &CFrameRoad::StartUp,
                          &CFrameRoad::PlaceDeviceBelowChannel, &CFrameRoad::SetCommunication,
                          &CFrameRoad::SendTextCommands, &CFrameRoad::ReleaseCommunication, &CFrameRoad::StoreDataSet,
                          &CFrameRoad::ReleaseDtm, &CFrameRoad::LoadStoredDataSet})
            ASSERT_NO_THROW((m_road.get()->*step)()) << m_out.str();
        EXPECT_NE(m_out.str().find("GetItem(\"IOL::Read Index=16 SubIndex=0\") -> \"OK:"), std::string::npos)
            << m_out.str();
        EXPECT_EQ(m_road->Frame().CallsOf("OnPreparedToRelease").size(), 2u);
    }

    std::vector<std::u16string> SendReads(int count)
    {
        std::vector<std::u16string> accepted;
        for (int i = 0; i < count; ++i) {
            const std::u16string id = m_road->NewInvokeId();
            if (m_road->SendTransaction(id, CDeviceDtm::ReadRequest(m_road->CommunicationReference(), 0x12, 0)))
                accepted.push_back(id);
        }
        return accepted;
    }

    // What the DTM answers costs real time, which a loaded machine stretches: a wait for it is
    // bounded by real time, counted on the layer's fast clock.
    static constexpr double kClockScale = 20.0;
    static std::chrono::milliseconds OfRealTime(std::chrono::seconds real)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(real * kClockScale);
    }
    plat::ScopedClock m_clock{std::make_shared<plat::ScaledClock>(kClockScale)};
    std::unique_ptr<testsupport::ScratchDirectory> m_scratch;
    fs::path m_work;
    FrameOptions m_options;
    std::ostringstream m_out;
    std::unique_ptr<simmaster::SimMaster> m_sim;
    std::unique_ptr<CFrameRoad> m_road;
};

TEST_F(FrameRoadTest, TheWholeRoadRunsAndTheSettingsComeBack)
{
    ASSERT_EQ(m_road->Run(), 0) << m_out.str();
    const std::string out = m_out.str();
    for (const char* seen : {"ReadResponse", "WriteResponse", "ReadProcessDataResponse", "SubscribeResponse",
                             "EventData", "OnScanResponse", "OnPreparedToRelease", "the master setting came back"})
        EXPECT_NE(out.find(seen), std::string::npos) << seen;
    // Each request answered once; only the subscription goes on answering with appeared events.
    std::map<std::u16string, int> answers;
    for (const DeviceResponse& response : m_road->Device().Responses())
        if (response.document.find(u"AppearedEventsResponse") == std::u16string::npos) ++answers[response.invokeId];
    for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << Utf16ToUtf8(id);
    EXPECT_EQ(m_sim->GetParameter(0x18, 0), (simmaster::Bytes{'f', 'r', 'a', 'm', 'e'}));
    EXPECT_FALSE(fs::exists(m_road->DataSet().Path() + ".new"));
}

TEST_F(FrameRoadTest, TheUserInterfaceRoadNeedsNoDeviceConnection)
{
    // Text commands open the master themselves; the master chosen by name survives a stored data set.
    RunUserInterfaceRoad();
}

TEST_F(FrameRoadTest, TheUserInterfaceRoadWaitsForAMasterSlowToOpen)
{
    // As a loaded machine makes any master: the opening outlasts the DTM's brief wait for it, and
    // the commands after it are answered as for a busy master until it is done.
    m_sim->InjectFault({simmaster::FaultKind::LateReply, simmaster::cmd::kGetMode, 1, 2000});
    RunUserInterfaceRoad();
    EXPECT_NE(m_out.str().find("-> \"ERROR:-6\""), std::string::npos) << "the opening was not slow enough to be seen";
}

// A data-storage upload through the DTM from a master that hands out its content in 16-byte chunks
// at a slow pace: the file saved holds the master's content, as large as a master holds, and the
// commands after it get their own answers. So also after an upload whose first chunk came only
// after the reply wait, which the DTM reports failed: the commands made while the rest of it comes
// get their own answers, and the next upload saves the content whole.
TEST_F(FrameRoadTest, AnUploadInShortChunksAtASlowPaceSavesTheContentAndLeavesTheCommandsTheirAnswers)
{
    simmaster::Bytes content(4096);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + 5);
    constexpr std::size_t kChunks = 4096 / 16;
    m_road.reset();
    m_sim->Stop();
    simmaster::Options options = simmaster::PublishedUnder(m_work.string());
    options.dsMaxChunk = 16;
    options.dsChunkPauseMs = 100; // 26 s of the clock for all of it
    options.dsContent = content;
    m_sim = std::make_unique<simmaster::SimMaster>(options);
    Rebuild([this](FrameOptions& frame) { frame.master = m_sim->ComName(); });
    for (auto step : {&CFrameRoad::RegisterDtm, &CFrameRoad::CreateDtm, &CFrameRoad::StartUp,
                      &CFrameRoad::PlaceDeviceBelowChannel, &CFrameRoad::SetCommunication})
        ASSERT_NO_THROW((m_road.get()->*step)()) << m_out.str();
    // As a page does: the master opened, then the port brought up for the device.
    m_road->TextCommand(u"IOL::GetMode");
    const auto refused = [](const std::u16string& reply) { return reply == u"FALSE"; };
    ASSERT_EQ(m_road->TextCommandWhenFree(u"IOL::Connect", refused), u"TRUE") << m_out.str();
    std::u16string vendor = u"OK:" + plat::Utf8ToUtf16(std::to_string(options.device.vendorName.size())) + u" ";
    for (const char c : options.device.vendorName) vendor += plat::Utf8ToUtf16(std::to_string(static_cast<unsigned char>(c))) + u" ";
    const auto saved = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return simmaster::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto store = [&](const fs::path& file) {
        return m_road->TextCommand(u"IOL::DsStore filename=" + plat::Utf8ToUtf16(file.string()));
    };
    // The commands after an upload, each with an answer of its own to check.
    const auto commandsAfter = [&] {
        EXPECT_EQ(m_road->TextCommand(u"IOL::DsCommand command=2"), u"OK:");
        EXPECT_EQ(m_road->TextCommand(u"IOL::Read Index=16 SubIndex=0"), vendor);
        EXPECT_EQ(m_road->TextCommand(u"IOL::DsCommand command=2"), u"OK:");
    };

    const fs::path first = m_work / "first.ds";
    ASSERT_EQ(store(first), u"OK:") << m_out.str();
    EXPECT_EQ(saved(first), content);
    commandsAfter();

    simmaster::Fault late{simmaster::FaultKind::LateReply, simmaster::cmd::kDsContentGet, 1, 11'000};
    late.spacingMs = 100;
    m_sim->InjectFault(late);
    const fs::path failed = m_work / "failed.ds";
    EXPECT_NE(store(failed).rfind(u"OK:", 0), 0u) << "the upload's first chunk came after the reply wait";
    EXPECT_FALSE(fs::exists(failed));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (m_sim->LateFramesPending() == kChunks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LT(m_sim->LateFramesPending(), kChunks) << "its chunks did not come";
    for (int i = 0; i < 4; ++i) commandsAfter(); // while they come, as far as a busy machine lets them
    const fs::path next = m_work / "next.ds";
    ASSERT_EQ(store(next), u"OK:") << m_out.str();
    EXPECT_EQ(saved(next), content);
    commandsAfter();
    EXPECT_EQ(m_sim->LateFramesPending(), 0u);
}

TEST_F(FrameRoadTest, FaultsDuringRequestsAnswerEachRequestOnce)
{
    UpToConnected();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        simmaster::Fault fault;
    } cases[] = {
        {"reply time-out", {simmaster::FaultKind::NoReply, -1, 1}},
        {"wrong reply code", {simmaster::FaultKind::WrongCode, -1, 1}},
        {"late reply", {simmaster::FaultKind::LateReply, -1, 1, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim->InjectFault(c.fault);
        const std::vector<std::u16string> accepted = SendReads(2);
        EXPECT_EQ(accepted.size(), 2u);
        ExpectEachAnsweredOnce(accepted);
        m_sim->ClearFaults();
    }
    // A failed request drops the master's connection; the next one opens it again and the device
    // is served without the device DTM doing anything, and as ever after a new connect.
    EXPECT_NO_THROW(m_road->ReadParameters()) << m_out.str();
    EXPECT_NO_THROW(m_road->Disconnect()) << m_out.str();
    EXPECT_NO_THROW(m_road->Connect()) << m_out.str();
    EXPECT_NO_THROW(m_road->ReadParameters()) << m_out.str();
}

TEST_F(FrameRoadTest, OneLostReplyCostsOneRequestAndTheDeviceAnswersAgainWithinSeconds)
{
    UpToConnected();
    if (HasFatalFailure()) return;
    m_sim->InjectFault({simmaster::FaultKind::NoReply, -1, 1});
    EXPECT_THROW(m_road->Transaction("ReadRequest", CDeviceDtm::ReadRequest(m_road->CommunicationReference(), 0x12, 0)),
                 StepFailure);
    // The next request, with no connect of the device DTM in between: the driver opened the master
    // again and brought the port, which the master kept up, back to a known state.
    // Seconds, against the minute that polling the unknown state to its bound would take. The
    // clock runs twenty times faster than real time, so the bound leaves room for the real time
    // that each exchange costs under the sanitizers on a busy machine.
    const std::uint64_t start = plat::CurrentClock().NowMs();
    EXPECT_NO_THROW(m_road->ReadParameters()) << m_out.str();
    EXPECT_LT(plat::CurrentClock().NowMs() - start, 20000u) << "milliseconds on the layer's clock";
    const std::u16string read = m_road->TextCommand(u"IOL::Read Index=16 SubIndex=0");
    EXPECT_EQ(read.rfind(u"OK:", 0), 0u) << Utf16ToUtf8(read);
    EXPECT_NO_THROW(m_road->ExchangeProcessData()) << m_out.str();
}

TEST_F(FrameRoadTest, AnUnpluggedMasterAnswersTheRequestAndReleasesCleanly)
{
    UpToConnected();
    if (HasFatalFailure()) return;
    m_sim->InjectFault({simmaster::FaultKind::Unplug, -1, 1});
    const std::vector<std::u16string> accepted = SendReads(3);
    ExpectEachAnsweredOnce(accepted);
    for (const std::u16string& id : accepted) {
        const auto response = m_road->Device().WaitUntil(
            [&](const DeviceResponse& r) { return r.invokeId == id; }, std::chrono::seconds(1));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->document.find(u"errorCode='0'"), std::u16string::npos) << Utf16ToUtf8(response->document);
    }
    EXPECT_NO_THROW(m_road->ReleaseCommunication()) << m_out.str();
    EXPECT_NO_THROW(m_road->ReleaseDtm()) << m_out.str();
}

TEST_F(FrameRoadTest, ReleasingCommunicationWithRequestsOutstandingNeverAnswersTwice)
{
    UpToConnected();
    if (HasFatalFailure()) return;
    m_sim->InjectFault({simmaster::FaultKind::LateReply, -1, 0, 400});
    const std::vector<std::u16string> accepted = SendReads(4);
    ASSERT_FALSE(accepted.empty());
    EXPECT_NO_THROW(m_road->ReleaseCommunication()) << m_out.str();
    // Requests whose connection closed before they ran are dropped without an answer; none may be
    // answered twice, and the DTM must still let itself be released.
    m_road->Device().WaitFor(u"none", std::chrono::seconds(5));
    for (const std::u16string& id : accepted) EXPECT_LE(m_road->Device().CountFor(id), 1u) << Utf16ToUtf8(id);
    m_sim->ClearFaults();
    EXPECT_NO_THROW(m_road->ReleaseDtm()) << m_out.str();
}

// CPU time of the process, in nanoseconds, less the simulated master's own thread.
std::int64_t ClientCpuNs(const simmaster::SimMaster& sim)
{
    timespec process{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    return static_cast<std::int64_t>(process.tv_sec) * 1'000'000'000 + process.tv_nsec - sim.CpuTime().count();
}

TEST_F(FrameRoadTest, AnIdleOnlineDtmWithItsSubscriptionArmedSleepsBetweenItsPolls)
{
    UpToConnected();
    if (HasFatalFailure()) return;
    const std::u16string subscription = m_road->NewInvokeId();
    ASSERT_TRUE(m_road->SendTransaction(subscription, CDeviceDtm::SubscribeRequest(m_road->CommunicationReference())));
    ASSERT_TRUE(m_road->Device().WaitFor(subscription, OfRealTime(std::chrono::seconds(60))));
    ASSERT_NO_THROW(m_road->Transaction("AppearedEventsRequest",
                                        CDeviceDtm::AppearedEventsRequest(m_road->CommunicationReference())))
        << m_out.str();

    // Real time is what is measured here: half a second, twenty of the event thread's periods on
    // the fast clock. A thread that spins or polls in short steps burns a whole core in it (the
    // suite runs alone); the event jobs and the library's receiver, waking only when there is
    // something to do, stay below half of it even under ThreadSanitizer on a loaded machine,
    // where each of the twenty polls costs several milliseconds.
    const auto idle = std::chrono::milliseconds(500);
    const std::int64_t before = ClientCpuNs(*m_sim);
    std::this_thread::sleep_for(idle);
    const std::int64_t spent = ClientCpuNs(*m_sim) - before;
    EXPECT_LT(spent, std::chrono::nanoseconds(idle).count() / 2) << "CPU ns while idle";

    // The subscription was armed all along: an event now still reaches the device DTM.
    m_options.raiseEvent();
    EXPECT_TRUE(m_road->Device().WaitUntil(
        [&](const DeviceResponse& r) { return r.invokeId == subscription && r.document.find(u"EventData") != std::u16string::npos; },
        OfRealTime(std::chrono::seconds(60))))
        << m_out.str();
}

TEST_F(FrameRoadTest, ACorruptOrTruncatedDataSetIsRefusedClearly)
{
    for (auto step : {&CFrameRoad::RegisterDtm, &CFrameRoad::CreateDtm, &CFrameRoad::StartUp,
                      &CFrameRoad::StoreDataSet, &CFrameRoad::ReleaseDtm})
        ASSERT_NO_THROW((m_road.get()->*step)()) << m_out.str();
    std::vector<std::uint8_t> whole;
    std::string error;
    ASSERT_TRUE(m_road->DataSet().ReadBytes(whole, error));
    ASSERT_GT(whole.size(), 8u);

    std::vector<std::uint8_t> flipped = whole;
    for (std::size_t i = 0; i < flipped.size(); i += 3) flipped[i] ^= 0x5A;
    const std::vector<std::vector<std::uint8_t>> damaged = {
        {}, {whole.begin(), whole.begin() + 4}, {whole.begin(), whole.end() - 1}, flipped};
    for (const std::vector<std::uint8_t>& bytes : damaged) {
        SCOPED_TRACE(bytes.size());
        ASSERT_TRUE(m_road->DataSet().WriteBytes(bytes, error));
        EXPECT_THROW(m_road->LoadStoredDataSet(), StepFailure) << m_out.str();
    }
}

} // namespace
