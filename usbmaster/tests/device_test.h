// A simulated master whose device runs in operate, for the tests of the device traffic.
#pragma once
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include "tessivo_test_support.h"

namespace tessivotest {

class DeviceTest : public TessivoTest {
protected:
    void SetUp() override
    {
        bench_ = std::make_unique<Bench>(Options());
        handle_ = Open(*bench_);
        ASSERT_EQ(BringToOperate(handle_, sim()), 0);
        Sync(); // the start-up's events are in
        DrainEvents();
    }
    virtual simmaster::Options Options() { return {}; }
    // A master with other options in place of the fixture's.
    void Reopen(const simmaster::Options& options)
    {
        IOL_Destroy(handle_);
        bench_.reset(); // first, so that the new tree is the one the library sees
        bench_ = std::make_unique<Bench>(options);
        handle_ = Open(*bench_);
        ASSERT_EQ(BringToOperate(handle_, sim()), 0);
        Sync(); // the start-up's events are in
        DrainEvents();
    }

    simmaster::SimMaster& sim() { return *bench_->sim; }
    void DrainEvents()
    {
        EventRecord r;
        int status;
        while (IOL_ReadEvent(handle_, &r, &status) == 0) {
        }
    }
    // Makes sure everything the master sent so far has been received.
    void Sync()
    {
        MasterInfo info;
        ASSERT_EQ(IOL_GetMasterInfo(handle_, &info), 0);
    }
    // The next request is answered by `reply` (a whole frame) instead of the master's answer. The
    // request may first wait for the owed answer of an earlier one that refused a wrong reply.
    template <class Call>
    int AnsweredBy(const simmaster::Bytes& reply, Call call)
    {
        simmaster::Fault f;
        f.kind = simmaster::FaultKind::NoReply;
        sim().ClearRequests();
        sim().InjectFault(f);
        auto result = std::async(std::launch::async, call);
        EXPECT_TRUE(sim().WaitForRequests(1, 2 * tessivo::kReplyTimeoutMs + tessivo::kTurnWaitMs));
        sim().SendRaw(reply);
        return result.get();
    }

    std::unique_ptr<Bench> bench_;
    int handle_ = 0;
};

inline IsduRequest Request(std::uint16_t index, std::uint8_t subindex, const std::string& data = {})
{
    IsduRequest r{};
    r.index = index;
    r.subindex = subindex;
    r.length = static_cast<std::uint8_t>(data.size());
    std::memcpy(r.data, data.data(), data.size());
    return r;
}

inline std::string Data(const IsduRequest& r) { return std::string(reinterpret_cast<const char*>(r.data), r.length); }

// The connection behind a handle, for what only it can tell.
inline tessivo::ConnectionPtr ConnectionOf(int handle)
{
    tessivo::ConnectionPtr c;
    tessivo::ConnectionTable::CheckHandle(handle, c);
    return c;
}

// 0 when a read of `index` (subindex 0) got `own`, 1 for another answer, else the failing result.
inline int ReadsOwn(int handle, std::uint16_t index, const std::string& own)
{
    IsduRequest r = Request(index, 0);
    const int result = IOL_ReadReq(handle, 0, &r);
    return result != 0 ? result : Data(r) == own ? 0 : 1;
}

// IOL_ReadInputs of port 0, for its result alone.
inline int ReadInputs(int handle)
{
    std::uint8_t data[64];
    int length = 0, status = 0;
    return IOL_ReadInputs(handle, 0, data, &length, &status);
}

// The result of a call on `handle` whose answer needs no more clock time, but that may first wait
// for a late reply to be past its bound: only then does the stopped clock move on.
inline int FinishAfterDueReplies(plat::ManualClock& clock, std::future<int>& call, int handle)
{
    const tessivo::ConnectionPtr c = ConnectionOf(handle);
    for (int i = 0; i < 100'000; ++i) {
        if (call.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
        if (c && c->RequestsAwaitingDueReplies() > 0) clock.Advance(100);
    }
    const bool ended = call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the call did not end";
    return ended ? call.get() : 1;
}

// Lets a call that waits on the stopped clock finish: whenever it has not finished within
// `realWaitMs` real milliseconds, the clock moves on by `stepMs`, up to `capMs` in all. The clock
// time it moved on.
template <class T>
std::uint64_t RunClockUntil(plat::ManualClock& clock, std::future<T>& call, std::uint64_t capMs = 120'000,
                            std::uint64_t stepMs = 100, int realWaitMs = 20)
{
    std::uint64_t moved = 0;
    while (call.wait_for(std::chrono::milliseconds(realWaitMs)) != std::future_status::ready && moved < capMs) {
        clock.Advance(stepMs);
        moved += stepMs;
    }
    return moved;
}

} // namespace tessivotest
