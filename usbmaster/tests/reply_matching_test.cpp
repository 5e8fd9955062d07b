// Which frame answers a request: a reply under a wrong code is refused at once, the status waits
// take a reply under any code, the late reply of a request that timed out is passed over while it
// is due and answers no later request, and a request from a callback is refused.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include "DueReplies.h"
#include "MasterConnection.h"
#include "ScratchDirectory.h"
#include "commport.h"
#include "device_test.h"
#include "serial_test_support.h"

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

    // On a clock that stands still: `call` sends its request, and times out (-6) when the clock
    // is moved past its reply wait, its reply then due. Then `waiting` is made, and returned once
    // it waits for that reply before its frame goes out.
    std::future<int> WaitingForALateReply(plat::ManualClock& clock, const std::function<int()>& call,
                                          const std::function<int()>& waiting)
    {
        sim().ClearRequests();
        auto first = std::async(std::launch::async, call);
        EXPECT_TRUE(Eventually([&] { return sim().RequestCount() == 1; }));
        clock.Advance(tessivo::kReplyTimeoutMs);
        // The request reads the port in slices, each timed on this clock from its own start: one
        // that began just as the clock moved ends only once the clock goes further. The clock
        // goes on a millisecond at a time until the request has timed out.
        while (first.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(1);
        EXPECT_EQ(first.get(), -6);
        auto second = std::async(std::launch::async, waiting);
        tessivo::ConnectionPtr c;
        tessivo::ConnectionTable::CheckHandle(handle_, c);
        EXPECT_TRUE(c && Eventually([&] { return c->RequestsAwaitingDueReplies() == 1; })) << "waiting for the late reply";
        return second;
    }

    // The result of a call that times out on the clock that stands still: the clock goes on a
    // millisecond at a time, so the call notices its time-out long before anything the master
    // holds back for later comes.
    static int TimedOut(plat::ManualClock& clock, std::future<int>& call)
    {
        while (call.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.Advance(1);
        return call.get();
    }

    int Finish(plat::ManualClock& clock, std::future<int>& call) { return FinishAfterDueReplies(clock, call, handle_); }

    // A frame the caller builds for an upload (answered by `stream` when given): its result, and its
    // answer's first chunk in `frame`.
    int BuiltUpload(std::uint8_t (&frame)[512], int& length, const simmaster::UploadStream* stream = nullptr)
    {
        if (stream) sim().ShapeNextUpload(*stream);
        std::fill(std::begin(frame), std::end(frame), 0);
        const std::uint8_t upload[5] = {5, 0, 2, simmaster::cmd::kDsContentGet, 0};
        std::copy(std::begin(upload), std::end(upload), frame);
        length = sizeof frame;
        return IOL_Command(handle_, 0, frame, 5, &length);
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
        // Once the next request is out, the clock moves on by these steps, each time until the
        // master has sent as many of its held-back frames as the step's second number says are
        // left: the late reply first, the next request's own answer after it.
        std::vector<std::pair<std::uint32_t, std::size_t>> steps;
    };
    sim().SetStatus(1, 4);
    const Case cases[] = {
        // The late reply comes while a request of another kind waits for its own, which comes later.
        {"due, in a reply wait", 12000, 0, MakeFault(FaultKind::LateReply, 14, 3000), [&] { return GetMode(); }, 0,
         {{2000, 1}, {1000, 0}}},
        {"due, in a status wait", 12000, 0, MakeFault(FaultKind::LateReply, 1, 3000),
         [&] { return IOL_SetCommand(handle_, 0, 6); }, 4, {{2000, 1}, {1000, 0}}},
        // While the late reply is due, a frame under another wrong code still fails at once.
        {"due, another wrong code", 14000, 0, MakeFault(FaultKind::WrongCode, 14, 0, 10), [&] { return GetMode(); }, -11,
         {}},
        // Past its bound (10 s after the time-out) a reply is no longer looked for: it is a wrong one.
        {"past its bound", 25000, 12000, MakeFault(FaultKind::LateReply, 14, 5000), [&] { return GetMode(); }, -11,
         {{3000, 1}}},
    };
    // The clock stands still and moves only where the test moves it: whatever the machine's load,
    // the late reply comes before the next request's own answer, and neither after a wait's end.
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim().InjectFault(MakeFault(FaultKind::LateReply, 103, c.lateBy));
        sim().ClearRequests();
        auto identification = std::async(std::launch::async, [&] {
            MasterInfo info{};
            return IOL_GetMasterInfo(handle_, &info);
        });
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; }));
        manual->Advance(tessivo::kReplyTimeoutMs);
        ASSERT_EQ(TimedOut(*manual, identification), -6);
        if (c.pause) manual->Advance(c.pause);
        sim().InjectFault(c.next);
        auto next = std::async(std::launch::async, c.call);
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 2; })) << "the next request";
        for (const auto& step : c.steps) {
            manual->Advance(step.first);
            ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() == step.second; }));
        }
        EXPECT_EQ(Finish(*manual, next), c.expected);
        manual->Advance(2 * tessivo::kLateReplyBoundMs); // whatever the master still holds back
        ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() == 0; }));
        auto after = std::async(std::launch::async, [&] { return GetMode(); });
        EXPECT_EQ(Finish(*manual, after), 0) << "the next call";
    }
}

namespace {

// The requests of the late-reply table: each tells its own answer from another's.
struct Exchange {
    const char* what;
    int command;
    std::function<int(int handle)> call; // 0 when the request got its own answer
};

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
// The clock stands still and moves only where the test moves it, so the time-out comes before
// the late reply however the threads are scheduled.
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
    // The late reply comes this long after the time-out; the next request's own answer, or the
    // reopen's identification, this long after its request.
    constexpr std::uint32_t kBefore = 1000;
    constexpr std::uint32_t kDuring = 2000;
    constexpr std::uint32_t kOwnLateBy = 4000;
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const auto settled = [&] { return sim().LateFramesPending() == 0; };
    for (const bool reopen : {false, true}) {
        for (const Pair& pair : pairs) {
            for (const Arrival arrival : {Arrival::Before, Arrival::DuringReopen, Arrival::DuringNext, Arrival::Never}) {
                if (arrival == Arrival::DuringReopen && !reopen) continue;
                SCOPED_TRACE(std::string(reopen ? "after a reopen, " : "on one connection, ") + pair.what + ", arriving " +
                             (arrival == Arrival::Before         ? "before the next request"
                              : arrival == Arrival::DuringReopen ? "during the reopen"
                              : arrival == Arrival::DuringNext   ? "during the next request"
                                                                 : "never"));
                const std::uint32_t lateBy = arrival == Arrival::Before ? kBefore : kDuring;
                if (arrival == Arrival::Never)
                    sim().InjectFault(MakeFault(FaultKind::NoReply, pair.late.command));
                else
                    sim().InjectFault(MakeFault(FaultKind::LateReply, pair.late.command, tessivo::kReplyTimeoutMs + lateBy));
                sim().ClearRequests();
                auto late = std::async(std::launch::async, [&] { return pair.late.call(handle_); });
                EXPECT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the late request";
                manual->Advance(tessivo::kReplyTimeoutMs);
                ASSERT_EQ(TimedOut(*manual, late), -6);
                if (reopen) {
                    ASSERT_EQ(IOL_Destroy(handle_), 0);
                }
                if (arrival == Arrival::Before) {
                    // After a reopen the frame waits on the line for the new connection.
                    manual->Advance(lateBy);
                    ASSERT_TRUE(Eventually(settled));
                }
                if (reopen) {
                    std::future<int> open;
                    if (arrival == Arrival::DuringReopen) {
                        sim().InjectFault(MakeFault(FaultKind::LateReply, 103, kOwnLateBy));
                        sim().ClearRequests();
                        open = std::async(std::launch::async, [&] { return IOL_Create(sim().ComName().c_str()); });
                        EXPECT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the identification";
                        // The late reply goes out while the identification waits, its own answer after.
                        manual->Advance(lateBy);
                        EXPECT_TRUE(Eventually([&] { return sim().LateFramesPending() == 1; })) << "the late reply";
                        manual->Advance(kOwnLateBy - lateBy);
                        EXPECT_TRUE(Eventually(settled)) << "the identification's answer";
                    } else {
                        open = std::async(std::launch::async, [&] { return IOL_Create(sim().ComName().c_str()); });
                    }
                    handle_ = Finish(*manual, open);
                    ASSERT_GE(handle_, 1) << "the reopen";
                }
                if (arrival == Arrival::DuringNext) {
                    sim().InjectFault(MakeFault(FaultKind::LateReply, pair.next.command, kOwnLateBy));
                    sim().ClearRequests();
                    auto next = std::async(std::launch::async, [&] { return pair.next.call(handle_); });
                    // A request of the late one's kind waits for the late reply before its frame
                    // goes out; another kind sends at once. Either way the late reply comes while
                    // it waits.
                    const tessivo::ConnectionPtr c = ConnectionOf(handle_);
                    EXPECT_TRUE(c && Eventually([&] { return c->RequestsAwaitingDueReplies() == 1 || sim().RequestCount() == 1; }));
                    manual->Advance(lateBy); // the late reply: passed over
                    const bool sent = Eventually([&] { return sim().RequestCount() == 1; });
                    manual->Advance(kOwnLateBy);
                    EXPECT_TRUE(sent) << "the next request";
                    EXPECT_TRUE(Eventually(settled)) << "the next request's answer";
                    EXPECT_EQ(Finish(*manual, next), 0) << "the next request";
                } else {
                    // A reply that never comes is due until its bound: a request of its kind waits
                    // for that before its frame goes out.
                    auto next = std::async(std::launch::async, [&] { return pair.next.call(handle_); });
                    EXPECT_EQ(Finish(*manual, next), 0) << "the next request";
                }
                auto after = std::async(std::launch::async, [&] { return kReadVendor.call(handle_); });
                EXPECT_EQ(Finish(*manual, after), 0) << "the one after";
                manual->Advance(2 * tessivo::kLateReplyBoundMs); // nothing left due for the next case
                ASSERT_TRUE(Eventually(settled));
            }
        }
    }
}

