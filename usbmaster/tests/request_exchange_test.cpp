// Every answer belongs to the request that waits for it: nothing another sender does (a callback's
// asynchronous request, a second thread, a close, a change of callbacks) takes or spoils it, and
// nothing left of an earlier request's answer (a stream ended early, a late stream that never
// ends, a late final reply) answers or stalls a later one.
//
// Most tables run on a clock that stands still, moved by the test: the master's delays and the
// library's reply waits then cost no real time, and the order of what happens is the test's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include "MasterConnection.h"
#include "ScratchDirectory.h"
#include "device_test.h"

using namespace tessivotest;
using simmaster::FaultKind;

namespace {

int ReadsVendor(int handle) { return ReadsOwn(handle, 0x10, "Sample Sensorics"); }
int ReadsName(int handle) { return ReadsOwn(handle, 0x12, "SIM-DIST 100"); }

// The inputs as the master holds them now: 0, else 1 (or the failing result).
int ReadsInputs(int handle, const simmaster::Bytes& own)
{
    std::uint8_t data[64] = {};
    int length = 0, status = 0;
    const int r = IOL_ReadInputs(handle, 0, data, &length, &status);
    return r != 0 ? r : simmaster::Bytes(data, data + length) == own ? 0 : 1;
}

simmaster::Bytes Filled(std::size_t count, std::uint8_t first)
{
    // Each 50 bytes another letter, so that a missing or repeated chunk shows.
    simmaster::Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(first + (i / 50) % 26);
    return b;
}

// The event callback's asynchronous read, and its completion.
std::mutex g_mutex;
IsduRequest g_record{};             // lives until its completion
std::optional<int> g_callbackResult;
std::optional<std::string> g_completed;
std::function<int(int handle)> g_onEvent; // what the event callback does

void OnEvent(int handle, int, EventRecord*)
{
    std::function<int(int)> call;
    {
        std::lock_guard guard(g_mutex);
        call = g_onEvent;
    }
    const int r = call ? call(handle) : 0;
    std::lock_guard guard(g_mutex);
    g_callbackResult = r;
}

void OnReadCompleted(int, int, IsduRequest* request)
{
    std::lock_guard guard(g_mutex);
    g_completed = Data(*request);
}

void ResetCallbackRecord(std::function<int(int)> onEvent)
{
    std::lock_guard guard(g_mutex);
    g_onEvent = std::move(onEvent);
    g_callbackResult.reset();
    g_completed.reset();
}

// The asynchronous read an event callback makes.
int AsyncReadOfVendor(int handle)
{
    g_record = Request(0x10, 0);
    return IOL_ReadReq(handle, 0, &g_record);
}

class RequestExchange : public DeviceTest {
public:
    using DeviceTest::handle_;
    using DeviceTest::sim;
    std::uint8_t buffer_[IOL_DS_CONTENT_MAX] = {};
    int length_ = 0;
    int Upload() { return IOL_DS_ContentGet(handle_, 0, buffer_, &length_); }
    simmaster::Bytes Uploaded() const { return simmaster::Bytes(buffer_, buffer_ + length_); }
    // 0 when the upload got exactly `content`.
    int UploadsOwn(const simmaster::Bytes& content)
    {
        const int r = Upload();
        return r != 0 ? r : Uploaded() == content ? 0 : 1;
    }
};

template <class Row>
class RequestExchangeTable : public RequestExchange, public ::testing::WithParamInterface<Row> {};

// A row shows as its name.
template <class Row>
    requires requires(const Row& r) { std::string(r.name); }
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// An event callback makes an asynchronous read while another thread's request waits for its
// answer. The waiting request still gets its own answer, and the callback's read its own.

namespace {
struct CallbackAgainstWaiting {
    const char* name;
    // Arranges the master, then makes the waiting request; 0 when it got its own answer.
    std::function<int(RequestExchange& t, simmaster::SimMaster& sim, int handle)> waiting;
};
using CallbackAgainstWaitingTest = RequestExchangeTable<CallbackAgainstWaiting>;

const simmaster::Bytes kOldInputs{0x01, 0x2C, 0x00};
const simmaster::Bytes kNewInputs{0x02, 0x58, 0x01};
} // namespace

TEST_P(CallbackAgainstWaitingTest, TheWaitingRequestGetsItsOwnAnswer)
{
    const CallbackAgainstWaiting& row = GetParam();
    sim().SetInputs(kOldInputs);
    ResetCallbackRecord(&AsyncReadOfVendor);
    const CallbackTable table{&OnReadCompleted, nullptr, &OnEvent};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    sim().ClearRequests();
    auto waiting = std::async(std::launch::async, [&] { return row.waiting(*this, sim(), handle_); });
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the waiting request's frame";
    sim().SendEvent(simmaster::Event{0, 0x7000});
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard guard(g_mutex);
        return g_callbackResult.has_value() && g_completed.has_value();
    })) << "the callback's read and its completion";
    RunClockUntil(*manual, waiting);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the waiting request ended";
    EXPECT_EQ(waiting.get(), 0) << "the waiting request's own answer";
    {
        std::lock_guard guard(g_mutex);
        EXPECT_EQ(g_callbackResult, IOL_ASYNC_SENT);
        EXPECT_EQ(g_completed, "Sample Sensorics") << "the callback's read";
    }
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    EXPECT_EQ(ReadsVendor(handle_), 0) << "the next request";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CallbackAgainstWaitingTest,
    ::testing::Values(
        // The chunks come a second after the request, one after the other; the event before them.
        CallbackAgainstWaiting{"AnUploadWaitingForItsChunks",
                               [](RequestExchange& t, simmaster::SimMaster& sim, int) {
                                   simmaster::UploadStream stream;
                                   stream.content = Filled(200, 'A');
                                   stream.chunkBytes = 50;
                                   stream.delayMs = 1000;
                                   sim.ShapeNextUpload(stream);
                                   return t.UploadsOwn(stream.content);
                               }},
        // The read of the inputs times out; its reply comes 2 s later, while the next read of the
        // inputs waits (its own reply 4 s after its request). The next read gets the inputs as
        // they are now, not the late reply's.
        CallbackAgainstWaiting{"AReadOfTheInputsThatTimesOut",
                               [](RequestExchange&, simmaster::SimMaster& sim, int handle) {
                                   sim.InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kReadInputs,
                                                             tessivo::kReplyTimeoutMs + 2000));
                                   const int first = ReadsInputs(handle, kOldInputs);
                                   if (first != IOL_E_TIMEOUT) return 100 + first;
                                   sim.SetInputs(kNewInputs);
                                   sim.InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kReadInputs, 4000));
                                   return ReadsInputs(handle, kNewInputs);
                               }},
        // The same with a status wait: the data-storage command times out, and its late status
        // (5) comes while the next one waits for its own (6).
        CallbackAgainstWaiting{"AStatusWaitThatTimesOut",
                               [](RequestExchange&, simmaster::SimMaster& sim, int handle) {
                                   sim.SetStatus(simmaster::cmd::kDsCommand, 5);
                                   sim.InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kDsCommand,
                                                             tessivo::kReplyTimeoutMs + 2000));
                                   const int first = IOL_DS_Command(handle, 0, 1);
                                   if (first != IOL_E_TIMEOUT) return 100 + first;
                                   sim.SetStatus(simmaster::cmd::kDsCommand, 6);
                                   sim.InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kDsCommand, 4000));
                                   const int next = IOL_DS_Command(handle, 0, 1);
                                   return next == 6 ? 0 : 200 + next;
                               }}),
    RowName{});

