// The DTM's watch over its master while a device DTM holds the port and nothing else asks: a
// master that stops answering is reported within a few seconds, one that answers again as well;
// an answering idle master is asked cheaply and seldom, an offline device DTM costs nothing, and a
// goodbye never waits for the watch. On the manual clock, moved by the test.
#include <chrono>
#include <mutex>
#include <vector>
#include "DriverTestSupport.h"
#include "IOLink/CMasterWatch.h"
#include "IOLink/CTextCommandService.h"

using namespace drivertest;

namespace {

constexpr std::uint64_t kPatienceMs = CTextCommandService::kPatienceMs;

class MasterWatch : public DriverTest {
protected:
    struct Report {
        std::uint64_t atMs;
        bool answering;
    };

    void SetUp() override
    {
        DriverTest::SetUp();
        OpenAndConnect();
    }
    void TearDown() override
    {
        watch_.reset();
        // The watch's threads end once nothing holds them: a question under way within the
        // library's bound.
        EXPECT_TRUE(tessivotest::Eventually([&] {
            clock->Advance(50);
            return CMasterWatch::RunningThreads() == 0;
        }, 60000)) << "the watch's threads never ended";
        DriverTest::TearDown();
    }

    void StartWatch()
    {
        watch_ = std::make_unique<CMasterWatch>(sharedDriver_, kPatienceMs, [this](bool answering) {
            const std::lock_guard<std::mutex> guard(mutex_);
            reports_.push_back({clock->NowMs(), answering});
        });
        watch_->Wake();
    }
    std::vector<Report> Reports()
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }
    // Moves the clock by small steps, each once the master's thread has caught up with it and, while
    // the master answers, the library has read what it owes, until `seen` holds or `limitMs` of
    // the clock passed; the clock time it took.
    std::optional<std::uint64_t> ClockUntil(const std::function<bool()>& seen, std::uint64_t limitMs)
    {
        const std::uint64_t start = clock->NowMs();
        const auto realStart = std::chrono::steady_clock::now();
        while (!seen()) {
            if (clock->NowMs() - start > limitMs) return std::nullopt;
            // A stuck test fails rather than hangs.
            if (std::chrono::steady_clock::now() - realStart > std::chrono::minutes(3)) {
                ADD_FAILURE() << "the clock stood still";
                return std::nullopt;
            }
            // What the master owes from before it answered again never comes.
            const std::uint64_t owed = driver_.UnansweredForMs();
            const bool caughtUp =
                !sim().OutputBehind() && (hung_ || owed < 500 || clock->NowMs() - owed < resumedAt_);
            if (caughtUp) clock->Advance(10);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return clock->NowMs() - start;
    }
    void Hang()
    {
        hung_ = true;
        sim().Hang();
    }
    void Resume()
    {
        sim().Resume();
        resumedAt_ = clock->NowMs();
        hung_ = false;
    }

    std::unique_ptr<CMasterWatch> watch_;
    bool hung_ = false;
    std::uint64_t resumedAt_ = 0;
    std::mutex mutex_;
    std::vector<Report> reports_;
};

// An idle master that answers is asked now and then (about once per patience), never reported.
// One that hangs is reported within two patiences and two looks (the question asked of the idle
// master, then the patience for its answer), and the master that answers again is reported as soon as a
// question of the watch reaches it, once each.
TEST_F(MasterWatch, ASilentMasterIsReportedAndSoIsItsAnswerAgain)
{
    StartWatch();
    sim().ClearRequests();
    ASSERT_TRUE(ClockUntil([] { return false; }, 6 * kPatienceMs) == std::nullopt);
    EXPECT_TRUE(Reports().empty()) << "an answering master was reported";
    const int asked = watch_->Questions();
    EXPECT_GE(asked, 1) << "an idle master was never asked";
    EXPECT_LE(asked, 6) << "an idle master was asked more than once per patience";
    EXPECT_EQ(sim().RequestCount(), static_cast<std::size_t>(asked));

    Hang();
    const auto silentAfter = ClockUntil([&] { return !Reports().empty(); }, 60000);
    ASSERT_TRUE(silentAfter) << "the silence was never reported";
    // The question goes out once the master was quiet for the patience (seen within a look), and
    // its answer is owed for the patience (seen within a look).
    EXPECT_LE(*silentAfter, 2 * kPatienceMs + 2 * CMasterWatch::kLookMs + 100);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_FALSE(Reports().front().answering);
    EXPECT_TRUE(watch_->SaysSilent());

    // Held for longer than a question's bound: the watch asks again until it is answered.
    ASSERT_TRUE(ClockUntil([] { return false; }, 12000) == std::nullopt);
    EXPECT_EQ(Reports().size(), 1u) << "the silence was reported more than once";
    Resume();
    const auto answeringAfter = ClockUntil([&] { return Reports().size() >= 2; }, 60000);
    ASSERT_TRUE(answeringAfter) << "the master answering again was never reported";
    EXPECT_TRUE(Reports().back().answering);
    EXPECT_FALSE(watch_->SaysSilent());
    ASSERT_TRUE(ClockUntil([] { return false; }, 2 * kPatienceMs) == std::nullopt);
    EXPECT_EQ(Reports().size(), 2u);
}

// A request of the device DTM under way when the master hangs is what the watch judges by: it is
// reported after the patience, with nothing asked by the watch meanwhile (the request holds the
// driver).
TEST_F(MasterWatch, ARequestUnderWayIsJudgedWithoutAQuestion)
{
    StartWatch();
    Hang();
    sim().ClearRequests();
    std::atomic<bool> ended{false};
    std::thread read([&] {
        BYTE data[16] = {};
        int length = 0;
        driver_.ReadIsdu(kDevice, 0x12, 0, data, 16, length);
        ended = true;
    });
    ASSERT_TRUE(tessivotest::Eventually([&] { return sim().RequestCount() >= 1; })) << "the read never went out";
    const int asked = watch_->Questions();
    const auto silentAfter = ClockUntil([&] { return !Reports().empty(); }, 60000);
    ASSERT_TRUE(silentAfter) << "the silence was never reported";
    EXPECT_LE(*silentAfter, kPatienceMs + CMasterWatch::kLookMs + 100);
    EXPECT_EQ(watch_->Questions(), asked) << "the watch asked while the read held the driver";
    ASSERT_TRUE(ClockUntil([&] { return ended.load(); }, 60000)) << "the read never ended";
    read.join();
    Resume();
}

// While no device DTM holds the port the watch asks nothing and runs no thread; a connect starts it.
TEST_F(MasterWatch, NothingIsAskedWhileTheDeviceDtmIsOffline)
{
    driver_.Disconnect(kDevice);
    sim().ClearRequests();
    StartWatch();
    ASSERT_TRUE(ClockUntil([] { return false; }, 5 * kPatienceMs) == std::nullopt);
    EXPECT_EQ(sim().RequestCount(), 0u) << "the watch asked the master of an offline device DTM";
    EXPECT_EQ(CMasterWatch::RunningThreads(), 0);
    EXPECT_EQ(watch_->Questions(), 0);
    ASSERT_EQ(driver_.Connect(kDevice, 0), CSimpleIOLinkDriver::kStateOperate);
    driver_.SetClientWatcher([this] { watch_->Wake(); });
    driver_.Disconnect(kDevice);
    driver_.SetClientConnected(kDevice, 1);
    EXPECT_TRUE(ClockUntil([&] { return watch_->Questions() > 0; }, 3 * kPatienceMs)) << "a connect did not start the watch";
    driver_.SetClientWatcher(nullptr);
}

// A goodbye while the watch's question waits for a hung master returns at once, and nothing is
// reported after it.
TEST_F(MasterWatch, AGoodbyeDuringTheWatchWaitsForNothing)
{
    StartWatch();
    Hang();
    sim().ClearRequests();
    ASSERT_TRUE(ClockUntil([&] { return sim().RequestCount() >= 1; }, 4 * kPatienceMs)) << "the watch never asked";
    const auto before = std::chrono::steady_clock::now();
    watch_.reset();
    // Far below the library's bound for the question's answer, which stands still meanwhile.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    const std::size_t reported = Reports().size();
    ASSERT_TRUE(ClockUntil([] { return false; }, 15000) == std::nullopt);
    EXPECT_EQ(Reports().size(), reported) << "reported after the goodbye";
    Resume();
}

} // namespace
