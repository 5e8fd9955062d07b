// Closing a connection and what it leaves for the next one: a connection closed while an
// asynchronous ISDU request is pending gives the request up, and its reply, should it still come,
// is due on the master's port like that of a synchronous request ended by a close and answers no
// request of the next connection; a close that follows a request closes that request's
// connection, never the next one that took its number; a close of a logging connection tells the
// master to stop, however long a callback makes it wait. A completion callback that runs long
// holds up neither another thread's request nor a close's or an unplug's end of the waits for it;
// nor does an event callback, which holds the connection's lock and port, hold up the end of the
// calls that wait for either.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "ScratchDirectory.h"
#include "device_test.h"

using namespace tessivotest;

namespace {

void Ignore(int, int, IsduRequest*) {}
std::atomic<int> g_completed{0};
void CountCompleted(int, int, IsduRequest*) { ++g_completed; }

class PendingClose : public DeviceTest {
public:
    using DeviceTest::sim;
};

// A callback that runs until the test lets it return.
struct LongCallback {
    std::mutex mutex;
    std::condition_variable cv;
    bool running = false;
    bool released = false;
    void Run()
    {
        std::unique_lock guard(mutex);
        running = true;
        cv.notify_all();
        cv.wait(guard, [&] { return released; });
    }
    bool Running()
    {
        std::lock_guard guard(mutex);
        return running;
    }
    void Release()
    {
        std::lock_guard guard(mutex);
        released = true;
        cv.notify_all();
    }
};
LongCallback* g_long = nullptr;
// The next test's callback (g_long), never destroyed: a receiver left to finish the close of an
// unplugged master may still be on its way out of it when the test, or the process, ends.
LongCallback& NextLongCallback()
{
    static auto* const kept = new std::deque<LongCallback>;
    g_long = &kept->emplace_back();
    return *g_long;
}
// However a test ends, its callback returns before the calls that wait for it are waited for.
struct ReleaseAtEnd {
    LongCallback& callback;
    ~ReleaseAtEnd() { callback.Release(); }
};
void LongEvent(int, int, EventRecord*) { g_long->Run(); }
void LongCompletion(int, int, IsduRequest*) { g_long->Run(); }

struct CallbackCase {
    const char* name;
    CallbackTable table;
    std::function<void(PendingClose& t, int handle)> start; // makes the master run the callback
    bool holdsThePort;
};

} // namespace

TEST_F(PendingClose, TheReplyOfAnAsynchronousRequestPendingAtACloseAnswersNoRequestOfTheNextConnection)
{
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "read" : "write");
        sim().ClearFaults();
        sim().ClearRequests();
        // The request's reply does not come before the connection is closed.
        sim().InjectFault(MakeFault(simmaster::FaultKind::NoReply, read ? simmaster::cmd::kIsduRead : simmaster::cmd::kIsduWrite));
        CallbackTable table{read ? &Ignore : nullptr, read ? nullptr : &Ignore, nullptr};
        ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
        IsduRequest r = Request(0x18, 0, "tag");
        ASSERT_EQ(read ? IOL_ReadReq(handle_, 0, &r) : IOL_WriteReq(handle_, 0, &r), IOL_ASYNC_SENT);
        ASSERT_TRUE(sim().WaitForRequests(1, 5000));
        ASSERT_EQ(IOL_Destroy(handle_), 0);
        handle_ = Open(*bench_);
        ASSERT_GE(handle_, 1);

        // A request of the next connection that takes any frame waits for its answer when the
        // old request's reply comes.
        constexpr std::uint8_t kCommand = 0x70; // unknown to the master: refused under its own code
        sim().InjectFault(MakeFault(simmaster::FaultKind::LateReply, kCommand, 2000));
        sim().ClearRequests();
        auto raw = std::async(std::launch::async, [&] {
            std::uint8_t frame[64] = {5, 0, 2, kCommand, 0};
            int length = sizeof frame;
            const int result = IOL_Command(handle_, 0, frame, 5, &length);
            return std::make_pair(result, frame[3]);
        });
        ASSERT_TRUE(sim().WaitForRequests(1, 5000));
        sim().SendRaw(read ? Frame(simmaster::cmd::kIsduReadOk, 0, {1, 0x42}) : Frame(simmaster::cmd::kIsduWriteOk, 0, {}));
        const auto [result, code] = raw.get();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(code, kCommand) << "the request took the given-up request's reply";
    }
}