// ---------------------------------------------------------------------------------------------
// An upload ends early with -11 while the master still sends the rest of its stream. A retry
// waits until that stream has ended, then gets the master's content as it is now, whole, although
// the retry's own answer comes after the old stream's last chunk.

namespace {
struct EndedEarly {
    const char* name;
    simmaster::UploadStream stream;
    std::uint32_t retryLateBy; // the retry's own answer, after its request
};
using EndedEarlyTest = RequestExchangeTable<EndedEarly>;

simmaster::UploadStream Stream(simmaster::Bytes content, std::uint16_t chunkBytes, std::uint32_t spacingMs, int overrunAt = -1)
{
    simmaster::UploadStream s;
    s.content = std::move(content);
    s.chunkBytes = chunkBytes;
    s.spacingMs = spacingMs;
    s.overrunAt = overrunAt;
    return s;
}
} // namespace

TEST_P(EndedEarlyTest, TheRetryGetsTheMastersContentWhole)
{
    const EndedEarly& row = GetParam();
    sim().ShapeNextUpload(row.stream);
    EXPECT_EQ(Upload(), IOL_E_UNEXPECTED_REPLY) << "the upload ended early";
    const simmaster::Bytes now = Filled(300, 'a');
    sim().SetDsContent(now);
    sim().InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kDsContentGet, row.retryLateBy));
    EXPECT_EQ(UploadsOwn(now), 0) << "the retry; it got " << length_ << " bytes";
    ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, EndedEarlyTest,
    ::testing::Values(
        // Four chunks a second apart; the second announces more than its frame carries.
        EndedEarly{"AChunkRunsPastItsFrame", Stream(Filled(200, 'A'), 50, 1000, 1), 3000},
        // 5000 bytes in 40 chunks, 200 ms apart: the 33rd runs past the content maximum.
        EndedEarly{"TheContentExceedsTheMaximum", Stream(Filled(5000, 'A'), 128, 200), 2500}),
    RowName{});

