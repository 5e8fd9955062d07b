/*
 * Tests a queue that hands items to a handler method on one worker thread, through starting,
 * pausing, stopping, removal and destruction. The handler records what ran, and a gate lets a test
 * hold the worker inside a chosen item so that the state of the rest is known. A global count of
 * live jobs shows who deleted what, since a queue is built either to own its items or to leave
 * them with the caller. Most tests end with Stop before they read the records, because Stop
 * returns only after the accepted items have run.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
#include "Threading/CEvent.h"
#include "Threading/CWorkerQueue.h"
#include "objbase.h"

namespace {

// Counts its living instances. The counter is atomic because an owning queue may delete a job on
// the worker while the test creates another.
struct Job {
    explicit Job(int id) : id(id) { ++alive; }
    ~Job() { --alive; }
    int id;
    static std::atomic<int> alive;
};
std::atomic<int> Job::alive{0};

// Runs jobs on the worker and records them; job `blockId` waits for the gate.
struct Handler {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<plat::Apartment> apartments;
    DWORD workerThread = 0;
    // Matches none of the ids used here, which start at 1, so by default no job waits.
    int blockId = -1;
    // Started and gate are manual-reset and stay set once set, so it does not matter which side
    // comes first; ran is auto-reset and is used up by one wait.
    Threading::CEvent started{true, false};
    Threading::CEvent gate{true, false};
    Threading::CEvent ran{false, false};

    void Run(Job* job)
    {
        // The wait happens before the mutex is taken, so Order can still be called while a job is
        // held at the gate.
        if (job->id == blockId) {
            started.Set();
            WaitForSingleObject(gate.GetHandle(), INFINITE);
        }
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // gives the worker a message queue
        std::lock_guard lock(mutex);
        order.push_back(job->id);
        apartments.push_back(plat::CurrentApartmentState().kind);
        workerThread = GetCurrentThreadId();
        // Set last, so a test woken by it finds the job, apartment and thread id already recorded.
        ran.Set();
    }
    std::vector<int> Order()
    {
        // Returns a copy made under the lock, as the worker may be appending at the same time.
        std::lock_guard lock(mutex);
        return order;
    }
};

using Queue = Threading::CWorkerQueue<Handler, Job>;

// Pushes a new job; a refused one stays with the caller, who deletes it.
bool PushNew(Queue& queue, int id)
{
    auto job = std::make_unique<Job>(id);
    // The pointer is given up only after the queue took the job. The worker may have run and
    // deleted it by then, which does no harm because release does not touch the object.
    if (!queue.Push(job.get())) return false;
    job.release();
    return true;
}

// Polls for states that have no event to wait on. It gives up after 20 seconds with false, so the
// test fails instead of hanging.
bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(CWorkerQueue, RefusesBeforeTheStartThenRunsInOrder)
{
    Handler handler;
    Queue queue(true, Queue::ComNone);
    // Before StartThread there is no worker, so a push is refused and PushNew deletes the job.
    for (int id = 1; id <= 3; ++id) EXPECT_FALSE(PushNew(queue, id));
    queue.StartThread(&handler, &Handler::Run);
    for (int id = 1; id <= 3; ++id) EXPECT_TRUE(PushNew(queue, id));
    queue.Stop(false);
    EXPECT_EQ(handler.Order(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Job::alive.load(), 0) << "an owning queue deletes what it ran";
    EXPECT_FALSE(PushNew(queue, 4)) << "stopped";
}

TEST(CWorkerQueue, PauseLetsTheRunningItemFinishAndHoldsTheNext)
{
    Handler handler;
    handler.blockId = 1;
    Queue queue(true, Queue::ComNone);
    queue.StartThread(&handler, &Handler::Run);
    PushNew(queue, 1);
    PushNew(queue, 2);
    // Makes sure item 1 is inside Run, so that Pause meets a busy worker with item 2 behind it.
    WaitForSingleObject(handler.started.GetHandle(), INFINITE);
    queue.Pause();
    EXPECT_FALSE(queue.IsPaused()) << "the worker is still busy with item 1";
    handler.gate.Set();
    // IsPaused tells that the worker has really halted, not just that Pause was called, so the
    // test has to wait for it after opening the gate.
    ASSERT_TRUE(WaitUntil([&] { return queue.IsPaused(); }));
    EXPECT_EQ(handler.Order(), (std::vector<int>{1}));
    queue.Resume();
    ASSERT_TRUE(WaitUntil([&] { return handler.Order().size() == 2; }));
    EXPECT_EQ(handler.Order(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue.IsPaused());
    queue.Stop(false);
}

TEST(CWorkerQueue, APushIntoAnEmptyListEndsAPause)
{
    Handler handler;
    Queue queue(true, Queue::ComNone);
    queue.StartThread(&handler, &Handler::Run);
    queue.Pause();
    ASSERT_TRUE(WaitUntil([&] { return queue.IsPaused(); }));
    // Nothing is queued when this item arrives, and that alone must wake the paused worker; no
    // Resume is called.
    EXPECT_TRUE(PushNew(queue, 1));
    EXPECT_EQ(WaitForSingleObject(handler.ran.GetHandle(), INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(queue.IsPaused());
    queue.Stop(false);
}

TEST(CWorkerQueue, StopRunsEverythingQueuedAndRefusesNewItems)
{
    Handler handler;
    handler.blockId = 1;
    Queue queue(true, Queue::ComNone);
    queue.StartThread(&handler, &Handler::Run);
    for (int id = 1; id <= 5; ++id) PushNew(queue, id);
    WaitForSingleObject(handler.started.GetHandle(), INFINITE);
    // Stop blocks until item 1 ends, and item 1 waits for the gate that this thread opens later,
    // so Stop needs a thread of its own.
    std::thread stopper([&] { queue.Stop(false); });
    int acceptedBeforeStop = 0; // pushes that came before Stop closed the queue are run too
    // Pushes a job 6 on each round until one is refused, which shows that Stop has closed the
    // queue. If two were accepted first, the expected order is 1 to 5, then 6, 6.
    ASSERT_TRUE(WaitUntil([&] {
        if (!PushNew(queue, 6)) return true;
        ++acceptedBeforeStop;
        return false;
    })) << "a push during Stop is refused";
    handler.gate.Set();
    stopper.join();
    std::vector<int> expected{1, 2, 3, 4, 5};
    expected.insert(expected.end(), acceptedBeforeStop, 6);
    EXPECT_EQ(handler.Order(), expected);
    EXPECT_EQ(Job::alive.load(), 0);
}

// Item 1 can end only when the window procedure opens the gate, and that runs only if this thread
// dispatches messages. Without pumping inside Stop, the two would wait for each other forever.
TEST(CWorkerQueue, StopWithPumpingKeepsTheCallersWindowsServed)
{
    Handler handler;
    handler.blockId = 1;
    Queue queue(true, Queue::ComNone);
    std::atomic<bool> served{false};
    HWND window = plat::CreateMessageWindow([&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_APP) {
            served = true;
            handler.gate.Set(); // the item waits for the caller's thread to serve it
        }
        return DefWindowProcW(h, msg, w, l);
    });
    queue.StartThread(&handler, &Handler::Run);
    PushNew(queue, 1);
    WaitForSingleObject(handler.started.GetHandle(), INFINITE);
    PostMessageW(window, WM_APP, 0, 0);
    queue.Stop(true);
    EXPECT_TRUE(served);
    EXPECT_EQ(handler.Order(), (std::vector<int>{1}));
    DestroyWindow(window);
}

TEST(CWorkerQueue, SetRunningDecidesWhetherPushesAreTaken)
{
    Handler handler;
    Queue queue(true, Queue::ComNone);
    queue.StartThread(&handler, &Handler::Run);
    queue.SetRunning(false);
    // The worker is alive here, so the refusal comes from the running flag alone.
    EXPECT_FALSE(PushNew(queue, 1));
    queue.SetRunning(true);
    EXPECT_TRUE(PushNew(queue, 2));
    queue.Stop(false);
    EXPECT_EQ(handler.Order(), (std::vector<int>{2}));
}

// A worker paused after item 1 with items 2 and 3 still queued: a stop resumes it and runs them,
// destroying the queue instead drops them, neither run nor deleted.
TEST(CWorkerQueue, StopEndsAPauseAndRunsTheRestWhileDestructionDropsIt)
{
    struct Case {
        const char* name;
        bool destroy;
        std::vector<int> expected;
    };
    for (const Case& c : {Case{"stop", false, {1, 2, 3}}, Case{"destruction", true, {1}}}) {
        SCOPED_TRACE(c.name);
        Handler handler;
        handler.blockId = 1;
        // Declared before the queue, so the jobs outlive it in both cases.
        std::vector<std::unique_ptr<Job>> items; // the queue does not own them
        auto queue = std::make_unique<Queue>(false, Queue::ComNone);
        queue->StartThread(&handler, &Handler::Run);
        for (int id = 1; id <= 3; ++id) {
            items.push_back(std::make_unique<Job>(id));
            ASSERT_TRUE(queue->Push(items.back().get()));
        }
        WaitForSingleObject(handler.started.GetHandle(), INFINITE);
        queue->Pause();
        handler.gate.Set();
        ASSERT_TRUE(WaitUntil([&] { return queue->IsPaused(); }));
        if (c.destroy)
            queue.reset();
        else
            queue->Stop(false);
        EXPECT_EQ(handler.Order(), c.expected);
        if (queue) {
            EXPECT_FALSE(queue->IsPaused());
        }
        // All three jobs still exist, the ones that ran as well as the dropped ones, because this
        // queue never deletes.
        EXPECT_EQ(Job::alive.load(), 3);
    }
}

struct MatchEven : Threading::CPredicateBase<Job> {
    std::vector<Job*> taken;
    // Selects an item and notes its pointer in one step. For an owning queue these pointers are
    // only good for counting afterwards, since the queue has deleted the jobs by the time RemoveIf
    // returns.
    bool operator()(Job* job) override
    {
        if (job->id % 2 != 0) return false;
        taken.push_back(job);
        return true;
    }
};

TEST(CWorkerQueue, RemoveIfTakesMatchingItemsOutOfBothKindsOfQueue)
{
    for (const bool owns : {true, false}) {
        SCOPED_TRACE(owns ? "owning queue" : "queue that does not own its items");
        Handler handler;
        handler.blockId = 1;
        Queue queue(owns, Queue::ComNone);
        queue.StartThread(&handler, &Handler::Run);
        std::vector<std::unique_ptr<Job>> kept; // a non-owning queue's items stay the caller's
        for (int id = 1; id <= 5; ++id) {
            auto job = std::make_unique<Job>(id);
            ASSERT_TRUE(queue.Push(job.get()));
            if (owns)
                job.release();
            else
                kept.push_back(std::move(job));
        }
        WaitForSingleObject(handler.started.GetHandle(), INFINITE); // 1 runs; 2 to 5 wait
        // Item 1 is held at the gate, so all five jobs exist. Removing 2 and 4 leaves 3 alive with
        // an owning queue and 5 with the other kind.
        const int aliveBefore = Job::alive.load();
        MatchEven even;
        EXPECT_EQ(queue.RemoveIf(even), 2u);
        ASSERT_EQ(even.taken.size(), 2u);
        EXPECT_EQ(Job::alive.load(), owns ? aliveBefore - 2 : aliveBefore);
        // The base predicate matches nothing, so RemoveIf leaves the queue as it was.
        Threading::CPredicateBase<Job> nothing;
        EXPECT_EQ(queue.RemoveIf(nothing), 0u);
        handler.gate.Set();
        queue.Stop(false);
        EXPECT_EQ(handler.Order(), (std::vector<int>{1, 3, 5})) << "taken items never run";
    }
    EXPECT_EQ(Job::alive.load(), 0);
}

TEST(CWorkerQueue, ASecondStartChangesNothing)
{
    Handler first;
    Handler second;
    Queue queue(true, Queue::ComNone);
    queue.StartThread(&first, &Handler::Run);
    // Ignored because a worker is already running, so job 1 still goes to the first handler. After
    // Stop, the same call does bind the second one.
    queue.StartThread(&second, &Handler::Run);
    PushNew(queue, 1);
    queue.Stop(false);
    EXPECT_EQ(first.Order(), (std::vector<int>{1}));
    EXPECT_TRUE(second.Order().empty());
    queue.StartThread(&second, &Handler::Run); // stopped queues start again
    PushNew(queue, 2);
    queue.Stop(false);
    EXPECT_EQ(second.Order(), (std::vector<int>{2}));
}

TEST(CWorkerQueue, TheWorkerRunsInTheChosenComMode)
{
    const std::vector<std::pair<int, plat::Apartment>> modes = {
        {Queue::ComNone, plat::Apartment::None},
        {Queue::ComApartment, plat::Apartment::SingleThreaded},
        {Queue::ComMultithreaded, plat::Apartment::MultiThreaded},
    };
    for (const auto& [mode, apartment] : modes) {
        SCOPED_TRACE(mode);
        Handler handler;
        Queue queue(true, mode);
        queue.StartThread(&handler, &Handler::Run);
        PushNew(queue, 1);
        queue.Stop(false);
        // Read without the mutex, which is fine after Stop because the worker no longer runs.
        ASSERT_EQ(handler.apartments.size(), 1u);
        EXPECT_EQ(handler.apartments[0], apartment);
    }
}

TEST(CWorkerQueue, AFailedThreadCreationRaisesAndLeavesTheQueueRefusing)
{
    Handler handler;
    Queue queue(true, Queue::ComNone);
    // Only the next creation fails, so the second StartThread below goes through and shows that
    // the queue can still be started after the error.
    plat::FailNextThreadCreations(1);
    try {
        queue.StartThread(&handler, &Handler::Run);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "CWorkerQueue: Thread creation failed!");
    }
    EXPECT_FALSE(PushNew(queue, 1));
    queue.StartThread(&handler, &Handler::Run);
    EXPECT_TRUE(PushNew(queue, 2));
    queue.Stop(false);
    EXPECT_EQ(handler.Order(), (std::vector<int>{2}));
}

TEST(CWorkerQueue, DestroyingARunningQueueStopsItsWorkerFirst)
{
    Handler handler;
    auto queue = std::make_unique<Queue>(true, Queue::ComNone);
    queue->StartThread(&handler, &Handler::Run);
    PushNew(*queue, 1);
    WaitForSingleObject(handler.ran.GetHandle(), INFINITE);
    // Can be read here because Run stores the id before it sets the event.
    const DWORD worker = handler.workerThread;
    // Serves as a test for life: posting works only while the thread exists and has a message
    // queue, which Run created with PeekMessageW.
    EXPECT_TRUE(PostThreadMessageW(worker, WM_APP, 0, 0)) << "the worker is alive";
    queue.reset();
    EXPECT_FALSE(PostThreadMessageW(worker, WM_APP, 0, 0)) << "the worker ended with its queue";
}

} // namespace
