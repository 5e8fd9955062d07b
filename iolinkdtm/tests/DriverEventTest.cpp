// The driver's IO-Link events: the active list, the fan-out of every event read from the master
// to both clients, and the event thread that has event jobs queued for an armed subscription.
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>
#include "Communication/IJobEnvironment.h"
#include "DriverTestSupport.h"
#include "Exceptions/CBaseException.h"
#include "IOLink/IEventJobQueue.h"
#include "tests/support/RecordingLogger.h"

using namespace drivertest;

namespace {

using Driver = CSimpleIOLinkDriver;

constexpr std::uint8_t kComing = 0xC0;
constexpr std::uint8_t kGoing = 0x80;
constexpr std::uint8_t kSingleShot = 0x40;

EventRecord Record(std::uint16_t code, std::uint8_t mode, std::uint8_t pdFlag = 0)
{
    EventRecord record{};
    record.code = code;
    record.qualifier = mode;
    record.pdFlag = pdFlag;
    return record;
}

std::vector<int> Codes(const IOLinkActiveEventList& list)
{
    std::vector<int> codes;
    for (const EventRecord& r : list.Records()) codes.push_back(r.code);
    return codes;
}

// ---- The active list -------------------------------------------------------------------------

TEST(IOLinkActiveEventList, HoldsEachComingEventOnceUntilItGoes)
{
    IOLinkActiveEventList list;
    EXPECT_EQ(list.ProcessDataValid(), 1);
    list.Update(Record(0x1801, kComing));
    list.Update(Record(0x1802, kComing, 0x40));
    list.Update(Record(0x1801, kComing));
    list.Update(Record(0x1803, kComing));
    list.Update(Record(0x1804, kSingleShot));
    EXPECT_EQ(Codes(list), (std::vector<int>{0x1801, 0x1802, 0x1803}));
    EXPECT_EQ(list.Find(0x1802), 1);
    EXPECT_EQ(list.Find(0x1804), -1);
    // The last event seen tells whether the process data are valid.
    EXPECT_EQ(list.ProcessDataValid(), 1);
    list.Update(Record(0x1805, kSingleShot, 0x40));
    EXPECT_EQ(list.ProcessDataValid(), 0);

    list.Update(Record(0x1802, kGoing));
    EXPECT_EQ(Codes(list), (std::vector<int>{0x1801, 0x1803}));
    list.Update(Record(0x1802, kGoing)); // going again: nothing left to remove
    EXPECT_EQ(Codes(list), (std::vector<int>{0x1801, 0x1803}));
    EXPECT_EQ(list.ProcessDataValid(), 1);
}

TEST(IOLinkActiveEventList, ThePortStatusComingStartsTheListAfresh)
{
    IOLinkActiveEventList list;
    list.Update(Record(0x1801, kComing));
    list.Update(Record(16, kComing));
    EXPECT_EQ(Codes(list), (std::vector<int>{16}));
    list.Update(Record(0x1802, kComing));
    // Going, the status event only leaves like any other.
    list.Update(Record(16, kGoing));
    EXPECT_EQ(Codes(list), (std::vector<int>{0x1802}));

    list.Update(Record(0x1803, kComing, 0x40));
    list.Update(Record(16, kComing, 0x40));
    EXPECT_EQ(Codes(list), (std::vector<int>{16}));
    EXPECT_EQ(list.ProcessDataValid(), 0); // by the status event itself, after the clearing
}

TEST(IOLinkActiveEventList, KeepsAtMostFiftyEvents)
{
    IOLinkActiveEventList list;
    for (int code = 1; code <= 60; ++code) list.Update(Record(static_cast<std::uint16_t>(0x1000 + code), kComing));
    EXPECT_EQ(list.Count(), IOLinkActiveEventList::kCapacity);
    EXPECT_EQ(list.Find(0x1000 + 50), 49);
    EXPECT_EQ(list.Find(0x1000 + 51), -1);
    list.Update(Record(0x1001, kGoing));
    list.Update(Record(0x1000 + 55, kComing));
    EXPECT_EQ(+list.Records().back().code, 0x1000 + 55);
}

// ---- Events read from the master -------------------------------------------------------------

class DriverEventTest : public DriverTest {
protected:
    // The device in operate, and every event of its start-up fetched by both clients.
    void ConnectAndDrain()
    {
        OpenAndConnect();
        EventRecord record{};
        int status = 0;
        while (driver_.GetEvent(kDevice, record, status) == 0) {
        }
        while (driver_.GetEvent(kUi, record, status) == 0) {
        }
        sim().ClearRequests();
    }
    simmaster::Event SimEvent(std::uint16_t code, std::uint8_t mode = kComing, std::uint8_t source = 0)
    {
        simmaster::Event e;
        e.code = code;
        e.qualifier = mode;
        e.source = source;
        e.instance = 4;
        e.type = 0x30;
        return e;
    }
    // The client's next event, once the master has sent it.
    EventRecord Next(int client)
    {
        EventRecord record{};
        int status = 0;
        EXPECT_TRUE(tessivotest::Eventually([&] { return driver_.GetEvent(client, record, status) == 0; }));
        return record;
    }
};

TEST_F(DriverEventTest, EveryEventReachesBothClientsInOrder)
{
    ConnectAndDrain();
    for (std::uint16_t code : {0x1801, 0x1802, 0x1803}) sim().SendEvent(SimEvent(code));

    // The device DTMs fetch all three; each call reads one new event and hands out the oldest.
    for (int code : {0x1801, 0x1802, 0x1803}) {
        const EventRecord r = Next(kDevice);
        EXPECT_EQ(+r.code, code);
        EXPECT_EQ(+r.instance, 4);
        EXPECT_EQ(+r.qualifier, kComing);
        EXPECT_EQ(+r.type, 0x30);
    }
    // With nothing new from the master, the user interface gets the same three from its queue.
    EventRecord record{};
    int status = 0;
    for (int code : {0x1801, 0x1802, 0x1803}) {
        ASSERT_EQ(driver_.GetEvent(kUi, record, status), 0);
        EXPECT_EQ(+record.code, code);
    }
    record.code = 0x7777;
    EXPECT_EQ(driver_.GetEvent(kUi, record, status), Driver::kResultNoEvent);
    EXPECT_EQ(driver_.GetEvent(kDevice, record, status), Driver::kResultNoEvent);
    EXPECT_EQ(+record.code, 0x7777);

    const IOLinkActiveEventList active = driver_.GetActiveEvents();
    EXPECT_EQ(Codes(active), (std::vector<int>{0x1801, 0x1802, 0x1803}));
    EXPECT_EQ(driver_.open.load(), 1);
    EXPECT_EQ(driver_.GetEvent(2, record, status), Driver::kResultInvalidArgument);
}

TEST_F(DriverEventTest, AQueueThatIsNotReadKeepsOnlyTheNewestFifty)
{
    ConnectAndDrain();
    for (int i = 1; i <= 55; ++i) {
        sim().SendEvent(SimEvent(static_cast<std::uint16_t>(0x2000 + i), kSingleShot));
        EXPECT_EQ(+Next(kDevice).code, 0x2000 + i);
    }
    EventRecord record{};
    int status = 0;
    for (int i = 6; i <= 55; ++i) {
        ASSERT_EQ(driver_.GetEvent(kUi, record, status), 0);
        EXPECT_EQ(+record.code, 0x2000 + i);
    }
    EXPECT_EQ(driver_.GetEvent(kUi, record, status), Driver::kResultNoEvent);
}

TEST_F(DriverEventTest, TheMastersPreoperateEventSendsTheOperateCommandOnlyWhenAsked)
{
    ConnectAndDrain();
    ASSERT_EQ(driver_.operateOnEvent.load(), 1); // the port was configured for operate
    sim().SendEvent(SimEvent(36, kSingleShot, 1));
    EXPECT_EQ(+Next(kUi).code, 36);
    const auto commands = Frames(simmaster::cmd::kSetCommand, 0);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].payload.at(1), 8);

    // From the device rather than the master, or with the port kept in preoperate: nothing.
    sim().SendEvent(SimEvent(36, kSingleShot, 0));
    EXPECT_EQ(+Next(kUi).code, 36);
    driver_.operateOnEvent = 0;
    sim().SendEvent(SimEvent(36, kSingleShot, 1));
    EXPECT_EQ(+Next(kUi).code, 36);
    EXPECT_EQ(Count(simmaster::cmd::kSetCommand, 0), 1u);
}