// ---------------------------------------------------------------------------------------------
// An upload times out and its stream comes late and never ends: chunks keep coming, the last one
// never does. The old stream stays due while its chunks come in time, until it has brought the
// content maximum (4096 bytes); then a retry goes out and gets its own answer. A retry waits for it
// 30 s and its turn at most: past that it answers -6 with nothing sent, and one made once the old
// chunks have stopped gets its own answer.

namespace {
struct EndlessStream {
    const char* name;
    std::uint16_t chunkBytes;
    std::uint32_t spacingMs;  // the first chunk comes 1 s after the time-out
    std::uint32_t releaseAt;  // after the time-out: the retry has gone out, or given up, by then
    bool goesOut;             // the retry goes out (else it answers -6 with nothing sent)
};
using EndlessStreamTest = RequestExchangeTable<EndlessStream>;
constexpr int kEndlessChunks = 40;
} // namespace

TEST_P(EndlessStreamTest, TheRetryGoesOutByTheBound)
{
    const EndlessStream& row = GetParam();
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    simmaster::UploadStream stream;
    stream.content = simmaster::Bytes(static_cast<std::size_t>(kEndlessChunks) * row.chunkBytes, 0xEE);
    stream.chunkBytes = row.chunkBytes;
    stream.delayMs = tessivo::kReplyTimeoutMs + 1000;
    stream.spacingMs = row.spacingMs;
    stream.lastFlagged = false;
    sim().ShapeNextUpload(stream);
    sim().ClearRequests();
    auto first = std::async(std::launch::async, [&] { return Upload(); });
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; }));
    const std::uint64_t requested = manual->NowMs();
    manual->Advance(tessivo::kReplyTimeoutMs);
    // The master may have the frame before the write returns and its wait is timed: the clock goes
    // on until it timed out.
    RunClockUntil(*manual, first, 60'000, 1, 1);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(first.get(), IOL_E_TIMEOUT);
    const std::uint64_t timedOut = manual->NowMs();

    const simmaster::Bytes now = Filled(300, 'a');
    sim().SetDsContent(now);
    auto retry = std::async(std::launch::async, [&] { return UploadsOwn(now); });
    // The old stream's chunks, each taken in by the library before the clock moves on: an event
    // sent after it has reached the event ring.
    std::size_t taken = 0;
    while (manual->NowMs() < timedOut + row.releaseAt) {
        manual->Advance(std::min<std::uint64_t>(500, timedOut + row.releaseAt - manual->NowMs()));
        const std::uint64_t since = manual->NowMs() - requested;
        const std::size_t sent =
            since < stream.delayMs ? 0 : std::min<std::size_t>(kEndlessChunks, 1 + (since - stream.delayMs) / row.spacingMs);
        ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() == kEndlessChunks - sent; }));
        if (sent == taken) continue;
        taken = sent;
        sim().SendEvent(simmaster::Event{0, 0x7000});
        EventRecord record{};
        int status = 0;
        ASSERT_TRUE(Eventually([&] { return IOL_ReadEvent(handle_, &record, &status) == 0; })) << "chunk " << sent;
    }
    if (!row.goesOut) {
        ASSERT_EQ(retry.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(retry.get(), IOL_E_TIMEOUT) << "the retry's wait for the old stream is bounded";
        EXPECT_EQ(sim().RequestCount(), 1u) << "nothing sent while the old stream came";
        // The old chunks stop; a reply wait after the last one the port is free of them.
        manual->Advance(100'000);
        ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() == 0; }));
        auto after = std::async(std::launch::async, [&] { return UploadsOwn(now); });
        RunClockUntil(*manual, after, 200'000, 500);
        ASSERT_EQ(after.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(after.get(), 0) << "its own answer; it got " << length_ << " bytes";
        return;
    }
    // The clock stands still from here: no more of the old stream comes.
    const bool wentOut = Eventually([&] { return sim().RequestCount() == 2; });
    EXPECT_TRUE(wentOut) << "the retry had not gone out " << row.releaseAt << " ms after the time-out";
    if (wentOut) {
        EXPECT_EQ(retry.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    RunClockUntil(*manual, retry, 200'000, 500);
    ASSERT_EQ(retry.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const int r = retry.get();
    if (wentOut) {
        EXPECT_EQ(r, 0) << "the retry's own answer; it got " << length_ << " bytes";
    }
    manual->Advance(100'000);
    EXPECT_TRUE(Eventually([&] { return sim().LateFramesPending() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, EndlessStreamTest,
    ::testing::Values(
        // 40 one-byte chunks 2 s apart, 91 s in all: the retry's own wait ends first.
        EndlessStream{"OneByteChunksOutlastTheRetrysWait", 1, 2000,
                      tessivo::kStreamBoundMs + tessivo::kTurnWaitMs + 2000, false},
        // 300-byte chunks a second apart: the 14th brings the old stream past 4096 bytes.
        EndlessStream{"LargeChunksTheContentBound", 300, 1000, 14'000, true}),
    RowName{});

// ---------------------------------------------------------------------------------------------
// An upload is ended by a close while its stream still comes, 15 s a chunk; the stream is due
// until 20 s after its frame went out, on the connection opened next too. The next chunk comes in
// time but lies unread while a completion callback runs (the receiver reads nothing then, and no
// request waits), until a retry, begun once the stream's time seemed past, reads the line before
// its frame goes out. That chunk gives the rest of the old stream another bound: the retry waits
// for its last chunk and then gets the master's content whole, never that last chunk as its own
// answer, nor its own chunks passed over as the old stream's.

namespace {
std::atomic<bool> g_completionRunning{false};
std::atomic<bool> g_completionMayEnd{false};
void HeldCompletion(int, int, IsduRequest*)
{
    g_completionRunning = true;
    while (!g_completionMayEnd.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

TEST_F(RequestExchange, AStreamsChunkReadLateHoldsTheRetryBackUntilItsLast)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    simmaster::UploadStream stream = Stream(Filled(300, 'A'), 100, 15'000);
    sim().ShapeNextUpload(stream);
    sim().ClearRequests();
    auto first = std::async(std::launch::async, [&] { return Upload(); });
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1 && sim().LateFramesPending() == 2; }));
    const std::uint64_t requested = manual->NowMs();
    ASSERT_EQ(IOL_Destroy(handle_), 0);
    handle_ = 0;
    ASSERT_EQ(first.get(), IOL_E_INVALID_HANDLE);
    handle_ = IOL_Create(sim().ComName().c_str());
    ASSERT_GE(handle_, 1) << "the reopen";

    // A completion callback that runs until the test lets it end.
    g_completionRunning = false;
    g_completionMayEnd = false;
    struct EndCompletion {
        ~EndCompletion() { g_completionMayEnd = true; }
    } endCompletion;
    CallbackTable table{};
    table.readCompleted = HeldCompletion;
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    IsduRequest record = Request(0x10, 0);
    ASSERT_EQ(IOL_ReadReq(handle_, 0, &record), IOL_ASYNC_SENT);
    ASSERT_TRUE(Eventually([] { return g_completionRunning.load(); }));
    sim().ClearRequests();

    // The old stream's second chunk comes within its time, and nobody reads it.
    manual->Advance(requested + stream.spacingMs - manual->NowMs());
    ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() == 1; }));
    // Past the time that chunk would have renewed.
    manual->Advance(requested + 2 * tessivo::kReplyTimeoutMs + 1000 - manual->NowMs());

    const simmaster::Bytes now = Filled(300, 'a');
    sim().SetDsContent(now);
    auto retry = std::async(std::launch::async, [&] { return UploadsOwn(now); });
    const tessivo::ConnectionPtr c = ConnectionOf(handle_);
    ASSERT_TRUE(Eventually([&] { return retry.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                                        c->RequestsAwaitingDueReplies() == 1 || sim().RequestCount() == 1; }));
    // The old stream's last chunk: the retry's frame has not gone out before it.
    manual->Advance(requested + 2 * stream.spacingMs - manual->NowMs());
    ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() == 0; }));
    EXPECT_EQ(sim().RequestCount(), 0u) << "the retry's frame went out while the old stream was still due";
    RunClockUntil(*manual, retry, 60'000, 100);
    ASSERT_EQ(retry.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(retry.get(), 0) << "the retry's own content; it got " << length_ << " bytes";

    g_completionMayEnd = true;
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// The connection is closed while it logs and another thread's request waits for its answer. The
// waiting request answers -7 at once, the close takes no reply wait, and the master is still told
// to stop logging.

namespace {
struct CloseWhileLogging {
    const char* name;
    int command; // the waiting request's, never answered
    std::function<int(int handle)> call;
};
using CloseWhileLoggingTest = RequestExchangeTable<CloseWhileLogging>;
} // namespace

TEST_P(CloseWhileLoggingTest, TheWaitingRequestAnswersInvalidHandle)
{
    const CloseWhileLogging& row = GetParam();
    const testsupport::ScratchDirectory scratch("tessivo-request-exchange-");
    const std::string log = (scratch / "log.csv").string();
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    std::uint32_t interval = 1000;
    ASSERT_EQ(IOL_StartDataLogging(handle_, 0, log.c_str(), &interval), 0);
    sim().SetStatus(simmaster::cmd::kSetCommand, 4);
    sim().InjectFault(MakeFault(FaultKind::NoReply, row.command));
    sim().ClearRequests();
    const int handle = handle_;
    auto waiting = std::async(std::launch::async, [&] { return row.call(handle); });
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; }));
    const std::uint64_t start = manual->NowMs();
    auto destroy = std::async(std::launch::async, [&] { return IOL_Destroy(handle); });
    // The close needs no clock time but its own pause: the clock moves only when it is slow.
    RunClockUntil(*manual, destroy, 15'000, 250, 200);
    ASSERT_EQ(destroy.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(destroy.get(), 0);
    const std::uint64_t took = manual->NowMs() - start;
    EXPECT_LT(took, tessivo::kReplyTimeoutMs / 5) << "the close took " << took << " ms";
    RunClockUntil(*manual, waiting, 60'000);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), IOL_E_INVALID_HANDLE) << "the waiting request";
    EXPECT_TRUE(Eventually([&] { return !sim().Logging(); })) << "the master was told to stop logging";
    handle_ = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CloseWhileLoggingTest,
    ::testing::Values(
        CloseWhileLogging{"APortCommandsStatusWait", simmaster::cmd::kSetCommand,
                          [](int h) { return IOL_SetCommand(h, 0, 6); }},
        CloseWhileLogging{"AnIsduRead", simmaster::cmd::kIsduRead, [](int h) { return ReadsVendor(h); }},
        CloseWhileLogging{"AReadOfTheInputs", simmaster::cmd::kReadInputs, [](int h) {
                              std::uint8_t data[64];
                              int length = 0, status = 0;
                              return IOL_ReadInputs(h, 0, data, &length, &status);
                          }}),
    RowName{});

// ---------------------------------------------------------------------------------------------
// A request waits (for its answer, for the rest of a stream, for a download's final reply, or for
// an earlier request's late reply before its frame goes out) while the handle is closed from
// another thread or from an event callback, or the master is unplugged: it answers -7 (or -5),
// nothing crashes, and a log being started is neither kept nor closed twice.

namespace {
enum class Ending { DestroyFromAThread, DestroyFromAnEventCallback, Unplug };
struct Wait {
    const char* name;
    // Makes the master keep the answer back (and whatever must come before the request).
    std::function<void(RequestExchange& t, plat::ManualClock& clock)> arrange;
    std::function<int(int handle, const std::string& log)> call;
    // The request waits now.
    std::function<bool(RequestExchange& t)> waiting;
};
struct CloseDuringAWait {
    std::string name;
    Wait wait;
    Ending ending;
    int expected;
};
using CloseDuringAWaitTest = RequestExchangeTable<CloseDuringAWait>;

std::atomic<int> g_destroyResult{1};
void DestroyOnEvent(int handle, int, EventRecord*) { g_destroyResult = IOL_Destroy(handle); }

void NoReplyTo(RequestExchange& t, int command) { t.sim().InjectFault(MakeFault(FaultKind::NoReply, command)); }
std::function<bool(RequestExchange&)> FramesIn(std::size_t count)
{
    return [count](RequestExchange& t) { return t.sim().RequestCount() == count; };
}

const Wait kWaits[] = {
    {"StartDataLogging", [](RequestExchange& t, plat::ManualClock&) { NoReplyTo(t, simmaster::cmd::kStartLogging); },
     [](int h, const std::string& log) {
         std::uint32_t interval = 1000;
         return IOL_StartDataLogging(h, 0, log.c_str(), &interval);
     },
     FramesIn(1)},
    {"StatusWait", [](RequestExchange& t, plat::ManualClock&) { NoReplyTo(t, simmaster::cmd::kSetCommand); },
     [](int h, const std::string&) { return IOL_SetCommand(h, 0, 6); }, FramesIn(1)},
    {"UploadsStream",
     [](RequestExchange& t, plat::ManualClock&) {
         simmaster::UploadStream stream;
         stream.content = Filled(200, 'A');
         stream.chunkBytes = 50;
         stream.spacingMs = 60'000; // the first chunk at once, the next a minute later
         t.sim().ShapeNextUpload(stream);
     },
     [](int h, const std::string&) {
         static std::uint8_t buffer[IOL_DS_CONTENT_MAX];
         int length = 0;
         return IOL_DS_ContentGet(h, 0, buffer, &length);
     },
     FramesIn(1)},
    {"DownloadsFinalReply", [](RequestExchange& t, plat::ManualClock&) { NoReplyTo(t, simmaster::cmd::kDsChunk); },
     [](int h, const std::string&) {
         const simmaster::Bytes content = Filled(100, 'A');
         return IOL_DS_ContentSet(h, 0, content.data(), static_cast<int>(content.size()));
     },
     FramesIn(2)},
    {"AnEarlierRequestsLateReply",
     [](RequestExchange& t, plat::ManualClock& clock) {
         NoReplyTo(t, simmaster::cmd::kIsduRead);
         auto first = std::async(std::launch::async, [&] { return ReadsName(t.handle_); });
         EXPECT_TRUE(Eventually([&] { return t.sim().RequestCount() == 1; }, 60'000));
         // On a loaded machine the frame may reach the master late: the clock goes on until the
         // request has timed out, however late it began to wait.
         clock.Advance(tessivo::kReplyTimeoutMs);
         RunClockUntil(clock, first, 60'000);
         EXPECT_EQ(first.get(), IOL_E_TIMEOUT);
         t.sim().ClearRequests();
     },
     [](int h, const std::string&) { return ReadsVendor(h); },
     [](RequestExchange& t) {
         const tessivo::ConnectionPtr c = ConnectionOf(t.handle_);
         return c && c->RequestsAwaitingDueReplies() == 1;
     }},
};

std::vector<CloseDuringAWait> CloseRows()
{
    std::vector<CloseDuringAWait> rows;
    for (const Wait& w : kWaits) {
        rows.push_back({std::string(w.name) + "_DestroyFromAThread", w, Ending::DestroyFromAThread, IOL_E_INVALID_HANDLE});
        rows.push_back({std::string(w.name) + "_DestroyFromAnEventCallback", w, Ending::DestroyFromAnEventCallback,
                        IOL_E_INVALID_HANDLE});
    }
    rows.push_back({"StartDataLogging_Unplug", kWaits[0], Ending::Unplug, IOL_E_CONNECTION_LOST});
    return rows;
}
} // namespace

TEST_P(CloseDuringAWaitTest, TheRequestAnswersTheEnding)
{
    const CloseDuringAWait& row = GetParam();
    const testsupport::ScratchDirectory scratch("tessivo-request-exchange-");
    const std::string log = (scratch / "log.csv").string();
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    g_destroyResult = 1;
    if (row.ending == Ending::DestroyFromAnEventCallback) {
        const CallbackTable table{nullptr, nullptr, &DestroyOnEvent};
        ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    }
    sim().ClearRequests();
    row.wait.arrange(*this, *manual);
    ASSERT_FALSE(HasFailure());
    const int handle = handle_;
    auto request = std::async(std::launch::async, [&] { return row.wait.call(handle, log); });
    ASSERT_TRUE(Eventually([&] { return row.wait.waiting(*this); })) << "the request waits";
    switch (row.ending) {
    case Ending::DestroyFromAThread: {
        auto destroy = std::async(std::launch::async, [&] { return IOL_Destroy(handle); });
        RunClockUntil(*manual, destroy, 60'000);
        ASSERT_EQ(destroy.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the close ended";
        EXPECT_EQ(destroy.get(), 0);
        break;
    }
    case Ending::DestroyFromAnEventCallback:
        sim().SendEvent(simmaster::Event{0, 0x7000});
        EXPECT_TRUE(Eventually([] { return g_destroyResult.load() != 1; }));
        EXPECT_EQ(g_destroyResult.load(), 0);
        break;
    case Ending::Unplug: sim().Unplug(); break;
    }
    RunClockUntil(*manual, request, 60'000);
    ASSERT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(request.get(), row.expected);
    EXPECT_EQ(IOL_StopDataLogging(handle), IOL_E_INVALID_HANDLE);
    handle_ = 0;
}

INSTANTIATE_TEST_SUITE_P(Closing, CloseDuringAWaitTest, ::testing::ValuesIn(CloseRows()), RowName{});

// ---------------------------------------------------------------------------------------------
// Another thread clears the read-completion callback while a read begins, many times over, each
// time at a slightly other moment. Whatever each try answered, the next try (once the master's
// answer to it is in) finds nothing busy, and afterwards asynchronous and synchronous reads and
// the mode read work. A read from a completion callback that the change sends down the synchronous
// road answers -15 with its record untouched.

namespace {
enum class ReadFrom { AThread, ACompletionCallback };
struct CallbacksRacing {
    const char* name;
    ReadFrom from;
    int tries;
};
using CallbacksRacingTest = RequestExchangeTable<CallbacksRacing>;

IsduRequest g_starter{};    // the read that runs the completion callback
IsduRequest g_raceRecord{}; // the read that callback makes
std::atomic<bool> g_inCompletion{false};
std::atomic<bool> g_completionDone{false};
std::atomic<int> g_touchedRefusals{0};
void ReadOnCompletion(int handle, int, IsduRequest* request)
{
    if (request != &g_starter) return;
    g_raceRecord = Request(0x10, 0, "untouched");
    g_inCompletion = true;
    const int r = IOL_ReadReq(handle, 0, &g_raceRecord);
    if (r == IOL_E_IN_CALLBACK && Data(g_raceRecord) != "untouched") ++g_touchedRefusals;
    g_completionDone = true;
}
void CompletedSilently(int, int, IsduRequest*) {}

// Busy (3) for as long as a given-up read's reply is still due: tried again on the test clock,
// which runs 20 times faster, for at most five bounds.
int UntilNotBusy(const std::function<int()>& call)
{
    int r = call();
    for (int i = 0; r == 3 && i < 100; ++i) {
        Sleep(tessivo::kLateReplyBoundMs / 20);
        r = call();
    }
    return r;
}
} // namespace

TEST_P(CallbacksRacingTest, NothingIsLeftBusy)
{
    const CallbacksRacing& row = GetParam();
    g_touchedRefusals = 0;
    const IOL_IsduCallback completed = row.from == ReadFrom::ACompletionCallback ? &ReadOnCompletion : &CompletedSilently;
    const CallbackTable withRead{completed, nullptr, nullptr};
    std::atomic<int> go{-1}, cleared{-1};
    std::atomic<bool> quit{false};
    std::thread racer([&] {
        for (int i = 0; i < row.tries && !quit.load(); ++i) {
            while (go.load() < i && !quit.load()) std::this_thread::yield();
            if (row.from == ReadFrom::ACompletionCallback) {
                // From the moment the callback begins its read.
                while (!g_inCompletion.load() && go.load() != -2 && !quit.load()) std::this_thread::yield();
            }
            // A spin of varying length that the compiler keeps.
            for (int spin = (i * 37) % 2000; spin > 0; --spin) asm volatile("" ::: "memory");
            IOL_SetCallbacks(handle_, nullptr);
            cleared = i;
        }
    });
    int asyncSent = 0;
    int busy = 0;
    for (int i = 0; i < row.tries; ++i) {
        g_inCompletion = false;
        g_completionDone = false;
        if (IOL_SetCallbacks(handle_, &withRead) != 0) {
            ADD_FAILURE() << "setting the callbacks, try " << i;
            break;
        }
        g_starter = Request(0x10, 0);
        go = i;
        const int r = IOL_ReadReq(handle_, 0, &g_starter);
        if (r == IOL_ASYNC_SENT) ++asyncSent;
        if (r == 3) ++busy;
        if (row.from == ReadFrom::ACompletionCallback) {
            // Without its completion (the callback was cleared first) the racer is let go.
            if (r != IOL_ASYNC_SENT || !Eventually([] { return g_inCompletion.load(); }, 1000)) go = -2;
            while (cleared.load() < i) std::this_thread::yield();
            if (go.load() == -2) go = i;
            Eventually([] { return !g_inCompletion.load() || g_completionDone.load(); });
        } else {
            while (cleared.load() < i) std::this_thread::yield();
        }
        // The master answered the read before this; so a given-up read's reply is in and passed over.
        MasterInfo info{};
        IOL_GetMasterInfo(handle_, &info);
    }
    quit = true;
    racer.join();
    EXPECT_GT(asyncSent, 0) << "no read began asynchronously";
    // Every try begins after the reply of the one before was in: nothing is pending or due.
    EXPECT_EQ(busy, 0) << "tries that found the reads busy, of " << row.tries;
    EXPECT_EQ(g_touchedRefusals.load(), 0) << "reads refused in a callback after they changed the record";

    // Afterwards: no request is stuck busy.
    ResetCallbackRecord(nullptr);
    const CallbackTable async{&OnReadCompleted, nullptr, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &async), 0);
    const int asyncRead = UntilNotBusy([&] {
        g_record = Request(0x10, 0);
        return IOL_ReadReq(handle_, 0, &g_record);
    });
    EXPECT_EQ(asyncRead, IOL_ASYNC_SENT) << "an asynchronous read";
    if (asyncRead == IOL_ASYNC_SENT) {
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard guard(g_mutex);
            return g_completed == "Sample Sensorics";
        })) << "its completion";
    }
    ModeInfo mode{};
    EXPECT_EQ(UntilNotBusy([&] { return IOL_GetMode(handle_, 0, &mode); }), IOL_OK)
        << "the mode read, its read callback set: the page is read synchronously";
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    EXPECT_EQ(ReadsVendor(handle_), 0) << "a synchronous read";
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbacksRacingTest,
                         ::testing::Values(CallbacksRacing{"ReadsFromAThread", ReadFrom::AThread, 5000},
                                           CallbacksRacing{"ReadsFromACompletionCallback", ReadFrom::ACompletionCallback,
                                                           3000}),
                         RowName{});

// ---------------------------------------------------------------------------------------------
// Two threads make requests on one handle at once, without serialising them: each always gets
// its own answer.

namespace {
struct TwoThreads {
    const char* name;
    std::function<int(int handle)> first, second; // 0 when a call got its own answer
};
using TwoThreadsTest = RequestExchangeTable<TwoThreads>;
constexpr int kReadsPerThread = 300;
} // namespace

TEST_P(TwoThreadsTest, EachGetsItsOwnAnswer)
{
    const TwoThreads& row = GetParam();
    const auto run = [&](const std::function<int(int)>& call) {
        std::vector<int> wrong;
        for (int i = 0; i < kReadsPerThread; ++i)
            if (int r = call(handle_)) wrong.push_back(r);
        return wrong;
    };
    auto first = std::async(std::launch::async, run, row.first);
    auto second = std::async(std::launch::async, run, row.second);
    const std::vector<int> firstWrong = first.get();
    const std::vector<int> secondWrong = second.get();
    EXPECT_TRUE(firstWrong.empty()) << firstWrong.size() << " of the first thread's calls failed or got another's "
                                    << "answer (1), the first: " << (firstWrong.empty() ? 0 : firstWrong[0]);
    EXPECT_TRUE(secondWrong.empty()) << secondWrong.size() << " of the second thread's calls failed or got another's "
                                     << "answer (1), the first: " << (secondWrong.empty() ? 0 : secondWrong[0]);
}

INSTANTIATE_TEST_SUITE_P(
    OneHandle, TwoThreadsTest,
    ::testing::Values(TwoThreads{"TwoIsduReads", &ReadsVendor, &ReadsName},
                      TwoThreads{"AnIsduReadAndAReadOfTheInputs", &ReadsName,
                                 [](int h) { return ReadsInputs(h, kOldInputs); }}),
    RowName{});

// ---------------------------------------------------------------------------------------------
// A download's final reply times out and comes later. The next download waits for it, if at all,
// before its first chunk: the master never sees a pause between the chunks of one transfer.

namespace {
struct DownloadAfterLateFinal {
    const char* name;
    std::size_t bytes; // in chunks of 50
};
using DownloadAfterLateFinalTest = RequestExchangeTable<DownloadAfterLateFinal>;
} // namespace

TEST_P(DownloadAfterLateFinalTest, NoPauseInsideATransfer)
{
    const DownloadAfterLateFinal& row = GetParam();
    simmaster::Options options;
    options.dsMaxChunk = 50;
    options.dsTakesAnyContent = true;
    Reopen(options);
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const simmaster::Bytes content = Filled(row.bytes, 'A');
    const std::size_t chunks = (row.bytes + 49) / 50;
    const auto download = [&] { return IOL_DS_ContentSet(handle_, 0, content.data(), static_cast<int>(content.size())); };
    sim().InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kDsChunk, tessivo::kReplyTimeoutMs + 2000));
    sim().ClearRequests();
    auto first = std::async(std::launch::async, download);
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1 + chunks; })) << "the first transfer";
    manual->Advance(tessivo::kReplyTimeoutMs);
    RunClockUntil(*manual, first, 30'000);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(first.get(), IOL_E_TIMEOUT);

    sim().ClearRequests();
    auto second = std::async(std::launch::async, download);
    const tessivo::ConnectionPtr c = ConnectionOf(handle_);
    ASSERT_TRUE(c);
    EXPECT_TRUE(Eventually([&] { return c->RequestsAwaitingDueReplies() == 1; })) << "waiting for the late reply";
    manual->Advance(2000); // the late final reply comes
    RunClockUntil(*manual, second, 30'000);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(second.get(), 0);

    const std::vector<simmaster::Frame> frames = sim().Requests();
    const std::vector<std::uint64_t> times = sim().RequestTimes();
    ASSERT_EQ(frames.size(), 1 + chunks);
    ASSERT_EQ(times.size(), frames.size());
    for (std::size_t i = 2; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].command, simmaster::cmd::kDsChunk);
        // A chunk follows the one before after the download's 50 ms pause.
        EXPECT_LT(times[i] - times[i - 1], 1000u) << "the pause before chunk " << i - 1 << " of " << chunks;
    }
    EXPECT_EQ(sim().DsContent(), content);
}

INSTANTIATE_TEST_SUITE_P(Downloads, DownloadAfterLateFinalTest,
                         ::testing::Values(DownloadAfterLateFinal{"TwoChunks", 100},
                                           DownloadAfterLateFinal{"SixChunks", 300}),
                         RowName{});