// Between a close and a reopen the master's node changes its mode (set to the mode it has, as a
// device manager applying its rules again does), or the port map leads to it by another path (a
// link of its own, a link of /proc, the node itself): the device is the same, and the late reply
// of a read that timed out before the close answers no read after the reopen.
TEST_F(ReplyMatching, ALateReplyAnswersNoRequestAfterAReopenWhateverHappensToTheNode)
{
    enum class Between { Chmod, AnotherPath };
    struct Row {
        const char* what;
        Between between;
        bool throughProcess; // the port map's entry first leads to a link of /proc, else to the node
        bool ownLink;        // AnotherPath: then to a link of its own, else to the node itself
    };
    const Row rows[] = {
        {"the node's mode set again", Between::Chmod, false, false},
        {"a link of /proc, then the node itself", Between::AnotherPath, true, false},
        {"the node itself, then a link of its own", Between::AnotherPath, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (&row != rows) {
            simmaster::Options options = Options();
            options.linkThroughProcess = row.throughProcess;
            Reopen(options);
        }
        const auto manual = std::make_shared<plat::ManualClock>();
        plat::ScopedClock still(manual);
        sim().SetParameter(0x5001, 0, {0x51, 0x01});
        sim().SetParameter(0x5002, 0, {0x52, 0x02});
        sim().InjectFault(MakeFault(FaultKind::LateReply, 2, tessivo::kReplyTimeoutMs + 4000));
        sim().ClearRequests();
        const std::string before = plat::CommDevicePath(ConnectionOf(handle_)->port);
        auto late = std::async(std::launch::async, [&] {
            IsduRequest r = Request(0x5001, 0);
            return IOL_ReadReq(handle_, 0, &r);
        });
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the late read";
        manual->Advance(tessivo::kReplyTimeoutMs);
        ASSERT_EQ(TimedOut(*manual, late), -6);
        ASSERT_EQ(IOL_Destroy(handle_), 0);
        handle_ = 0;
        if (row.between == Between::Chmod) {
            struct stat node {};
            ASSERT_EQ(::stat(sim().SlavePath().c_str(), &node), 0);
            ASSERT_EQ(::chmod(sim().SlavePath().c_str(), node.st_mode & 07777), 0);
        } else {
            // The entry is replaced in one step, as a device manager renames its links.
            const std::string entry = bench_->sys.PortMap() + "/" + sim().ComName();
            std::string target = sim().SlavePath();
            if (row.ownLink) {
                target = bench_->sys.PortMap() + "/master-link";
                ASSERT_EQ(::symlink(sim().SlavePath().c_str(), target.c_str()), 0);
            }
            const std::string next = entry + ".next";
            ASSERT_EQ(::symlink(target.c_str(), next.c_str()), 0);
            ASSERT_EQ(::rename(next.c_str(), entry.c_str()), 0);
        }
        handle_ = IOL_Create(sim().ComName().c_str());
        ASSERT_GE(handle_, 1) << "the reopen";
        if (row.between == Between::AnotherPath)
            ASSERT_NE(plat::CommDevicePath(ConnectionOf(handle_)->port), before) << "reopened by the same path";
        // Its own answer comes after the late one, as a master answers in order.
        sim().InjectFault(MakeFault(FaultKind::LateReply, 2, 6000));
        IsduRequest own = Request(0x5002, 0);
        auto next = std::async(std::launch::async, [&] { return IOL_ReadReq(handle_, 0, &own); });
        RunClockUntil(*manual, next, 3 * tessivo::kReplyTimeoutMs);
        ASSERT_EQ(next.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(next.get(), 0);
        EXPECT_EQ(Data(own), "\x52\x02") << "answered by the late reply";
    }
}

// The port remembers at most DueReplies::kMaxDueReplies replies due at once, and forgets none of
// them before its time: with one place left a request goes out as usual; with none, a request
// sends nothing until one of them came (or a close or an unplug ends its wait), so that what it
// leaves due pushes out no older reply, which would then answer a later request.
TEST_F(ReplyMatching, AFullMemoryOfLateRepliesMakesRequestsWaitAndForgetsNone)
{
    enum class End { LateReply, Close, Unplug };
    struct Row {
        const char* what;
        std::size_t due; // replies due when the request is made
        End end;         // what ends the wait of a request that waits
    };
    constexpr std::size_t kFull = tessivo::DueReplies::kMaxDueReplies;
    const Row rows[] = {
        {"one place left", kFull - 1, End::LateReply},
        {"full, until the oldest's late reply came", kFull, End::LateReply},
        {"full, until a close", kFull, End::Close},
        {"full, until an unplug", kFull, End::Unplug},
    };
    const std::uint8_t inputsCodes[2] = {simmaster::cmd::kReadInputs, simmaster::cmd::kReadInputs};
    const auto sent = [&](std::uint8_t command) {
        const auto frames = sim().Requests();
        return std::count_if(frames.begin(), frames.end(), [&](const simmaster::Frame& f) { return f.command == command; });
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (&row != rows) Reopen(Options());
        sim().SetInputs({0x12, 0x34});
        const auto manual = std::make_shared<plat::ManualClock>();
        plat::ScopedClock still(manual);
        std::uint8_t data[64];
        int length = 0, status = 0;
        // The oldest: an inputs read on the wire when its connection closes, due 20 s from its
        // frame, on the connection opened next too.
        sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kReadInputs));
        sim().ClearRequests();
        auto oldest = std::async(std::launch::async, [&] { return IOL_ReadInputs(handle_, 0, data, &length, &status); });
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "the oldest";
        ASSERT_EQ(IOL_Destroy(handle_), 0);
        handle_ = 0;
        ASSERT_EQ(oldest.get(), IOL_E_INVALID_HANDLE);
        handle_ = IOL_Create(sim().ComName().c_str());
        ASSERT_GE(handle_, 1) << "the reopen";
        const tessivo::ConnectionPtr c = ConnectionOf(handle_);
        const auto memory = tessivo::DueReplies::ForPort(c->port);
        const std::uint64_t start = manual->NowMs();
        ASSERT_EQ(memory->DueUntil(inputsCodes, start), start + 2 * tessivo::kReplyTimeoutMs);
        // The others as requests of other commands ended early leave them.
        for (std::size_t i = 1; i < row.due; ++i) {
            const std::uint8_t other[2] = {static_cast<std::uint8_t>(150 + i), static_cast<std::uint8_t>(150 + i)};
            memory->Add(other, start + tessivo::kReplyTimeoutMs);
        }

        // An outputs read that the master never answers.
        sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kReadOutputs));
        sim().ClearRequests();
        std::uint8_t outputs[64];
        int outputsLength = 0, outputsStatus = 0;
        auto request = std::async(std::launch::async, [&] {
            return IOL_ReadOutputs(handle_, 0, outputs, &outputsLength, &outputsStatus);
        });
        ASSERT_TRUE(Eventually([&] { return c->RequestsAwaitingDueReplies() == 1 || sent(simmaster::cmd::kReadOutputs) == 1; }));
        const bool waits = row.due == kFull;
        EXPECT_EQ(sent(simmaster::cmd::kReadOutputs), waits ? 0 : 1) << "the request went out";
        if (row.end == End::Close || row.end == End::Unplug) {
            if (row.end == End::Close) {
                ASSERT_EQ(IOL_Destroy(handle_), 0);
                handle_ = 0;
            } else {
                sim().Unplug();
            }
            ASSERT_EQ(request.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "its wait goes on";
            EXPECT_EQ(request.get(), row.end == End::Close ? IOL_E_INVALID_HANDLE : IOL_E_CONNECTION_LOST);
            EXPECT_EQ(sent(simmaster::cmd::kReadOutputs), 0) << "the request went out";
            continue;
        }
        // The time-out of a request that went out: it leaves its answer due (where the memory is
        // full, one that forgets the oldest reply for it).
        manual->Advance(tessivo::kReplyTimeoutMs);
        if (!waits) {
            EXPECT_EQ(TimedOut(*manual, request), IOL_E_TIMEOUT);
        } else {
            for (int i = 0; i < 500 && request.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
                manual->Advance(1);
            EXPECT_NE(request.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "it ended in a full memory";
        }

        // The next inputs read waits for the oldest's late reply, which then comes.
        sim().InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kReadInputs, 2000));
        auto next = std::async(std::launch::async, [&] { return IOL_ReadInputs(handle_, 0, data, &length, &status); });
        ASSERT_TRUE(Eventually([&] {
            return c->RequestsAwaitingDueReplies() == (waits ? 2 : 1) || sent(simmaster::cmd::kReadInputs) == 1;
        }));
        EXPECT_EQ(sent(simmaster::cmd::kReadInputs), 0) << "the next read went out while the oldest's reply was due";
        ASSERT_TRUE(sim().SendRawAndWait(Frame(simmaster::cmd::kReadInputs, 0, {0xEE, 0xEE, 0xEE, 0x00})));
        RunClockUntil(*manual, next);
        ASSERT_EQ(next.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(next.get(), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + length), (std::vector<std::uint8_t>{0x12, 0x34}))
            << "answered by the oldest's late reply";
        if (waits) {
            RunClockUntil(*manual, request);
            ASSERT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::ready);
            EXPECT_EQ(request.get(), IOL_E_TIMEOUT);
        }
        EXPECT_EQ(sent(simmaster::cmd::kReadOutputs), 1) << "the request, once there was room";
    }
}

