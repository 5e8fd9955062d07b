// The connection at its edges: a close against a request whose write fails, a handle number
// reused while a connection opens, a wrong reply before the owed one, stray replies behind frames
// only the receiver may dispatch or while a request waits for the connection lock, a late reply
// that came in time but was read after its time, an unplug with several requests waiting, a close
// that refuses the stop of a log, a queue behind unanswered requests, and a built ISDU frame
// against an asynchronous request of its kind.
//
// The clock stands still unless a test moves it, so the order of what happens is the test's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "DataLogging.h"
#include "MasterConnection.h"
#include "ScratchDirectory.h"
#include "device_test.h"

using namespace tessivotest;
using simmaster::FaultKind;

namespace {

int ReadsVendor(int handle) { return ReadsOwn(handle, 0x10, "Sample Sensorics"); }
int ReadsName(int handle) { return ReadsOwn(handle, 0x12, "SIM-DIST 100"); }

// Ends the process when a wait that the library must never make for ever did not end: the
// threads stuck in it could not be joined.
void MustEnd(const std::function<bool()>& ended, const char* what)
{
    if (Eventually(ended, 20'000)) return;
    ADD_FAILURE() << what << " did not end: the threads wait for each other";
    std::fflush(nullptr);
    std::_Exit(1);
}

class Edges : public DeviceTest {
public:
    using DeviceTest::handle_;
    using DeviceTest::sim;
    std::string LogPath() { return (scratch_ / "log.csv").string(); }
    int StartLogging()
    {
        std::uint32_t interval = 1000;
        const std::string log = LogPath();
        return IOL_StartDataLogging(handle_, 0, log.c_str(), &interval);
    }
    // Whether the frames the master received from `from` on hold one of `command`.
    bool Received(std::uint8_t command, std::size_t from = 0)
    {
        const auto frames = sim().Requests();
        for (std::size_t i = from; i < frames.size(); ++i)
            if (frames[i].command == command) return true;
        return false;
    }
    // A fresh connection to the master after a test closed the fixture's.
    void OpenAgain()
    {
        ASSERT_TRUE(Eventually([&] { return PortIsFree(sim().SlavePath()); }));
        handle_ = Open(*bench_);
    }
    // Has the master send `frame` to a receiver whose watch is off, and says whether it lies
    // unread in the port; false when a round of the receiver already under way read it.
    bool LiesUnread(const tessivo::ConnectionPtr& c, const simmaster::Bytes& frame)
    {
        const std::uint64_t reads = c->ReceiverReads();
        sim().SendRaw(frame);
        EXPECT_TRUE(Eventually([&] {
            return plat::CommInputQueued(c->port) >= frame.size() || c->ReceiverReads() != reads;
        }));
        return plat::CommInputQueued(c->port) >= frame.size();
    }
    // Makes `call` while the master leaves its `command` unanswered, and moves the clock on until
    // the call has timed out: its answer is due on the port from then on.
    int TimesOut(plat::ManualClock& clock, std::uint8_t command, const std::function<int(int)>& call)
    {
        sim().InjectFault(MakeFault(FaultKind::NoReply, command));
        sim().ClearRequests();
        const int handle = handle_;
        auto first = std::async(std::launch::async, [&] { return call(handle); });
        EXPECT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the request's frame";
        clock.Advance(tessivo::kReplyTimeoutMs);
        while (first.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(1);
        return first.get();
    }
    // Every one of `requests` answers -5 once the master is unplugged, and the handle -7 after.
    void AllAnswerConnectionLost(std::vector<std::future<int>>& requests)
    {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            ASSERT_EQ(requests[i].wait_for(std::chrono::seconds(10)), std::future_status::ready) << "request " << i;
            EXPECT_EQ(requests[i].get(), IOL_E_CONNECTION_LOST) << "request " << i;
        }
        int status = 0;
        EXPECT_EQ(IOL_GetSensorStatus(handle_, 0, &status), IOL_E_INVALID_HANDLE);
        handle_ = 0;
    }
    std::future<int> held_; // a request a row keeps waiting
    const testsupport::ScratchDirectory scratch_{"tessivo-edges-"};
};

template <class Row>
class EdgesTable : public Edges, public ::testing::WithParamInterface<Row> {};

struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

// A clock that stands still, on which a sleep ends only once the test has moved the clock past
// it: a write that the serial layer is made to stall (plat::InjectSerialWriteFault) then holds
// its connection's lock, the port taking nothing, until the test lets it go on.
class StallClock final : public plat::Clock {
public:
    std::uint64_t NowMs() override
    {
        if (std::this_thread::get_id() == counted_.load()) ++reads_;
        return inner_.NowMs();
    }
    void SleepMs(std::uint64_t ms) override
    {
        const std::uint64_t until = inner_.NowMs() + ms;
        ++sleeping_;
        while (inner_.NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --sleeping_;
    }
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override { return inner_.RealSlice(ms); }
    std::int64_t UnixTimeMs() override { return inner_.UnixTimeMs(); }
    plat::ManualClock& Manual() { return inner_; }
    // Threads in a sleep.
    int Sleeping() const { return sleeping_.load(); }
    // Counts the clock's readings by the calling thread from now on.
    void CountThisThread() { counted_ = std::this_thread::get_id(); }
    std::uint64_t Reads() const { return reads_.load(); }

private:
    plat::ManualClock inner_;
    std::atomic<int> sleeping_{0};
    std::atomic<std::thread::id> counted_{};
    std::atomic<std::uint64_t> reads_{0};
};

// Clock time that stands still, and real waits of an hour for every slice of it: a thread that
// waits in a slice wakes only when it is woken.
class LongSliceClock final : public plat::Clock {
public:
    std::uint64_t NowMs() override { return inner_.NowMs(); }
    void SleepMs(std::uint64_t ms) override { inner_.SleepMs(ms); }
    std::chrono::nanoseconds RealSlice(std::uint64_t) override { return std::chrono::hours(1); }
    std::int64_t UnixTimeMs() override { return inner_.UnixTimeMs(); }

private:
    plat::ManualClock inner_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// A request's write fails while another thread closes the handle: the close has begun (it holds
// the close of the connection for itself) when the failing request, holding the turn, goes to
// close the connection too. With a log running, the close wants the turn to stop the master's
// samples. Neither waits for the other for ever; the request answers -1, the close 0, and nothing
// more is sent on the failed port.

namespace {
struct FailingWrite {
    const char* name;
    bool logging;
};
using CloseAgainstAFailingWriteTest = EdgesTable<FailingWrite>;
} // namespace

TEST_P(CloseAgainstAFailingWriteTest, NeitherWaitsForTheOther)
{
    const auto gate = std::make_shared<GateClock>();
    plat::ScopedClock still(gate);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (GetParam().logging) {
            ASSERT_EQ(StartLogging(), 0);
        }
        const tessivo::ConnectionPtr c = ConnectionOf(handle_);
        ASSERT_TRUE(c);
        const std::size_t before = sim().RequestCount();
        const int handle = handle_;
        std::atomic<int> request{1}, close{1};
        plat::InjectSerialFault(plat::SerialCall::Write, ERROR_GEN_FAILURE, 1, 0, 0); // nothing goes out
        gate->Close();
        std::thread requester([&] {
            // Held once it reads the time inside the write that the fault spoils: it then holds
            // its connection's turn, its frame half out.
            gate->Gate(std::this_thread::get_id(), GateClock::At::Time,
                       [] { return plat::RemainingSerialFaults(plat::SerialCall::Write) == 0; });
            request = ReadInputs(handle);
        });
        std::thread closer;
        MustEnd([&] { return gate->Held(); }, "the request's write");
        closer = std::thread([&] { close = IOL_Destroy(handle); });
        // The close holds the connection's close once this look finds it taken.
        ASSERT_TRUE(Eventually([&] {
            if (!c->closeMutex.try_lock()) return true;
            c->closeMutex.unlock();
            return false;
        }));
        gate->Open();
        MustEnd([&] { return request.load() != 1 && close.load() != 1; }, "the close and the failing request");
        requester.join();
        closer.join();
        EXPECT_EQ(request.load(), IOL_E_WRITE);
        EXPECT_EQ(close.load(), 0);
        EXPECT_EQ(IOL_GetSensorStatus(handle, 0, nullptr), IOL_E_INVALID_HANDLE);
        EXPECT_FALSE(Received(simmaster::cmd::kStopLogging, before)) << "a stop went out on the failed port";
        plat::ClearSerialFaults();
        OpenAgain();
        ASSERT_GE(handle_, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Closing, CloseAgainstAFailingWriteTest,
                         ::testing::Values(FailingWrite{"WithoutALog", false}, FailingWrite{"WhileLogging", true}),
                         RowName{});

// ---------------------------------------------------------------------------------------------
// A caller still holds the number of a closed connection while a new connection opens and takes
// that number. Until the open has returned (the receiver started, the master identified), the
// number answers -7 whatever the call; the open then succeeds and the connection works.

namespace {
struct ReusedNumber {
    const char* name;
    std::function<int(int handle)> call;
};
using ReusedNumberTest = EdgesTable<ReusedNumber>;
} // namespace

TEST_P(ReusedNumberTest, ReachesTheNewConnectionOnlyOnceItIsOpen)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const int old = handle_;
    ASSERT_EQ(IOL_Destroy(old), 0);
    handle_ = 0;
    // The identification's answer comes a second late: the open waits in it.
    sim().InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kMasterInfo, 1000));
    sim().ClearRequests();
    auto open = std::async(std::launch::async, [&] { return IOL_Create(sim().ComName().c_str()); });
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the identification";
    EXPECT_EQ(GetParam().call(old), IOL_E_INVALID_HANDLE) << "during the open";
    EXPECT_EQ(sim().RequestCount(), 1u) << "a frame of the stale caller went out";
    manual->Advance(1000);
    ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() == 0; })) << "the identification's answer";
    ASSERT_EQ(open.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    handle_ = open.get();
    ASSERT_EQ(handle_, old) << "the open takes the freed number";
    EXPECT_EQ(ReadsVendor(handle_), 0) << "the connection after its open";
    EXPECT_EQ(GetParam().call(handle_), 0) << "the call once the connection is open";
}

INSTANTIATE_TEST_SUITE_P(
    Opening, ReusedNumberTest,
    ::testing::Values(ReusedNumber{"SensorStatus",
                                   [](int h) {
                                       int status = 0;
                                       return IOL_GetSensorStatus(h, 0, &status);
                                   }},
                      ReusedNumber{"ReadInputs", [](int h) { return ReadInputs(h); }},
                      ReusedNumber{"SetCallbacks", [](int h) { return IOL_SetCallbacks(h, nullptr); }},
                      ReusedNumber{"MasterInfo",
                                   [](int h) {
                                       MasterInfo info{};
                                       return IOL_GetMasterInfo(h, &info);
                                   }}),
    RowName{});

// Two threads configure one port at once, many times: the connection's record of the last
// configuration is shared state (ThreadSanitizer watches it), and both always get the master's
// answer.
TEST_F(Edges, TwoThreadsConfigureOnePortAtOnce)
{
    const PortConfig operate = IoLinkConfig(11);
    PortConfig digital{};
    digital.portMode = 3;
    std::atomic<int> failures{0};
    auto configure = [&](const PortConfig& config) {
        for (int i = 0; i < 40; ++i)
            if (IOL_SetPortConfig(handle_, 1, &config) != 0) ++failures;
    };
    testClock_->Hold(); // every answer is waited for, however slowly it is read
    std::thread a(configure, std::cref(operate));
    std::thread b(configure, std::cref(digital));
    a.join();
    b.join();
    testClock_->Release();
    EXPECT_EQ(failures.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// A request refuses a frame under another request's code (-11). Its own answer, a success or an
// error the device gave, was still owed and comes later: it answers no later request. The next
// request of its kind, whose own answer comes later still, gets that answer.

namespace {
struct OwedAfterWrongCode {
    const char* name;
    int command;                        // the refused request's, answered late
    std::uint8_t strayCode;             // the frame it refuses
    std::function<void(Edges& t)> arrange;
    std::function<int(int handle)> first;
    std::function<int(int handle)> next; // 0 when it got its own answer
};
using OwedAfterWrongCodeTest = EdgesTable<OwedAfterWrongCode>;
} // namespace

TEST_P(OwedAfterWrongCodeTest, TheOwedAnswerAnswersNoLaterRequest)
{
    const OwedAfterWrongCode& row = GetParam();
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    if (row.arrange) row.arrange(*this);
    constexpr std::uint32_t kOwedAfter = 1000; // the refused request's own answer
    constexpr std::uint32_t kNextAfter = 2000; // the next request's
    sim().InjectFault(MakeFault(FaultKind::LateReply, row.command, kOwedAfter));
    sim().ClearRequests();
    const int handle = handle_;
    auto first = std::async(std::launch::async, [&] { return row.first(handle); });
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; }));
    sim().SendRaw(Frame(row.strayCode, 0, {0}));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get(), IOL_E_UNEXPECTED_REPLY);
    sim().InjectFault(MakeFault(FaultKind::LateReply, row.command, kNextAfter));
    auto next = std::async(std::launch::async, [&] { return row.next(handle); });
    // The owed answer comes; then the next request's frame goes out, and its own answer comes.
    manual->Advance(kOwedAfter);
    EXPECT_TRUE(Eventually([&] { return sim().RequestCount() == 2 && sim().LateFramesPending() == 1; }))
        << "the next request's frame after the owed answer";
    manual->Advance(kNextAfter);
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(next.get(), 0) << "the next request's own answer";
    manual->Advance(60'000);
    EXPECT_TRUE(Eventually([&] { return sim().LateFramesPending() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    WrongCodes, OwedAfterWrongCodeTest,
    ::testing::Values(
        OwedAfterWrongCode{"ReadRefusesAWriteAnswer", simmaster::cmd::kIsduRead, simmaster::cmd::kIsduWriteOk, nullptr,
                           [](int h) { return ReadsVendor(h); }, [](int h) { return ReadsName(h); }},
        OwedAfterWrongCode{"ReadRefusesTheInputs", simmaster::cmd::kIsduRead, simmaster::cmd::kReadInputs, nullptr,
                           [](int h) { return ReadsVendor(h); }, [](int h) { return ReadsName(h); }},
        // The owed answer is the device's error: still the refused read's, not the next one's.
        OwedAfterWrongCode{"ReadOwedAnError", simmaster::cmd::kIsduRead, simmaster::cmd::kIsduWriteError,
                           [](Edges& t) { t.sim().SetParameterError(0x10, 0, 0x80, 0x11); },
                           [](int h) { return ReadsVendor(h); }, [](int h) { return ReadsName(h); }},
        // A write refused by the device answers 0x8023; the owed success of the first must not.
        OwedAfterWrongCode{"WriteRefusesAReadAnswer", simmaster::cmd::kIsduWrite, simmaster::cmd::kIsduReadOk, nullptr,
                           [](int h) {
                               IsduRequest r = Request(0x18, 0, "tag");
                               return IOL_WriteReq(h, 0, &r);
                           },
                           [](int h) {
                               IsduRequest r = Request(0x12, 0, "x");
                               const int result = IOL_WriteReq(h, 0, &r);
                               return result == 0x8023 ? 0 : result == 0 ? 1 : result;
                           }}),
    RowName{});

// ---------------------------------------------------------------------------------------------
// Frames that reached the line before a request's frame went out answer it not, also when a frame
// that only the receiver may dispatch (an asynchronous completion, an event with its callback
// set) stands ahead of them. The line is filled while the receiver runs the event callback, and
// the request begins then, so that it meets those frames when it looks before it sends.

namespace {
std::mutex g_edgeMutex;
std::condition_variable g_edgeCv;
bool g_inCallback = false;
bool g_releaseCallback = false;
IsduRequest g_asyncRecord{};
std::atomic<int> g_completions{0};

void HoldingEventCallback(int, int, EventRecord* record)
{
    if (record->code != 0x7001) return; // the first event holds the receiver; the others pass
    std::unique_lock guard(g_edgeMutex);
    g_inCallback = true;
    g_edgeCv.notify_all();
    g_edgeCv.wait(guard, [] { return g_releaseCallback; });
}
void CountCompletion(int, int, IsduRequest*) { ++g_completions; }
// The holding callback's latch: armed before a test sends its event, opened to let it go.
void ArmHold()
{
    std::lock_guard guard(g_edgeMutex);
    g_inCallback = g_releaseCallback = false;
}
bool Held()
{
    std::unique_lock guard(g_edgeMutex);
    return g_edgeCv.wait_for(guard, std::chrono::seconds(5), [] { return g_inCallback; });
}
void LetGo()
{
    std::lock_guard guard(g_edgeMutex);
    g_releaseCallback = true;
    g_edgeCv.notify_all();
}

struct StrayBehind {
    const char* name;
    bool completionAhead; // else an event with its callback set
};
using StrayBehindTest = EdgesTable<StrayBehind>;
} // namespace

TEST_P(StrayBehindTest, TheStrayAnswersNobody)
{
    const StrayBehind& row = GetParam();
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    ArmHold();
    g_completions = 0;
    const CallbackTable table{row.completionAhead ? &CountCompletion : nullptr, nullptr, &HoldingEventCallback};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    if (row.completionAhead) {
        // An asynchronous read whose answer the test sends itself.
        sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kIsduRead));
        g_asyncRecord = Request(0x10, 0);
        ASSERT_EQ(IOL_ReadReq(handle_, 0, &g_asyncRecord), -14);
        ASSERT_TRUE(sim().WaitForRequests(1, 5000));
    }
    const tessivo::ConnectionPtr c = ConnectionOf(handle_);
    // The receiver runs the callback of this event while the line fills behind it.
    sim().SendEvent(simmaster::Event{0, 0x7001});
    ASSERT_TRUE(Held());
    simmaster::Bytes line = row.completionAhead ? Frame(simmaster::cmd::kIsduReadOk, 0, {1, 'v'})
                                                : Frame(simmaster::cmd::kEvent, 0, {4, 0x40, 0x10, 0, 0, 0x02, 0x70});
    const simmaster::Bytes stray = Frame(simmaster::cmd::kReadInputs, 0, {0xEE, 0xEE, 0xEE, 0});
    line.insert(line.end(), stray.begin(), stray.end());
    sim().SendRaw(line);
    ASSERT_TRUE(Eventually([&] { return plat::CommInputQueued(c->port) >= line.size(); }));
    // The receiver, once the callback has returned, sleeps through those bytes: the request,
    // which begins meanwhile, is the first to read them, in its look before it sends.
    plat::WatchCommInput(c->port, FALSE);
    std::uint8_t data[64] = {};
    int length = 0, status = 0;
    auto read = std::async(std::launch::async, [&] { return IOL_ReadInputs(handle_, 0, data, &length, &status); });
    LetGo();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(simmaster::Bytes(data, data + length), sim().Inputs()) << "the stray's inputs answered the request";
    if (row.completionAhead) {
        EXPECT_TRUE(Eventually([] { return g_completions.load() == 1; }));
        EXPECT_EQ(Data(g_asyncRecord), "v");
    }
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(LookBeforeSending, StrayBehindTest,
                         ::testing::Values(StrayBehind{"BehindACompletion", true}, StrayBehind{"BehindAnEvent", false}),
                         RowName{});

// ---------------------------------------------------------------------------------------------
// A late reply, or the next chunk of an upload whose request ended, that reaches the line while
// it is still due, but while the receiver is held in a callback, is still passed over when it is
// read after its time: what counts is that it came in time, not how late it was read. A write on
// the wire meanwhile gets its own answer, not the held one (which it would refuse, -11).

namespace {
struct HeldInTime {
    const char* name;
    std::uint8_t command;        // the request that times out and leaves its answer due
    std::function<int(int)> call;
    simmaster::Bytes late;       // its answer, or the next chunk of it
};
using HeldInTimeTest = EdgesTable<HeldInTime>;
void PrintTo(const HeldInTime& row, std::ostream* out) { *out << row.name; }
} // namespace

TEST_P(HeldInTimeTest, IsPassedOverWhenReadAfterItsTime)
{
    const HeldInTime& row = GetParam();
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    ArmHold();
    const CallbackTable table{nullptr, nullptr, &HoldingEventCallback};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    const int handle = handle_;
    // The first request times out: its answer is due for the late-reply bound from then on.
    ASSERT_EQ(TimesOut(*manual, row.command, row.call), IOL_E_TIMEOUT);
    // A write goes on the wire; its answer is the test's to send.
    manual->Advance(tessivo::kLateReplyBoundMs / 2);
    sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kIsduWrite));
    IsduRequest tag = Request(0x18, 0, "tag");
    auto write = std::async(std::launch::async, [&] { return IOL_WriteReq(handle, 0, &tag); });
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 2; }));
    // The receiver is held in a callback; the late frame comes while it is still due.
    sim().SendEvent(simmaster::Event{0, 0x7001});
    ASSERT_TRUE(Held());
    const tessivo::ConnectionPtr c = ConnectionOf(handle_);
    sim().SendRaw(row.late);
    ASSERT_TRUE(Eventually([&] { return plat::CommInputQueued(c->port) >= row.late.size(); }));
    // Its time passes before the receiver is let go and reads it; the write's has not.
    manual->Advance(tessivo::kLateReplyBoundMs / 2 + 2000);
    LetGo();
    sim().SendRaw(Frame(simmaster::cmd::kIsduWriteOk, 0, {}));
    ASSERT_EQ(write.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(write.get(), 0) << "the write took the frame that came in time for the first request";
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ReadLate, HeldInTimeTest,
    ::testing::Values(HeldInTime{"AnAnswer", simmaster::cmd::kIsduRead, [](int h) { return ReadsVendor(h); },
                                 Frame(simmaster::cmd::kIsduReadOk, 0, {1, 'v'})},
                      HeldInTime{"AnUploadsNextChunk", simmaster::cmd::kDsContentGet,
                                 [](int h) {
                                     std::uint8_t data[IOL_DS_CONTENT_MAX];
                                     int length = 0;
                                     return IOL_DS_ContentGet(h, 0, data, &length);
                                 },
                                 Frame(simmaster::cmd::kDsContentGet, 0, {0x00, 1, 0, 'a'})}),
    RowName{});

