#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include "Communication/CCommonJobBase.h"
#include "tests/connections/ConnectionDoubles.h"
#include "winthread.h"

namespace {

// A job that tells when and on which thread it was deleted.
class ProbeJob : public CCommonJobBase {
public:
    ProbeJob(IJobEnvironment* environment, std::atomic<int>& deletions, std::atomic<DWORD>& deletedOn)
        : CCommonJobBase(environment), m_deletions(deletions), m_deletedOn(deletedOn)
    {
    }
    ~ProbeJob() override
    {
        m_deletedOn = ::GetCurrentThreadId();
        ++m_deletions;
    }
    void Execute() override { ++executed; }
    void DeliverResult() override {}
    void MatchesConnection(const std::u16string&, bool&) override {}

    std::atomic<int> executed{0};

private:
    std::atomic<int>& m_deletions;
    std::atomic<DWORD>& m_deletedOn;
};

TEST(CCommonJobBase, TheLastReleaseDeletesTheJobAndAnswersZero)
{
    testsupport::FakeEnvironment environment;
    std::atomic<int> deletions{0};
    std::atomic<DWORD> deletedOn{0};
    auto* job = new ProbeJob(&environment, deletions, deletedOn);
    EXPECT_EQ(job->GetEnvironment(), &environment);

    EXPECT_EQ(job->AddRef(), 2);
    EXPECT_EQ(job->Release(), 1);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(job->Release(), 0);
    EXPECT_EQ(deletions, 1);
}

// The road of a job that has no result: the queue takes a reference, the creator gives its own
// back, and the job thread's release after Execute is the last one, whatever other threads did
// with their references in the meantime.
TEST(CCommonJobBase, AJobWithoutResultDiesOnTheJobThread)
{
    std::atomic<int> deletions{0};
    std::atomic<DWORD> deletedOn{0};
    auto* job = new ProbeJob(nullptr, deletions, deletedOn);

    std::vector<std::thread> holders;
    for (int t = 0; t < 4; ++t)
        holders.emplace_back([job] {
            for (int i = 0; i < 1000; ++i) {
                job->AddRef();
                job->Release();
            }
        });
    job->AddRef();                // the job queue's reference
    EXPECT_GT(job->Release(), 0); // the creator's
    std::atomic<DWORD> jobThread{0};
    std::thread worker([&] {
        jobThread = ::GetCurrentThreadId();
        for (auto& h : holders)
            h.join();
        job->Execute();
        EXPECT_EQ(job->Release(), 0);
    });
    worker.join();

    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(deletedOn.load(), jobThread.load());
}

} // namespace