// The same memory, full, and an asynchronous ISDU read, whose reply becomes due should it be given
// up: it sends nothing until there is room. Made on a thread, it waits, holding nothing, and goes
// out once the first reply due has passed its time; made from an event callback, it answers -6 at
// once, having sent nothing, and holds up nobody.
namespace {
std::atomic<int> g_asyncFromCallback{1};
IsduRequest g_asyncRecord{};
std::atomic<bool> g_asyncCompleted{false};
void AsyncReadOnEvent(int handle, int, EventRecord*)
{
    g_asyncRecord = Request(0x10, 0);
    g_asyncFromCallback = IOL_ReadReq(handle, 0, &g_asyncRecord);
}
void AsyncReadCompleted(int, int, IsduRequest*) { g_asyncCompleted = true; }
} // namespace

TEST_F(ReplyMatching, AnAsynchronousRequestSendsNothingWhileTheMemoryIsFull)
{
    struct Row {
        const char* what;
        bool fromCallback;
    };
    const Row rows[] = {{"made on a thread", false}, {"made from an event callback", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto manual = std::make_shared<plat::ManualClock>();
        plat::ScopedClock still(manual);
        const tessivo::ConnectionPtr c = ConnectionOf(handle_);
        const auto memory = tessivo::DueReplies::ForPort(c->port);
        const std::uint64_t start = manual->NowMs();
        // The first is due 10 s, the others 20 s.
        for (std::size_t i = 0; i < tessivo::DueReplies::kMaxDueReplies; ++i) {
            const std::uint8_t other[2] = {static_cast<std::uint8_t>(150 + i), static_cast<std::uint8_t>(150 + i)};
            memory->Add(other, start + (i == 0 ? 0 : tessivo::kReplyTimeoutMs));
        }
        ASSERT_NE(memory->FullUntil(start), 0u);
        g_asyncFromCallback = 1;
        g_asyncCompleted = false;
        CallbackTable table{};
        table.readCompleted = AsyncReadCompleted;
        table.event = row.fromCallback ? AsyncReadOnEvent : nullptr;
        ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
        sim().ClearRequests();
        if (row.fromCallback) {
            sim().SendEvent(simmaster::Event{0, 0x1800});
            ASSERT_TRUE(Eventually([] { return g_asyncFromCallback.load() != 1; }));
            EXPECT_EQ(g_asyncFromCallback.load(), IOL_E_TIMEOUT);
            memory->Clear(); // room for the synchronisation, behind whatever the callback wrote
            Sync();
            EXPECT_EQ(sim().RequestCount(), 1u) << "only the synchronisation went out";
        } else {
            IsduRequest record = Request(0x10, 0);
            auto read = std::async(std::launch::async, [&] { return IOL_ReadReq(handle_, 0, &record); });
            ASSERT_TRUE(Eventually([&] { return c->RequestsAwaitingDueReplies() == 1 || sim().RequestCount() == 1; }));
            EXPECT_EQ(sim().RequestCount(), 0u) << "it went out in a full memory";
            manual->Advance(tessivo::kLateReplyBoundMs + 1); // the first one's time has passed
            ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(read.get(), IOL_ASYNC_SENT);
            EXPECT_TRUE(Eventually([] { return g_asyncCompleted.load(); }));
            EXPECT_EQ(Data(record), "Sample Sensorics");
        }
        ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
        memory->Clear();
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

namespace {

// What the event callback of the next table does, and what came of it.
std::mutex g_cbMutex;
std::function<int(int handle)> g_cbCall;
std::optional<int> g_cbResult;
std::optional<IsduRequest> g_cbCompleted;
IsduRequest g_cbRecord{}; // an asynchronous request's record lives until its completion

void CallOnEvent(int handle, int, EventRecord*)
{
    std::function<int(int)> call;
    {
        std::lock_guard guard(g_cbMutex);
        call = g_cbCall;
    }
    const int r = call ? call(handle) : 0;
    std::lock_guard guard(g_cbMutex);
    g_cbResult = r;
}

void CompletedInCallback(int, int, IsduRequest* request)
{
    std::lock_guard guard(g_cbMutex);
    g_cbCompleted = *request;
}

simmaster::Bytes ReadAnswer(const std::string& data)
{
    simmaster::Bytes p{static_cast<std::uint8_t>(data.size())};
    p.insert(p.end(), data.begin(), data.end());
    return Frame(9, 0, p);
}

simmaster::Bytes Bytes(const std::string& text) { return simmaster::Bytes(text.begin(), text.end()); }

} // namespace

// A request waits for the late reply of an earlier one while an event callback makes a request of
// its own. The waiting request's own frame goes out and it gets its own answer; the callback's
// request gets its own answer, or -15 when it would wait for it. The clock stands still, so the
// earlier request's reply stays due until the test sends it.
TEST_F(ReplyMatching, ARequestWaitingForALateReplySendsItsOwnFrameWhateverACallbackSendsMeanwhile)
{
    struct Row {
        const char* what;
        bool readCallback, writeCallback;  // completion callbacks set: asynchronous requests
        int firstCommand;                  // times out; its reply is due meanwhile
        std::function<int(int)> first;
        simmaster::Bytes lateReply;        // the first's reply, under its code, unlike the waiting one's
        std::function<int(int)> waiting;   // 0 when it got its own answer
        simmaster::Frame waitingFrame;     // what it must send
        std::function<int(int)> inCallback;
        int callbackResult;
        std::optional<simmaster::Frame> callbackFrame;
        std::function<bool(const IsduRequest&)> completed; // the asynchronous request's record
    };
    const auto readOf = [](std::uint16_t index) {
        return simmaster::Frame{8, 2, 0, {static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8), 0}};
    };
    const auto writeOf = [](std::uint16_t index, const std::string& data) {
        simmaster::Bytes p{static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8), 0,
                           static_cast<std::uint8_t>(data.size())};
        p.insert(p.end(), data.begin(), data.end());
        return simmaster::Frame{static_cast<std::uint16_t>(5 + p.size()), 3, 0, p};
    };
    const Row rows[] = {
        {"a synchronous read in the callback", false, false, 2, [](int h) { return ReadsOwn(h, 0x13, "SD100"); },
         ReadAnswer("SD100"), kReadName.call, readOf(0x12),
         [](int h) {
             IsduRequest r = Request(0x10, 0);
             return IOL_ReadReq(h, 0, &r);
         },
         IOL_E_IN_CALLBACK, std::nullopt, nullptr},
        {"an asynchronous read in the callback", true, false, 3,
         [](int h) {
             IsduRequest r = Request(0x18, 0, "old");
             return IOL_WriteReq(h, 0, &r);
         },
         Frame(7, 0, {0x80, 0x11}), kWriteTag.call, writeOf(0x18, "tag"),
         [](int h) {
             g_cbRecord = Request(0x10, 0);
             return IOL_ReadReq(h, 0, &g_cbRecord);
         },
         IOL_ASYNC_SENT, readOf(0x10), [](const IsduRequest& r) { return Data(r) == "Sample Sensorics"; }},
        {"an asynchronous write in the callback", false, true, 2, [](int h) { return ReadsOwn(h, 0x13, "SD100"); },
         ReadAnswer("SD100"), kReadName.call, readOf(0x12),
         [](int h) {
             g_cbRecord = Request(0x18, 0, "cb");
             return IOL_WriteReq(h, 0, &g_cbRecord);
         },
         IOL_ASYNC_SENT, writeOf(0x18, "cb"), [](const IsduRequest& r) { return r.error == 0 && r.additional == 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            std::lock_guard guard(g_cbMutex);
            g_cbCall = row.inCallback;
            g_cbResult.reset();
            g_cbCompleted.reset();
        }
        const CallbackTable table{row.readCallback ? &CompletedInCallback : nullptr,
                                  row.writeCallback ? &CompletedInCallback : nullptr, &CallOnEvent};
        ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
        const auto manual = std::make_shared<plat::ManualClock>();
        plat::ScopedClock still(manual);
        sim().InjectFault(MakeFault(FaultKind::NoReply, row.firstCommand));
        auto waiting = WaitingForALateReply(*manual, [&] { return row.first(handle_); }, [&] { return row.waiting(handle_); });
        ASSERT_FALSE(HasFailure());
        sim().SendEvent(simmaster::Event{1, 0x7000});
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard guard(g_cbMutex);
            return g_cbResult.has_value() && (!row.completed || g_cbCompleted.has_value());
        }));
        {
            std::lock_guard guard(g_cbMutex);
            EXPECT_EQ(*g_cbResult, row.callbackResult) << "the callback's request";
            if (row.completed) {
                EXPECT_TRUE(row.completed(*g_cbCompleted)) << "its completion";
            }
        }
        EXPECT_EQ(sim().RequestCount(), row.callbackFrame ? 2u : 1u) << "the waiting request sent before the late reply";
        sim().SendRaw(row.lateReply);
        EXPECT_EQ(waiting.get(), 0) << "the waiting request's own answer";

        const std::vector<simmaster::Frame> sent = sim().Requests();
        ASSERT_EQ(sent.size(), row.callbackFrame ? 3u : 2u);
        if (row.callbackFrame) {
            EXPECT_EQ(sent[1].Raw(), row.callbackFrame->Raw()) << "the callback's frame";
        }
        EXPECT_EQ(sent.back().Raw(), row.waitingFrame.Raw()) << "the waiting request's frame";
        ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
        EXPECT_EQ(kReadVendor.call(handle_), 0) << "the next request";
    }
    EXPECT_EQ(sim().GetParameter(0x18, 0), Bytes("cb")) << "the callback's write happened";
}

