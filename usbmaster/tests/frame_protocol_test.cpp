// The frame protocol and the connection: reassembly, reply matching, connection loss, the handle
// table, port states, the firmware gate and teardown.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <thread>
#include <vector>
#include "MasterConnection.h"
#include "tessivo_test_support.h"

using namespace tessivotest;
using simmaster::Fault;
using simmaster::FaultKind;

namespace {

int MasterInfoResult(int handle)
{
    MasterInfo info{};
    return IOL_GetMasterInfo(handle, &info);
}

// Whether the port's reader has taken every byte the master sent so far.
bool ReadEverything(HANDLE port)
{
    std::uint64_t seen = 0;
    return plat::CommInputAllSeen(port, &seen) && plat::CommInputTaken(port) == seen;
}

// Whatever failed, a request the test began on a standing clock ends before the test does: the
// clock goes on until it has timed out.
template <class Result>
struct EndsOnTheClock {
    std::future<Result>& call;
    plat::ManualClock& clock;
    ~EndsOnTheClock()
    {
        while (call.valid() && call.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            clock.Advance(100);
    }
};

// Moves the clock past a request's reply wait: the request reads the port in slices, each timed
// on the clock from its own start, and one that began just as the clock moved ends only once the
// clock goes further, so the clock goes on a millisecond at a time until the request has ended.
template <class Result>
bool EndedPastItsWait(std::future<Result>& call, plat::ManualClock& clock)
{
    clock.Advance(tessivo::kReplyTimeoutMs + 500);
    for (int ms = 0; ms < 3000; ++ms) {
        if (call.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return true;
        clock.Advance(1);
    }
    return call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// The identification request's result and version text.
std::pair<int, std::string> Identify(int handle)
{
    MasterInfo info{};
    const int r = IOL_GetMasterInfo(handle, &info);
    return {r, info.version};
}

// The simulated master's version text, and an identification reply of another master that a test
// sends itself to tell which reply answered a request.
constexpr const char* kSimVersion = "2.1.0/1.0.3";
constexpr const char* kOtherVersion = "9.8.7/6.5.4";
simmaster::Bytes OtherIdentification()
{
    return {19, 0, 2, 103, 0, '9', '8', '7', 'I', 'M', 0, 0x01, 0x01, 0, 0, 0, '6', '5', '4'};
}

// An event frame of port 0 with the given code.
simmaster::Bytes EventFrame(std::uint16_t code)
{
    return {12, 0, 2, 4, 0, 0, 0xC0, 0, 0, 0, static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8)};
}

// Frames one after the other, as one write puts them on the line.
simmaster::Bytes Line(std::initializer_list<simmaster::Bytes> frames)
{
    simmaster::Bytes line;
    for (const auto& f : frames) line.insert(line.end(), f.begin(), f.end());
    return line;
}

using tessivo::kGetMode;
using tessivo::kIsduRead;
using tessivo::kMasterInfo;
using tessivo::kSetCommand;
using tessivo::kSetPortConfig;

class FrameProtocol : public TessivoTest {};

} // namespace

TEST_F(FrameProtocol, OpensIdentifiesAndCloses)
{
    Bench b;
    const int h = Open(b);
    MasterInfo info{};
    ASSERT_EQ(IOL_GetMasterInfo(h, &info), 0);
    EXPECT_STREQ(info.version, "2.1.0/1.0.3");
    EXPECT_EQ(info.firstVersion[0], 2);
    EXPECT_EQ(info.firstVersion[1], 1);
    EXPECT_EQ(info.secondVersion[2], 3);
    // The request went out as a five-byte frame on port 0.
    const auto requests = b.sim->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Raw(), (simmaster::Bytes{5, 0, 2, 103, 0}));
    EXPECT_EQ(IOL_Destroy(h), 0);
    EXPECT_EQ(IOL_Destroy(h), -7);
    EXPECT_EQ(IOL_GetMasterInfo(h, &info), -7);
}

TEST(FrameAssembler, HeaderTimingRules)
{
    // The identification reply, its bytes split in two at `splitAt`, the second part `gapMs` after
    // the first; then, once any remains have expired, the same frame whole.
    const std::vector<std::uint8_t> reply{5, 0, 2, 103, 0};
    const std::vector<std::uint8_t> longer{7, 0, 2, 103, 0, 0xAA, 0xBB};
    struct Case {
        std::vector<std::uint8_t> frame;
        int splitAt;
        std::uint64_t gapMs;
        bool taken; // the split frame is delivered
    } cases[] = {
        {reply, 2, 30, true},
        {reply, 2, 100, true},   // the limit itself still counts as in time
        {reply, 2, 101, false},  // header slower than 100 ms: dropped
        {reply, 3, 400, false},
        {reply, 1, 400, false},
        {reply, 4, 400, true},   // after the command byte the rest may take any time
        {longer, 6, 5000, true},
    };
    for (const auto& c : cases) {
        tessivo::FrameAssembler a;
        std::uint64_t now = 1000;
        std::vector<int> completed;
        auto feed = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i)
                if (int n = a.Feed(c.frame[i], now)) completed.push_back(n);
        };
        feed(0, static_cast<std::size_t>(c.splitAt));
        EXPECT_EQ(a.HeaderWait(now, 1000), c.splitAt < 4 ? 101u : 1000u);
        now += c.gapMs;
        a.Expire(now);
        feed(static_cast<std::size_t>(c.splitAt), c.frame.size());
        now += 200; // whatever a dropped header's remains began expires
        a.Expire(now);
        feed(0, c.frame.size());
        const std::vector<int> expected =
            c.taken ? std::vector<int>{int(c.frame.size()), int(c.frame.size())} : std::vector<int>{int(c.frame.size())};
        EXPECT_EQ(completed, expected) << "split at " << c.splitAt << " for " << c.gapMs << " ms";
        EXPECT_TRUE(std::equal(c.frame.begin(), c.frame.end(), a.Frame()));
    }
}

