// Which frame answers a request: a reply under a wrong code is refused at once, the status waits
// take a reply under any code, the late reply of a request that timed out is passed over while it
// is due and answers no later request, and a request from a callback is refused.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>
#include "MasterConnection.h"
#include "device_test.h"

using namespace tessivotest;
using simmaster::Fault;
using simmaster::FaultKind;

namespace {

// On the master that the service command accepts, so that every status wait can be tried.
class ReplyMatching : public DeviceTest {
protected:
    simmaster::Options Options() override
    {
        return simmaster::ProductOptions(tessivo::products::kProducts[tessivo::products::kCpuPinProduct]);
    }

    // The call's result, and the layer's time it took in `elapsed`.
    static int Timed(const std::function<int()>& call, std::uint64_t& elapsed)
    {
        const std::uint64_t start = GetTickCount64();
        const int r = call();
        elapsed = GetTickCount64() - start;
        return r;
    }

    // Waits until the master has sent every reply it held back, and the library has had half a
    // second of its clock to take them in.
    void LateRepliesOut()
    {
        ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() == 0; }));
        Sleep(500);
    }

    int GetMode()
    {
        ModeInfo mode{};
        const int r = IOL_GetMode(handle_, 0, &mode);
        return r != 0 ? r : mode.portMode == 1 && mode.vendorId[1] == 0x3A ? 0 : 1;
    }
};

// Well inside the reply wait: the request did not wait for another frame.
constexpr std::uint64_t kAtOnce = tessivo::kReplyTimeoutMs / 2;

} // namespace

