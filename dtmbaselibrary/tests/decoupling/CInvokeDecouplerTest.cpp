/*
 * Hands heap-made function objects to CInvokeDecoupler and checks where they run and when they are
 * deleted. A Recorder reports through two promises, one set in Invoke and one in its destructor,
 * and the tests block on their futures instead of sleeping. The last two tests cover an exception
 * out of Invoke, a null object and a thread that cannot be made.
 */
#include <gtest/gtest.h>
#include <future>
#include <stdexcept>
#include "Decoupling/CInvokeDecoupler.h"
#include "objbase.h"
#include "tests/support/RecordingLogger.h"
#include "winthread.h"

namespace {

struct Report {
    DWORD thread = 0;
    plat::Apartment apartment = plat::Apartment::None;
};

class Recorder : public IDecoupledFunctionObject {
public:
    Recorder(std::promise<Report>& ran, std::promise<void>& deleted, bool fail = false)
        : m_ran(ran), m_deleted(deleted), m_fail(fail)
    {
    }
    ~Recorder() override { m_deleted.set_value(); }
    void Invoke() override
    {
        // The report goes out before the throw, so it is available for a failing object too. A
        // promise takes one value, so a second Invoke would throw here.
        m_ran.set_value({::GetCurrentThreadId(), plat::CurrentApartmentState().kind});
        if (m_fail)
            throw std::runtime_error("invoke failed");
    }

private:
    std::promise<Report>& m_ran;
    std::promise<void>& m_deleted;
    bool m_fail;
};

TEST(InvokeDecoupler, RunsTheObjectOnItsOwnApartmentThreadAndDeletesIt)
{
    std::promise<Report> ran;
    std::promise<void> deleted;
    CInvokeDecoupler decoupler;
    ASSERT_TRUE(decoupler.Decouple(new Recorder(ran, deleted)));
    const Report report = ran.get_future().get();
    // The worker's object refers to promises on this stack, so the test must not return before the
    // destructor has run.
    deleted.get_future().get();
    EXPECT_NE(report.thread, ::GetCurrentThreadId());
    EXPECT_EQ(report.apartment, plat::Apartment::SingleThreaded);
}

TEST(InvokeDecoupler, AFailureInsideIsLoggedAndTheObjectStillDeleted)
{
    testsupport::RecordingLogger log;
    std::promise<Report> ran;
    std::promise<void> deleted;
    CInvokeDecoupler decoupler;
    ASSERT_TRUE(decoupler.Decouple(new Recorder(ran, deleted, true)));
    deleted.get_future().get();
    // The log is read right after the deletion, so the entry has to be written before the object
    // is deleted.
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].loggerName, "");
    EXPECT_EQ(lines[0].message, "C++ Exception");
    EXPECT_EQ(lines[0].details, "invoke failed");
    EXPECT_EQ(lines[0].className.find(" ("), 0u) << lines[0].className;
}

TEST(InvokeDecoupler, NothingStartsForANullObjectOrWhenNoThreadCanBeMade)
{
    CInvokeDecoupler decoupler;
    EXPECT_FALSE(decoupler.Decouple(nullptr));

    std::promise<Report> ran;
    std::promise<void> deleted;
    auto* recorder = new Recorder(ran, deleted);
    plat::FailNextThreadCreations(1);
    EXPECT_FALSE(decoupler.Decouple(recorder));
    auto wasRun = ran.get_future();
    EXPECT_EQ(wasRun.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // A Decouple that returns false has not taken ownership, so the caller still deletes the
    // object.
    delete recorder;
}

} // namespace