// The master sends a reply of the request's kind after the request looked at the line, just as
// its frame begins to go out: the master sent it before it had the frame, so it answers nothing,
// and the request gets its own answer. (A pseudo-terminal hands the port what the master wrote a
// few kilobytes at a time, so such bytes come while a request waits for the port.) Both roads a
// frame takes: a synchronous request, which reads its own reply, and an asynchronous one, whose
// reply the receiver routes.
TEST_F(ReplyMatching, AReplyThatCameAsTheFrameBeganToGoOutAnswersNoRequest)
{
    struct Row {
        const char* what;
        bool async;
    };
    const Row rows[] = {{"a synchronous read", false}, {"an asynchronous read", true}};
    const tessivo::ConnectionPtr c = ConnectionOf(handle_);
    ASSERT_TRUE(c);
    const simmaster::Bytes stray = ReadAnswer("STRAY");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            std::lock_guard guard(g_cbMutex);
            g_cbCompleted.reset();
        }
        const CallbackTable table{row.async ? &CompletedInCallback : nullptr, nullptr, nullptr};
        ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
        bool onThePort = false;
        // Dropped as the row ends, run or not: it refers to the row's locals.
        struct DropHook {
            std::string path;
            ~DropHook() { plat::BeforeNextSerialWrite(path, nullptr); }
        } dropHook{sim().SlavePath()};
        plat::BeforeNextSerialWrite(sim().SlavePath(), [&] {
            const std::uint64_t before = plat::CommInputSeen(c->port);
            sim().SendRaw(stray);
            onThePort = Eventually([&] { return plat::CommInputSeen(c->port) >= before + stray.size(); });
        });
        if (row.async) {
            g_cbRecord = Request(0x12, 0);
            EXPECT_EQ(IOL_ReadReq(handle_, 0, &g_cbRecord), IOL_ASYNC_SENT);
            ASSERT_TRUE(Eventually([&] {
                std::lock_guard guard(g_cbMutex);
                return g_cbCompleted.has_value();
            }));
            std::lock_guard guard(g_cbMutex);
            EXPECT_EQ(Data(*g_cbCompleted), "SIM-DIST 100") << "its completion";
        } else {
            EXPECT_EQ(kReadName.call(handle_), 0) << "its own answer";
        }
        EXPECT_TRUE(onThePort) << "the port had the stray as the frame began to go out";
        ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
        EXPECT_EQ(kReadVendor.call(handle_), 0) << "the next request";
    }
}

// An upload times out and its chunks come late, spaced, while the upload is tried again. The
// retry waits until the old stream has ended, then gets the master's content as it is now.
TEST_F(ReplyMatching, ALateUploadsChunksNeverAnswerTheRetriedUpload)
{
    struct Row {
        const char* what;
        std::uint32_t delay;   // the old stream's first chunk, after its request
        std::uint32_t spacing; // between its chunks
    };
    const Row rows[] = {
        {"chunks a second apart", tessivo::kReplyTimeoutMs + 500, 1000},
        // The last chunk comes after the first bound: each chunk that comes keeps the rest due.
        {"chunks four seconds apart", tessivo::kReplyTimeoutMs + 500, 4000},
    };
    simmaster::Options options = Options();
    options.dsMaxChunk = 50;
    Reopen(options);
    constexpr int kOldChunks = 4;
    const std::uint8_t uploadCodes[2] = {22, 25};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim().SetDsContent(std::vector<std::uint8_t>(kOldChunks * 50, 0xEE));
        const auto manual = std::make_shared<plat::ManualClock>();
        plat::ScopedClock still(manual);
        const tessivo::ConnectionPtr c = ConnectionOf(handle_);
        ASSERT_TRUE(c);
        const auto due = tessivo::DueReplies::ForPort(c->port);
        simmaster::Fault late = MakeFault(FaultKind::LateReply, 22, row.delay);
        late.spacingMs = row.spacing;
        sim().InjectFault(late);
        const std::uint64_t start = manual->NowMs();
        static std::uint8_t buffer[IOL_DS_CONTENT_MAX];
        int length = 0;
        const auto upload = [&] { return IOL_DS_ContentGet(handle_, 0, buffer, &length); };
        const std::vector<std::uint8_t> now(300, 0x5A);
        auto retry = WaitingForALateReply(*manual, upload, [&] {
            sim().SetDsContent(now);
            sim().InjectFault(MakeFault(FaultKind::LateReply, 22, 2000)); // the retry's own, in one go
            return upload();
        });
        ASSERT_FALSE(HasFailure());
        for (int i = 0; i < kOldChunks; ++i) {
            const std::uint64_t at = start + row.delay + static_cast<std::uint64_t>(i) * row.spacing;
            manual->Advance(at - manual->NowMs());
            if (i + 1 < kOldChunks) {
                // Passed over: the rest of the stream is due for another bound from here.
                ASSERT_TRUE(Eventually([&] { return due->DueUntil(uploadCodes, manual->NowMs()) == at + tessivo::kLateReplyBoundMs; }))
                    << "chunk " << i;
                EXPECT_EQ(sim().RequestCount(), 1u) << "the retry went out while the old stream came";
            }
        }
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 2; })) << "the retry after the last chunk";
        manual->Advance(2000);
        EXPECT_EQ(retry.get(), 0);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + length), now);
    }
}