TEST_F(DriverEventTest, AFailedReadDropsTheConnectionButNoEventWaitingDoesNot)
{
    ConnectAndDrain();
    EventRecord record{};
    int status = 0;
    EXPECT_EQ(driver_.GetEvent(kDevice, record, status), Driver::kResultNoEvent);
    EXPECT_EQ(driver_.open.load(), 1);

    // The connection is gone behind the driver's back: the library refuses the handle.
    IOL_Destroy(Access::Handle(driver_));
    EXPECT_EQ(driver_.GetEvent(kDevice, record, status), -7);
    EXPECT_EQ(driver_.open.load(), 0);
    EXPECT_EQ(driver_.portConfigured.load(), 0);
    // The next call opens the master again.
    sim().SendEvent(SimEvent(0x1801));
    EXPECT_EQ(+Next(kDevice).code, 0x1801);
    EXPECT_EQ(driver_.open.load(), 1);
}

// ---- The event thread ------------------------------------------------------------------------

// An environment that is only passed along.
class NullEnvironment : public IJobEnvironment {
public:
    IConnectionList* GetConnections() override { return nullptr; }
    IDTMStatus* GetDTMStatus() override { return nullptr; }
    void EnqueueResult(CCommonJobBase*) override {}
    std::u16string GetTag() override { return u"tag"; }
    void CloseConnection(const std::u16string&) override {}
};