TEST(FrameAssembler, AHeaderTheReaderWasLateForGoesOnOnlyWhereTheBytesMakeItOne)
{
    // A header's first bytes; then, read 400 ms later, bytes that may have come at any moment after
    // the line was last found quiet: they go on with the header when they make one, and start a
    // frame of their own when they do not. The identification reply must come out whole, once.
    const std::vector<std::uint8_t> reply{5, 0, 2, 103, 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> first;
        std::vector<std::uint8_t> read;
        std::uint64_t quietFor; // the line was last found quiet this long after the first byte
    } cases[] = {
        {"the rest of the length field", {5}, {0, 2, 103, 0}, 30},
        {"the rest after the marker", {5, 0, 2}, {103, 0}, 100},
        {"a frame behind a stray byte", {7}, reply, 30},         // 0x0507: longer than any frame
        {"a frame behind a stray length field", {7, 0}, reply, 30}, // no marker
        {"a frame behind stray bytes the line was quiet after", {7, 0, 2}, reply, 101},
    };
    for (const Case& c : cases) {
        tessivo::FrameAssembler a;
        std::vector<int> completed;
        for (const std::uint8_t b : c.first) ASSERT_EQ(a.Feed(b, 1000), 0) << c.what;
        a.NewRead(1000 + c.quietFor, 1400);
        for (std::size_t i = 0; i < c.read.size();) {
            const int n = a.Feed(c.read[i++], 1400);
            if (n == tessivo::FrameAssembler::kRefeed)
                i = 0; // as the receiver does: the read's bytes again, as a frame of their own
            else if (n != 0)
                completed.push_back(n);
        }
        EXPECT_EQ(completed, std::vector<int>{5}) << c.what;
        EXPECT_TRUE(std::equal(reply.begin(), reply.end(), a.Frame())) << c.what;
    }
}

TEST_F(FrameProtocol, ASlowFrameBodyStillAnswersTheRequest)
{
    // Only the case that real scheduling cannot break: the header arrives in one write, the body
    // much later. The header limit itself is covered above, on explicit times.
    Bench b;
    const int h = Open(b);
    Fault f = MakeFault(FaultKind::SplitHeader, 103, 400);
    f.splitAt = 5;
    b.sim->InjectFault(f);
    EXPECT_EQ(Identify(h), std::make_pair(0, std::string(kSimVersion)));
    EXPECT_EQ(MasterInfoResult(h), 0) << "the connection recovers";
}

TEST_F(FrameProtocol, FramesAbove500BytesAreDropped)
{
    Bench b;
    const int h = Open(b);
    tessivo::ConnectionPtr connection;
    ASSERT_EQ(tessivo::ConnectionTable::CheckHandle(h, connection), 0);
    // The clock stands until the 501-byte frame has been read whole: only then may its remains
    // expire, however slowly the reader came to them.
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    Fault f = MakeFault(FaultKind::Oversized, 103);
    f.size = 501;
    b.sim->InjectFault(f);
    b.sim->ClearRequests();
    const std::uint64_t before = b.sim->BytesOnLine();
    auto pending = std::async(std::launch::async, [h] { return Identify(h); });
    EndsOnTheClock<std::pair<int, std::string>> ends{pending, *manual};
    ASSERT_TRUE(Eventually([&] { return b.sim->RequestCount() == 1 && b.sim->BytesOnLine() - before >= 501; }));
    ASSERT_TRUE(Eventually([&] { return ReadEverything(connection->port); })) << "the 501-byte frame was read";
    manual->Advance(300); // any partial frame of its remains expires
    b.sim->SendRaw(OtherIdentification());
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(pending.get(), std::make_pair(0, std::string(kOtherVersion))) << "the 501-byte frame answered";

    // Exactly 500 bytes: accepted whole.
    f.size = 500;
    b.sim->InjectFault(f);
    std::uint8_t frame[600] = {0, 0, 0, 103, 0};
    int replyLength = sizeof frame;
    ASSERT_EQ(IOL_Command(h, 0, frame, 5, &replyLength), 0);
    EXPECT_EQ(replyLength, 500);
    EXPECT_EQ(frame[0], 0xF4);
    EXPECT_EQ(frame[1], 0x01);
    EXPECT_EQ(frame[3], 103);
    EXPECT_EQ(MasterInfoResult(h), 0);
}

TEST_F(FrameProtocol, StaleBytesAheadOfAReplyExpire)
{
    Bench b;
    const int h = Open(b);
    tessivo::ConnectionPtr connection;
    ASSERT_EQ(tessivo::ConnectionTable::CheckHandle(h, connection), 0);
    // The reply comes only once the stale bytes have been read: read together, nothing could
    // tell them from the start of a frame.
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    Fault f = MakeFault(FaultKind::StaleBytes, 103, 400);
    f.bytes = {0x07, 0x00};
    b.sim->InjectFault(f);
    b.sim->ClearRequests();
    const std::uint64_t before = b.sim->BytesOnLine();
    auto pending = std::async(std::launch::async, [h] { return MasterInfoResult(h); });
    EndsOnTheClock<int> ends{pending, *manual};
    ASSERT_TRUE(Eventually([&] { return b.sim->RequestCount() == 1 && b.sim->BytesOnLine() - before >= 2; }));
    ASSERT_TRUE(Eventually([&] { return ReadEverything(connection->port); })) << "the stale bytes were read";
    manual->Advance(400);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(pending.get(), 0);
}

TEST_F(FrameProtocol, EventsAndLogSamplesBetweenRequestAndReply)
{
    Bench b;
    const int h = Open(b);
    b.sim->ClearRequests();
    b.sim->InjectFault(MakeFault(FaultKind::LateReply, 103, 300));
    auto pending = std::async(std::launch::async, [h] { return MasterInfoResult(h); });
    ASSERT_TRUE(b.sim->WaitForRequests(1, 5000));
    simmaster::Event e;
    e.port = 0;
    e.code = 0x1234;
    b.sim->SendEvent(e);
    // A log sample while no log runs: dropped.
    b.sim->SendRaw({14, 0, 2, 32, 0, 0, 2, 9, 0, 2, 1, 1, 0, 0});
    e.code = 0x5678;
    b.sim->SendEvent(e);
    EXPECT_EQ(pending.get(), 0);
    EventRecord r{};
    int status = 0;
    ASSERT_EQ(IOL_ReadEvent(h, &r, &status), 0);
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.code, 0x1234);
    EXPECT_EQ(status & IOL_STATUS_EVENT, IOL_STATUS_EVENT);
    ASSERT_EQ(IOL_ReadEvent(h, &r, &status), 0);
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.code, 0x5678);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(IOL_ReadEvent(h, &r, &status), -8);
}

