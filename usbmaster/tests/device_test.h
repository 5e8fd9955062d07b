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
    // The next request is answered by `reply` (a whole frame) instead of the master's answer.
    template <class Call>
    int AnsweredBy(const simmaster::Bytes& reply, Call call)
    {
        simmaster::Fault f;
        f.kind = simmaster::FaultKind::NoReply;
        sim().ClearRequests();
        sim().InjectFault(f);
        auto result = std::async(std::launch::async, call);
        EXPECT_TRUE(sim().WaitForRequests(1, 5000));
        sim().SendRaw(reply);
        return result.get();
    }

    std::unique_ptr<Bench> bench_;
    int handle_ = 0;
};

inline simmaster::Bytes Frame(std::uint8_t command, std::uint8_t port, const simmaster::Bytes& payload)
{
    simmaster::Bytes f{static_cast<std::uint8_t>((payload.size() + 5) & 0xFF), static_cast<std::uint8_t>((payload.size() + 5) >> 8),
            0x02, command, port};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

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

} // namespace tessivotest