// A close ends the exchange of the request on the wire at once: its answer, or the rest of it, is
// due on the port then, not when the request's thread gets round to ending its exchange. Here that
// thread is held (the upload prints a dot for each chunk, and the test holds standard output)
// until the next connection's write has had its own answer; the old upload's last chunk comes
// while that write waits.
TEST_F(PendingClose, TheRestOfAnUploadOnTheWireAtACloseAnswersNoRequestOfTheNextConnection)
{
    struct HeldOutput {
        HeldOutput() { flockfile(stdout); }
        ~HeldOutput() { funlockfile(stdout); }
    };
    std::uint8_t buffer[IOL_DS_CONTENT_MAX];
    int length = 0;
    std::future<int> upload;
    {
        HeldOutput held;
        sim().ClearRequests();
        sim().InjectFault(MakeFault(simmaster::FaultKind::NoReply, simmaster::cmd::kDsContentGet));
        upload = std::async(std::launch::async, [&] { return IOL_DS_ContentGet(handle_, 0, buffer, &length); });
        ASSERT_TRUE(sim().WaitForRequests(1, 5000));
        // Its first chunk, then an event: once the event is in, the chunk is the upload's.
        sim().SendRaw(Frame(simmaster::cmd::kDsContentGet, 0, {0x00, 1, 0, 'a'}));
        simmaster::Event event;
        event.code = 0x1801;
        sim().SendEvent(event);
        EventRecord record;
        int status = 0;
        ASSERT_TRUE(Eventually([&] { return IOL_ReadEvent(handle_, &record, &status) == 0; }));
        ASSERT_EQ(IOL_Destroy(handle_), 0);
        handle_ = Open(*bench_);
        ASSERT_GE(handle_, 1);

        sim().ClearRequests();
        sim().InjectFault(MakeFault(simmaster::FaultKind::LateReply, simmaster::cmd::kIsduWrite, 2000));
        IsduRequest r = Request(0x18, 0, "tag");
        auto write = std::async(std::launch::async, [&] { return IOL_WriteReq(handle_, 0, &r); });
        ASSERT_TRUE(sim().WaitForRequests(1, 5000));
        sim().SendRaw(Frame(simmaster::cmd::kDsContentGet, 0, {0x80, 1, 0, 'b'}));
        EXPECT_EQ(write.get(), 0) << "the write took the old upload's last chunk";
    }
    EXPECT_EQ(upload.get(), -7);
}