TEST_F(FrameProtocol, FramesSharingOneReadAreEachDispatched)
{
    // The receiver reads what the line holds at once: a reply between two events and the header
    // of a frame whose body follows later, all in one write, must still come apart frame by frame.
    Bench b;
    const int h = Open(b);
    b.sim->ClearRequests();
    b.sim->InjectFault(MakeFault(FaultKind::NoReply, 103));
    auto pending = std::async(std::launch::async, [h] { return Identify(h); });
    ASSERT_TRUE(b.sim->WaitForRequests(1, 5000));
    const simmaster::Bytes event3 = EventFrame(0x9ABC);
    // The next frame's header, its body left to a later write.
    b.sim->SendRaw(Line({EventFrame(0x1234), OtherIdentification(), EventFrame(0x5678),
                         simmaster::Bytes(event3.begin(), event3.begin() + 4)}));
    EXPECT_EQ(pending.get(), std::make_pair(0, std::string(kOtherVersion)));
    EventRecord r{};
    int status = 0;
    ASSERT_EQ(IOL_ReadEvent(h, &r, &status), 0);
    EXPECT_EQ(r.code, 0x1234);
    ASSERT_EQ(IOL_ReadEvent(h, &r, &status), 0);
    EXPECT_EQ(r.code, 0x5678);
    EXPECT_EQ(IOL_ReadEvent(h, &r, &status), -8);
    b.sim->SendRaw(simmaster::Bytes(event3.begin() + 4, event3.end()));
    ASSERT_TRUE(Eventually([&] { return IOL_ReadEvent(h, &r, &status) == 0; }));
    EXPECT_EQ(r.code, 0x9ABC);
    EXPECT_EQ(Identify(h), std::make_pair(0, std::string(kSimVersion)));
}

namespace {
// Event callbacks that hold the receiver thread, each one until the test lets it go.
struct ReceiverHold {
    std::mutex mutex;
    std::condition_variable cv;
    int entered = 0;
    int released = 0;
};
ReceiverHold g_hold;
void HoldReceiver(int, int, EventRecord*)
{
    std::unique_lock guard(g_hold.mutex);
    const int self = ++g_hold.entered;
    g_hold.cv.notify_all();
    g_hold.cv.wait(guard, [&] { return g_hold.released >= self; });
}
void LetReceiverGo(int upTo)
{
    std::lock_guard guard(g_hold.mutex);
    g_hold.released = std::max(g_hold.released, upTo);
    g_hold.cv.notify_all();
}
} // namespace

TEST_F(FrameProtocol, AnAnswerWhoseHeaderCameInTimeIsTakenHoweverLongTheReaderWasHeld)
{
    // An event whose callback holds the receiver shares a read with the answer's first bytes; the
    // rest of the answer comes at once, and the clock passes the header limit before the callback
    // returns. The header came whole within its limit: it must answer the request, not be dropped
    // with the rest read as the start of another frame. And a stray byte in its place must not
    // hold up the answer that comes whole behind it.
    Bench b;
    const int h = Open(b);
    tessivo::ConnectionPtr c;
    ASSERT_EQ(tessivo::ConnectionTable::CheckHandle(h, c), 0);
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    {
        std::lock_guard guard(g_hold.mutex);
        g_hold.entered = g_hold.released = 0;
    }
    struct LetGoAtEnd {
        ~LetGoAtEnd() { LetReceiverGo(1 << 30); }
    } letGo;
    const CallbackTable table{nullptr, nullptr, &HoldReceiver};
    ASSERT_EQ(IOL_SetCallbacks(h, &table), 0);
    const simmaster::Bytes answer = OtherIdentification();
    const auto head = [&](std::ptrdiff_t n) { return simmaster::Bytes(answer.begin(), answer.begin() + n); };
    const auto tail = [&](std::ptrdiff_t n) { return simmaster::Bytes(answer.begin() + n, answer.end()); };
    const struct {
        const char* what;
        simmaster::Bytes behindEvent; // read with the event
        simmaster::Bytes whileHeld;   // comes while its callback runs
    } cases[] = {
        {"split in the length field", head(1), tail(1)},
        {"split before the marker", head(2), tail(2)},
        {"split after the marker", head(3), tail(3)},
        {"a stray byte before it", {0x07}, answer},
    };
    int holds = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        b.sim->ClearRequests();
        b.sim->InjectFault(MakeFault(FaultKind::NoReply, 103));
        auto identified = std::async(std::launch::async, [h] { return Identify(h); });
        EndsOnTheClock<std::pair<int, std::string>> ends{identified, *manual};
        ASSERT_TRUE(Eventually([&] { return b.sim->RequestCount() == 1; }));
        ASSERT_TRUE(b.sim->SendRawAndWait(Line({EventFrame(0x1234), k.behindEvent})));
        ++holds;
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard guard(g_hold.mutex);
            return g_hold.entered == holds;
        })) << "the event's callback";
        ASSERT_TRUE(b.sim->SendRawAndWait(k.whileHeld));
        // It lies at the port, unread, before the limit passes.
        ASSERT_TRUE(Eventually(
            [&] { return plat::CommInputSeen(c->port) - plat::CommInputTaken(c->port) >= k.whileHeld.size(); }));
        manual->Advance(tessivo::kHeaderLimitMs + 50);
        LetReceiverGo(holds);
        const bool answered = identified.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the answer was lost";
        if (answered) EXPECT_EQ(identified.get(), std::make_pair(0, std::string(kOtherVersion)));
    }
    EXPECT_EQ(IOL_SetCallbacks(h, nullptr), 0);
}

