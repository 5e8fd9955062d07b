// ISDU read and write, process data, events and data storage against the simulated master.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>
#include "device_test.h"

using namespace tessivotest;
using simmaster::Bytes;
using simmaster::Fault;
using simmaster::FaultKind;


// ---- ISDU -------------------------------------------------------------------------------------

using Isdu = DeviceTest;

TEST_F(Isdu, ReadsWritesAndReportsDeviceErrors)
{
    IsduRequest r = Request(0x12, 0);
    r.error = 7; // cleared by the request
    ASSERT_EQ(IOL_ReadReq(handle_, 0, &r), 0);
    EXPECT_EQ(Data(r), "SIM-DIST 100");
    EXPECT_EQ(r.error, 0);

    r = Request(0x18, 0, "tag-42");
    ASSERT_EQ(IOL_WriteReq(handle_, 0, &r), 0);
    EXPECT_EQ(r.length, 0); // the record is cleared when the request goes out
    r = Request(0x18, 0);
    ASSERT_EQ(IOL_ReadReq(handle_, 0, &r), 0);
    EXPECT_EQ(Data(r), "tag-42");

    r = Request(0x4000, 0);
    EXPECT_EQ(IOL_ReadReq(handle_, 0, &r), 0x8011);
    EXPECT_EQ(r.error, 0x80);
    EXPECT_EQ(r.additional, 0x11);
    sim().SetParameterError(0x50, 0, 0x80, 0x22);
    r = Request(0x50, 0, "x");
    EXPECT_EQ(IOL_WriteReq(handle_, 0, &r), 0x8022);
    EXPECT_EQ(r.error, 0x80);
    EXPECT_EQ(r.additional, 0x22);

    // The direct parameter page, whole and by byte.
    r = Request(0, 0);
    ASSERT_EQ(IOL_ReadReq(handle_, 0, &r), 0);
    ASSERT_EQ(r.length, 16);
    EXPECT_EQ(r.data[7], 0x05);
    r = Request(1, 16);
    EXPECT_EQ(IOL_ReadReq(handle_, 0, &r), 0);
}

TEST_F(Isdu, LocalRefusalsSendNothing)
{
    struct Case {
        bool write;
        std::uint16_t index;
        std::uint8_t subindex;
        std::uint8_t length;
        int refused; // 0: the request is sent
    } cases[] = {
        {false, 0, 17, 0, 0x8012}, {false, 1, 17, 0, 0x8012}, {false, 1, 16, 0, 0},     {false, 2, 200, 0, 0},
        {true, 0, 16, 1, 0},       {true, 0, 15, 1, 0x8023},  {true, 0, 16, 2, 0x8023}, {true, 1, 0, 16, 0},
        {true, 1, 0, 15, 0x8030},  {true, 1, 17, 1, 0x8012},  {true, 1, 5, 1, 0},       {true, 1, 5, 2, 0x8030},
    };
    for (const auto& c : cases) {
        IsduRequest r = Request(c.index, c.subindex, std::string(c.length, '\x01'));
        r.data[200] = 0x55;
        sim().ClearRequests();
        const int result = c.write ? IOL_WriteReq(handle_, 0, &r) : IOL_ReadReq(handle_, 0, &r);
        const std::string what = std::string(c.write ? "write " : "read ") + std::to_string(c.index) + "/" +
                                 std::to_string(c.subindex) + " length " + std::to_string(c.length);
        if (c.refused) {
            EXPECT_EQ(result, c.refused) << what;
            EXPECT_EQ(sim().RequestCount(), 0u) << what;
            EXPECT_EQ(r.error, 0x80) << what;
            EXPECT_EQ(r.additional, c.refused & 0xFF) << what;
            EXPECT_EQ(r.length, 0) << what;
            EXPECT_EQ(r.data[200], 0) << what;
        } else {
            EXPECT_EQ(sim().RequestCount(), 1u) << what;
        }
    }
}

TEST_F(Isdu, WrongAndMalformedReplies)
{
    Fault f;
    f.kind = FaultKind::WrongCode;
    f.command = 2;
    f.code = 0x7E;
    sim().InjectFault(f);
    IsduRequest r = Request(0x12, 0);
    EXPECT_EQ(IOL_ReadReq(handle_, 0, &r), -11);
    EXPECT_EQ(r.additional, 0x7E); // the reply's code
    // A read reply that announces more data than its frame holds.
    r = Request(0x12, 0);
    EXPECT_EQ(AnsweredBy(Frame(9, 0, {12, 'S', 'I'}), [&] { return IOL_ReadReq(handle_, 0, &r); }), -11);
    r = Request(0x12, 0);
    EXPECT_EQ(AnsweredBy(Frame(6, 0, {0x80}), [&] { return IOL_ReadReq(handle_, 0, &r); }), -11);
    r = Request(0x18, 0, "x");
    EXPECT_EQ(AnsweredBy(Frame(7, 0, {}), [&] { return IOL_WriteReq(handle_, 0, &r); }), -11);
    r = Request(0x12, 0);
    EXPECT_EQ(IOL_ReadReq(handle_, 0, &r), 0) << "the slot is empty again";
}