// A switch to transparent mode closes the connection it went out on. Here that connection is
// closed under it once the switch has its answer in hand (by the module's close at unload, which
// waits only a bounded time for a request that reads the port), and a second master's connection
// takes the number before the switch goes on: that connection stays open.
TEST_F(PendingClose, ATransparentModeSwitchClosesItsOwnConnectionNotOneThatTookItsNumber)
{
    const auto clock = std::make_shared<GateClock>();
    plat::ScopedClock still(clock);
    const int handle = handle_;
    // The answer, and behind it on the line a log sample, which the switch reads with its answer
    // and where it is held, when it stamps the sample.
    simmaster::Bytes line = Frame(simmaster::cmd::kTransparentMode, 0, {0});
    const simmaster::Bytes sample = Frame(simmaster::cmd::kLogSample, 0, {0, 2, 7, 0, 0});
    line.insert(line.end(), sample.begin(), sample.end());
    sim().InjectFault(MakeFault(simmaster::FaultKind::NoReply, simmaster::cmd::kTransparentMode));
    sim().ClearRequests();
    std::atomic<int> result{1};
    clock->Close();
    std::thread switcher([&] {
        clock->Gate(std::this_thread::get_id(), GateClock::At::TimeOfDay);
        TransparentConfig config{};
        config.values[5] = 19200;
        result = IOL_SetTransparentMode(handle, &config);
    });
    const auto release = [&] {
        clock->Open();
        switcher.join();
    };
    if (!Eventually([&] { return sim().RequestCount() == 1; }) || !sim().SendRawAndWait(line) ||
        !Eventually([&] { return clock->Held(); })) {
        release();
        FAIL() << "the switch was not held with its answer in hand";
    }
    auto closeAll = std::async(std::launch::async, [] { tessivo::ConnectionTable::CloseAll(); });
    RunClockUntil(clock->Manual(), closeAll, 60'000, 1000);
    Bench second;
    const int other = IOL_Create(second.sim->ComName().c_str());
    EXPECT_EQ(other, handle) << "the second master's connection takes the freed number";
    release();
    EXPECT_EQ(result.load(), 0);
    MasterInfo info{};
    EXPECT_EQ(IOL_GetMasterInfo(other, &info), 0) << "the switch closed the connection that took its number";
    IOL_Destroy(other);
    handle_ = 0;
}

namespace {
std::atomic<int> g_fromLingering{1};
void LongCompletionThenRead(int handle, int, IsduRequest*)
{
    g_long->Run();
    std::uint8_t data[64];
    int length = 0;
    int status = 0;
    g_fromLingering = IOL_ReadInputs(handle, 0, data, &length, &status);
}
} // namespace

// A connection whose master went while a completion callback ran is closed by the request that
// met the loss; the callback finishes the close when it returns. Until then its number is given
// to no other connection: the callback's calls with it must not reach another master.
TEST_F(PendingClose, ACallbackThatOutlivesItsConnectionKeepsItsNumberFromTheNextOne)
{
    LongCallback callback;
    g_long = &callback;
    g_fromLingering = 1; // the callback's call is still to come (a repeated run saw the last one's)
    const int handle = handle_;
    std::weak_ptr<tessivo::MasterConnection> closed = ConnectionOf(handle);
    const CallbackTable table{&LongCompletionThenRead, nullptr, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
    static IsduRequest read;
    read = Request(0x12, 0);
    ASSERT_EQ(IOL_ReadReq(handle, 0, &read), IOL_ASYNC_SENT);
    ASSERT_TRUE(Eventually([&] { return callback.Running(); })) << "the callback";
    sim().Unplug();
    std::uint8_t data[64];
    int length = 0;
    int status = 0;
    EXPECT_TRUE(Eventually([&] { return IOL_ReadInputs(handle, 0, data, &length, &status) == -5; }));
    EXPECT_EQ(IOL_ReadInputs(handle, 0, data, &length, &status), -7) << "the connection closed";
    handle_ = 0;
    Bench second;
    const int other = IOL_Create(second.sim->ComName().c_str());
    EXPECT_GE(other, 1);
    EXPECT_NE(other, handle) << "the number of a connection whose callback still runs was given again";
    callback.Release();
    ASSERT_TRUE(Eventually([] { return g_fromLingering.load() != 1; }));
    EXPECT_EQ(g_fromLingering.load(), -7) << "the callback's call reached another connection";
    // Once the callback has returned and the close is done, the number is free again.
    ASSERT_TRUE(Eventually([&] { return closed.expired(); }));
    Bench third;
    const int next = IOL_Create(third.sim->ComName().c_str());
    EXPECT_EQ(next, handle);
    IOL_Destroy(next);
    IOL_Destroy(other);
    g_long = nullptr;
}

// A close of a connection that logs, while an event or a completion callback runs longer than any
// request's bound: the close waits for the callback anyway. Its stop of the log waits for an event
// callback, which holds the port, and reaches the master once the callback has returned; a
// completion callback holds neither the port nor the lock, so the stop reaches the master while
// it runs.
TEST_F(PendingClose, ACloseStopsTheLogWhileACallbackRunsLongerThanARequestsBound)
{
    static IsduRequest read;
    const CallbackCase cases[] = {
        {"EventCallback", {nullptr, nullptr, &LongEvent},
         [](PendingClose& t, int) {
             simmaster::Event event;
             event.code = 0x1801;
             t.sim().SendEvent(event);
         },
         true},
        {"CompletionCallback", {&LongCompletion, nullptr, nullptr},
         [](PendingClose&, int handle) {
             read = Request(0x12, 0);
             EXPECT_EQ(IOL_ReadReq(handle, 0, &read), IOL_ASYNC_SENT);
         },
         false},
    };
    const testsupport::ScratchDirectory scratch("tessivo-pending-close-");
    const std::string log = (scratch / "log.csv").string();
    for (const CallbackCase& row : cases) {
        SCOPED_TRACE(row.name);
        const auto clock = std::make_shared<GateClock>();
        plat::ScopedClock still(clock);
        LongCallback callback;
        g_long = &callback;
        const int handle = handle_;
        const tessivo::ConnectionPtr c = ConnectionOf(handle);
        ASSERT_TRUE(c);
        std::uint32_t interval = 1000;
        ASSERT_EQ(IOL_StartDataLogging(handle, 0, log.c_str(), &interval), 0);
        ASSERT_TRUE(sim().Logging());
        ASSERT_EQ(IOL_SetCallbacks(handle, &row.table), 0);
        row.start(*this, handle);
        ASSERT_TRUE(Eventually([&] { return callback.Running(); })) << "the callback";
        std::atomic<int> closed{1};
        std::thread closer([&] {
            clock->CountThisThread();
            closed = IOL_Destroy(handle);
        });
        // The close has closed the file. Behind an event callback it looks at the clock, waiting
        // for the port: then the callback runs on, longer than a request's bound. Beside a
        // completion callback its stop goes out and is answered.
        const auto fileClosed = [&] {
            std::lock_guard guard(c->logMutex);
            return c->logFile == nullptr;
        };
        bool waiting = Eventually([&] { return fileClosed(); });
        if (row.holdsThePort) {
            waiting = waiting && Eventually([&, reads = clock->Reads()] { return clock->Reads() >= reads + 2; });
            clock->Manual().Advance(2 * tessivo::kTurnWaitMs);
            Eventually([&, reads = clock->Reads()] { return clock->Reads() >= reads + 2; }); // it saw the time
        } else {
            EXPECT_TRUE(Eventually([&] { return !sim().Logging(); })) << "the stop waited for the completion callback";
        }
        EXPECT_EQ(closed.load(), 1) << "the close did not wait for the callback";
        callback.Release();
        closer.join();
        EXPECT_TRUE(waiting) << "the close did not wait for the callback";
        EXPECT_EQ(closed.load(), 0);
        EXPECT_TRUE(Eventually([&] { return !sim().Logging(); })) << "the master was not told to stop logging";
        g_long = nullptr;
        ASSERT_TRUE(Eventually([&] { return PortIsFree(sim().SlavePath()); }));
        handle_ = Open(*bench_);
        ASSERT_GE(handle_, 1);
    }
}

// An asynchronous write whose frame could not be written closes its connection, and nothing of it
// is due on the port: the next connection's asynchronous write goes out at once and completes,
// and a synchronous write waits for no reply (the clock stands still).
TEST_F(PendingClose, AnAsynchronousWriteNeverWrittenLeavesNothingDueForTheNextConnection)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const CallbackTable table{nullptr, &CountCompleted, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    plat::InjectSerialFault(plat::SerialCall::Write, ERROR_GEN_FAILURE);
    IsduRequest one = Request(0x18, 0, "one");
    ASSERT_EQ(IOL_WriteReq(handle_, 0, &one), IOL_E_WRITE);
    plat::ClearSerialFaults();
    ASSERT_TRUE(Eventually([&] { return PortIsFree(sim().SlavePath()); }));
    handle_ = Open(*bench_);
    ASSERT_GE(handle_, 1);

    g_completed = 0;
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    IsduRequest two = Request(0x18, 0, "two");
    EXPECT_EQ(IOL_WriteReq(handle_, 0, &two), IOL_ASYNC_SENT);
    EXPECT_TRUE(Eventually([] { return g_completed.load() == 1; })) << "the asynchronous write's completion";
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    const int handle = handle_;
    auto three = std::async(std::launch::async, [handle] {
        IsduRequest r = Request(0x18, 0, "three");
        return IOL_WriteReq(handle, 0, &r);
    });
    const bool ended = three.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the synchronous write waits for a reply nobody owes";
    if (!ended) RunClockUntil(*manual, three);
    EXPECT_EQ(three.get(), 0);
}

// ---------------------------------------------------------------------------------------------
// A read's completion callback runs until the test lets it return, and a clearing of the
// callbacks waits for it. Meanwhile the connection may end (the master unplugged, or a close from
// a third thread), and another thread reads the inputs. The completion holds neither the
// connection's lock nor the port: the read goes out and is answered; an unplug or a close ends
// the read and the clearing at once (-5, -7), while the callback still runs. The clearing notes
// an unplug itself, and its close frees the handle: the read after it answers -7. An unplug that the
// close notes (its stop of the log reads the line, waiting for an answer the master withholds)
// while it waits for the callback makes a request answer -5 as at any unplug, though the close
// has taken the handle. The clock stands still: nothing ends by a bound.

namespace {
enum class Ending { None, Unplug, Close, UnplugWhileClosing };
struct WhileACompletionRuns {
    const char* name;
    Ending ending;
    int read;     // IOL_ReadInputs of another thread, made once the ending came
    int clearing; // the waiting IOL_SetCallbacks: before the callback returns, unless the
                  // connection lives on (then once it returned)
};
void PrintTo(const WhileACompletionRuns& row, std::ostream* os) { *os << row.name; }
class WhileACompletionRunsTest : public PendingClose, public ::testing::WithParamInterface<WhileACompletionRuns> {};
} // namespace

TEST_P(WhileACompletionRunsTest, OtherCallsGoOnAndEndWithTheConnection)
{
    const WhileACompletionRuns& row = GetParam();
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    ASSERT_TRUE(c);
    LongCallback& callback = NextLongCallback();
    const testsupport::ScratchDirectory scratch("tessivo-pending-close-");
    if (row.ending == Ending::UnplugWhileClosing) {
        std::uint32_t interval = 1000;
        ASSERT_EQ(IOL_StartDataLogging(handle, 0, (scratch / "log.csv").string().c_str(), &interval), 0);
        sim().InjectFault(MakeFault(simmaster::FaultKind::NoReply, simmaster::cmd::kStopLogging));
    }
    const CallbackTable table{&LongCompletion, nullptr, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
    static IsduRequest read;
    read = Request(0x12, 0);
    ASSERT_EQ(IOL_ReadReq(handle, 0, &read), IOL_ASYNC_SENT);
    ASSERT_TRUE(Eventually([&] { return callback.Running(); })) << "the completion";
    std::future<int> clearing, close, inputs;
    const ReleaseAtEnd release{callback};
    clearing = std::async(std::launch::async, [&] { return IOL_SetCallbacks(handle, nullptr); });
    ASSERT_TRUE(Eventually([&] { return c->CallersAwaitingCompletion() == 1; })) << "the clearing waiting for the completion";
    sim().ClearRequests();
    if (row.ending == Ending::Unplug) {
        sim().Unplug();
        ASSERT_EQ(clearing.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the clearing did not note the unplug";
    } else if (row.ending != Ending::None) {
        close = std::async(std::launch::async, [&] { return IOL_Destroy(handle); });
        ASSERT_TRUE(Eventually([&] { return c->Closing(); })) << "the close";
    }
    if (row.ending == Ending::UnplugWhileClosing) {
        ASSERT_TRUE(sim().WaitForRequests(1, 10'000)) << "the close's stop of the log";
        ASSERT_EQ(clearing.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the clearing";
        sim().ClearRequests();
        sim().Unplug();
        ASSERT_TRUE(Eventually([&] { return !c->connected.load(); })) << "the close did not note the unplug";
    }
    inputs = std::async(std::launch::async, [&] { return ReadInputs(handle); });
    ASSERT_EQ(inputs.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read waits for the callback";
    EXPECT_EQ(inputs.get(), row.read);
    if (row.ending == Ending::None) {
        EXPECT_EQ(sim().Requests().size(), 1u) << "the read's frame";
        EXPECT_EQ(clearing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << "the clearing did not wait for the completion";
        callback.Release();
    } else {
        ASSERT_EQ(clearing.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the clearing waits for the callback";
        EXPECT_EQ(sim().RequestCount(), 0u) << "a frame went out";
        callback.Release();
        handle_ = 0;
    }
    ASSERT_EQ(clearing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(clearing.get(), row.clearing);
    if (close.valid()) {
        EXPECT_EQ(close.get(), 0);
    }
    if (row.ending != Ending::None) {
        EXPECT_EQ(ReadInputs(handle), IOL_E_INVALID_HANDLE) << "the handle afterwards";
    }
    g_long = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    CompletionCallback, WhileACompletionRunsTest,
    ::testing::Values(WhileACompletionRuns{"AnotherThreadsRequestIsAnswered", Ending::None, IOL_OK, IOL_OK},
                      WhileACompletionRuns{"AnUnplugEndsTheClearingWhoseCloseEndsTheRequest", Ending::Unplug,
                                           IOL_E_INVALID_HANDLE, IOL_E_CONNECTION_LOST},
                      WhileACompletionRuns{"ACloseFromAThirdThreadEndsTheRequestAndTheClearing", Ending::Close,
                                           IOL_E_INVALID_HANDLE, IOL_E_INVALID_HANDLE},
                      WhileACompletionRuns{"AnUnplugTheCloseNotesEndsTheRequestAsAnUnplug", Ending::UnplugWhileClosing,
                                           IOL_E_CONNECTION_LOST, IOL_E_INVALID_HANDLE}),
    [](const ::testing::TestParamInfo<WhileACompletionRuns>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A call waits for what a callback holds: the clearing of the callbacks for a read's completion
// to return; IOL_ReadEvent, IOL_SetCallbacks and requests for the connection's lock, or for the
// port, which an event callback holds. The receiver, which runs the callback, reads nothing
// meanwhile, so nobody but the waiting call itself can see the master go. When it goes (or the
// handle is closed from a third thread) the call answers -5 (-7) while the callback still runs,
// with the clock standing still, having sent nothing.

namespace {
enum class Callback { Completion, Event };
struct WaitBehindACallback {
    std::string name;
    Callback callback;
    bool unplug; // else IOL_Destroy from a third thread
    int (*call)(int handle);
    // The call waits (what the connection counts of its wait; else its clock readings, a wait's
    // each slice).
    std::function<bool(const tessivo::ConnectionPtr& c, const GateClock& clock)> waiting;
};
void PrintTo(const WaitBehindACallback& row, std::ostream* os) { *os << row.name; }
class WaitBehindACallbackTest : public PendingClose, public ::testing::WithParamInterface<WaitBehindACallback> {};

int ClearsCallbacks(int handle) { return IOL_SetCallbacks(handle, nullptr); }
int ReadsEvent(int handle)
{
    EventRecord r{};
    int status = 0;
    return IOL_ReadEvent(handle, &r, &status);
}
int ReadsName(int handle)
{
    IsduRequest r = Request(0x12, 0);
    return IOL_ReadReq(handle, 0, &r);
}
int WritesTagAsynchronously(int handle)
{
    static IsduRequest r; // the connection's until its completion, which never comes
    r = Request(0x18, 0, "tag");
    return IOL_WriteReq(handle, 0, &r);
}

std::vector<WaitBehindACallback> WaitsBehindCallbacks()
{
    const auto forCompletion = [](const tessivo::ConnectionPtr& c, const GateClock&) {
        return c->CallersAwaitingCompletion() == 1;
    };
    const auto forLock = [](const tessivo::ConnectionPtr& c, const GateClock&) { return c->lock.Waiting() == 1; };
    const auto forPort = [](const tessivo::ConnectionPtr&, const GateClock& clock) { return clock.Reads() >= 50; };
    struct Call {
        const char* name;
        Callback callback;
        int (*call)(int);
        std::function<bool(const tessivo::ConnectionPtr&, const GateClock&)> waiting;
    };
    const Call calls[] = {{"CompletionSetCallbacks", Callback::Completion, &ClearsCallbacks, forCompletion},
                          {"EventSetCallbacks", Callback::Event, &ClearsCallbacks, forLock},
                          {"EventReadEvent", Callback::Event, &ReadsEvent, forLock},
                          {"EventReadReq", Callback::Event, &ReadsName, forLock},
                          {"EventAsynchronousWriteReq", Callback::Event, &WritesTagAsynchronously, forLock},
                          {"EventReadInputs", Callback::Event, &ReadInputs, forPort}};
    std::vector<WaitBehindACallback> rows;
    for (const Call& call : calls)
        for (const bool unplug : {true, false})
            rows.push_back({std::string(unplug ? "Unplug" : "Close") + call.name, call.callback, unplug, call.call,
                            call.waiting});
    return rows;
}
} // namespace

TEST_P(WaitBehindACallbackTest, EndsAtOnceWhileTheCallbackRuns)
{
    const WaitBehindACallback& row = GetParam();
    const auto gate = std::make_shared<GateClock>();
    plat::ScopedClock still(gate);
    const std::uint64_t began = gate->Manual().NowMs();
    const int handle = handle_;
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    ASSERT_TRUE(c);
    LongCallback& callback = NextLongCallback();
    const ReleaseAtEnd release{callback};
    if (row.callback == Callback::Completion) {
        const CallbackTable table{&LongCompletion, nullptr, nullptr};
        ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
        static IsduRequest read;
        read = Request(0x12, 0);
        ASSERT_EQ(IOL_ReadReq(handle, 0, &read), IOL_ASYNC_SENT);
    } else {
        // The asynchronous write's completion is set too, and never runs.
        const CallbackTable table{nullptr, &CountCompleted, &LongEvent};
        ASSERT_EQ(IOL_SetCallbacks(handle, &table), 0);
        sim().SendEvent(simmaster::Event{});
    }
    ASSERT_TRUE(Eventually([&] { return callback.Running(); })) << "the callback";
    sim().ClearRequests();
    auto call = std::async(std::launch::async, [&] {
        gate->CountThisThread();
        return row.call(handle);
    });
    ASSERT_TRUE(Eventually([&] { return row.waiting(c, *gate); })) << "the call waiting behind the callback";
    std::future<int> close;
    if (row.unplug)
        sim().Unplug();
    else
        close = std::async(std::launch::async, [&] { return IOL_Destroy(handle); });
    handle_ = 0; // closed by the test, or after the unplug
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the call waited for the callback";
    EXPECT_EQ(call.get(), row.unplug ? IOL_E_CONNECTION_LOST : IOL_E_INVALID_HANDLE);
    EXPECT_EQ(gate->Manual().NowMs(), began) << "the clock moved";
    EXPECT_EQ(sim().RequestCount(), 0u) << "a frame went out";
    callback.Release();
    if (close.valid()) {
        ASSERT_EQ(close.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the close";
        EXPECT_EQ(close.get(), 0);
    }
    EXPECT_TRUE(Eventually([&] { return IOL_GetSensorStatus(handle, 0, nullptr) == IOL_E_INVALID_HANDLE; }))
        << "the handle afterwards";
    g_long = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, WaitBehindACallbackTest, ::testing::ValuesIn(WaitsBehindCallbacks()),
    [](const ::testing::TestParamInfo<WaitBehindACallback>& info) { return info.param.name; });