// An asynchronous request goes out with no look at the line: while a late reply that came in
// time may still be unread, its frame waits (the request answers -14 at once); once the reply is
// read and passed over, it goes out and completes with its own answer.
TEST_F(Edges, AnAsynchronousRequestGoesOutOnceALateReplyThatCameInTimeIsRead)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const tessivo::ConnectionPtr c = ConnectionOf(handle_);
    plat::WatchCommInput(c->port, FALSE); // the receiver sleeps through what comes
    const simmaster::Bytes late = Frame(simmaster::cmd::kIsduReadOk, 0, {1, 'v'});
    // A request times out and its reply comes in time but is not read. The clock's moves that
    // timed it out may have started a round of the receiver that the watch turned off does not
    // end; should that round read the reply, it was passed over in time, and a new request
    // times out for another try.
    for (int tries = 1;; ++tries) {
        ASSERT_EQ(TimesOut(*manual, simmaster::cmd::kIsduRead, ReadsVendor), IOL_E_TIMEOUT);
        if (LiesUnread(c, late)) break;
        ASSERT_LT(tries, 20) << "the receiver reads with its watch off";
    }
    // Its time passes.
    manual->Advance(tessivo::kLateReplyBoundMs + 1000);
    g_completions = 0;
    const CallbackTable table{&CountCompletion, nullptr, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    IsduRequest name = Request(0x12, 0);
    EXPECT_EQ(IOL_ReadReq(handle_, 0, &name), IOL_ASYNC_SENT);
    plat::WatchCommInput(c->port, TRUE);
    ASSERT_TRUE(Eventually([] { return g_completions.load() == 1; }));
    EXPECT_EQ(Data(name), "SIM-DIST 100") << "completed by the late reply";
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
}