TEST_F(ReplyMatching, AReplyUnderAnotherRequestsCodeFailsAtOnceAndTheNextCallGetsItsOwn)
{
    std::uint8_t data[64];
    int length = 0;
    int status = 0;
    IsduRequest read{};
    TransparentConfig transparent{};
    transparent.values[5] = 19200;
    sim().SetStatus(111, 9); // refused: the master stays in the frame protocol
    const std::uint8_t outputs[2] = {1, 2};
    struct Case {
        const char* what;
        int command;
        std::uint8_t code; // a reply code of another request
        std::function<int()> call;
        int own;           // the call's result when its own reply answers it
    };
    const Case cases[] = {
        {"mode", 14, 10, [&] { return GetMode(); }, 0},
        {"transparent mode", 111, 15, [&] { return IOL_SetTransparentModeExt(handle_, 0, &transparent); }, 9},
        {"ISDU read", 2, 8,
         [&] {
             read = Request(0x12, 0);
             const int r = IOL_ReadReq(handle_, 0, &read);
             return r != 0 || Data(read) == "SIM-DIST 100" ? r : 1;
         },
         0},
        {"ISDU write", 3, 9, [&] {
             IsduRequest write = Request(0x18, 0, "tag");
             return IOL_WriteReq(handle_, 0, &write);
         }, 0},
        {"inputs", 10, 11, [&] { return IOL_ReadInputs(handle_, 0, data, &length, &status); }, 0},
        {"process-data exchange", 12, 10,
         [&] { return IOL_TransferProcessData(handle_, 0, outputs, 2, data, &length, &status); }, 0},
        {"outputs read", 13, 14, [&] { return IOL_ReadOutputs(handle_, 0, data, &length, &status); }, 0},
        {"outputs write", 11, 13, [&] { return IOL_WriteOutputs(handle_, 0, outputs, 2); }, 0},
        {"identification", 103, 14, [&] {
             MasterInfo info{};
             return IOL_GetMasterInfo(handle_, &info);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().InjectFault(MakeFault(FaultKind::WrongCode, c.command, 0, c.code));
        std::uint64_t elapsed = 0;
        EXPECT_EQ(Timed(c.call, elapsed), -11);
        EXPECT_LT(elapsed, kAtOnce);
        if (c.command == 2) {
            // The record carries the reply's first byte (the length of the name) and its code.
            EXPECT_EQ(read.error, 12);
            EXPECT_EQ(read.additional, c.code);
        }
        EXPECT_EQ(c.call(), c.own) << "the next call";
    }
}

TEST_F(ReplyMatching, TheStatusWaitsTakeAReplyUnderAnyCode)
{
    const PortConfig operate = IoLinkConfig(11);
    const std::vector<std::uint8_t> content(300, 0x5A);
    sim().SetDsContent(content);
    std::uint8_t upload[4096];
    int uploaded = 0;
    struct Case {
        const char* what;
        int command;       // whose answer comes under another code
        std::uint8_t code;
        std::uint8_t status; // the master's status in the answer (set for `command`)
        std::function<int()> call;
        int expected;
    };
    const Case cases[] = {
        {"port command", 1, 14, 4, [&] { return IOL_SetCommand(handle_, 0, 6); }, 4},
        {"port configuration", 15, 9, 1, [&] { return IOL_SetPortConfig(handle_, 0, &operate); }, -12},
        {"data-storage command", 21, 10, 5, [&] { return IOL_DS_Command(handle_, 0, 1); }, 5},
        {"service command", 112, 103, 6, [&] { return IOL_SetCPU_Pin(handle_, 2, 1); }, 6},
        {"download's opening", 24, 13, 7, [&] { return IOL_DS_ContentSet(handle_, 0, content.data(), 300); }, 7},
        {"download's final reply", 23, 14, 8, [&] { return IOL_DS_ContentSet(handle_, 0, content.data(), 300); }, 8},
        {"upload's chunks", 22, 14, 0,
         [&] {
             const int r = IOL_DS_ContentGet(handle_, 0, upload, &uploaded);
             return r != 0 || uploaded == 300 ? r : 1;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().SetStatus(static_cast<std::uint8_t>(c.command), c.status);
        sim().InjectFault(MakeFault(FaultKind::WrongCode, c.command, 0, c.code));
        std::uint64_t elapsed = 0;
        EXPECT_EQ(Timed(c.call, elapsed), c.expected);
        EXPECT_LT(elapsed, kAtOnce + 3 * 50); // a download pauses 50 ms after each chunk
        EXPECT_EQ(c.call(), c.expected) << "under its own code";
        sim().SetStatus(static_cast<std::uint8_t>(c.command), 0);
    }
}

TEST_F(ReplyMatching, ALateReplyIsPassedOverOnlyWhileItIsDue)
{
    struct Case {
        const char* what;
        std::uint32_t lateBy;     // the identification's reply, after its request
        std::uint32_t pause;      // between the identification's time-out and the next request
        Fault next;               // how the next request is answered
        std::function<int()> call;
        int expected;
    };
    sim().SetStatus(1, 4);
    const Case cases[] = {
        // The late reply comes while a request of another kind waits for its own, which comes later.
        {"due, in a reply wait", 12000, 0, MakeFault(FaultKind::LateReply, 14, 3000), [&] { return GetMode(); }, 0},
        {"due, in a status wait", 12000, 0, MakeFault(FaultKind::LateReply, 1, 3000),
         [&] { return IOL_SetCommand(handle_, 0, 6); }, 4},
        // While the late reply is due, a frame under another wrong code still fails at once.
        {"due, another wrong code", 14000, 0, MakeFault(FaultKind::WrongCode, 14, 0, 10), [&] { return GetMode(); }, -11},
        // Past its bound (10 s after the time-out) a reply is no longer looked for: it is a wrong one.
        {"past its bound", 25000, 12000, MakeFault(FaultKind::LateReply, 14, 5000), [&] { return GetMode(); }, -11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().InjectFault(MakeFault(FaultKind::LateReply, 103, c.lateBy));
        MasterInfo info{};
        ASSERT_EQ(IOL_GetMasterInfo(handle_, &info), -6);
        if (c.pause) Sleep(c.pause);
        sim().InjectFault(c.next);
        EXPECT_EQ(c.call(), c.expected);
        LateRepliesOut();
        EXPECT_EQ(GetMode(), 0) << "the next call";
    }
}

namespace {

// The requests of the late-reply table: each tells its own answer from another's.
struct Exchange {
    const char* what;
    int command;
    std::function<int(int handle)> call; // 0 when the request got its own answer
};

int ReadsOwn(int handle, std::uint16_t index, const std::string& own)
{
    IsduRequest r = Request(index, 0);
    const int result = IOL_ReadReq(handle, 0, &r);
    return result != 0 ? result : Data(r) == own ? 0 : 1;
}

const Exchange kReadName{"read", 2, [](int h) { return ReadsOwn(h, 0x12, "SIM-DIST 100"); }};
const Exchange kReadVendor{"read", 2, [](int h) { return ReadsOwn(h, 0x10, "Sample Sensorics"); }};
const Exchange kWriteTag{"write", 3, [](int h) {
                             IsduRequest r = Request(0x18, 0, "tag");
                             return IOL_WriteReq(h, 0, &r);
                         }};
// Refused by the device: the late success of another write would answer it with 0.
const Exchange kWriteReadOnly{"write", 3, [](int h) {
                                  IsduRequest r = Request(0x12, 0, "x");
                                  const int result = IOL_WriteReq(h, 0, &r);
                                  return result == 0x8023 ? 0 : result == 0 ? 1 : result;
                              }};

} // namespace

// A request times out and its reply comes later: before the next request, while it (or the
// reopen's identification) waits, or never. The next request, on the same connection or on a
// new one to the master, gets its own answer, never the late one, and so does the one after.
TEST_F(ReplyMatching, ALateReplyAnswersNoLaterRequestOnTheConnectionOrAfterAReopen)
{
    enum class Arrival { Before, DuringReopen, DuringNext, Never };
    struct Pair {
        const char* what;
        const Exchange& late;
        const Exchange& next;
    };
    const Pair pairs[] = {
        {"a late read before a read", kReadName, kReadVendor},
        {"a late write before a write", kWriteTag, kWriteReadOnly},
        {"a late read before a write", kReadName, kWriteTag},
    };
    // The late reply comes this long after its request, 10 s of which are the reply wait.
    constexpr std::uint32_t kBefore = tessivo::kReplyTimeoutMs + 1000;
    constexpr std::uint32_t kDuring = tessivo::kReplyTimeoutMs + 2000;
    constexpr std::uint32_t kOwnLateBy = 4000; // the answer that the late reply is to come before
    for (const bool reopen : {false, true}) {
        for (const Pair& pair : pairs) {
            for (const Arrival arrival : {Arrival::Before, Arrival::DuringReopen, Arrival::DuringNext, Arrival::Never}) {
                if (arrival == Arrival::DuringReopen && !reopen) continue;
                SCOPED_TRACE(std::string(reopen ? "after a reopen, " : "on one connection, ") + pair.what + ", arriving " +
                             (arrival == Arrival::Before         ? "before the next request"
                              : arrival == Arrival::DuringReopen ? "during the reopen"
                              : arrival == Arrival::DuringNext   ? "during the next request"
                                                                 : "never"));
                if (arrival == Arrival::Never)
                    sim().InjectFault(MakeFault(FaultKind::NoReply, pair.late.command));
                else
                    sim().InjectFault(MakeFault(FaultKind::LateReply, pair.late.command,
                                                arrival == Arrival::Before ? kBefore : kDuring));
                ASSERT_EQ(pair.late.call(handle_), -6);
                if (reopen) {
                    ASSERT_EQ(IOL_Destroy(handle_), 0);
                    // Before the reopen: the frame waits on the line for the new connection.
                    if (arrival == Arrival::Before) LateRepliesOut();
                    if (arrival == Arrival::DuringReopen)
                        sim().InjectFault(MakeFault(FaultKind::LateReply, 103, kOwnLateBy));
                    handle_ = IOL_Create(sim().ComName().c_str());
                    ASSERT_GE(handle_, 1) << "the reopen";
                } else if (arrival == Arrival::Before) {
                    LateRepliesOut();
                }
                if (arrival == Arrival::DuringNext)
                    sim().InjectFault(MakeFault(FaultKind::LateReply, pair.next.command, kOwnLateBy));
                EXPECT_EQ(pair.next.call(handle_), 0) << "the next request";
                EXPECT_EQ(kReadVendor.call(handle_), 0) << "the one after";
                LateRepliesOut();
            }
        }
    }
}

namespace {
// Requests that wait for their replies, of every kind of wait, made from an event callback.
std::mutex g_fromCallbackMutex;
std::vector<int> g_fromCallback;
std::atomic<std::uint64_t> g_callbackTook{0};
void RequestsFromCallback(int handle, int, EventRecord*)
{
    const std::uint64_t start = GetTickCount64();
    ModeInfo mode{};
    static std::uint8_t content[IOL_DS_CONTENT_MAX];
    int length = 0;
    const std::vector<int> results = {
        kReadVendor.call(handle),                         // a reply of its own
        IOL_GetMode(handle, 0, &mode),                    // another
        IOL_SetCommand(handle, 0, 6),                     // any frame
        IOL_DS_ContentGet(handle, 0, content, &length),   // a series of frames
    };
    g_callbackTook = GetTickCount64() - start;
    std::lock_guard guard(g_fromCallbackMutex);
    g_fromCallback = results;
}
} // namespace

TEST_F(ReplyMatching, ARequestFromACallbackIsRefusedAtOnceWhileAnotherThreadsRequestGetsItsOwnReply)
{
    const CallbackTable table{nullptr, nullptr, &RequestsFromCallback};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    sim().InjectFault(MakeFault(FaultKind::LateReply, 2, 3000));
    sim().ClearRequests();
    auto read = std::async(std::launch::async, [&] { return kReadName.call(handle_); });
    ASSERT_TRUE(sim().WaitForRequests(1, 5000));
    sim().SendEvent(simmaster::Event{0, 0x7000});
    EXPECT_EQ(read.get(), 0) << "the waiting thread's read";
    {
        std::lock_guard guard(g_fromCallbackMutex);
        EXPECT_EQ(g_fromCallback, std::vector<int>(4, IOL_E_IN_CALLBACK));
    }
    EXPECT_LT(g_callbackTook.load(), kAtOnce);
    EXPECT_EQ(sim().RequestCount(), 1u) << "a refused request went out";
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    EXPECT_EQ(kReadVendor.call(handle_), 0);
}