namespace {
std::mutex g_callbackMutex;
std::vector<std::pair<std::uint16_t, std::thread::id>> g_callbackEvents;
void RecordEvent(int, int, EventRecord* e)
{
    std::lock_guard guard(g_callbackMutex);
    const std::uint16_t code = e->code; // the record is packed
    g_callbackEvents.emplace_back(code, std::this_thread::get_id());
}
} // namespace

TEST_F(FrameProtocol, CallbacksMetByAWaitingRequestStillRunOnTheReceiver)
{
    // The request reads the line itself; an event whose callback is set goes to the receiver
    // thread, with the bytes read behind it, and the reply among them still answers the request.
    Bench b;
    const int h = Open(b);
    {
        std::lock_guard guard(g_callbackMutex);
        g_callbackEvents.clear();
    }
    CallbackTable table{nullptr, nullptr, &RecordEvent};
    ASSERT_EQ(IOL_SetCallbacks(h, &table), 0);
    b.sim->ClearRequests();
    b.sim->InjectFault(MakeFault(FaultKind::NoReply, 103));
    std::thread::id requester;
    auto pending = std::async(std::launch::async, [&] {
        requester = std::this_thread::get_id();
        return Identify(h);
    });
    ASSERT_TRUE(b.sim->WaitForRequests(1, 5000));
    b.sim->SendRaw(Line({EventFrame(0x1234), OtherIdentification(), EventFrame(0x5678)}));
    EXPECT_EQ(pending.get(), std::make_pair(0, std::string(kOtherVersion)));
    ASSERT_TRUE(Eventually([] {
        std::lock_guard guard(g_callbackMutex);
        return g_callbackEvents.size() == 2;
    }));
    EXPECT_EQ(MasterInfoResult(h), 0);
    std::lock_guard guard(g_callbackMutex);
    EXPECT_EQ(g_callbackEvents[0].first, 0x1234);
    EXPECT_EQ(g_callbackEvents[1].first, 0x5678);
    for (const auto& [code, thread] : g_callbackEvents) EXPECT_NE(thread, requester) << std::hex << code;
}

TEST_F(FrameProtocol, ClosingWhileARequestWaitsEndsTheWait)
{
    // Not a use the protocol allows (one call at a time per connection), but neither side may
    // hang or touch a closed port: the waiting request answers that the handle went.
    Bench b;
    const int h = Open(b);
    b.sim->ClearRequests();
    b.sim->InjectFault(MakeFault(FaultKind::NoReply, 103));
    const auto start = GetTickCount64();
    auto pending = std::async(std::launch::async, [h] { return MasterInfoResult(h); });
    ASSERT_TRUE(b.sim->WaitForRequests(1, 5000));
    EXPECT_EQ(IOL_Destroy(h), 0);
    EXPECT_EQ(pending.get(), -7);
    EXPECT_LT(GetTickCount64() - start, 10000u) << "the wait ran into its time-out";
    EXPECT_TRUE(PortIsFree(b.sim->SlavePath()));
}