namespace {

std::atomic<int> g_closedFromCallback{1};
void CloseOwnConnection(int handle, int, IsduRequest*) { g_closedFromCallback = IOL_Destroy(handle); }

simmaster::Bytes UploadChunk(int number, bool last)
{
    simmaster::Bytes payload(51, 0xEE);
    payload[0] = static_cast<std::uint8_t>(number | (last ? 0x80 : 0));
    return Frame(simmaster::cmd::kDsContentGet, 0, payload);
}

} // namespace

// An upload that timed out goes on coming after its connection was closed, its chunks seconds
// apart. A chunk the closing connection read but never dispatched (behind a completion whose
// callback closed the connection, or begun when the close came) keeps the rest due as one that
// was passed over does: the next chunk, within a bound of it, answers no request of the next
// connection.
TEST_F(ReplyMatching, AnUploadsChunkReadAsItsConnectionClosesKeepsTheRestDue)
{
    struct Row {
        const char* what;
        bool fromCallback;  // closed by the read-completion callback, else by this thread
        std::size_t begun;  // bytes of the chunk the closing connection reads (0: all of it)
    };
    const Row rows[] = {
        {"whole, behind a completion whose callback closes", true, 0},
        {"begun, behind a completion whose callback closes", true, 10},
        {"begun, when another thread closes", false, 10},
    };
    const std::uint8_t uploadCodes[2] = {simmaster::cmd::kDsContentGet, simmaster::cmd::kDsNoContent};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto manual = std::make_shared<plat::ManualClock>();
        plat::ScopedClock still(manual);
        sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kDsContentGet));
        sim().ClearRequests();
        static std::uint8_t buffer[IOL_DS_CONTENT_MAX];
        int length = 0;
        auto upload = std::async(std::launch::async, [&] { return IOL_DS_ContentGet(handle_, 0, buffer, &length); });
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; }));
        manual->Advance(tessivo::kReplyTimeoutMs);
        ASSERT_EQ(TimedOut(*manual, upload), -6);
        const HANDLE port = ConnectionOf(handle_)->port;
        const auto due = tessivo::DueReplies::ForPort(port);
        manual->Advance(1000);
        const std::uint64_t first = manual->NowMs();
        sim().SendRaw(UploadChunk(0, false));
        ASSERT_TRUE(Eventually([&] { return due->DueUntil(uploadCodes, manual->NowMs()) == first + tessivo::kLateReplyBoundMs; }))
            << "the first chunk passed over";

        // The second chunk, 6 s later: what the closing connection reads of it is all it gets.
        manual->Advance(6000);
        const std::uint64_t second = manual->NowMs();
        const simmaster::Bytes chunk = UploadChunk(1, false);
        const std::size_t read = row.begun ? row.begun : chunk.size();
        simmaster::Bytes lead;
        if (row.fromCallback) {
            CallbackTable table{CloseOwnConnection, nullptr, nullptr};
            ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
            sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kIsduRead));
            static IsduRequest request; // completed after this block
            request = Request(0x5001, 0);
            ASSERT_EQ(IOL_ReadReq(handle_, 0, &request), IOL_ASYNC_SENT);
            ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 2; }));
            lead = Frame(simmaster::cmd::kIsduReadOk, 0, {2, 0xAB, 0xCD});
            g_closedFromCallback = 1;
        }
        const std::uint64_t taken = plat::CommInputTaken(port);
        lead.insert(lead.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read));
        ASSERT_TRUE(sim().SendRawAndWait(lead)); // in one write: read at once
        if (row.fromCallback) {
            ASSERT_TRUE(Eventually([&] { return g_closedFromCallback.load() == 0; }));
        } else {
            ASSERT_TRUE(Eventually([&] { return plat::CommInputTaken(port) == taken + lead.size(); }));
            ASSERT_EQ(IOL_Destroy(handle_), 0);
        }
        handle_ = 0;
        handle_ = IOL_Create(sim().ComName().c_str());
        ASSERT_GE(handle_, 1) << "the reopen";
        if (read < chunk.size()) sim().SendRaw(simmaster::Bytes(chunk.begin() + static_cast<std::ptrdiff_t>(read), chunk.end()));
        // Looked at once the next connection may have read what the closing one left in the port,
        // should the one write have come in two reads: either way the chunk counts from its time.
        EXPECT_TRUE(Eventually([&] { return due->DueUntil(uploadCodes, manual->NowMs()) == second + tessivo::kLateReplyBoundMs; }))
            << "the rest due from the second chunk";
        // The third chunk, 8 s after the second (12 s after the first), while another request waits.
        manual->Advance(8000);
        int status = 0;
        ASSERT_EQ(IOL_GetSensorStatus(handle_, 0, &status), 0) << "a look at the line after the second chunk's bound";
        sim().InjectFault(MakeFault(FaultKind::NoReply, simmaster::cmd::kGetMode));
        sim().ClearRequests();
        auto mode = std::async(std::launch::async, [&] { return GetMode(); });
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; }));
        const tessivo::ConnectionPtr c = ConnectionOf(handle_);
        const std::uint64_t before = plat::CommInputTaken(c->port);
        const simmaster::Bytes last = UploadChunk(2, true);
        sim().SendRaw(last);
        ASSERT_TRUE(Eventually([&] { return plat::CommInputTaken(c->port) >= before + last.size() || mode.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        manual->Advance(tessivo::kReplyTimeoutMs - 1);
        EXPECT_EQ(TimedOut(*manual, mode), -6) << "the third chunk passed over";
        EXPECT_EQ(due->DueUntil(uploadCodes, manual->NowMs()), 0u) << "the stream ended";
        ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);
    }
}

// A frame the caller builds for an upload gets the first chunk of the master's answer. The other
// chunks come while later requests wait, each ahead of their answers: they answer none of them
// (another built frame, the library's data-storage command, a read of the inputs), and are passed
// over until the last one.
TEST_F(ReplyMatching, TheRestOfABuiltUploadAnswersNoLaterRequest)
{
    std::uint8_t data[64];
    int length = 0;
    int status = 0;
    struct Row {
        const char* what;
        std::uint8_t command; // the later request's, whose answer comes behind the upload's third chunk
        std::function<int()> call; // 0 when it got its own answer
    };
    const Row rows[] = {
        {"a built frame", simmaster::cmd::kGetMode,
         [&] {
             std::uint8_t frame[64] = {7, 0, 2, simmaster::cmd::kGetMode, 0, 0, 0};
             int replyLength = sizeof frame;
             const int r = IOL_Command(handle_, 0, frame, 7, &replyLength);
             return r != 0 ? r : replyLength == 10 && frame[3] == simmaster::cmd::kGetMode && frame[6] == 1 ? 0 : 1;
         }},
        {"the content cleared", simmaster::cmd::kDsCommand,
         [&] {
             const int r = IOL_DS_Command(handle_, 0, 3);
             return r != 0 ? r : sim().DsContent().empty() ? 0 : 1;
         }},
        {"the inputs", simmaster::cmd::kReadInputs,
         [&] {
             const int r = IOL_ReadInputs(handle_, 0, data, &length, &status);
             return r != 0 ? r : length == 3 ? 0 : 1;
         }},
    };
    constexpr int kChunks = 5;
    constexpr std::uint32_t kSpacing = 1000;
    const std::uint8_t uploadCodes[2] = {simmaster::cmd::kDsContentGet, simmaster::cmd::kDsNoContent};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto manual = std::make_shared<plat::ManualClock>();
        plat::ScopedClock still(manual);
        const auto due = tessivo::DueReplies::ForPort(ConnectionOf(handle_)->port);
        sim().SetDsContent(std::vector<std::uint8_t>(kChunks * 50, 0x5A));
        simmaster::UploadStream stream;
        stream.content = sim().DsContent();
        stream.chunkBytes = 50;
        stream.spacingMs = kSpacing;
        const std::uint64_t start = manual->NowMs();
        std::uint8_t upload[512];
        int replyLength = 0;
        ASSERT_EQ(BuiltUpload(upload, replyLength, &stream), 0);
        ASSERT_EQ(replyLength, 5 + 3 + 50);
        EXPECT_EQ(upload[3], simmaster::cmd::kDsContentGet);
        EXPECT_EQ(upload[5], 0) << "the first chunk";

        sim().ClearRequests();
        sim().InjectFault(MakeFault(FaultKind::LateReply, row.command, 2 * kSpacing + kSpacing / 2));
        auto later = std::async(std::launch::async, row.call);
        ASSERT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "its frame went out while the chunks came";
        manual->Advance(start + 3 * kSpacing - manual->NowMs());
        ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(later.get(), 0);
        manual->Advance(start + (kChunks - 1) * kSpacing - manual->NowMs());
        EXPECT_TRUE(Eventually([&] { return due->DueUntil(uploadCodes, manual->NowMs()) == 0; })) << "the last chunk passed over";
    }
}