namespace {
struct Completion {
    std::mutex mutex;
    std::vector<std::pair<int, IsduRequest*>> calls;
    std::vector<std::string> data;
    std::vector<int> errors;
};
Completion* g_completion = nullptr;
void Completed(int, int port, IsduRequest* request)
{
    std::lock_guard lock(g_completion->mutex);
    g_completion->calls.emplace_back(port, request);
    g_completion->data.push_back(Data(*request));
    g_completion->errors.push_back(request->error * 256 + request->additional);
}
} // namespace

TEST_F(Isdu, AsynchronousRequestsCompleteThroughCallbacks)
{
    Completion completion;
    g_completion = &completion;
    CallbackTable table{&Completed, &Completed, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    auto calls = [&] {
        std::lock_guard lock(completion.mutex);
        return completion.calls.size();
    };
    auto waitCalls = [&](std::size_t n) {
        for (int i = 0; i < 5000 && calls() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return calls() == n;
    };
    // The receiver clears the pending request only once the callback has returned, so a request
    // made as soon as the callback was seen may still find the connection busy for a moment.
    auto onceIdle = [](auto request) {
        int r = 3;
        Eventually([&] { return (r = request()) != 3; });
        return r;
    };

    Fault late;
    late.kind = FaultKind::LateReply;
    late.command = 2;
    late.delayMs = 400;
    sim().InjectFault(late);
    IsduRequest first = Request(0x12, 0);
    EXPECT_EQ(IOL_ReadReq(handle_, 0, &first), -14);
    IsduRequest second = Request(0x13, 0);
    EXPECT_EQ(IOL_ReadReq(handle_, 0, &second), 3); // busy until the first completes
    IsduRequest write = Request(0x18, 0, "abc");
    EXPECT_EQ(IOL_WriteReq(handle_, 0, &write), 3);
    ASSERT_TRUE(waitCalls(1));
    EXPECT_EQ(completion.calls[0].second, &first);
    EXPECT_EQ(completion.calls[0].first, 0);
    EXPECT_EQ(completion.data[0], "SIM-DIST 100");

    EXPECT_EQ(onceIdle([&] { return IOL_WriteReq(handle_, 0, &write); }), -14);
    ASSERT_TRUE(waitCalls(2));
    EXPECT_EQ(completion.calls[1].second, &write);
    EXPECT_EQ(completion.errors[1], 0);

    IsduRequest unknown = Request(0x4000, 0);
    EXPECT_EQ(onceIdle([&] { return IOL_ReadReq(handle_, 0, &unknown); }), -14);
    ASSERT_TRUE(waitCalls(3));
    EXPECT_EQ(completion.errors[2], 0x8011);

    // A reply that announces more data than its frame holds completes as a wrong reply, the way
    // a synchronous read refuses it, never as data.
    IsduRequest cut = Request(0x12, 0);
    EXPECT_EQ(AnsweredBy(Frame(9, 0, {12, 'S', 'I'}), [&] { return onceIdle([&] { return IOL_ReadReq(handle_, 0, &cut); }); }), -14);
    ASSERT_TRUE(waitCalls(4));
    EXPECT_EQ(completion.errors[3], 12 * 256 + 9);
    EXPECT_EQ(completion.data[3], "");

    // Without callbacks the requests are synchronous again; other replies still reach the slot.
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    IsduRequest r = Request(0x18, 0);
    EXPECT_EQ(IOL_ReadReq(handle_, 0, &r), 0);
    EXPECT_EQ(Data(r), "abc");
}

// The device's page that IOL_GetMode and IOL_GetModeEx read is the library's own request: with
// the read callback set it is read synchronously all the same, and never reaches the caller's
// callback with a record the caller never passed. While the caller's own asynchronous request is
// pending it is busy (3), as IOL_ReadReq, and that request completes with the caller's record.
TEST_F(Isdu, TheModesPageReadNeverReachesTheCallersCallback)
{
    Completion completion;
    g_completion = &completion;
    CallbackTable table{&Completed, nullptr, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    auto calls = [&] {
        std::lock_guard lock(completion.mutex);
        return completion.calls.size();
    };
    const auto page = sim().DirectPage();
    ModeInfo mode{};
    ASSERT_EQ(IOL_GetMode(handle_, 0, &mode), 0);
    EXPECT_STRNE(mode.comName, "N/A") << "the page read failed";
    EXPECT_EQ(Bytes(mode.vendorId, mode.vendorId + 2), Bytes(page.begin() + 7, page.begin() + 9));
    EXPECT_EQ(Bytes(mode.deviceId, mode.deviceId + 3), Bytes(page.begin() + 9, page.begin() + 12));
    ModeInfoEx modeEx{};
    ASSERT_EQ(IOL_GetModeEx(handle_, 0, &modeEx, 0), 0);
    EXPECT_EQ(Bytes(modeEx.directPage, modeEx.directPage + 16), Bytes(page.begin(), page.end()));
    Fault late;
    late.kind = FaultKind::LateReply;
    late.command = 2;
    late.delayMs = 2000;
    sim().InjectFault(late);
    IsduRequest own = Request(0x12, 0);
    ASSERT_EQ(IOL_ReadReq(handle_, 0, &own), -14);
    EXPECT_EQ(IOL_GetModeEx(handle_, 0, &modeEx, 0), 3) << "the caller's read is pending";
    ASSERT_TRUE(Eventually([&] { return calls() == 1; }));
    Sync(); // whatever the master sent is in
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    std::lock_guard lock(completion.mutex);
    ASSERT_EQ(completion.calls.size(), 1u) << "a completion of a request the caller never made";
    EXPECT_EQ(completion.calls[0].second, &own);
    EXPECT_EQ(completion.data[0], "SIM-DIST 100");
}

// An asynchronous request that the master never answers keeps the asynchronous ISDU requests
// busy while its callback is set, and nothing else.
TEST_F(Isdu, AnUnansweredAsynchronousRequestKeepsOnlyTheAsynchronousRequestsBusy)
{
    Completion completion;
    g_completion = &completion;
    const CallbackTable readOnly{&Completed, nullptr, nullptr};
    const CallbackTable both{&Completed, &Completed, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &readOnly), 0);
    sim().InjectFault(MakeFault(FaultKind::NoReply, 2));
    IsduRequest pending = Request(0x12, 0);
    ASSERT_EQ(IOL_ReadReq(handle_, 0, &pending), -14);
    std::uint8_t data[64];
    int length = 0;
    int status = 0;
    struct Case {
        const char* what;
        const CallbackTable* table;
        std::function<int()> call;
        int expected;
    };
    const Case cases[] = {
        {"another asynchronous read", &readOnly, [&] {
             IsduRequest r = Request(0x13, 0);
             return IOL_ReadReq(handle_, 0, &r);
         }, 3},
        {"the mode with the device's page", &readOnly, [&] {
             ModeInfo mode{};
             return IOL_GetMode(handle_, 0, &mode);
         }, 3},
        {"an asynchronous write", &both, [&] {
             IsduRequest r = Request(0x18, 0, "abc");
             return IOL_WriteReq(handle_, 0, &r);
         }, 3},
        {"a synchronous write", &readOnly, [&] {
             IsduRequest r = Request(0x18, 0, "abc");
             return IOL_WriteReq(handle_, 0, &r);
         }, 0},
        {"the mode without the page", &readOnly, [&] {
             ModeInfoEx mode{};
             return IOL_GetModeEx(handle_, 0, &mode, 1);
         }, 0},
        {"process data", &readOnly, [&] { return IOL_ReadInputs(handle_, 0, data, &length, &status); }, 0},
        {"identification", &readOnly, [&] {
             MasterInfo info{};
             return IOL_GetMasterInfo(handle_, &info);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(IOL_SetCallbacks(handle_, c.table), 0);
        EXPECT_EQ(c.call(), c.expected);
    }
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    std::lock_guard lock(completion.mutex);
    EXPECT_TRUE(completion.calls.empty());
}

// A caller that clears the completion callback gives up its pending request: the connection
// forgets the record, and the request's reply, should it still come, completes nothing and
// answers no later request. Until it came or could still come, a new asynchronous request of its
// kind is answered -14 at once but its frame waits; it then completes with its own answer.
TEST_F(Isdu, ClearingTheCallbackForgetsThePendingRequest)
{
    struct Case {
        const char* name;
        std::uint8_t command;
        IsduRequest request;
        Bytes staleReply; // the forgotten request's reply
        Bytes ownReply;   // a later synchronous request's reply, told apart from the stale one
        int ownResult;
        int (*issue)(int, int, IsduRequest*);
    };
    const Case cases[] = {
        {"read", 2, Request(0x12, 0), Frame(9, 0, {5, 's', 't', 'a', 'l', 'e'}), Frame(9, 0, {3, 'o', 'w', 'n'}), 0,
         &IOL_ReadReq},
        {"write", 3, Request(0x18, 0, "abc"), Frame(7, 0, {0x80, 0x11}), Frame(8, 0, {}), 0, &IOL_WriteReq},
    };
    Completion completion;
    g_completion = &completion;
    const CallbackTable table{&Completed, &Completed, nullptr};
    auto calls = [&] {
        std::lock_guard lock(completion.mutex);
        return completion.calls.size();
    };
    // Frames of `command` the master received since its requests were last cleared.
    auto sentOf = [&](std::uint8_t command) {
        std::size_t n = 0;
        for (const auto& frame : sim().Requests()) n += frame.command == command;
        return n;
    };
    // An asynchronous request that the master leaves unanswered for now. The request before it
    // may have completed a moment ago: its callback was seen, but the receiver lets go of it only
    // once the callback has returned, so until then the kind still answers busy and sends nothing.
    auto sendUnanswered = [&](const Case& c, IsduRequest* r) {
        Fault f;
        f.kind = FaultKind::NoReply;
        f.command = c.command;
        sim().ClearRequests();
        sim().InjectFault(f);
        int result = 3;
        Eventually([&] { return (result = c.issue(handle_, 0, r)) != 3; });
        EXPECT_EQ(result, -14);
        EXPECT_TRUE(sim().WaitForRequests(1, 5000));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(completion.mutex);
            completion.calls.clear();
            completion.data.clear();
            completion.errors.clear();
        }
        ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
        auto first = std::make_unique<IsduRequest>(c.request);
        sendUnanswered(c, first.get());
        ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
        const IsduRequest before = *first;
        ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
        // The next request is made at once; its frame goes out once the forgotten one's reply
        // came, and its own answer completes it.
        IsduRequest second = c.request;
        sim().ClearRequests();
        EXPECT_EQ(c.issue(handle_, 0, &second), -14);
        Sync();
        EXPECT_EQ(sentOf(c.command), 0u) << "sent while the forgotten request's reply may still come";
        sim().SendRaw(c.staleReply);
        ASSERT_TRUE(Eventually([&] { return calls() == 1; }));
        EXPECT_EQ(std::memcmp(first.get(), &before, sizeof before), 0) << "the forgotten record was written";
        EXPECT_EQ(completion.calls[0].second, &second);
        EXPECT_EQ(completion.errors[0], 0);
        if (c.command == 2) {
            EXPECT_EQ(completion.data[0], "SIM-DIST 100");
        }

        // A reply that never comes keeps the kind busy only while it could still come.
        IsduRequest third = c.request;
        sendUnanswered(c, &third);
        ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
        ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
        IsduRequest fourth = c.request;
        int r = 3;
        EXPECT_TRUE(Eventually([&] { return (r = c.issue(handle_, 0, &fourth)) != 3; }));
        EXPECT_EQ(r, -14);
        ASSERT_TRUE(Eventually([&] { return calls() == 2; }));
        EXPECT_EQ(completion.calls[1].second, &fourth);

        // Synchronous again, a request after a forgotten one goes out only once the forgotten
        // one's reply has come, and takes its own reply.
        IsduRequest fifth = c.request;
        sendUnanswered(c, &fifth);
        ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
        Fault f;
        f.kind = FaultKind::NoReply;
        f.command = c.command;
        sim().ClearRequests();
        sim().InjectFault(f);
        IsduRequest sync = c.request;
        auto result = std::async(std::launch::async, [&] { return c.issue(handle_, 0, &sync); });
        EXPECT_FALSE(sim().WaitForRequests(1, 2000)) << "sent while the forgotten reply was due";
        sim().SendRaw(c.staleReply);
        ASSERT_TRUE(sim().WaitForRequests(1, 5000));
        sim().SendRaw(c.ownReply);
        EXPECT_EQ(result.get(), c.ownResult);
        if (c.command == 2) {
            EXPECT_EQ(Data(sync), "own");
        }
        EXPECT_EQ(calls(), 2u);

        // Nor does the late reply of a synchronous request that timed out complete a later
        // asynchronous one.
        IsduRequest timedOut = c.request;
        sim().InjectFault(f);
        EXPECT_EQ(c.issue(handle_, 0, &timedOut), -6);
        ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
        IsduRequest sixth = c.request;
        sim().ClearRequests();
        EXPECT_EQ(c.issue(handle_, 0, &sixth), -14);
        Sync();
        EXPECT_EQ(sentOf(c.command), 0u) << "sent while the timed-out request's reply may still come";
        sim().SendRaw(c.staleReply);
        ASSERT_TRUE(Eventually([&] { return calls() == 3; }));
        EXPECT_EQ(completion.calls[2].second, &sixth);
        EXPECT_EQ(completion.errors[2], 0);
        if (c.command == 2) {
            EXPECT_EQ(completion.data[2], "SIM-DIST 100");
        }
        ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    }
}

namespace {
// A read completion that lingers until the callbacks were cleared on another thread, or a while.
struct Lingering {
    std::atomic<bool> entered{false};
    std::atomic<bool> clearing{false};
    std::atomic<bool> cleared{false};
    std::atomic<bool> clearedWhileRunning{false};
};
Lingering* g_lingering = nullptr;
void LingeringCompletion(int, int, IsduRequest*)
{
    g_lingering->entered = true;
    Eventually([] { return g_lingering->clearing.load(); });
    // Had the clearing returned, it would do so well within this.
    g_lingering->clearedWhileRunning = Eventually([] { return g_lingering->cleared.load(); }, 200);
}
} // namespace

// Once IOL_SetCallbacks has cleared a completion callback, the caller may let go of the record:
// a completion under way ends first.
TEST_F(Isdu, ClearingTheCallbackWaitsForACompletionUnderWay)
{
    Lingering lingering;
    g_lingering = &lingering;
    const CallbackTable table{&LingeringCompletion, nullptr, nullptr};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    IsduRequest r = Request(0x12, 0);
    ASSERT_EQ(IOL_ReadReq(handle_, 0, &r), -14);
    ASSERT_TRUE(Eventually([&] { return lingering.entered.load(); }));
    auto clear = std::async(std::launch::async, [&] {
        lingering.clearing = true;
        const int result = IOL_SetCallbacks(handle_, nullptr);
        lingering.cleared = true;
        return result;
    });
    EXPECT_EQ(clear.get(), 0);
    EXPECT_FALSE(lingering.clearedWhileRunning.load());
    // Synchronous again at once.
    r = Request(0x12, 0);
    EXPECT_EQ(IOL_ReadReq(handle_, 0, &r), 0);
    EXPECT_EQ(Data(r), "SIM-DIST 100");
}

// ---- process data -----------------------------------------------------------------------------

using ProcessData = DeviceTest;

TEST_F(ProcessData, OnePortInAndOut)
{
    std::uint8_t data[512] = {};
    int length = -1, status = -1;
    ASSERT_EQ(IOL_ReadInputs(handle_, 0, data, &length, &status), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x01, 0x2C, 0x00}));
    EXPECT_EQ(status, 0x89); // operate with valid process data

    sim().SetInputs({7, 8}, false);
    ASSERT_EQ(IOL_ReadInputs(handle_, 0, data, &length, &status), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(status, 0x81); // the status byte says invalid

    const Bytes outputs{0xAA, 0xBB};
    ASSERT_EQ(IOL_WriteOutputs(handle_, 0, outputs.data(), 2), 0);
    EXPECT_EQ(sim().Outputs(0), outputs);
    ASSERT_EQ(IOL_ReadOutputs(handle_, 0, data, &length, &status), 0);
    EXPECT_EQ(Bytes(data, data + length), outputs);

    sim().SetInputs({1, 2, 3}, true);
    const Bytes more{0x11, 0x22};
    ASSERT_EQ(IOL_TransferProcessData(handle_, 0, more.data(), 2, data, &length, &status), 0);
    EXPECT_EQ(sim().Outputs(0), more);
    EXPECT_EQ(Bytes(data, data + length), (Bytes{1, 2, 3}));
    EXPECT_EQ(status, 0x89);

    // Caller data beyond the send frame is refused without traffic.
    std::vector<std::uint8_t> big(381, 1);
    sim().ClearRequests();
    EXPECT_EQ(IOL_WriteOutputs(handle_, 0, big.data(), 381), -10);
    EXPECT_EQ(IOL_TransferProcessData(handle_, 0, big.data(), 381, data, &length, &status), -10);
    EXPECT_EQ(IOL_WriteOutputs(handle_, 0, big.data(), -1), -10);
    EXPECT_EQ(sim().RequestCount(), 0u);
    EXPECT_EQ(IOL_WriteOutputs(handle_, 0, big.data(), 380), 0);
}

TEST_F(ProcessData, AllPortsWalkTheBlocks)
{
    std::uint8_t data[512];
    int length = -1, status = -1;
    ASSERT_EQ(IOL_ReadInputs(handle_, IOL_ALL_PORTS, data, &length, &status), 0);
    ASSERT_GE(length, 5);
    EXPECT_EQ(data[0], 4); // port 0: three input bytes and the status
    EXPECT_EQ(data[4], 0x89); // the status byte replaced by the port status
    EXPECT_EQ(status, 0);

    struct Case {
        const char* what;
        Bytes payload;
        Bytes expected; // the caller's bytes afterwards (status bytes replaced)
    } cases[] = {
        {"two blocks", {3, 10, 11, 0, 2, 12, 1}, {3, 10, 11, 0x89, 2, 12, 0}},
        {"status past the end", {3, 10, 11, 0, 5, 12, 1}, {3, 10, 11, 0x89, 5, 12, 1}},
        {"a block of length 0", {0, 3, 10, 11, 0}, {0, 3, 10, 11, 0}},
        {"more blocks than ports", Bytes(40, 1), [] {
             Bytes b(40, 1);
             for (int i = 0; i < 16; ++i) b[static_cast<std::size_t>(2 * i + 1)] = i == 0 ? 0x81 : 0;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        std::memset(data, 0xEE, sizeof data);
        const int r = AnsweredBy(Frame(10, 255, c.payload),
                                 [&] { return IOL_ReadInputs(handle_, IOL_ALL_PORTS, data, &length, &status); });
        ASSERT_EQ(r, 0) << c.what;
        ASSERT_EQ(length, static_cast<int>(c.payload.size())) << c.what;
        EXPECT_EQ(Bytes(data, data + length), c.expected) << c.what;
        EXPECT_EQ(data[length], 0xEE) << c.what << ": wrote past the reply";
    }
    // A one-port reply without its status byte is a wrong reply.
    EXPECT_EQ(AnsweredBy(Frame(10, 0, {}), [&] { return IOL_ReadInputs(handle_, 0, data, &length, &status); }), -11);
}

TEST_F(ProcessData, TimeOutIsNotAWrongReply)
{
    Fault f;
    f.kind = FaultKind::NoReply;
    f.command = 10;
    sim().InjectFault(f);
    std::uint8_t data[64];
    int length, status;
    EXPECT_EQ(IOL_ReadInputs(handle_, 0, data, &length, &status), -6);
}

// ---- events -----------------------------------------------------------------------------------

using Events = DeviceTest;

TEST_F(Events, TheRingHoldsTenAndDropsTheOldest)
{
    EventRecord r{};
    int status = 0;
    ASSERT_EQ(IOL_ReadEvent(handle_, &r, &status), -8);
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    // Numbers continue from the events of the start-up (drained by the fixture).
    sim().SendEvent(simmaster::Event{0, 0x7000});
    Sync();
    ASSERT_EQ(IOL_ReadEvent(handle_, &r, &status), 0);
    const int base = r.number;
    for (int i = 1; i <= 11; ++i) {
        simmaster::Event e;
        e.port = 0;
        e.code = static_cast<std::uint16_t>(0x7000 + i);
        e.instance = static_cast<std::uint8_t>(i % 5);
        sim().SendEvent(e);
    }
    Sync();
    int sensor = 0;
    ASSERT_EQ(IOL_GetSensorStatus(handle_, 0, &sensor), 0);
    EXPECT_TRUE(sensor & IOL_STATUS_EVENT);
    for (int i = 2; i <= 11; ++i) {
        ASSERT_EQ(IOL_ReadEvent(handle_, &r, &status), 0) << i;
        EXPECT_EQ(r.number, base + i);
        EXPECT_EQ(r.code, 0x7000 + i);
        EXPECT_EQ(r.instance, i % 5);
        EXPECT_EQ(status, i < 11 ? IOL_STATUS_EVENT : 0) << i;
    }
    EXPECT_EQ(IOL_ReadEvent(handle_, &r, &status), -8);
    EXPECT_EQ(IOL_ReadEvent(handle_, nullptr, &status), -10);
}

namespace {
std::atomic<int> g_events{0};
std::atomic<int> g_lastCode{0};
void OnEvent(int, int, EventRecord* e)
{
    g_lastCode = e->code;
    ++g_events;
}
} // namespace

TEST_F(Events, ACallbackTakesThemAll)
{
    g_events = 0;
    CallbackTable table{nullptr, nullptr, &OnEvent};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    for (int i = 0; i < 3; ++i) sim().SendEvent(simmaster::Event{0, static_cast<std::uint16_t>(0x6000 + i)});
    Sync();
    EXPECT_EQ(g_events.load(), 3);
    EXPECT_EQ(g_lastCode.load(), 0x6002);
    EventRecord r;
    int status;
    EXPECT_EQ(IOL_ReadEvent(handle_, &r, &status), -8);
    int sensor = 0;
    ASSERT_EQ(IOL_GetSensorStatus(handle_, 0, &sensor), 0);
    EXPECT_FALSE(sensor & IOL_STATUS_EVENT);
}

// ---- data storage -----------------------------------------------------------------------------

class DataStorage : public DeviceTest {
protected:
    simmaster::Options Options() override
    {
        simmaster::Options o;
        o.dsMaxChunk = maxChunk_;
        o.dsCapacity = 4096;
        // The library carries content whatever its form; judging it is the master's part.
        o.dsTakesAnyContent = true;
        return o;
    }
    // Waits for the master's event of this code: the end of an upload or download it runs on
    // its own, after which it changes its content no more.
    bool EventComes(std::uint16_t code)
    {
        return Eventually([&] {
            EventRecord r;
            int status = 0;
            while (IOL_ReadEvent(handle_, &r, &status) == 0)
                if (r.code == code) return true;
            return false;
        });
    }
    std::uint16_t maxChunk_ = 128;
};

TEST_F(DataStorage, RoundTrips)
{
    for (int size : {1, 128, 300, 4096}) {
        Bytes content(static_cast<std::size_t>(size));
        std::iota(content.begin(), content.end(), static_cast<std::uint8_t>(size));
        ASSERT_EQ(IOL_DS_ContentSet(handle_, 0, content.data(), size), 0) << size;
        const auto download = sim().LastDsDownload();
        EXPECT_EQ(download.content, content) << size;
        const std::size_t chunks = (static_cast<std::size_t>(size) + 127) / 128;
        ASSERT_EQ(download.sequenceNumbers.size(), chunks) << size;
        EXPECT_EQ(download.sequenceNumbers.back(), ((chunks - 1) & 0x7F) | 0x80) << size;
        EXPECT_EQ(download.chunkLengths.back(), size - 128 * (chunks - 1)) << size;

        std::vector<std::uint8_t> buffer(IOL_DS_CONTENT_MAX, 0);
        int length = -1;
        ASSERT_EQ(IOL_DS_ContentGet(handle_, 0, buffer.data(), &length), 0) << size;
        ASSERT_EQ(length, size);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), content);
    }
    // Nothing stored: the master answers the upload with code 25 and its status.
    sim().SetDsContent({});
    std::vector<std::uint8_t> buffer(IOL_DS_CONTENT_MAX);
    int length = -1;
    EXPECT_EQ(IOL_DS_ContentGet(handle_, 0, buffer.data(), &length), 0);
    EXPECT_EQ(length, 0);
}

TEST_F(DataStorage, CommandsCapacityAndOversizedUploads)
{
    EXPECT_EQ(IOL_DS_Command(handle_, 0, 0x101), 0); // the low byte is sent
    EXPECT_EQ(sim().DsCommands(), (std::vector<std::uint8_t>{1}));
    // The upload replaces the master's content when it ends: only then is the content set below.
    ASSERT_TRUE(EventComes(simmaster::dsevt::kUpload));
    sim().SetStatus(21, 5);
    EXPECT_EQ(IOL_DS_Command(handle_, 0, 3), 5);

    Bytes tooBig(4097, 1);
    sim().ClearRequests();
    EXPECT_EQ(IOL_DS_ContentSet(handle_, 0, tooBig.data(), 4097), -4);
    EXPECT_EQ(sim().RequestCount(), 1u); // one exchange, no chunk

    // The master holds more than the content limit: the chunk that would not fit is refused.
    sim().SetDsContent(Bytes(5000, 2));
    std::vector<std::uint8_t> buffer(IOL_DS_CONTENT_MAX + 16, 0xEE);
    int length = -1;
    EXPECT_EQ(IOL_DS_ContentGet(handle_, 0, buffer.data(), &length), -11);
    EXPECT_EQ(buffer[IOL_DS_CONTENT_MAX], 0xEE);
    EXPECT_EQ(length, -1);
}

TEST_F(DataStorage, SequenceNumbersWrapAfter127)
{
    simmaster::Options o = Options();
    o.dsMaxChunk = 16;
    Reopen(o);
    Bytes content(4096);
    std::iota(content.begin(), content.end(), 0);
    ASSERT_EQ(IOL_DS_ContentSet(handle_, 0, content.data(), 4096), 0);
    const auto seq = sim().LastDsDownload().sequenceNumbers;
    ASSERT_EQ(seq.size(), 256u);
    EXPECT_EQ(seq[127], 127);
    EXPECT_EQ(seq[128], 0);
    EXPECT_EQ(seq[255], 127 | 0x80);
    EXPECT_EQ(sim().DsContent(), content);
}

TEST_F(DataStorage, ChunksNeverExceedTheSendFrame)
{
    simmaster::Options o = Options();
    o.dsMaxChunk = 1000; // more than a frame of 385 bytes can carry
    Reopen(o);
    Bytes content(1000, 9);
    ASSERT_EQ(IOL_DS_ContentSet(handle_, 0, content.data(), 1000), 0);
    EXPECT_EQ(sim().LastDsDownload().chunkLengths, (std::vector<std::uint16_t>{377, 377, 246}));
    EXPECT_EQ(sim().DsContent(), content);
}

TEST_F(DataStorage, AZeroChunkLengthIsRefusedBeforeAnyChunk)
{
    simmaster::Options o = Options();
    o.dsMaxChunk = 0;
    Reopen(o);
    const Bytes content(10, 1);
    sim().ClearRequests();
    EXPECT_EQ(IOL_DS_ContentSet(handle_, 0, content.data(), 10), -11);
    EXPECT_EQ(sim().RequestCount(), 1u);
}

TEST_F(DataStorage, ThreeHundredBytesGoOutAsThreePacedChunks)
{
    const Bytes content(300, 3);
    sim().ClearRequests();
    const auto start = GetTickCount64();
    ASSERT_EQ(IOL_DS_ContentSet(handle_, 0, content.data(), 300), 0);
    EXPECT_GE(GetTickCount64() - start, 150u) << "50 ms after each chunk";
    const auto download = sim().LastDsDownload();
    EXPECT_EQ(download.sequenceNumbers, (std::vector<std::uint8_t>{0, 1, 2 | 0x80}));
    EXPECT_EQ(download.chunkLengths, (std::vector<std::uint16_t>{128, 128, 44}));
    const auto requests = sim().Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Raw(), (Bytes{5, 0, 2, 24, 0}));
    EXPECT_EQ(requests[1].length, 128 + 8);
    EXPECT_EQ(requests[3].length, 44 + 8);
    EXPECT_EQ(Bytes(requests[3].payload.begin(), requests[3].payload.begin() + 3), (Bytes{0x82, 44, 0}));
}

TEST_F(DataStorage, AnUploadEndedByCode25HasNoContentEvenAfterChunks)
{
    Bytes frames = Frame(22, 0, {0x00, 3, 0, 'a', 'b', 'c'}); // a chunk that is not the last
    const Bytes end = Frame(25, 0, {6});
    frames.insert(frames.end(), end.begin(), end.end());
    std::vector<std::uint8_t> buffer(IOL_DS_CONTENT_MAX, 0);
    int length = -1;
    EXPECT_EQ(AnsweredBy(frames, [&] { return IOL_DS_ContentGet(handle_, 0, buffer.data(), &length); }), 6);
    EXPECT_EQ(length, 0);
    // A chunk that announces more than its frame carries is a wrong reply.
    length = -1;
    EXPECT_EQ(AnsweredBy(Frame(22, 0, {0x80, 9, 0, 'a'}),
                         [&] { return IOL_DS_ContentGet(handle_, 0, buffer.data(), &length); }),
              -11);
    EXPECT_EQ(length, -1);
}

using DataStorageAlone = TessivoTest;

TEST_F(DataStorageAlone, AnEmptyDownloadSendsNoChunkAndWaitsForTheFinalReply)
{
    // Whether a master answers a download without chunks is left open; the simulated one
    // does not, so the call ends with the reply wait. A fast clock makes the 10 s cost 50 ms.
    plat::ScopedClock faster(std::make_shared<plat::ScaledClock>(200));
    Bench b;
    const int h = Open(b);
    b.sim->ClearRequests();
    const auto start = GetTickCount64();
    EXPECT_EQ(IOL_DS_ContentSet(h, 0, nullptr, 0), -6);
    EXPECT_GE(GetTickCount64() - start, 10000u);
    const auto requests = b.sim->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 24);
    EXPECT_EQ(IOL_DS_ContentSet(h, 0, nullptr, 1), -10);
}