namespace {

std::chrono::nanoseconds CpuTime(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace

TEST_F(FrameProtocol, ASlowMasterIsAwaitedWithoutBusyingTheProcessor)
{
    // A master that takes a while must find its caller asleep, not burning a processor all along.
    Bench b;
    const int h = Open(b);
    Fault slow = MakeFault(FaultKind::LateReply, 103, 1000); // 50 ms of real time
    slow.count = 3;
    b.sim->InjectFault(slow);
    const auto cpuBefore = CpuTime(CLOCK_THREAD_CPUTIME_ID);
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(MasterInfoResult(h), 0);
    const auto cpu = CpuTime(CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
    const auto wall = std::chrono::steady_clock::now() - wallBefore;
    EXPECT_LT(cpu, wall / 4);
}

// Whether thread `tid` of this process sleeps in a wait for epoll events (its system call as the
// kernel shows it while the thread is blocked).
bool AsleepInEpollWait(pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    std::FILE* f = std::fopen(path, "r");
    if (!f) return false;
    long number = -1;
    const bool read = std::fscanf(f, "%ld", &number) == 1;
    std::fclose(f);
    return read && (number == SYS_epoll_wait || number == SYS_epoll_pwait);
}

TEST_F(FrameProtocol, RequestsReadTheirOwnReplies)
{
    // An answer that reaches the line while its request waits for it is read by that request: the
    // receiver reads none of them. (The terminal wakes the request's wait first, and mostly alone;
    // a wake of the receiver as well, which the kernel may give, finds the bytes taken.) Each answer
    // here is sent once the request is asleep in its wait, so the test holds however the threads
    // are scheduled.
    Bench b;
    const int h = Open(b);
    tessivo::ConnectionPtr c;
    ASSERT_EQ(tessivo::ConnectionTable::CheckHandle(h, c), 0);
    ASSERT_EQ(MasterInfoResult(h), 0);
    Fault silent = MakeFault(FaultKind::NoReply, simmaster::cmd::kReadInputs);
    silent.count = 0;
    b.sim->InjectFault(silent);
    const std::uint64_t reads = c->ReceiverReads();
    for (int i = 0; i < 20; ++i) {
        std::atomic<pid_t> tid{0};
        std::uint8_t data[64] = {};
        int length = 0, status = 0;
        auto read = std::async(std::launch::async, [&] {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            return IOL_ReadInputs(h, 0, data, &length, &status);
        });
        ASSERT_TRUE(Eventually([&] { return tid.load() != 0 && AsleepInEpollWait(tid.load()); })) << "round " << i;
        const std::uint8_t v = static_cast<std::uint8_t>(i);
        b.sim->SendRaw(Frame(simmaster::cmd::kReadInputs, 0, {v, 0x00}));
        ASSERT_EQ(read.get(), 0) << "round " << i;
        EXPECT_EQ(simmaster::Bytes(data, data + length), simmaster::Bytes{v}) << "round " << i;
    }
    EXPECT_EQ(c->ReceiverReads(), reads) << "the receiver read answers";
}

TEST_F(FrameProtocol, NoReplyTimesOutAfterTenSecondsAndTheConnectionStays)
{
    Bench b;
    const int h = Open(b);
    b.sim->InjectFault(MakeFault(FaultKind::NoReply, 103));
    const auto start = GetTickCount64();
    EXPECT_EQ(MasterInfoResult(h), -6);
    const auto elapsed = GetTickCount64() - start;
    EXPECT_GE(elapsed, 10000u);
    EXPECT_LT(elapsed, 14000u);
    EXPECT_EQ(MasterInfoResult(h), 0);
}

TEST_F(FrameProtocol, WrongAndShortRepliesAreRefused)
{
    Bench b;
    const int h = Open(b);
    struct Case {
        const char* what;
        Fault fault;
    };
    std::vector<Case> cases;
    cases.push_back({"wrong code", MakeFault(FaultKind::WrongCode, 103)});
    Fault shortReply = MakeFault(FaultKind::ShortReply, 103);
    shortReply.size = 10; // identification cut after 5 payload bytes
    cases.push_back({"short", shortReply});
    shortReply.size = 5;
    cases.push_back({"header only", shortReply});
    for (const auto& c : cases) {
        b.sim->InjectFault(c.fault);
        MasterInfo info{};
        EXPECT_EQ(IOL_GetMasterInfo(h, &info), -11) << c.what;
        EXPECT_STREQ(info.version, "N/A") << c.what;
        EXPECT_EQ(MasterInfoResult(h), 0) << "after " << c.what;
    }
}

TEST_F(FrameProtocol, ALateReplyIsNotTakenByTheNextRequest)
{
    Bench b;
    const int h = Open(b);
    tessivo::ConnectionPtr connection;
    ASSERT_EQ(tessivo::ConnectionTable::CheckHandle(h, connection), 0);
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    b.sim->ClearRequests();
    b.sim->InjectFault(MakeFault(FaultKind::LateReply, 103, 13000));
    auto timedOut = std::async(std::launch::async, [h] { return MasterInfoResult(h); });
    EndsOnTheClock<int> ends{timedOut, *manual};
    ASSERT_TRUE(Eventually([&] { return b.sim->RequestCount() == 1; }));
    ASSERT_TRUE(EndedPastItsWait(timedOut, *manual));
    EXPECT_EQ(timedOut.get(), -6);
    manual->Advance(3000); // the late identification lands in the reply slot
    ASSERT_TRUE(Eventually([&] { return b.sim->LateFramesPending() == 0 && ReadEverything(connection->port); }));
    ModeInfo mode{};
    EXPECT_EQ(IOL_GetMode(h, 0, &mode), 0); // answered by its own reply, not the stale one
}

// A reply that comes after its request timed out, while a request of another kind waits, answers
// nothing: the waiting request, the port commands and configurations among them (whose replies are
// taken whatever their code), gets its own reply, which comes after the stale one.
TEST_F(FrameProtocol, AStaleReplyOfAnotherKindIsPassedOverByTheWaitingRequest)
{
    Bench b;
    const int h = Open(b);
    ASSERT_EQ(BringToOperate(h, *b.sim), 0);
    const PortConfig operate = IoLinkConfig(11);
    struct Case {
        const char* what;
        int staleCommand;              // the request that times out
        std::function<int()> timesOut;
        int waitingCommand;            // the request waiting when the stale reply comes
        std::function<int()> waits;    // its result: 0 when answered by its own reply
    };
    const auto readProductName = [h] {
        IsduRequest r{};
        r.index = 0x12;
        const int result = IOL_ReadReq(h, 0, &r);
        return result != 0 ? result : std::string(reinterpret_cast<char*>(r.data), r.length) == "SIM-DIST 100" ? 0 : 1;
    };
    const auto getMode = [h] {
        ModeInfo mode{};
        const int result = IOL_GetMode(h, 0, &mode);
        return result != 0 ? result : mode.portMode == 1 ? 0 : 1;
    };
    const Case cases[] = {
        {"identification, then the port's mode", kMasterInfo, [h] { return MasterInfoResult(h); }, kGetMode, getMode},
        {"identification, then a port configuration", kMasterInfo, [h] { return MasterInfoResult(h); }, kSetPortConfig,
         [h, &operate] { return IOL_SetPortConfig(h, 0, &operate); }},
        {"ISDU read, then a port command", kIsduRead, readProductName, kSetCommand, [h] { return IOL_SetCommand(h, 0, 6); }},
        {"port configuration, then an ISDU read", kSetPortConfig, [h, &operate] { return IOL_SetPortConfig(h, 0, &operate); },
         kIsduRead, readProductName},
    };
    tessivo::ConnectionPtr connection;
    ASSERT_EQ(tessivo::ConnectionTable::CheckHandle(h, connection), 0);
    // The clock moves only where the test moves it: each moment that decides (the time-out, the
    // stale reply, the waiting request's own reply) comes only once the one before has been seen
    // through, however slowly the machine runs the threads.
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.sim->ClearRequests();
        b.sim->InjectFault(MakeFault(FaultKind::LateReply, c.staleCommand, 14000));
        auto stale = std::async(std::launch::async, c.timesOut);
        EndsOnTheClock<int> staleEnds{stale, *manual};
        ASSERT_TRUE(Eventually([&] { return b.sim->RequestCount() == 1; }));
        ASSERT_TRUE(EndedPastItsWait(stale, *manual));
        EXPECT_EQ(stale.get(), -6);
        ASSERT_EQ(b.sim->LateFramesPending(), 1u) << "the stale reply is still to come";

        b.sim->InjectFault(MakeFault(FaultKind::LateReply, c.waitingCommand, 7000));
        auto waiting = std::async(std::launch::async, c.waits);
        EndsOnTheClock<int> waitingEnds{waiting, *manual};
        ASSERT_TRUE(Eventually([&] { return b.sim->RequestCount() == 2; }));
        manual->Advance(14000 + 100 - (tessivo::kReplyTimeoutMs + 500)); // the stale reply goes out
        ASSERT_TRUE(Eventually([&] { return b.sim->LateFramesPending() == 1 && ReadEverything(connection->port); }))
            << "the stale reply was read";
        EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the stale reply answered the waiting request";
        manual->Advance(3500); // its own reply, seven seconds after it went out; its time-out is three more away
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(waiting.get(), 0);
        b.sim->ClearFaults();
        EXPECT_EQ(getMode(), 0) << "the next request";
    }
}

TEST_F(FrameProtocol, UnplugWhileOpen)
{
    Bench b;
    const int h = Open(b);
    b.sim->Unplug();
    int status = 0;
    // Calls without traffic succeed until the receiver has seen the hang-up; then the next call
    // closes the handle.
    EXPECT_TRUE(Eventually([&] { return IOL_GetSensorStatus(h, 0, &status) == -5; }));
    EXPECT_EQ(IOL_GetSensorStatus(h, 0, &status), -7);
    EXPECT_EQ(IOL_Destroy(h), -7);
}

TEST_F(FrameProtocol, TheHandleIsCheckedBeforeTheArguments)
{
    // Every export on a connection starts with the handle check: on a master that has gone, a
    // missing record still closes the connection (-5) rather than answering -10.
    struct Case {
        const char* what;
        int (*call)(int handle);
    } cases[] = {
        {"IOL_GetMasterInfo", [](int h) { return IOL_GetMasterInfo(h, nullptr); }},
        {"IOL_GetMode", [](int h) { return IOL_GetMode(h, 0, nullptr); }},
        {"IOL_GetModeEx", [](int h) { return IOL_GetModeEx(h, 0, nullptr, 0); }},
        {"IOL_GetSensorStatus", [](int h) { return IOL_GetSensorStatus(h, 0, nullptr); }},
        {"IOL_SetPortConfig", [](int h) { return IOL_SetPortConfig(h, 0, nullptr); }},
        {"IOL_ReadReq", [](int h) { return IOL_ReadReq(h, 0, nullptr); }},
        {"IOL_ReadInputs", [](int h) { return IOL_ReadInputs(h, 0, nullptr, nullptr, nullptr); }},
        {"IOL_ReadEvent", [](int h) { return IOL_ReadEvent(h, nullptr, nullptr); }},
        {"IOL_DS_ContentGet", [](int h) { return IOL_DS_ContentGet(h, 0, nullptr, nullptr); }},
        {"IOL_StartDataLogging", [](int h) { return IOL_StartDataLogging(h, 0, nullptr, nullptr); }},
        {"IOL_Command", [](int h) { return IOL_Command(h, 0, nullptr, 5, nullptr); }},
    };
    for (const auto& c : cases) {
        Bench b;
        const int h = Open(b);
        EXPECT_EQ(c.call(h), -10) << c.what;
        b.sim->Unplug();
        EXPECT_TRUE(Eventually([&] { return c.call(h) == -5; })) << c.what;
        EXPECT_EQ(c.call(h), -7) << c.what;
    }
}

TEST_F(FrameProtocol, UnplugWhileARequestWaits)
{
    Bench b;
    const int h = Open(b);
    b.sim->InjectFault(MakeFault(FaultKind::Unplug, 103));
    const auto start = GetTickCount64();
    EXPECT_EQ(MasterInfoResult(h), -5);
    EXPECT_LT(GetTickCount64() - start, 10000u) << "the wait ends with the connection";
    EXPECT_EQ(MasterInfoResult(h), -7);
}

TEST_F(FrameProtocol, WritingToAGoneDeviceClosesTheConnection)
{
    Bench b;
    const int h = Open(b);
    plat::InjectSerialFault(plat::SerialCall::Write, ERROR_ACCESS_DENIED); // the device went
    EXPECT_EQ(MasterInfoResult(h), -5);
    EXPECT_EQ(MasterInfoResult(h), -7);
    const int again = Open(b);
    plat::InjectSerialFault(plat::SerialCall::Write, ERROR_GEN_FAILURE); // the port failed
    EXPECT_EQ(MasterInfoResult(again), -1);
    EXPECT_EQ(IOL_Destroy(again), -7);
    const int third = Open(b);
    plat::InjectSerialFault(plat::SerialCall::Write, 0, 1, 0, 3); // a short write
    EXPECT_EQ(MasterInfoResult(third), -1);
    EXPECT_EQ(IOL_Destroy(third), -7);
}

TEST_F(FrameProtocol, HandleTableHolds19)
{
    std::vector<std::unique_ptr<Bench>> benches;
    for (int i = 1; i <= 19; ++i) {
        benches.push_back(std::make_unique<Bench>()); // its tree is the one the library sees now
        EXPECT_EQ(Open(*benches.back()), i);
    }
    benches.push_back(std::make_unique<Bench>());
    const std::string twentieth = benches.back()->sim->ComName();
    const auto handles = plat::OpenHandleCount();
    EXPECT_EQ(IOL_Create(twentieth.c_str()), -4);
    EXPECT_EQ(plat::OpenHandleCount(), handles) << "the refused open left a port open";
    EXPECT_TRUE(PortIsFree(benches.back()->sim->SlavePath()));

    int status = 0;
    for (int bad : {0, 20, -1, 255})
        EXPECT_EQ(IOL_GetSensorStatus(bad, 0, &status), -7) << bad;
    EXPECT_EQ(IOL_Destroy(5), 0);
    EXPECT_EQ(IOL_GetSensorStatus(5, 0, &status), -7);
    EXPECT_EQ(IOL_Create(twentieth.c_str()), 5); // the lowest free slot
}

TEST_F(FrameProtocol, PortStatesFromEvents)
{
    Bench b;
    const int h = Open(b);
    struct Case {
        std::uint16_t code;
        std::uint8_t qualifier;
        std::uint8_t pdFlag;
        int status; // PortStatus of port 0 after the event (the ring emptied)
    } cases[] = {
        {0x0010, 0xC0, 0, 0x80}, {0x0010, 0x80, 0, 0x89}, {0x0010, 0x80, 0x40, 0x81}, {0x0010, 0x40, 0, 0x89},
        {0x0024, 0x40, 0, 0x82}, {0x0030, 0x40, 0, 0x8A}, {0x001A, 0x40, 0, 0x90},   {0x0010, 0xC0, 0, 0x80},
        {0x0044, 0x80, 0, 0x90}, {0x0049, 0x80, 0, 0x90},
    };
    for (const auto& c : cases) {
        simmaster::Event e;
        e.port = 0;
        e.code = c.code;
        e.qualifier = c.qualifier;
        e.pdFlag = c.pdFlag;
        b.sim->SendEvent(e);
        ASSERT_EQ(MasterInfoResult(h), 0); // the event is in before the reply
        int status = 0;
        ASSERT_EQ(IOL_GetSensorStatus(h, 0, &status), 0);
        EXPECT_EQ(status, c.status | IOL_STATUS_EVENT) << std::hex << c.code;
        EventRecord r{};
        ASSERT_EQ(IOL_ReadEvent(h, &r, &status), 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.qualifier, c.qualifier);
        EXPECT_EQ(r.pdFlag, c.pdFlag);
        ASSERT_EQ(IOL_GetSensorStatus(h, 0, &status), 0);
        EXPECT_EQ(status, c.status) << std::hex << c.code;
    }
    // An event of a port without a state of its own is kept in the ring and changes no state.
    simmaster::Event far;
    far.port = 200;
    far.code = 0x0010;
    far.qualifier = 0x80;
    b.sim->SendEvent(far);
    ASSERT_EQ(MasterInfoResult(h), 0);
    int status = 0;
    EXPECT_EQ(IOL_GetSensorStatus(h, 200, &status), 0);
    EXPECT_EQ(status, IOL_STATUS_EVENT);
    EXPECT_EQ(IOL_GetSensorStatus(h, IOL_ALL_PORTS, &status), 0);
    EXPECT_EQ(status, IOL_STATUS_EVENT);
    EventRecord r{};
    ASSERT_EQ(IOL_ReadEvent(h, &r, &status), 0);
    EXPECT_EQ(r.port, 200);
    EXPECT_EQ(IOL_GetSensorStatus(h, 0, &status), 0);
    EXPECT_EQ(status, 0x90);
}

TEST_F(FrameProtocol, FirmwareGate)
{
    tessivo::MasterConnection c(INVALID_HANDLE_VALUE, 1, "COM1");
    struct Case {
        std::uint8_t major, minor, patch;
        int command;
        int expected;
    } cases[] = {
        {1, 9, 9, 111, -13}, {2, 0, 11, 111, -13}, {2, 0, 12, 111, 0},  {2, 1, 0, 111, 0},  {3, 0, 0, 111, 0},
        {2, 0, 14, 114, -13}, {2, 0, 15, 114, 0},   {9, 9, 9, 112, -13}, {9, 9, 9, 103, -13},
    };
    for (const auto& k : cases) {
        c.firmware[0] = k.major;
        c.firmware[1] = k.minor;
        c.firmware[2] = k.patch;
        EXPECT_EQ(c.CheckFirmwareSupport(k.command), k.expected)
            << int(k.major) << "." << int(k.minor) << "." << int(k.patch) << " for " << k.command;
    }
}

TEST_F(FrameProtocol, APersistentReadErrorDoesNotSpin)
{
    Bench b;
    const int h = Open(b);
    constexpr int kFaults = 1000000;
    plat::InjectSerialFault(plat::SerialCall::Read, ERROR_GEN_FAILURE, kFaults);
    b.sim->SendRaw({0x07}); // wakes the receiver, whose reads now fail
    const auto failedReads = [&] { return kFaults - plat::RemainingSerialFaults(plat::SerialCall::Read); };
    // A loaded machine may take a while to run the receiver at all; count from its first failure.
    for (int i = 0; i < 500 && failedReads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int first = failedReads();
    ASSERT_GT(first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(failedReads() - first, 5000) << "the receiver retried without a pause";
    plat::ClearSerialFaults();
    // The stray byte starts a header that expires before the reply comes, whichever thread reads
    // it and however late the machine lets it.
    Sleep(500);
    b.sim->InjectFault(MakeFault(FaultKind::LateReply, 103, 400));
    EXPECT_EQ(MasterInfoResult(h), 0);
}

namespace {
std::atomic<int> g_destroyResult{1};
void DestroyFromCallback(int handle, int, EventRecord*) { g_destroyResult = IOL_Destroy(handle); }

std::promise<void>* g_entered = nullptr;
std::shared_future<void>* g_release = nullptr;
void BlockingCallback(int, int, EventRecord*)
{
    g_entered->set_value();
    g_release->wait_for(std::chrono::seconds(10));
}
} // namespace

TEST_F(FrameProtocol, DestroyFromACallbackDoesNotDeadlock)
{
    Bench b;
    const int h = Open(b);
    g_destroyResult = 1;
    CallbackTable table{nullptr, nullptr, &DestroyFromCallback};
    ASSERT_EQ(IOL_SetCallbacks(h, &table), 0);
    b.sim->SendEvent(simmaster::Event{});
    ASSERT_TRUE(Eventually([] { return g_destroyResult.load() != 1; }));
    EXPECT_EQ(g_destroyResult.load(), 0);
    int status = 0;
    EXPECT_EQ(IOL_GetSensorStatus(h, 0, &status), -7);
    // The receiver finishes the close: the port becomes free.
    EXPECT_TRUE(Eventually([&] { return PortIsFree(b.sim->SlavePath()); }));
}

namespace {

// The connection whose receiver thread the callbacks below compare with.
std::atomic<tessivo::MasterConnection*> g_watched{nullptr};
std::atomic<int> g_onReceiver{0};
std::atomic<int> g_elsewhere{0};
void CountThread(int, int, EventRecord*)
{
    if (g_watched.load()->OnReceiverThread())
        ++g_onReceiver;
    else
        ++g_elsewhere;
}

// From now on CountThread counts where the callbacks of `handle` run.
void WatchCallbacksOf(int handle)
{
    tessivo::ConnectionPtr c;
    g_watched = tessivo::ConnectionTable::CheckHandle(handle, c) == 0 ? c.get() : nullptr;
    g_onReceiver = 0;
    g_elsewhere = 0;
}

// Events from the master, and a thread that sets `table` and clears it again all along, until
// Stop or until the handle has gone.
class CallbackChurn {
public:
    CallbackChurn(int handle, simmaster::SimMaster& sim, CallbackTable table)
    {
        events_ = std::thread([this, &sim] {
            while (!stop_) {
                sim.SendEvent(simmaster::Event{});
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        toggler_ = std::thread([this, handle, table] {
            while (!stop_ && IOL_SetCallbacks(handle, &table) == 0) {
                std::this_thread::yield();
                IOL_SetCallbacks(handle, nullptr);
                std::this_thread::yield();
            }
        });
    }
    ~CallbackChurn() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (events_.joinable()) events_.join();
        if (toggler_.joinable()) toggler_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread events_;
    std::thread toggler_;
};

// A call that hangs leaves threads in the library that no teardown can end: the test fails and
// the process ends at once, rather than at the suite's time limit.
template <class T>
T WithinOrQuit(std::future<T>& result, std::chrono::seconds limit, const char* what)
{
    if (result.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " hung";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return result.get();
}

std::mutex g_codesMutex;
std::vector<std::uint16_t> g_codes;
std::atomic<int> g_fromCallback{1};
void RequestFromCallback(int handle, int, EventRecord* e)
{
    const std::uint16_t code = e->code; // the record is packed
    if (code == 0x1111) {
        ModeInfo mode{};
        g_fromCallback = IOL_GetMode(handle, 0, &mode);
    }
    CountThread(handle, 0, e);
    std::lock_guard guard(g_codesMutex);
    g_codes.push_back(code);
}

} // namespace

TEST_F(FrameProtocol, CallbacksRunOnlyOnTheReceiverWhileAnotherThreadSetsAndClearsThem)
{
    // The requests read their own replies, and the events among them; whether an event runs its
    // callback is decided with the dispatch, so one set meanwhile still runs on the receiver.
    Bench b;
    const int h = Open(b);
    WatchCallbacksOf(h);
    CallbackChurn churn(h, *b.sim, CallbackTable{nullptr, nullptr, &CountThread});
    int failed = 0;
    // The clock stands still: a reply read late on a busy machine is still the request's.
    testClock_->Hold();
    for (int i = 0; i < 2000; ++i) failed += MasterInfoResult(h) != 0;
    testClock_->Release();
    churn.Stop();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(g_onReceiver.load(), 0);
    EXPECT_EQ(g_elsewhere.load(), 0) << "callbacks ran on the requesting thread";
}

TEST_F(FrameProtocol, ACallbackThatClosesItsConnectionWhileRequestsRunEndsThemCleanly)
{
    Bench b;
    const int h = Open(b);
    g_destroyResult = 1;
    CallbackChurn churn(h, *b.sim, CallbackTable{nullptr, nullptr, &DestroyFromCallback});
    auto requests = std::async(std::launch::async, [h] {
        int r = 0;
        for (int i = 0; i < 100000 && r == 0; ++i) r = MasterInfoResult(h);
        return r;
    });
    EXPECT_EQ(WithinOrQuit(requests, std::chrono::seconds(20), "the requesting thread"), -7);
    churn.Stop();
    // The handle is gone before the close the callback makes returns: the requests may see it first.
    ASSERT_TRUE(Eventually([] { return g_destroyResult.load() != 1; }));
    EXPECT_EQ(g_destroyResult.load(), 0);
    auto later = std::async(std::launch::async, [h] { return MasterInfoResult(h); });
    EXPECT_EQ(WithinOrQuit(later, std::chrono::seconds(20), "a later call"), -7);
    EXPECT_TRUE(Eventually([&] { return PortIsFree(b.sim->SlavePath()); }));
}

TEST_F(FrameProtocol, ARequestFromACallbackIsRefusedAtOnceAndTheFramesBehindItFollowInOrder)
{
    // Only the receiver could read the reply, and it runs the callback: the request is refused
    // without going out and without touching the frames the receiver has in hand.
    Bench b;
    const int h = Open(b);
    WatchCallbacksOf(h);
    g_fromCallback = 1;
    {
        std::lock_guard guard(g_codesMutex);
        g_codes.clear();
    }
    CallbackTable table{nullptr, nullptr, &RequestFromCallback};
    ASSERT_EQ(IOL_SetCallbacks(h, &table), 0);
    b.sim->SendRaw(Line({EventFrame(0x1111), EventFrame(0x2222), EventFrame(0x3333)}));
    ASSERT_TRUE(Eventually([] {
        std::lock_guard guard(g_codesMutex);
        return g_codes.size() == 3;
    }));
    EXPECT_EQ(g_fromCallback.load(), IOL_E_IN_CALLBACK);
    for (const simmaster::Frame& f : b.sim->Requests()) EXPECT_NE(f.command, 14) << "the refused request went out";
    {
        std::lock_guard guard(g_codesMutex);
        EXPECT_EQ(g_codes, (std::vector<std::uint16_t>{0x1111, 0x2222, 0x3333}));
    }
    EXPECT_EQ(g_elsewhere.load(), 0);
    ASSERT_EQ(IOL_SetCallbacks(h, nullptr), 0);
    EXPECT_EQ(Identify(h), std::make_pair(0, std::string(kSimVersion)));
    ModeInfo mode{};
    EXPECT_EQ(IOL_GetMode(h, 0, &mode), 0);
}

TEST_F(FrameProtocol, UnloadWaitsABoundedTimeForAReceiver)
{
    Bench b;
    const int h = Open(b);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    g_entered = &entered;
    g_release = &released;
    CallbackTable table{nullptr, nullptr, &BlockingCallback};
    ASSERT_EQ(IOL_SetCallbacks(h, &table), 0);
    b.sim->SendEvent(simmaster::Event{});
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto start = GetTickCount64();
    tessivo::ConnectionTable::CloseAll(); // what unloading the module does
    const auto elapsed = GetTickCount64() - start;
    EXPECT_GE(elapsed, 5000u);
    EXPECT_LT(elapsed, 25000u);
    int status = 0;
    EXPECT_EQ(IOL_GetSensorStatus(h, 0, &status), -7);
    release.set_value();
    EXPECT_TRUE(Eventually([&] { return PortIsFree(b.sim->SlavePath()); }));
}