// The rest of an upload stays due until its last chunk, whatever the master's chunk length and
// pace: a content as large as a master holds, in chunks of 16, 64 and 128 bytes, comes while every
// request whose answer may be any frame is made, after a built upload took its first chunk and
// after the library's own upload timed out before its first, with a master that answers at once
// and one that answers 300 ms late. Each request gets what the master sent for it, and the next
// upload the master's content, whole.
TEST_F(ReplyMatching, TheRestOfAnUploadAnswersNoRequestWhateverItsChunksAndPace)
{
    constexpr std::size_t kContent = IOL_DS_CONTENT_MAX;
    constexpr std::uint32_t kStreamMs = 4000; // the chunks come spread over this
    // Statuses that no chunk starts with but the last (its flag with its sequence number: 0x9F,
    // 0xBF or 0xFF here); a port configuration answered 1 is refused with -12.
    struct Status {
        std::uint8_t command;
        std::uint8_t status;
    };
    const Status statuses[] = {{simmaster::cmd::kSetCommand, 0x91}, {simmaster::cmd::kSetPortConfig, 1},
                               {simmaster::cmd::kDsCommand, 0xA1}, {simmaster::cmd::kDsChunk, 0xA7},
                               {simmaster::cmd::kCpuPin, 0xC2}};
    std::vector<std::uint8_t> content(kContent);
    for (std::size_t i = 0; i < kContent; ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const PortConfig operate = IoLinkConfig(11);
    const std::vector<std::uint8_t> download(300, 0x3C);
    for (const std::uint16_t chunk : {16, 64, 128}) {
        const std::size_t chunks = kContent / chunk;
        simmaster::Options options = Options();
        options.echo.on = true;
        options.dsMaxChunk = chunk;
        options.dsChunkPauseMs = static_cast<std::uint32_t>(kStreamMs / chunks);
        options.dsContent = content;
        options.dsTakesAnyContent = true;
        Reopen(options);
        ASSERT_FALSE(HasFatalFailure());
        for (const Status& s : statuses) sim().SetStatus(s.command, s.status);
        for (const bool late : {false, true}) {
            for (const bool built : {true, false}) {
                SCOPED_TRACE(std::to_string(chunk) + "-byte chunks, " + (late ? "a late master, " : "a prompt master, ") +
                             (built ? "a built upload" : "the library's own upload timed out"));
                simmaster::Fault lateAnswers = MakeFault(FaultKind::LateReply, -1, 300);
                lateAnswers.count = 0; // every answer, until cleared
                if (built) {
                    if (late) sim().InjectFault(lateAnswers);
                    std::uint8_t frame[512];
                    int replyLength = 0;
                    ASSERT_EQ(BuiltUpload(frame, replyLength), 0);
                    ASSERT_EQ(replyLength, 5 + 3 + chunk);
                    EXPECT_EQ(frame[5], 0) << "the first chunk";
                    EXPECT_TRUE(std::equal(content.begin(), content.begin() + chunk, frame + 8));
                } else {
                    // Its first chunk after the reply wait, the others at the master's pace.
                    sim().InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kDsContentGet, tessivo::kReplyTimeoutMs + 1000));
                    if (late) sim().InjectFault(lateAnswers);
                    static std::uint8_t buffer[IOL_DS_CONTENT_MAX];
                    int length = 0;
                    ASSERT_EQ(IOL_DS_ContentGet(handle_, 0, buffer, &length), -6);
                    ASSERT_TRUE(Eventually([&] { return sim().LateFramesPending() < chunks; })) << "the chunks began";
                }
                const std::uint64_t from = sim().LastRequestNumber() + 1;
                EXPECT_EQ(IOL_DS_Command(handle_, 0, 1), 0xA1);
                EXPECT_EQ(IOL_SetCommand(handle_, 0, 6), 0x91);
                EXPECT_EQ(IOL_SetPortConfig(handle_, 0, &operate), -12);
                EXPECT_EQ(IOL_SetCPU_Pin(handle_, 2, 1), 0xC2);
                EXPECT_EQ(IOL_DS_ContentSet(handle_, 0, download.data(), static_cast<int>(download.size())), 0xA7);
                std::uint8_t raw[512] = {8, 0, 2, 0x78, 0, 'r', 'a', 'w'};
                int rawLength = sizeof raw;
                ASSERT_EQ(IOL_Command(handle_, 0, raw, 8, &rawLength), 0);
                bool own = false;
                for (const simmaster::Answered& a : sim().AnswerRecord(from))
                    if (a.frame.command == 0x78 && !a.sent.empty())
                        own = a.sent.front() == simmaster::Bytes(raw, raw + rawLength);
                EXPECT_TRUE(own) << "the built frame got another answer than the master's to it";
                static std::uint8_t again[IOL_DS_CONTENT_MAX];
                int length = 0;
                EXPECT_EQ(IOL_DS_ContentGet(handle_, 0, again, &length), 0);
                EXPECT_EQ(std::vector<std::uint8_t>(again, again + length), content);
                sim().ClearFaults();
            }
        }
    }
}

// A stream whose chunks keep coming each within a reply wait of the last stays due however long
// it runs: a built upload of 20 chunks 2 s apart, each coming while a request waits for its late
// answer, which it then gets, past 30 s as before.
TEST_F(ReplyMatching, AStreamOfChunksInTimeStaysDuePastThirtySeconds)
{
    constexpr int kChunks = 20;
    constexpr std::uint32_t kSpacing = 2000;
    const std::uint8_t uploadCodes[2] = {simmaster::cmd::kDsContentGet, simmaster::cmd::kDsNoContent};
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    const auto due = tessivo::DueReplies::ForPort(ConnectionOf(handle_)->port);
    sim().SetStatus(simmaster::cmd::kDsCommand, 0xA1);
    simmaster::UploadStream stream;
    stream.content = std::vector<std::uint8_t>(kChunks * 128, 0x5A);
    stream.spacingMs = kSpacing;
    const std::uint64_t start = manual->NowMs();
    std::uint8_t upload[512];
    int replyLength = 0;
    ASSERT_EQ(BuiltUpload(upload, replyLength, &stream), 0);
    ASSERT_EQ(upload[5], 0) << "the first chunk";
    for (int i = 1; i < kChunks; ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const std::uint64_t at = start + static_cast<std::uint64_t>(i) * kSpacing;
        manual->Advance(at - 1000 - manual->NowMs());
        sim().ClearRequests();
        sim().InjectFault(MakeFault(FaultKind::LateReply, simmaster::cmd::kDsCommand, 1500));
        auto command = std::async(std::launch::async, [&] { return IOL_DS_Command(handle_, 0, 1); });
        EXPECT_TRUE(Eventually([&] { return sim().RequestCount() == 1; })) << "its frame went out before the chunk";
        manual->Advance(1000);
        // Due first for the bound of the upload's end (a reply wait after its frame went out, and
        // the late replies' bound), then from each chunk.
        const std::uint64_t rest =
            std::max(start + tessivo::kReplyTimeoutMs + tessivo::kLateReplyBoundMs, at + tessivo::kLateReplyBoundMs);
        const std::uint64_t expected = i + 1 < kChunks ? rest : 0; // the last one ends it
        EXPECT_TRUE(Eventually([&] { return due->DueUntil(uploadCodes, manual->NowMs()) == expected; }))
            << "passed over, the rest due from it";
        manual->Advance(500);
        RunClockUntil(*manual, command); // should it wait for another answer, it ends
        EXPECT_EQ(command.get(), 0xA1);
    }
    EXPECT_GT(manual->NowMs() - start, 30'000u);
}

// A built frame whose answer the receiver hands to the events or the log could never have it:
// refused before anything goes out.
TEST_F(ReplyMatching, ABuiltFrameAnsweredElsewhereIsRefusedWithNothingSent)
{
    for (const std::uint8_t command : {simmaster::cmd::kEvent, simmaster::cmd::kLogSample}) {
        SCOPED_TRACE(int(command));
        sim().ClearRequests();
        std::uint8_t frame[64] = {8, 0, 2, command, 0, 1, 2, 3};
        int replyLength = sizeof frame;
        EXPECT_EQ(IOL_Command(handle_, 0, frame, 8, &replyLength), IOL_E_INVALID_ARGUMENT);
        EXPECT_EQ(replyLength, int(sizeof frame));
        Sync();
        const auto requests = sim().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, simmaster::cmd::kMasterInfo) << "only the identification that follows";
    }
}