// Records the event jobs the thread asks for; can be told to fail the next requests.
class RecordingJobQueue : public IEventJobQueue {
public:
    struct Job {
        IJobEnvironment* environment;
        CSimpleIOLinkDriver* driver;
        std::u16string invokeId;
        std::u16string reference;
        std::uint64_t atMs;
    };

    void QueueEventJob(IJobEnvironment* environment, CSimpleIOLinkDriver& driver, const std::u16string& invokeId,
                       const std::u16string& reference) override
    {
        std::lock_guard guard(m_lock);
        ++m_calls;
        if (m_failures > 0) {
            --m_failures;
            if (m_failWithBaseException)
                throw CBaseException(FormatSourceLocation(u"Test"), 546, u"Invalid communication reference");
            throw std::runtime_error("no job");
        }
        m_jobs.push_back({environment, &driver, invokeId, reference, plat::CurrentClock().NowMs()});
    }

    void FailNext(int count, bool withBaseException)
    {
        std::lock_guard guard(m_lock);
        m_failures = count;
        m_failWithBaseException = withBaseException;
    }
    std::vector<Job> Jobs()
    {
        std::lock_guard guard(m_lock);
        return m_jobs;
    }
    std::size_t JobCount() { return Jobs().size(); }
    int Calls()
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::vector<Job> m_jobs;
    int m_calls = 0;
    int m_failures = 0;
    bool m_failWithBaseException = true;
};

class EventThreadTest : public ::testing::Test {
protected:
    // Lets clock time pass in small steps until the condition holds (bounded in real time).
    template <class Pred>
    bool AdvanceUntil(Pred pred, std::uint64_t stepMs = 5)
    {
        return tessivotest::Eventually([&] {
            if (pred()) return true;
            clock->Advance(stepMs);
            return false;
        });
    }
    // Lets a stretch of clock time pass in steps that the thread can follow.
    void Advance(std::uint64_t ms)
    {
        for (std::uint64_t i = 0; i < ms; i += 5) {
            clock->Advance(5);
            std::this_thread::yield();
        }
    }

    std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scopedClock{clock};
    testsupport::RecordingLogger log;
    NullEnvironment environment;
    RecordingJobQueue jobs;
    std::unique_ptr<Driver> driver = std::make_unique<Driver>();
};

TEST_F(EventThreadTest, AnArmedSubscriptionGetsOneEventJobPerPeriod)
{
    ASSERT_TRUE(driver->StartEventThread(&environment, u"invoke-1", u"ref-1", &jobs));
    EXPECT_TRUE(driver->IsEventThreadRunning());
    Advance(2000);
    EXPECT_EQ(jobs.Calls(), 0); // subscribed but not armed

    driver->subscribed = 1;
    // Small steps, so that a thread that runs late does not make the period look longer.
    ASSERT_TRUE(AdvanceUntil([&] { return jobs.JobCount() >= 3; }, 2));
    const auto queued = jobs.Jobs();
    for (std::size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(queued[i].environment, &environment);
        EXPECT_EQ(queued[i].driver, driver.get());
        EXPECT_EQ(queued[i].invokeId, u"invoke-1");
        EXPECT_EQ(queued[i].reference, u"ref-1");
        if (i > 0) {
            const std::uint64_t gap = queued[i].atMs - queued[i - 1].atMs;
            EXPECT_GE(gap, Driver::kEventPeriodMs);
            EXPECT_LT(gap, 3 * Driver::kEventPeriodMs);
        }
    }
    EXPECT_TRUE(driver->StopEventThread());
}