// An asynchronous request is not refused busy for a reply owed to an earlier request of its kind
// (here a write that refused a wrong reply, its own acknowledgement still owed): it answers -14 at
// once, its frame goes out once the owed reply came or, when it never comes, its bound passed,
// and its own answer completes it.
namespace {
struct OwedBeforeAsync {
    const char* name;
    bool owedComes;
};
using OwedBeforeAsyncTest = EdgesTable<OwedBeforeAsync>;
} // namespace

TEST_P(OwedBeforeAsyncTest, TheAsynchronousRequestIsSentAfterTheOwedReply)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    constexpr std::uint32_t kOwedAfter = 1000;
    sim().InjectFault(GetParam().owedComes ? MakeFault(FaultKind::LateReply, simmaster::cmd::kIsduWrite, kOwedAfter)
                                           : MakeFault(FaultKind::NoReply, simmaster::cmd::kIsduWrite));
    sim().ClearRequests();
    const int handle = handle_;
    auto first = std::async(std::launch::async, [&] {
        IsduRequest r = Request(0x18, 0, "one");
        return IOL_WriteReq(handle, 0, &r);
    });
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; }));
    sim().SendRaw(Frame(simmaster::cmd::kIsduReadOk, 0, {1, 'x'}));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(first.get(), IOL_E_UNEXPECTED_REPLY);
    g_completions = 0;
    const CallbackTable table{nullptr, &CountCompletion, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
    IsduRequest second = Request(0x18, 0, "two");
    EXPECT_EQ(IOL_WriteReq(handle, 0, &second), IOL_ASYNC_SENT) << "refused for the reply owed to the first";
    Sync();
    EXPECT_FALSE(Received(simmaster::cmd::kIsduWrite, 1)) << "sent while the first's reply was owed";
    if (GetParam().owedComes) {
        manual->Advance(kOwedAfter);
    } else {
        // Its bound: twice the reply wait from the first's frame (the clock has not moved since).
        // The clock goes on until the completion comes, past the bound too: the receiver times its
        // wait from its own look at the clock, which may come a step late.
        for (std::uint64_t moved = 0; moved <= 6 * tessivo::kReplyTimeoutMs && g_completions.load() == 0; moved += 500) {
            if (moved < 2 * tessivo::kReplyTimeoutMs)
                ASSERT_FALSE(Received(simmaster::cmd::kIsduWrite, 1)) << "sent " << moved << " ms after the first's frame";
            manual->Advance(500);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ASSERT_TRUE(Eventually([] { return g_completions.load() == 1; })) << "the second's completion";
    EXPECT_TRUE(Received(simmaster::cmd::kIsduWrite, 1));
    EXPECT_EQ(second.error, 0);
    EXPECT_EQ(*sim().GetParameter(0x18, 0), (simmaster::Bytes{'t', 'w', 'o'}));
    ASSERT_EQ(IOL_SetCallbacks(handle, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Asynchronous, OwedBeforeAsyncTest,
                         ::testing::Values(OwedBeforeAsync{"OwedReplyComes", true},
                                           OwedBeforeAsync{"OwedReplyNeverComes", false}),
                         RowName{});

// An answer that was on the line before an asynchronous request's frame went out (here a
// repeated one, which no late-reply memory knows) completes nothing, also when it is read after
// the request was made: the request completes with its own answer.
TEST_F(Edges, AnAnswerOnTheLineBeforeAnAsynchronousRequestCompletesNothing)
{
    const tessivo::ConnectionPtr c = ConnectionOf(handle_);
    plat::WatchCommInput(c->port, FALSE); // the receiver sleeps through what comes
    const simmaster::Bytes repeated = Frame(simmaster::cmd::kIsduReadOk, 0, {1, 'v'});
    // Turning the watch off ends no round of the receiver under way (the bring-up's answers
    // woke it), and that round may read the frame; a copy it reads answers nobody, since no
    // callback is set yet, so the master sends it again until one lies unread.
    for (int sent = 1;; ++sent) {
        if (LiesUnread(c, repeated)) break;
        ASSERT_LT(sent, 20) << "the receiver reads with its watch off";
    }
    g_completions = 0;
    const CallbackTable table{&CountCompletion, nullptr, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    IsduRequest name = Request(0x12, 0);
    sim().ClearRequests();
    ASSERT_EQ(IOL_ReadReq(handle_, 0, &name), IOL_ASYNC_SENT);
    ASSERT_TRUE(sim().WaitForRequests(1, 5000));
    plat::WatchCommInput(c->port, TRUE);
    ASSERT_TRUE(Eventually([] { return g_completions.load() == 1; }));
    EXPECT_EQ(Data(name), "SIM-DIST 100") << "completed by the answer that was on the line before";
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
}

// What came on the line before a request's frame went out answers nobody, also what came while
// the request waited for the connection's lock: here another thread's asynchronous write holds it
// while the port, stalled, takes nothing, and a stray inputs frame comes meanwhile. The read of
// the inputs gets the master's answer to its own frame.
TEST_F(Edges, AStrayThatCameWhileARequestWaitedForTheLockAnswersNobody)
{
    const auto clock = std::make_shared<StallClock>();
    plat::ScopedClock still(clock);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    sim().SetInputs({0x12, 0x34});
    g_completions = 0;
    const CallbackTable table{nullptr, &CountCompletion, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
    plat::InjectSerialWriteFault(plat::CommDevicePath(c->port), 0, 5000); // stalls, then goes through
    IsduRequest tag = Request(0x18, 0, "tag");
    auto write = std::async(std::launch::async, [&] { return IOL_WriteReq(handle, 0, &tag); });
    ASSERT_TRUE(Eventually([&] { return clock->Sleeping() == 1; })) << "the stalled write";
    std::uint8_t data[64] = {};
    int length = 0, status = 0;
    auto inputs = std::async(std::launch::async, [&] { return IOL_ReadInputs(handle, 0, data, &length, &status); });
    ASSERT_TRUE(Eventually([&] { return c->lock.Waiting() == 1; })) << "the read waiting for the lock";
    const simmaster::Bytes stray = Frame(simmaster::cmd::kReadInputs, 0, {0xEE, 0xEE, 0x00});
    sim().SendRaw(stray);
    ASSERT_TRUE(Eventually([&] { return plat::CommInputQueued(c->port) >= stray.size(); })) << "the stray";
    clock->Manual().Advance(5000);
    ASSERT_EQ(write.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(write.get(), IOL_ASYNC_SENT);
    ASSERT_EQ(inputs.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(inputs.get(), 0);
    EXPECT_EQ(simmaster::Bytes(data, data + length), (simmaster::Bytes{0x12, 0x34})) << "answered by the stray";
    EXPECT_TRUE(Eventually([] { return g_completions.load() == 1; })) << "the write's completion";
    ASSERT_EQ(IOL_SetCallbacks(handle, nullptr), 0);
}

// The master has a frame only once the port took it in: a write that the port holds up for 4 s
// does not shorten the 10 s the request waits for its answer, which comes 7 s after the write.
TEST_F(Edges, TheReplyWaitCountsFromWhenAStalledWriteReturned)
{
    const auto clock = std::make_shared<StallClock>();
    plat::ScopedClock still(clock);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kReadInputs));
    sim().ClearRequests();
    plat::InjectSerialWriteFault(plat::CommDevicePath(c->port), 0, 4000); // stalls, then writes
    std::uint8_t data[64] = {};
    int length = 0, status = 0;
    auto inputs = std::async(std::launch::async, [&] {
        clock->CountThisThread();
        return IOL_ReadInputs(handle, 0, data, &length, &status);
    });
    ASSERT_TRUE(Eventually([&] { return clock->Sleeping() == 1; })) << "the stalled write";
    clock->Manual().Advance(4000);
    ASSERT_TRUE(sim().WaitForRequests(1, 5000));
    clock->Manual().Advance(7000);
    // The request has looked at the clock twice since: it has decided whether its time is up.
    const std::uint64_t reads = clock->Reads();
    ASSERT_TRUE(Eventually([&] {
        return clock->Reads() >= reads + 2 || inputs.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    sim().SendRaw(Frame(simmaster::cmd::kReadInputs, 0, {0xAB, 0xCD, 0x00}));
    ASSERT_EQ(inputs.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(inputs.get(), 0) << "timed out counting from before the stalled write";
    EXPECT_EQ(simmaster::Bytes(data, data + length), (simmaster::Bytes{0xAB, 0xCD}));
}

// A port configuration that sent nothing (no connection lock in time behind an event callback)
// leaves the port's state as the master last reported it.
TEST_F(Edges, APortConfigThatSentNothingKeepsThePortState)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const int handle = handle_;
    int before = 0;
    ASSERT_EQ(IOL_GetSensorStatus(handle, 0, &before), 0);
    ASSERT_NE(before & 0x0F, 0) << "the fixture's port has a state";
    ArmHold();
    const CallbackTable table{nullptr, nullptr, &HoldingEventCallback};
    ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
    sim().SendEvent(simmaster::Event{0, 0x7001});
    ASSERT_TRUE(Held());
    ASSERT_EQ(IOL_GetSensorStatus(handle, 0, &before), 0);
    sim().ClearRequests();
    const PortConfig off{}; // a mode that resets the state once it goes out
    auto config = std::async(std::launch::async, [&] { return IOL_SetPortConfig(handle, 0, &off); });
    while (config.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) manual->Advance(1000);
    EXPECT_EQ(config.get(), IOL_E_TIMEOUT);
    int after = 0;
    EXPECT_EQ(IOL_GetSensorStatus(handle, 0, &after), 0);
    EXPECT_EQ(after, before) << "the port state";
    LetGo();
    ASSERT_EQ(IOL_SetCallbacks(handle, nullptr), 0);
    EXPECT_EQ(sim().RequestCount(), 0u);
}

// A close wakes the request that reads its own reply at once: a thread asleep in its slice of the
// port's wait would otherwise sleep through the close (here, the slice lasts an hour).
TEST_F(Edges, ACloseWakesTheRequestReadingItsReply)
{
    plat::ScopedClock still(std::make_shared<LongSliceClock>());
    const int handle = handle_;
    sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kReadInputs));
    sim().ClearRequests();
    std::atomic<int> read{1}, close{1};
    std::thread reader([&] { read = ReadInputs(handle); });
    ASSERT_TRUE(sim().WaitForRequests(1, 5000));
    std::thread closer([&] { close = IOL_Destroy(handle); });
    MustEnd([&] { return read.load() != 1 && close.load() != 1; }, "the close and the request reading its reply");
    reader.join();
    closer.join();
    EXPECT_EQ(read.load(), IOL_E_INVALID_HANDLE);
    EXPECT_EQ(close.load(), 0);
    handle_ = 0;
}

// ---------------------------------------------------------------------------------------------
// The master is unplugged while one request is on the wire and others wait: for their turn, or
// for an earlier request's late reply. Every one of them answers -5, and the handle -7 after.

namespace {
struct UnplugWith {
    const char* name;
    bool oneAwaitsALateReply;
};
using UnplugWithWaitersTest = EdgesTable<UnplugWith>;
} // namespace

TEST_P(UnplugWithWaitersTest, EveryWaitingRequestAnswersConnectionLost)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kIsduRead));
    std::vector<std::future<int>> waiting;
    if (GetParam().oneAwaitsALateReply) {
        // A write times out; a write after it waits for that late reply, holding no turn.
        sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kIsduWrite));
        auto timedOut = std::async(std::launch::async, [&] {
            IsduRequest r = Request(0x18, 0, "tag");
            return IOL_WriteReq(handle, 0, &r);
        });
        RunClockUntil(*manual, timedOut, 20'000, 1000);
        ASSERT_EQ(timedOut.get(), IOL_E_TIMEOUT);
    }
    sim().ClearRequests();
    waiting.push_back(std::async(std::launch::async, [&] { return ReadsVendor(handle); }));
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the request on the wire";
    waiting.push_back(std::async(std::launch::async, [&] { return ReadInputs(handle); }));
    ASSERT_TRUE(Eventually([&] { return c->RequestsWaitingForTurn() == 1; }));
    if (GetParam().oneAwaitsALateReply) {
        waiting.push_back(std::async(std::launch::async, [&] {
            IsduRequest r = Request(0x18, 0, "tag");
            return IOL_WriteReq(handle, 0, &r);
        }));
        ASSERT_TRUE(Eventually([&] { return c->RequestsAwaitingDueReplies() == 1; }));
    } else {
        waiting.push_back(std::async(std::launch::async, [&] { return ReadsName(handle); }));
        ASSERT_TRUE(Eventually([&] { return c->RequestsWaitingForTurn() == 2; }));
    }
    sim().Unplug();
    AllAnswerConnectionLost(waiting);
}

INSTANTIATE_TEST_SUITE_P(Unplugging, UnplugWithWaitersTest,
                         ::testing::Values(UnplugWith{"TwoInLine", false}, UnplugWith{"OneInLineOneAwaitingALateReply", true}),
                         RowName{});

// The master is unplugged while a request's write is under way, the port taking nothing, and two
// more requests wait: one for its turn, one for the connection lock that the write holds. The
// write fails because the device went: every one of them answers -5, and the handle -7 after.

namespace {
struct UnplugDuringAWrite {
    const char* name;
    bool writerIsAsynchronous; // else the waiter for the lock is
};
using UnplugDuringAWriteTest = EdgesTable<UnplugDuringAWrite>;

int WritesTagAsynchronously(int handle)
{
    IsduRequest r = Request(0x18, 0, "tag");
    return IOL_WriteReq(handle, 0, &r);
}

int ReadOutputs(int handle)
{
    std::uint8_t data[64];
    int length = 0, status = 0;
    return IOL_ReadOutputs(handle, 0, data, &length, &status);
}
} // namespace

TEST_P(UnplugDuringAWriteTest, EveryRequestAnswersConnectionLost)
{
    const auto clock = std::make_shared<StallClock>();
    plat::ScopedClock still(clock);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    const CallbackTable table{nullptr, &CountCompletion, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
    plat::InjectSerialWriteFault(plat::CommDevicePath(c->port), 0, 5000); // stalls, then writes
    const bool async = GetParam().writerIsAsynchronous;
    std::vector<std::future<int>> requests;
    // However the test ends, the requests end: the master gone, the stall over.
    struct Ending {
        Edges& t;
        StallClock& clock;
        ~Ending()
        {
            t.sim().Unplug();
            clock.Manual().Advance(60'000);
        }
    } ending{*this, *clock};
    requests.push_back(std::async(std::launch::async, [&] {
        return async ? WritesTagAsynchronously(handle) : ReadInputs(handle);
    }));
    ASSERT_TRUE(Eventually([&] { return clock->Sleeping() == 1; })) << "the stalled write";
    requests.push_back(std::async(std::launch::async, [&] {
        return async ? ReadInputs(handle) : WritesTagAsynchronously(handle);
    }));
    ASSERT_TRUE(Eventually([&] { return c->lock.Waiting() == 1; })) << "the request waiting for the lock";
    requests.push_back(std::async(std::launch::async, [&] { return ReadOutputs(handle); }));
    ASSERT_TRUE(Eventually([&] { return c->RequestsWaitingForTurn() == 1; })) << "the request waiting for its turn";
    sim().Unplug();
    clock->Manual().Advance(5000);
    AllAnswerConnectionLost(requests);
}

INSTANTIATE_TEST_SUITE_P(Unplugging, UnplugDuringAWriteTest,
                         ::testing::Values(UnplugDuringAWrite{"OfASynchronousRequest", false},
                                           UnplugDuringAWrite{"OfAnAsynchronousRequest", true}),
                         RowName{});

// A call waits for the connection lock, which an asynchronous request's write holds while the port
// takes nothing, when the handle is closed or the master unplugged: the call answers at once (-7,
// -5), having sent nothing, whatever it wanted the lock for. The clock stands still, so the write
// holds the lock until the test lets it go on.

namespace {
struct EndOfALockWait {
    std::string name;
    bool unplug; // else IOL_Destroy
    int (*call)(int handle);
};
using EndOfALockWaitTest = EdgesTable<EndOfALockWait>;

int ReadsEvent(int handle)
{
    EventRecord r{};
    int status = 0;
    return IOL_ReadEvent(handle, &r, &status);
}
int ClearsCallbacks(int handle) { return IOL_SetCallbacks(handle, nullptr); }
int ReadsNameAsynchronously(int handle)
{
    static IsduRequest r; // the connection's until its completion, which never comes
    r = Request(0x12, 0);
    return IOL_ReadReq(handle, 0, &r);
}

std::vector<EndOfALockWait> EndsOfLockWaits()
{
    const std::pair<const char*, int (*)(int)> calls[] = {{"ReadInputs", &ReadInputs},
                                                          {"ReadEvent", &ReadsEvent},
                                                          {"SetCallbacks", &ClearsCallbacks},
                                                          {"AsynchronousRead", &ReadsNameAsynchronously}};
    std::vector<EndOfALockWait> rows;
    for (const auto& [name, call] : calls) {
        rows.push_back({std::string("Close") + name, false, call});
        rows.push_back({std::string("Unplug") + name, true, call});
    }
    return rows;
}
} // namespace

TEST_P(EndOfALockWaitTest, AnswersAtOnceHavingSentNothing)
{
    const auto clock = std::make_shared<StallClock>();
    plat::ScopedClock still(clock);
    const int handle = handle_;
    handle_ = 0; // closed by the test
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    const CallbackTable table{&CountCompletion, &CountCompletion, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
    plat::InjectSerialWriteFault(plat::CommDevicePath(c->port), 0, 5000); // stalls, then writes
    sim().ClearRequests();
    // However the test ends, the write goes on and the master goes.
    struct Ending {
        Edges& t;
        StallClock& clock;
        ~Ending()
        {
            clock.Manual().Advance(60'000);
            t.sim().Unplug();
        }
    } ending{*this, *clock};
    auto write = std::async(std::launch::async, [&] { return WritesTagAsynchronously(handle); });
    ASSERT_TRUE(Eventually([&] { return clock->Sleeping() == 1; })) << "the stalled write";
    auto waiting = std::async(std::launch::async, [&] { return GetParam().call(handle); });
    ASSERT_TRUE(Eventually([&] { return c->lock.Waiting() == 1; })) << "the call waiting for the lock";
    std::future<int> close;
    if (GetParam().unplug)
        sim().Unplug();
    else
        close = std::async(std::launch::async, [&] { return IOL_Destroy(handle); });
    const bool ended = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    clock->Manual().Advance(5000); // the write goes on
    ASSERT_TRUE(ended) << "the call waited for the lock's holder";
    EXPECT_EQ(waiting.get(), GetParam().unplug ? IOL_E_CONNECTION_LOST : IOL_E_INVALID_HANDLE);
    ASSERT_EQ(write.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    if (!GetParam().unplug) {
        ASSERT_EQ(close.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(close.get(), 0);
    }
    EXPECT_TRUE(Eventually([&] { return IOL_GetSensorStatus(handle, 0, nullptr) == IOL_E_INVALID_HANDLE; }));
    for (const auto& frame : sim().Requests())
        EXPECT_EQ(frame.command, simmaster::cmd::kIsduWrite) << "a frame of the waiting call went out";
}

INSTANTIATE_TEST_SUITE_P(ClosingOrUnplugging, EndOfALockWaitTest, ::testing::ValuesIn(EndsOfLockWaits()), RowName{});

// ---------------------------------------------------------------------------------------------
// An event callback hands its event to another thread and waits for it, while that thread makes a
// call on the same connection; the callback holds the connection's lock and the receiver's hold
// of the port meanwhile. Every call ends within its bound: one that needs either answers -6
// having sent nothing, one that needs neither answers at once.

namespace {
struct CallBehindACallback {
    const char* name;
    CallbackTable completions; // set beside the event callback
    std::function<int(int handle)> call;
    int expected;
};
using CallBehindACallbackTest = EdgesTable<CallBehindACallback>;

// What the event callback hands to its worker and waits for.
struct HandOver {
    std::function<int(int handle)> call;
    GateClock* clock = nullptr;
    std::atomic<bool> began{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> callbackReturned{false};
    int result = 1;
    std::uint64_t beganAt = 0;
    std::uint64_t endedAt = 0;
    std::thread worker;
};
HandOver* g_handOver = nullptr;

void HandOverAndWait(int handle, int, EventRecord*)
{
    HandOver& h = *g_handOver;
    if (h.began.exchange(true)) return; // the first event only
    h.worker = std::thread([&h, handle] {
        h.clock->CountThisThread();
        h.beganAt = h.clock->NowMs();
        h.result = h.call(handle);
        h.endedAt = h.clock->NowMs();
        h.ended = true;
    });
    // As a caller's callback would wait for its worker; bounded only so that a call that never
    // ends fails the test (below) instead of holding the receiver for ever.
    Eventually([&] { return h.ended.load(); }, 60'000);
    h.callbackReturned = true;
}
} // namespace

TEST_P(CallBehindACallbackTest, EndsWithinItsBound)
{
    const CallBehindACallback& row = GetParam();
    const auto gate = std::make_shared<GateClock>();
    plat::ScopedClock still(gate);
    HandOver h;
    h.call = row.call;
    h.clock = gate.get();
    g_handOver = &h;
    CallbackTable table = row.completions;
    table.event = &HandOverAndWait;
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    sim().ClearRequests();
    sim().SendEvent(simmaster::Event{});
    ASSERT_TRUE(Eventually([&] { return h.began.load(); })) << "the event callback";
    // The clock goes on in steps of 100 ms until the call has ended, each once the worker has
    // looked at it twice since the last: however the threads are scheduled, the call sees every
    // step, and its time is counted from its first look.
    std::uint64_t seen = 0;
    MustEnd(
        [&] {
            if (!h.ended.load() && gate->Reads() >= seen + 2) {
                seen = gate->Reads();
                gate->Manual().Advance(100);
            }
            return h.ended.load();
        },
        "the call behind the event callback");
    ASSERT_TRUE(Eventually([&] { return h.callbackReturned.load(); }));
    h.worker.join();
    g_handOver = nullptr;
    EXPECT_EQ(h.result, row.expected);
    EXPECT_LE(h.endedAt - h.beganAt, tessivo::kTurnWaitMs + 100) << "past its bound";
    EXPECT_EQ(sim().RequestCount(), 0u) << "a frame went out";
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    EXPECT_EQ(ReadsVendor(handle_), 0) << "the connection afterwards";
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, CallBehindACallbackTest,
    ::testing::Values(CallBehindACallback{"ReadReq", {}, [](int h) { return ReadsVendor(h); }, IOL_E_TIMEOUT},
                      CallBehindACallback{"AsynchronousWriteReq", {nullptr, &CountCompletion, nullptr},
                                          [](int h) {
                                              IsduRequest r = Request(0x18, 0, "tag");
                                              return IOL_WriteReq(h, 0, &r);
                                          },
                                          IOL_E_TIMEOUT},
                      CallBehindACallback{"SetPortConfig", {},
                                          [](int h) {
                                              const PortConfig config = IoLinkConfig(11);
                                              return IOL_SetPortConfig(h, 0, &config);
                                          },
                                          IOL_E_TIMEOUT},
                      CallBehindACallback{"ReadInputs", {}, [](int h) { return ReadInputs(h); }, IOL_E_TIMEOUT},
                      CallBehindACallback{"ReadEvent", {},
                                          [](int h) {
                                              EventRecord e{};
                                              int status = 0;
                                              return IOL_ReadEvent(h, &e, &status);
                                          },
                                          IOL_E_TIMEOUT},
                      CallBehindACallback{"SetCallbacks", {}, [](int h) { return IOL_SetCallbacks(h, nullptr); },
                                          IOL_E_TIMEOUT},
                      CallBehindACallback{"GetSensorStatus", {},
                                          [](int h) {
                                              int status = 0;
                                              return IOL_GetSensorStatus(h, 0, &status);
                                          },
                                          IOL_OK}),
    RowName{});

// ---------------------------------------------------------------------------------------------
// A caller clears the completion callback while the completion runs, and another caller holds
// the connection's lock as the completion returns, so that the receiver cannot mark it ended: the
// clearing waits for neither past its bound, and then has changed nothing.

namespace {
struct LingeringCompletion {
    std::atomic<bool> running{false};
    std::atomic<bool> finish{false};
    std::atomic<bool> returned{false};
};
LingeringCompletion* g_lingeringCompletion = nullptr;
void CompletionThatLingers(int, int, IsduRequest*)
{
    LingeringCompletion& s = *g_lingeringCompletion;
    s.running = true;
    Eventually([&] { return s.finish.load(); }, 60'000);
    s.returned = true;
}
} // namespace

TEST_F(Edges, ClearingTheCallbackWaitsForACompletionAndTheLockWithinItsBound)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const tessivo::ConnectionPtr c = ConnectionOf(handle_);
    LingeringCompletion s;
    g_lingeringCompletion = &s;
    const CallbackTable table{&CompletionThatLingers, nullptr, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    IsduRequest r = Request(0x12, 0);
    ASSERT_EQ(IOL_ReadReq(handle_, 0, &r), IOL_ASYNC_SENT);
    ASSERT_TRUE(Eventually([&] { return s.running.load(); })) << "the completion";
    const std::uint64_t began = manual->NowMs();
    auto clear = std::async(std::launch::async, [&] { return IOL_SetCallbacks(handle_, nullptr); });
    ASSERT_TRUE(Eventually([&] { return c->CallersAwaitingCompletion() == 1; })) << "the clearing waiting for the completion";
    {
        std::lock_guard hold(c->lock); // as a caller's write holds it
        s.finish = true;
        ASSERT_TRUE(Eventually([&] { return s.returned.load() && c->lock.Waiting() == 1; }))
            << "the receiver waiting for the lock to end the completion";
        manual->Advance(tessivo::kTurnWaitMs);
        ASSERT_EQ(clear.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the clearing waited past its bound";
    }
    EXPECT_EQ(clear.get(), IOL_E_TIMEOUT);
    EXPECT_EQ(manual->NowMs() - began, tessivo::kTurnWaitMs);
    // Nothing changed: once the completion has ended, a read is still asynchronous.
    s.running = s.returned = false;
    int again = 3;
    ASSERT_TRUE(Eventually([&] { return (again = IOL_ReadReq(handle_, 0, &r)) != 3; })) << "busy with the first read";
    EXPECT_EQ(again, IOL_ASYNC_SENT);
    ASSERT_TRUE(Eventually([&] { return s.returned.load(); }));
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    g_lingeringCompletion = nullptr;
}

// ---------------------------------------------------------------------------------------------
// A connection that logs is closed while a request that starts or stops the log is under way: its
// own request refused, the master is still told to stop its samples, in every order.

namespace {
struct CloseAgainstLogRequest {
    const char* name;
    // Arranges what holds the request back; the close comes once `under way` holds.
    std::function<void(Edges& t)> arrange;
    std::function<int(Edges& t)> call;
    std::function<bool(Edges& t, const tessivo::ConnectionPtr& c)> underWay;
};
using CloseAgainstLogRequestTest = EdgesTable<CloseAgainstLogRequest>;

bool LogFileClosed(const tessivo::ConnectionPtr& c)
{
    std::lock_guard guard(c->logMutex);
    return c->logFile == nullptr;
}
} // namespace

TEST_P(CloseAgainstLogRequestTest, TheMasterStopsLogging)
{
    const CloseAgainstLogRequest& row = GetParam();
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    row.arrange(*this);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    auto request = std::async(std::launch::async, [&] { return row.call(*this); });
    ASSERT_TRUE(Eventually([&] { return row.underWay(*this, c); })) << "the request under way";
    // A request reading its own reply looks whether it is closed every 100 ms of the clock: the
    // clock moves on in such steps, slowly enough for the close's stop to be answered in one.
    auto close = std::async(std::launch::async, [&] { return IOL_Destroy(handle); });
    RunClockUntil(*manual, close, 30'000, 100, 200);
    ASSERT_EQ(close.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(close.get(), 0);
    RunClockUntil(*manual, request, 30'000, 100, 200);
    ASSERT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(request.get(), IOL_E_INVALID_HANDLE);
    EXPECT_TRUE(Eventually([&] { return !sim().Logging(); })) << "the master still logs";
    handle_ = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Logging, CloseAgainstLogRequestTest,
    ::testing::Values(
        // The stop has closed the file and waits for its turn behind an unanswered request.
        CloseAgainstLogRequest{"StopWaitingForItsTurn",
                               [](Edges& t) {
                                   ASSERT_EQ(t.StartLogging(), 0);
                                   t.sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kReadInputs));
                                   t.sim().ClearRequests();
                                   const int h = t.handle_;
                                   t.held_ = std::async(std::launch::async, [h] { return ReadInputs(h); });
                                   ASSERT_TRUE(Eventually([&] { return t.sim().RequestCount() == 1; }));
                               },
                               [](Edges& t) { return IOL_StopDataLogging(t.handle_); },
                               [](Edges&, const tessivo::ConnectionPtr& c) {
                                   return LogFileClosed(c) && c->RequestsWaitingForTurn() == 1;
                               }},
        // The stop's frame went out; its answer never comes.
        CloseAgainstLogRequest{"StopOnTheWire",
                               [](Edges& t) {
                                   ASSERT_EQ(t.StartLogging(), 0);
                                   t.sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kStopLogging));
                                   t.sim().ClearRequests();
                               },
                               [](Edges& t) { return IOL_StopDataLogging(t.handle_); },
                               [](Edges& t, const tessivo::ConnectionPtr&) { return t.sim().RequestCount() == 1; }},
        // The start's answer comes late: the master logs by then.
        CloseAgainstLogRequest{"StartAwaitingItsAnswer",
                               [](Edges& t) {
                                   t.sim().InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kStartLogging, 3000));
                                   t.sim().ClearRequests();
                               },
                               [](Edges& t) { return t.StartLogging(); },
                               [](Edges& t, const tessivo::ConnectionPtr&) { return t.sim().RequestCount() == 1; }}),
    RowName{});

// A start of the log waits for an earlier start's late reply before its frame goes out, and
// another thread's stop overtakes it: the stop closes the start's file, and its frame goes out
// first. The master then starts logging: the start answers as a start that was stopped at once
// (0, the interval in use), the handle stays valid, and the master is told to stop again.
TEST_F(Edges, AStartOvertakenByAStopLeavesNoLogRunning)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    ASSERT_EQ(TimesOut(*manual, simmaster::cmd::kStartLogging, [&](int) { return StartLogging(); }), IOL_E_TIMEOUT);
    std::uint32_t interval = 1000;
    const std::string log = LogPath();
    auto start = std::async(std::launch::async, [&] { return IOL_StartDataLogging(handle, 0, log.c_str(), &interval); });
    ASSERT_TRUE(Eventually([&] { return c->RequestsAwaitingDueReplies() == 1; })) << "the start awaiting the late reply";
    EXPECT_GE(IOL_StopDataLogging(handle), 0);
    EXPECT_EQ(FinishAfterDueReplies(*manual, start, handle), 0);
    EXPECT_EQ(interval, 1000u);
    int status = 0;
    EXPECT_EQ(IOL_GetSensorStatus(handle, 0, &status), 0) << "the handle";
    EXPECT_TRUE(Eventually([&] { return !sim().Logging(); })) << "the master logs for nobody";
    const auto frames = sim().Requests();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().command, simmaster::cmd::kStopLogging) << "the last frame";
    // The master took the start: the log, stopped at once, is the file there, with its header.
    std::ifstream in(log, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(tessivo::LogHeader()) + "\r\n");
}

// ---------------------------------------------------------------------------------------------
// Requests queue behind unanswered ones: each request's whole wait, its turn included, is
// bounded (its turn within kTurnWaitMs, or -6 with nothing sent), so a queue does not add up, and
// a request of another kind is not held up by one that waits for a late reply.

TEST_F(Edges, AQueueBehindUnansweredReadsDoesNotAddUp)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    simmaster::Fault unanswered = MakeFault(FaultKind::NoReply, simmaster::cmd::kIsduRead);
    unanswered.count = 0;
    sim().InjectFault(unanswered);
    sim().ClearRequests();
    const std::uint64_t start = manual->NowMs();
    struct Call {
        std::future<int> result;
        std::uint64_t endedAt = 0;
    };
    std::vector<Call> calls;
    calls.push_back({std::async(std::launch::async, [&] { return ReadsVendor(handle); })});
    ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; }));
    for (int i = 1; i < 4; ++i) {
        calls.push_back({std::async(std::launch::async, [&] { return ReadsName(handle); })});
        ASSERT_TRUE(Eventually([&] { return c->RequestsWaitingForTurn() == i; }));
    }
    calls.push_back({std::async(std::launch::async, [&] { return ReadInputs(handle); })});
    ASSERT_TRUE(Eventually([&] { return c->RequestsWaitingForTurn() == 4; }));
    std::size_t ended = 0;
    const auto note = [&] {
        for (Call& call : calls)
            if (!call.endedAt && call.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                call.endedAt = manual->NowMs();
                ++ended;
            }
    };
    // The first read's reply wait ends; the clock goes on a millisecond at a time until it has
    // noticed. The inputs read then needs no more clock time, and the clock waits for it.
    manual->Advance(tessivo::kReplyTimeoutMs);
    while (calls[0].result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) manual->Advance(1);
    note();
    ASSERT_EQ(calls[4].result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the inputs read";
    note();
    // Then in steps until every call has ended, noting when each did.
    while (ended < calls.size() && manual->NowMs() - start < 200'000) {
        manual->Advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        note();
    }
    ASSERT_EQ(ended, calls.size());
    const std::uint64_t bound = start + tessivo::kTurnWaitMs + tessivo::kReplyTimeoutMs + 1000;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].result.get(), IOL_E_TIMEOUT) << "read " << i;
        EXPECT_LE(calls[i].endedAt, bound) << "read " << i << " ended after " << calls[i].endedAt - start << " ms";
    }
    EXPECT_EQ(calls[4].result.get(), 0) << "the inputs read";
    EXPECT_LE(calls[4].endedAt, bound) << "the inputs read ended after " << calls[4].endedAt - start << " ms";
    sim().ClearFaults();
}

TEST_F(Edges, ARequestAwaitingALateReplyHoldsUpNoOtherKind)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kIsduRead));
    auto timedOut = std::async(std::launch::async, [&] { return ReadsVendor(handle); });
    RunClockUntil(*manual, timedOut, 20'000, 1000);
    ASSERT_EQ(timedOut.get(), IOL_E_TIMEOUT);
    auto read = std::async(std::launch::async, [&] { return ReadsName(handle); });
    ASSERT_TRUE(Eventually([&] { return c->RequestsAwaitingDueReplies() == 1; }));
    // The clock stands still: the inputs read needs none of it.
    auto inputs = std::async(std::launch::async, [&] { return ReadInputs(handle); });
    const bool heldUp = inputs.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    EXPECT_FALSE(heldUp) << "held up by the waiting read";
    EXPECT_EQ(FinishAfterDueReplies(*manual, read, handle), 0) << "the read after its late reply's time";
    if (heldUp) RunClockUntil(*manual, inputs);
    EXPECT_EQ(inputs.get(), 0);
}