namespace {

// Every request that waits for its reply, made from an event callback on its own connection.
struct FromCallback {
    const char* what;
    std::function<int(int handle)> call;
};
std::vector<FromCallback> g_waitingRequests;
std::vector<int> g_waitingResults;
std::atomic<bool> g_waitingDone{false};

void AllWaitingRequests(int handle, int, EventRecord*)
{
    std::vector<int> results;
    for (const FromCallback& r : g_waitingRequests) results.push_back(r.call(handle));
    g_waitingResults = results;
    g_waitingDone = true;
}

} // namespace

TEST_F(ReplyMatching, EveryRequestThatWaitsForItsReplyIsRefusedInACallbackWithNothingChanged)
{
    const testsupport::ScratchDirectory scratch("tessivo-reply-matching-");
    const std::string log = (scratch / "log.csv").string();
    const std::string other = (scratch / "other.csv").string();
    const std::string kept = (scratch / "kept.csv").string();
    {
        std::FILE* f = std::fopen(kept.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("kept", f);
        std::fclose(f);
    }
    std::uint32_t interval = 1000;
    ASSERT_EQ(IOL_StartDataLogging(handle_, 0, log.c_str(), &interval), 0);
    int statusBefore = 0;
    ASSERT_EQ(IOL_GetSensorStatus(handle_, 0, &statusBefore), 0);
    ASSERT_EQ(statusBefore, 0x89);

    static IsduRequest read{}, write{};
    read = Request(0x12, 0, "untouched");
    write = Request(0x18, 0, "new");
    static ModeInfo mode{};
    static ModeInfoEx modeEx{};
    std::memset(&mode, 0xA5, sizeof mode);
    std::memset(&modeEx, 0xA5, sizeof modeEx);
    static MasterInfo info{};
    std::memset(&info, 0xA5, sizeof info);
    static PortConfig off{}; // port off: the port state would be reset
    static TransparentConfig transparent{};
    transparent.values[5] = 19200;
    static std::uint8_t data[IOL_DS_CONTENT_MAX];
    static int length = 0, status = 0;
    static std::uint8_t raw[8] = {5, 0, 2, 103, 0};
    static const std::uint8_t outputs[2] = {1, 2};
    static const std::vector<std::uint8_t> content(100, 0x11);
    g_waitingRequests = {
        {"IOL_GetMasterInfo", [](int h) { return IOL_GetMasterInfo(h, &info); }},
        {"IOL_SetPortConfig", [](int h) { return IOL_SetPortConfig(h, 0, &off); }},
        {"IOL_SetCommand", [](int h) { return IOL_SetCommand(h, 0, 6); }},
        {"IOL_GetMode", [](int h) { return IOL_GetMode(h, 0, &mode); }},
        {"IOL_GetModeEx", [](int h) { return IOL_GetModeEx(h, 0, &modeEx, 0); }},
        {"IOL_SetTransparentModeExt", [](int h) { return IOL_SetTransparentModeExt(h, 0, &transparent); }},
        {"IOL_SetTransparentMode", [](int h) { return IOL_SetTransparentMode(h, &transparent); }},
        {"IOL_SetCPU_Pin", [](int h) { return IOL_SetCPU_Pin(h, 2, 1); }},
        {"IOL_Command", [](int h) {
             int replyLength = sizeof raw;
             return IOL_Command(h, 0, raw, 5, &replyLength);
         }},
        {"IOL_ReadReq", [](int h) { return IOL_ReadReq(h, 0, &read); }},
        {"IOL_WriteReq", [](int h) { return IOL_WriteReq(h, 0, &write); }},
        {"IOL_ReadInputs", [](int h) { return IOL_ReadInputs(h, 0, data, &length, &status); }},
        {"IOL_ReadOutputs", [](int h) { return IOL_ReadOutputs(h, 0, data, &length, &status); }},
        {"IOL_WriteOutputs", [](int h) { return IOL_WriteOutputs(h, 0, outputs, 2); }},
        {"IOL_TransferProcessData",
         [](int h) { return IOL_TransferProcessData(h, 0, outputs, 2, data, &length, &status); }},
        {"IOL_DS_Command", [](int h) { return IOL_DS_Command(h, 0, 1); }},
        {"IOL_DS_ContentGet", [](int h) { return IOL_DS_ContentGet(h, 0, data, &length); }},
        {"IOL_DS_ContentSet", [](int h) { return IOL_DS_ContentSet(h, 0, content.data(), 100); }},
        {"IOL_StartDataLogging (new file)", [other](int h) {
             std::uint32_t i = 1000;
             return IOL_StartDataLogging(h, 0, other.c_str(), &i);
         }},
        {"IOL_StartDataLogging (existing file)", [kept](int h) {
             std::uint32_t i = 1000;
             return IOL_StartDataLogging(h, 0, kept.c_str(), &i);
         }},
        {"IOL_StopDataLogging", [](int h) { return IOL_StopDataLogging(h); }},
    };
    g_waitingDone = false;
    const CallbackTable table{nullptr, nullptr, &AllWaitingRequests};
    ASSERT_EQ(IOL_SetCallbacks(handle_, &table), 0);
    sim().ClearRequests();
    sim().SendEvent(simmaster::Event{1, 0x7000});
    ASSERT_TRUE(Eventually([] { return g_waitingDone.load(); }));
    ASSERT_EQ(IOL_SetCallbacks(handle_, nullptr), 0);

    ASSERT_EQ(g_waitingResults.size(), g_waitingRequests.size());
    for (std::size_t i = 0; i < g_waitingRequests.size(); ++i)
        EXPECT_EQ(g_waitingResults[i], IOL_E_IN_CALLBACK) << g_waitingRequests[i].what;
    Sync(); // the requests' frames, had any gone out, and their answers are in
    EXPECT_EQ(sim().RequestCount(), 1u) << "only the synchronising request went out";
    int statusAfter = 0;
    ASSERT_EQ(IOL_GetSensorStatus(handle_, 0, &statusAfter), 0);
    EXPECT_EQ(statusAfter, statusBefore) << "the port state";
    EXPECT_EQ(Data(read), "untouched") << "the read's record";
    std::uint8_t pattern[sizeof(ModeInfoEx)];
    std::memset(pattern, 0xA5, sizeof pattern);
    EXPECT_EQ(std::memcmp(&mode, pattern, sizeof mode), 0) << "the mode record";
    EXPECT_EQ(std::memcmp(&modeEx, pattern, sizeof modeEx), 0) << "the extended mode record";
    EXPECT_EQ(std::memcmp(&info, pattern, sizeof info), 0) << "the master information";
    EXPECT_FALSE(std::filesystem::exists(other)) << "a new log file";
    {
        std::ifstream in(kept, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "kept") << "an existing file";
    }
    EXPECT_TRUE(sim().Logging()) << "the master's logging";
    EXPECT_EQ(IOL_StopDataLogging(handle_), 0) << "the log was still on";
    EXPECT_FALSE(sim().Logging());
}

// The master is unplugged while a request waits for an earlier request's late reply before its
// frame goes out: the request answers -5 (the device went away), not -1 (a write to it failed).
TEST_F(ReplyMatching, ARequestWaitingForALateReplyWhenTheMasterIsUnpluggedAnswersConnectionLost)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    sim().InjectFault(MakeFault(FaultKind::NoReply, 2));
    auto waiting = WaitingForALateReply(*manual, [&] { return kReadName.call(handle_); }, [&] { return kReadVendor.call(handle_); });
    ASSERT_FALSE(HasFailure());
    sim().Unplug();
    EXPECT_EQ(waiting.get(), IOL_E_CONNECTION_LOST);
    EXPECT_EQ(sim().RequestCount(), 1u);
    EXPECT_EQ(kReadVendor.call(handle_), IOL_E_INVALID_HANDLE);
}