TEST_F(EventThreadTest, ASecondStartKeepsTheFirstSubscriptionAndAStoppedThreadStartsAfresh)
{
    ASSERT_TRUE(driver->StartEventThread(&environment, u"invoke-1", u"ref-1", &jobs));
    EXPECT_FALSE(driver->StartEventThread(nullptr, u"invoke-2", u"ref-2", &jobs));
    driver->subscribed = 1;
    ASSERT_TRUE(AdvanceUntil([&] { return jobs.JobCount() >= 1; }));
    EXPECT_EQ(jobs.Jobs().front().invokeId, u"invoke-1");
    EXPECT_EQ(jobs.Jobs().front().reference, u"ref-1");

    // The stop ends the thread's wait at once: no clock time passes.
    const std::uint64_t before = clock->NowMs();
    EXPECT_TRUE(driver->StopEventThread());
    EXPECT_EQ(clock->NowMs(), before);
    EXPECT_FALSE(driver->IsEventThreadRunning());
    EXPECT_FALSE(driver->StopEventThread());
    bool ended = false;
    for (const auto& line : log.Lines())
        if (line.message == "Event-Thread has ended" && line.level == 5 &&
            line.className.find("CSimpleIOLinkDriver::ThreadEvent") != std::string::npos)
            ended = true;
    EXPECT_TRUE(ended);

    // A new subscription starts unarmed, with its own invoke id and reference.
    const std::size_t before2 = jobs.JobCount();
    ASSERT_TRUE(driver->StartEventThread(&environment, u"invoke-3", u"ref-3", &jobs));
    EXPECT_EQ(driver->subscribed.load(), 0);
    Advance(1000);
    EXPECT_EQ(jobs.JobCount(), before2);
    driver->subscribed = 1;
    ASSERT_TRUE(AdvanceUntil([&] { return jobs.JobCount() > before2; }));
    EXPECT_EQ(jobs.Jobs().back().invokeId, u"invoke-3");
    EXPECT_EQ(jobs.Jobs().back().reference, u"ref-3");
}

TEST_F(EventThreadTest, AJobThatCannotBeMadeDisarmsTheSubscriptionAndTheThreadLivesOn)
{
    for (const bool baseException : {true, false}) {
        SCOPED_TRACE(baseException ? "CBaseException" : "std::exception");
        jobs.FailNext(1, baseException);
        const int calls = jobs.Calls();
        ASSERT_TRUE(driver->StartEventThread(&environment, u"i", u"gone", &jobs));
        driver->subscribed = 1;
        ASSERT_TRUE(AdvanceUntil([&] { return driver->subscribed.load() == 0; }));
        EXPECT_EQ(jobs.Calls(), calls + 1);
        Advance(1500);
        EXPECT_EQ(jobs.Calls(), calls + 1); // disarmed: no further attempts
        EXPECT_TRUE(driver->IsEventThreadRunning());

        // Armed again (a new request of the subscribing connection), the jobs come again.
        driver->subscribed = 1;
        ASSERT_TRUE(AdvanceUntil([&] { return jobs.Calls() >= calls + 2; }));
        EXPECT_TRUE(driver->StopEventThread());
    }
    bool logged = false;
    for (const auto& line : log.Lines())
        if (line.level == 1 && line.className.find("CSimpleIOLinkDriver::ThreadEvent") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(EventThreadTest, ADriverThatGoesAwayStopsItsThreadFirst)
{
    ASSERT_TRUE(driver->StartEventThread(&environment, u"i", u"r", &jobs));
    driver->subscribed = 1;
    ASSERT_TRUE(AdvanceUntil([&] { return jobs.JobCount() >= 1; }));
    driver.reset();
    const std::size_t count = jobs.JobCount();
    Advance(1500);
    EXPECT_EQ(jobs.JobCount(), count);
}

// The job queue of a subscription may end it from the thread itself.
class StoppingJobQueue : public IEventJobQueue {
public:
    void QueueEventJob(IJobEnvironment*, CSimpleIOLinkDriver& driver, const std::u16string&,
                       const std::u16string&) override
    {
        stopped = driver.StopEventThread();
    }
    std::atomic<bool> stopped{false};
};

TEST_F(EventThreadTest, TheThreadCanBeStoppedFromWithin)
{
    StoppingJobQueue stopping;
    ASSERT_TRUE(driver->StartEventThread(&environment, u"i", u"r", &stopping));
    driver->subscribed = 1;
    ASSERT_TRUE(AdvanceUntil([&] { return stopping.stopped.load(); }));
    EXPECT_FALSE(driver->IsEventThreadRunning());
    EXPECT_FALSE(driver->StopEventThread());
    ASSERT_TRUE(driver->StartEventThread(&environment, u"i", u"r", &jobs));
    driver->subscribed = 1;
    ASSERT_TRUE(AdvanceUntil([&] { return jobs.JobCount() >= 1; }));
    EXPECT_TRUE(driver->StopEventThread());
}

TEST_F(EventThreadTest, StartsAndStopsFromTwoThreadsLeaveOneThreadOrNone)
{
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    auto churn = [&] {
        for (int i = 0; i < 50; ++i) {
            if (driver->StartEventThread(&environment, u"i", u"r", &jobs)) ++started;
            driver->subscribed = 1;
            if (driver->StopEventThread()) ++stopped;
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_EQ(started.load(), stopped.load());
    EXPECT_FALSE(driver->IsEventThreadRunning());
}

} // namespace