// ---- A stray before a given-up request's frame -------------------------------------------------

namespace {
struct StrayBeforeGiveUp {
    int handle = 0;
    HANDLE port = nullptr;
    simmaster::SimMaster* sim = nullptr;
    IsduRequest request{};
    int asyncResult = 1000;
    std::atomic<bool> done{false};
};
StrayBeforeGiveUp* g_stray = nullptr;
void StrayReadCompleted(int, int, IsduRequest*) {}
void StrayEvent(int handle, int, EventRecord*)
{
    StrayBeforeGiveUp& s = *g_stray;
    if (s.done.exchange(true)) return;
    // An ISDU read's answer, on the line and in the port's input before the read's frame goes out.
    const Bytes stray = Frame(9, 0, {2, 's', 't'});
    const std::uint64_t before = plat::CommInputSeen(s.port);
    s.sim->SendRawAndWait(stray);
    while (plat::CommInputSeen(s.port) < before + stray.size()) std::this_thread::yield();
    s.asyncResult = IOL_ReadReq(handle, 0, &s.request);
    // Gives the read up: its answer, when it comes, is due and answers nobody.
    const CallbackTable events{nullptr, nullptr, &StrayEvent};
    IOL_SetCallbacks(handle, &events);
}
} // namespace

// A frame on the line before a request's frame went out is no answer to it, also not once the
// request was given up and its answer is due: the answer that comes later is still the due one,
// and a request made meanwhile must not take it. Told by its code and bound alone, the frame before
// it would be taken as the due reply, and the read's own answer would then answer IOL_ReadInputs
// (-11).
TEST_F(Isdu, AStrayBeforeAGivenUpRequestsFrameIsNotItsDueReply)
{
    StrayBeforeGiveUp s;
    s.handle = handle_;
    s.port = tessivo::ConnectionTable::Lookup(handle_)->port;
    s.sim = &sim();
    s.request = Request(0x12, 0);
    g_stray = &s;
    Fault late; // the read's answer comes while the next request waits for its own
    late.kind = FaultKind::LateReply;
    late.command = 2;
    late.delayMs = 300;
    sim().InjectFault(late);
    Fault later;
    later.kind = FaultKind::LateReply;
    later.command = 10;
    later.delayMs = 2000;
    sim().InjectFault(later);
    const CallbackTable table{&StrayReadCompleted, nullptr, &StrayEvent};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    simmaster::Event e;
    e.code = 0x1800;
    sim().SendEvent(e);
    ASSERT_TRUE(Eventually([&] { return s.done.load(); }));
    std::uint8_t data[64];
    int length = 0, status = 0;
    EXPECT_EQ(IOL_ReadInputs(handle_, 0, data, &length, &status), 0);
    EXPECT_EQ(s.asyncResult, -14);
    g_stray = nullptr;
    IOL_SetCallbacks(handle_, nullptr);
}