// A process lives long: a program's sessions, or tests, replace the layer's clock, and a new clock
// may take the very place in memory of one that has gone. What a port's memory keeps from the old
// clock's time (the moment it last found the port drained, far ahead of the new clock) tells
// nothing on the new one, nor does a moment a reader read on the old clock just before the change
// and tells after it: a reply left due on the new clock stays due until its own bound and is
// passed over when it comes, instead of answering whatever waits next (a raw frame's wait, which
// takes any frame, first of all).
TEST(DueRepliesInALongProcess, ANewClockInTheOldOnesPlaceKeepsItsOwnDueReplies)
{
    alignas(plat::ManualClock) unsigned char place[sizeof(plat::ManualClock)];
    // Runs `use` with a clock made in `place`, installed for the process, and gone afterwards.
    const auto session = [&](std::uint64_t startMs, const std::function<void(plat::ManualClock&)>& use) {
        auto* clock = new (place) plat::ManualClock(startMs);
        {
            plat::ScopedClock installed(std::shared_ptr<plat::Clock>(clock, [](plat::Clock*) {}));
            use(*clock);
        }
        plat::CurrentClock(); // this thread lets go of it
        clock->~ManualClock();
    };
    tessivo::DueReplies port;
    const std::uint8_t read[2] = {tessivo::kIsduReadOk, tessivo::kIsduReadError};
    session(5'000'000, [&](plat::ManualClock& old) { port.Drained(old.NowMs()); });
    session(1000, [&](plat::ManualClock& now) {
        EXPECT_EQ(port.DrainedAt(), 0u) << "drained on another clock";
        port.Add(read, now.NowMs() + tessivo::kReplyTimeoutMs); // a read that timed out just now
        port.Drained(5'000'000); // a reader that read the old clock just before it was replaced
        EXPECT_EQ(port.DrainedAt(), 0u) << "a moment of the old clock taken on the new one";
        now.Advance(tessivo::kReplyTimeoutMs + 1000);
        EXPECT_EQ(port.DueUntil(read, now.NowMs()), 1000 + tessivo::kReplyTimeoutMs + tessivo::kLateReplyBoundMs);
        port.Drained(now.NowMs()); // the port read empty before the late reply came
        EXPECT_TRUE(port.Take(tessivo::kIsduReadOk, false, 8, port.DrainedAt(), now.NowMs())) << "the late reply passed over";
        EXPECT_FALSE(port.Any());
    });
}

// A device stays itself whatever happens to its node: a late reply stays due for its bound when
// the node's mode is set between a close and a reopen (as a device manager applying its rules
// again does), and when the node is made again on the path, which then may look the very same
// node (a new device there waits at most that bound). Only an unplug that a connection saw drops
// it, and what that connection leaves due afterwards answers nothing on the next connection.
TEST(DueRepliesInALongProcess, ADueReplyStaysWithItsDeviceUntilAConnectionSeesTheUnplug)
{
    const std::uint8_t read[2] = {tessivo::kIsduReadOk, tessivo::kIsduReadError};
    auto pty = std::make_unique<serialtest::Pty>();
    const std::string path = pty->SlavePath();
    const auto open = [&] {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    tessivo::DueReplies::ForPort(h)->Add(read, plat::CurrentClock().NowMs()); // a read timed out
    ASSERT_TRUE(CloseHandle(h));
    // Set until the change time has moved, which the terminals' file system counts in ticks of a
    // few milliseconds.
    struct stat made {}, node {};
    ASSERT_EQ(::stat(path.c_str(), &made), 0);
    do {
        ASSERT_EQ(::chmod(path.c_str(), made.st_mode & 07777), 0);
        ASSERT_EQ(::stat(path.c_str(), &node), 0);
    } while (node.st_ctim.tv_sec == made.st_ctim.tv_sec && node.st_ctim.tv_nsec == made.st_ctim.tv_nsec);
    h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(tessivo::DueReplies::ForPort(h)->Any()) << "its node's mode set again";
    ASSERT_TRUE(CloseHandle(h));

    // Ptys of other processes may take the freed number first: new ones are made until one has it.
    pty.reset();
    std::vector<std::unique_ptr<serialtest::Pty>> others; // kept, so that the next takes another number
    while (others.size() < 256) {
        auto next = std::make_unique<serialtest::Pty>();
        if (next->SlavePath() == path) {
            pty = std::move(next);
            break;
        }
        others.push_back(std::move(next));
    }
    ASSERT_TRUE(pty) << "no new pseudo-terminal took the path";
    h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const auto memory = tessivo::DueReplies::ForPort(h);
    EXPECT_TRUE(memory->Any()) << "the node made again";

    tessivo::DueReplies::Gone(memory, h);
    EXPECT_FALSE(memory->Any()) << "an unplug that a connection saw";
    memory->Add(read, plat::CurrentClock().NowMs()); // that connection ends a request late
    ASSERT_TRUE(CloseHandle(h));
    h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(tessivo::DueReplies::ForPort(h)->Any()) << "the next connection";
    EXPECT_TRUE(CloseHandle(h));
}

// The rest of a stream is bounded by the content a master holds, counted as its chunks' data: in
// 16-byte chunks all of it is passed over (their headers, counted too, would end it 40 chunks
// early), however long it takes while each chunk comes in time; what comes beyond it is not due.
TEST(DueRepliesMemory, AStreamIsBoundedByTheContentItsChunksBringNotByTime)
{
    const auto manual = std::make_shared<plat::ManualClock>();
    plat::ScopedClock still(manual);
    tessivo::DueReplies port;
    const std::uint8_t codes[2] = {tessivo::kDsContentGet, tessivo::kDsNoContent};
    port.Add(codes, manual->NowMs(), true);
    constexpr int kChunk = 16;
    for (int i = 0; i < IOL_DS_CONTENT_MAX / kChunk; ++i) {
        manual->Advance(2000);
        ASSERT_TRUE(port.Take(tessivo::kDsContentGet, false, kChunk, manual->NowMs(), manual->NowMs())) << "chunk " << i;
    }
    EXPECT_EQ(port.DueUntil(codes, manual->NowMs()), manual->NowMs() + tessivo::kLateReplyBoundMs) << "after 512 s";
    EXPECT_TRUE(port.Take(tessivo::kDsContentGet, false, kChunk, manual->NowMs(), manual->NowMs())) << "one beyond";
    EXPECT_FALSE(port.Any()) << "ended by it";

    port.Add(codes, manual->NowMs(), true);
    manual->Advance(tessivo::kLateReplyBoundMs + 1);
    port.Drained(manual->NowMs());
    EXPECT_FALSE(port.Take(tessivo::kDsContentGet, false, kChunk, manual->NowMs(), manual->NowMs()))
        << "a chunk more than a reply wait after the last";
}

// An entry is forgotten by its own bound, never by a reading of the clock older than its making:
// a request that ended as its frame went out leaves its reply due a reply wait ahead, and a look
// with a reading taken just before still finds it. One whose bound lies beyond what a reading of
// this clock could give goes.
TEST(DueRepliesMemory, ALookWithAnEarlierReadingOfTheClockForgetsNothing)
{
    const auto manual = std::make_shared<plat::ManualClock>(50'000);
    plat::ScopedClock still(manual);
    tessivo::DueReplies port;
    const std::uint8_t read[2] = {tessivo::kIsduReadOk, tessivo::kIsduReadError};
    const std::uint64_t now = manual->NowMs();
    port.Add(read, now + tessivo::kReplyTimeoutMs);
    const std::uint64_t until = now + tessivo::kReplyTimeoutMs + tessivo::kLateReplyBoundMs;
    EXPECT_EQ(port.DueUntil(read, now - 1), until);
    EXPECT_EQ(port.DueBound(read, now - 5000), until);
    EXPECT_EQ(port.DueUntil(read, now), until);
    EXPECT_TRUE(port.Any());

    const std::uint8_t write[2] = {tessivo::kIsduWriteOk, tessivo::kIsduWriteError};
    port.Add(write, now + 3 * tessivo::kReplyTimeoutMs); // read on another clock
    EXPECT_EQ(port.DueUntil(write, now), 0u);
    EXPECT_EQ(port.DueUntil(read, now), until) << "the other one stays";
}

// The memory of the ports keeps a device only while a connection has its port open or something
// is owed there: a process that opens many devices over its life does not keep them all.
TEST(DueRepliesInALongProcess, ADeviceWithNothingOwedAndNoConnectionIsForgotten)
{
    // Numbers no device of the machine has: majors far above any the system hands out.
    const std::uint64_t base = (std::uint64_t{0xFFFF} << 48) | (static_cast<std::uint64_t>(::getpid()) << 8);
    const std::uint64_t idle = base + 1, owing = base + 2, held = base + 3, next = base + 4;
    const std::uint8_t read[2] = {tessivo::kIsduReadOk, tessivo::kIsduReadError};
    tessivo::DueReplies::ForPort(idle, "node");
    tessivo::DueReplies::ForPort(owing, "node")->Add(read, plat::CurrentClock().NowMs());
    const auto heldMemory = tessivo::DueReplies::ForPort(held, "node");
    const auto nextMemory = tessivo::DueReplies::ForPort(next, "node");
    EXPECT_FALSE(tessivo::DueReplies::Remembers(idle));
    EXPECT_TRUE(tessivo::DueReplies::Remembers(owing));
    EXPECT_TRUE(tessivo::DueReplies::Remembers(held));
}