// A frame the caller built (IOL_Command) is the ISDU request its command makes it: while it is on
// the wire, an asynchronous request of its kind holds its frame back (-14 at once), and while such
// a request is pending, the built frame waits, within its bound, or answers -6 having sent
// nothing. Each then gets the master's answer to its own frame: the protocol cannot tell two
// answers of a kind apart, and the pending request takes the first that comes.
namespace {
struct BuiltIsdu {
    const char* name;
    std::uint8_t command;     // the built frame's, and the asynchronous request's kind
    bool builtFirst;          // else the asynchronous request is pending when the frame is built
    FaultKind firstAnswer;    // how the master answers the first ISDU frame (LateReply: both, in order)
};
using BuiltIsduTest = EdgesTable<BuiltIsdu>;
void PrintTo(const BuiltIsdu& row, std::ostream* out) { *out << row.name; }

constexpr std::uint8_t kRead = simmaster::cmd::kIsduRead;
constexpr std::uint8_t kWrite = simmaster::cmd::kIsduWrite;
std::atomic<int> g_builtCompletions{0};
IsduRequest g_builtAsync{};
void CountBuiltCompletion(int, int, IsduRequest*) { ++g_builtCompletions; }
} // namespace

TEST_P(BuiltIsduTest, EachGetsTheAnswerToItsOwnFrame)
{
    const BuiltIsdu& row = GetParam();
    const bool read = row.command == kRead;
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    constexpr std::uint32_t kAnswerAfter = 300; // a real ISDU request takes that long
    simmaster::Fault answers = MakeFault(row.firstAnswer, row.command, kAnswerAfter);
    answers.count = row.firstAnswer == FaultKind::LateReply ? 2 : 1;
    sim().InjectFault(answers);
    sim().ClearRequests();
    g_builtCompletions = 0;
    const CallbackTable table{read ? &CountBuiltCompletion : nullptr, read ? nullptr : &CountBuiltCompletion, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
    // The built frame reads the vendor's name, or writes a parameter the device refuses; the
    // asynchronous request reads the product's name, or writes one the device takes.
    std::uint8_t frame[64] = {0, 0, 0x02, row.command, 0, 0x10, 0x00, 0x00};
    int length = 8;
    if (!read) {
        const char one[] = {3, 'o', 'n', 'e'};
        std::memcpy(frame + 8, one, sizeof one);
        length += sizeof one;
    }
    int replyLength = sizeof frame;
    const auto build = [&] {
        return std::async(std::launch::async, [&] { return IOL_Command(handle, 0, frame, length, &replyLength); });
    };
    const auto makeAsync = [&] {
        g_builtAsync = read ? Request(0x12, 0) : Request(0x18, 0, "two");
        return read ? IOL_ReadReq(handle, 0, &g_builtAsync) : IOL_WriteReq(handle, 0, &g_builtAsync);
    };
    std::future<int> built;
    if (row.builtFirst) {
        built = build();
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the built frame";
        EXPECT_EQ(makeAsync(), IOL_ASYNC_SENT);
    } else {
        ASSERT_EQ(makeAsync(), IOL_ASYNC_SENT);
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the asynchronous frame";
        built = build();
        // It waits for the pending request, or (wrongly) went out.
        ASSERT_TRUE(Eventually([&] { return c->BuiltFramesAwaitingPending() == 1 || sim().RequestCount() == 2; }));
    }
    const std::uint64_t moved = RunClockUntil(*manual, built, 60'000, 100, 5);
    const int result = built.get();
    if (row.firstAnswer == FaultKind::NoReply) {
        // The pending request's answer never comes: the built frame goes out not at all.
        EXPECT_EQ(result, IOL_E_TIMEOUT);
        EXPECT_GE(moved, tessivo::kTurnWaitMs) << "it waits for the pending request";
        EXPECT_LE(moved, tessivo::kTurnWaitMs + 1000) << "within its bound";
        EXPECT_EQ(sim().RequestCount(), 1u) << "the built frame went out while the request was pending";
        EXPECT_EQ(g_builtCompletions.load(), 0) << "the built frame's answer completed the pending request";
        ASSERT_EQ(IOL_SetCallbacks(handle, nullptr), 0);
        return;
    }
    ASSERT_EQ(result, 0);
    for (std::uint64_t t = 0; g_builtCompletions.load() == 0 && t < 10'000; t += 100) {
        manual->Advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(Eventually([] { return g_builtCompletions.load() == 1; })) << "the asynchronous request's completion";
    // Its own answer each.
    const simmaster::Bytes reply(frame, frame + replyLength);
    if (read) {
        simmaster::Bytes vendor{16};
        for (char ch : std::string("Sample Sensorics")) vendor.push_back(static_cast<std::uint8_t>(ch));
        EXPECT_EQ(reply, Frame(simmaster::cmd::kIsduReadOk, 0, vendor)) << "the built frame's answer";
        EXPECT_EQ(Data(g_builtAsync), "SIM-DIST 100") << "the asynchronous request's answer";
    } else {
        EXPECT_EQ(reply, Frame(simmaster::cmd::kIsduWriteError, 0, {0x80, 0x23})) << "the built frame's answer";
        EXPECT_EQ(g_builtAsync.error, 0) << "the asynchronous request's answer";
        EXPECT_EQ(*sim().GetParameter(0x18, 0), (simmaster::Bytes{'t', 'w', 'o'}));
    }
    // The second frame went out only once the first had its answer.
    const auto times = sim().RequestTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1], times[0] + kAnswerAfter) << "both frames of a kind were on the wire at once";
    ASSERT_EQ(IOL_SetCallbacks(handle, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ordering, BuiltIsduTest,
    ::testing::Values(BuiltIsdu{"ABuiltReadThenAnAsynchronousRead", kRead, true, FaultKind::LateReply},
                      BuiltIsdu{"ABuiltWriteThenAnAsynchronousWrite", kWrite, true, FaultKind::LateReply},
                      BuiltIsdu{"APendingWriteThenABuiltWrite", kWrite, false, FaultKind::LateReply},
                      BuiltIsdu{"AnUnansweredReadThenABuiltRead", kRead, false, FaultKind::NoReply}),
    RowName{});
