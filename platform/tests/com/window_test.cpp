/*
 * Checks the life of a window object against the life of its window: which thread runs its
 * handlers, when the final message comes, and what happens when either goes first. CTestWindow
 * writes what it sees into a Journal owned by the test, which can still be read after the window
 * object has deleted itself. The first test gives the window a thread with its own message loop;
 * the others create it on the test's thread and pump there. Messages are dispatched on the thread
 * that created the window, so that thread must pump.
 */
#include <gtest/gtest.h>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "atlwin.h"

namespace {

constexpr UINT kRecord = WM_APP + 1;    // recorded with its wParam
constexpr UINT kCloseSelf = WM_APP + 2; // the handler closes its own window, like a decoupler does

// What a window saw, kept apart from the window because the window may delete itself.
struct Journal {
    // Guards the journal while handlers write to it. The tests read it without the lock once the
    // owner thread is joined or their own pumping is over.
    std::mutex mutex;
    std::vector<std::pair<WPARAM, DWORD>> records; // wParam, handling thread
    std::vector<std::string> events;
    int finalMessages = 0;
    DWORD finalThread = 0;
    bool windowGoneAtFinal = false;
    bool quitOnFinal = false;
    bool deleteOnFinal = false;

    void Event(std::string e)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
};

class CTestWindow : public CWindowImpl<CTestWindow> {
public:
    explicit CTestWindow(Journal& journal) : m_journal(journal) {}

    BEGIN_MSG_MAP(CTestWindow)
        MESSAGE_HANDLER(kRecord, OnRecord)
        MESSAGE_HANDLER(kCloseSelf, OnCloseSelf)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    LRESULT OnRecord(UINT, WPARAM wParam, LPARAM, BOOL&)
    {
        std::lock_guard lock(m_journal.mutex);
        m_journal.records.emplace_back(wParam, GetCurrentThreadId());
        return 1;
    }
    LRESULT OnCloseSelf(UINT, WPARAM, LPARAM, BOOL&)
    {
        // SendMessage to a window of the same thread runs at once, so WM_DESTROY is handled inside
        // this call. The next line still uses m_journal, which works only because the final
        // message, and the delete it may bring, waits until this handler has returned.
        SendMessage(WM_CLOSE);
        m_journal.Event(IsWindow() ? "handler returns, window alive" : "handler returns, window gone");
        return 1;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        m_journal.Event("destroy");
        // Passes WM_DESTROY on to the default handling after it has been noted.
        handled = FALSE;
        return 0;
    }
    void OnFinalMessage(HWND hwnd) override
    {
        {
            std::lock_guard lock(m_journal.mutex);
            ++m_journal.finalMessages;
            m_journal.finalThread = GetCurrentThreadId();
            m_journal.windowGoneAtFinal = !::IsWindow(hwnd) && m_hWnd.load() == nullptr;
            m_journal.events.push_back("final");
        }
        if (m_journal.quitOnFinal) PostQuitMessage(0);
        // Must stay the last statement: the flags are read through m_journal, a member of the
        // object that goes away here. It also requires an object made with new.
        if (m_journal.deleteOnFinal) delete this;
    }

private:
    Journal& m_journal;
};

TEST(WindowImpl, MessagesPostedFromOtherThreadsRunTheMapOnTheOwnerAndCloseEndsItOnce)
{
    Journal journal;
    journal.quitOnFinal = true;
    journal.deleteOnFinal = true;
    std::promise<std::pair<HWND, DWORD>> created;
    std::thread owner([&] {
        auto* window = new CTestWindow(journal);
        const HWND hwnd = window->Create(nullptr);
        // The handle is handed over before the loop starts, and also when it is null, so the test
        // thread does not wait for a result that never comes.
        created.set_value({hwnd, GetCurrentThreadId()});
        if (hwnd == nullptr) {
            delete window;
            return;
        }
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    const auto [hwnd, ownerThread] = created.get_future().get();
    ASSERT_NE(hwnd, nullptr);

    constexpr WPARAM kPerPoster = 50;
    std::vector<std::thread> posters;
    for (WPARAM poster = 0; poster < 2; ++poster) {
        // The init-capture copies hwnd because a structured binding cannot be captured by its
        // plain name before C++20.
        posters.emplace_back([hwnd = hwnd, poster] {
            CWindow target(hwnd);
            // The value names its poster: the first sends 0 to 49, the second 1000 to 1049, so
            // dividing by 1000 gives the poster back.
            for (WPARAM i = 0; i < kPerPoster; ++i) EXPECT_TRUE(target.PostMessage(kRecord, poster * 1000 + i));
        });
    }
    // With both posters finished, all 100 records are queued ahead of the WM_CLOSE posted below.
    for (auto& t : posters) t.join();
    // Nobody handles WM_CLOSE in the map: the default handling destroys the window. What is
    // posted after it never reaches the map.
    CWindow target(hwnd);
    EXPECT_TRUE(target.PostMessage(WM_CLOSE));
    // The result is not checked, since the window may already be gone by now.
    target.PostMessage(kRecord, 9999);
    owner.join();

    EXPECT_EQ(journal.finalMessages, 1);
    EXPECT_EQ(journal.finalThread, ownerThread);
    EXPECT_TRUE(journal.windowGoneAtFinal);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"destroy", "final"}));
    ASSERT_EQ(journal.records.size(), 2 * kPerPoster);
    WPARAM next[2] = {0, 1000};
    for (const auto& [value, thread] : journal.records) {
        EXPECT_EQ(thread, ownerThread);
        WPARAM& expected = next[value / 1000];
        EXPECT_EQ(value, expected) << "each poster's messages arrive in its order";
        // Continues from the value that came, so one gap is reported once and not again for each
        // later message.
        expected = value + 1;
    }
    EXPECT_FALSE(target.PostMessage(kRecord, 1)) << "the window is gone";
}

TEST(WindowImpl, ClosingFromInsideAHandlerDefersTheFinalMessageUntilTheHandlerReturns)
{
    Journal journal;
    journal.deleteOnFinal = true;
    auto* window = new CTestWindow(journal);
    const HWND hwnd = window->Create();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(window->Create(), nullptr) << "one window per object";
    ASSERT_TRUE(window->PostMessage(kCloseSelf));
    plat::PumpUntilIdle();
    EXPECT_FALSE(::IsWindow(hwnd));
    // "destroy" comes first because the close runs inside the handler, and "final" last because it
    // waits for that handler to return.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"destroy", "handler returns, window gone", "final"}));
    EXPECT_EQ(journal.finalMessages, 1);
}

TEST(WindowImpl, AnObjectThatGoesFirstTakesItsWindowAlongOrLeavesItToTheDefault)
{
    // Destroyed on the window's thread: the window goes with it, and the object hears nothing more.
    {
        Journal journal;
        HWND hwnd;
        {
            // Lives on the stack, so deleteOnFinal must stay false in this journal.
            CTestWindow window(journal);
            hwnd = window.Create();
            ASSERT_NE(hwnd, nullptr);
        }
        EXPECT_FALSE(::IsWindow(hwnd));
        EXPECT_TRUE(journal.events.empty());
        EXPECT_EQ(journal.finalMessages, 0);
    }
    // Destroyed on another thread: the window stays with its thread and is handled by default,
    // so a WM_CLOSE still destroys it, without calling into the freed object.
    {
        Journal journal;
        auto* window = new CTestWindow(journal);
        const HWND hwnd = window->Create();
        ASSERT_NE(hwnd, nullptr);
        // The join makes sure the object is gone before anything is posted to its window.
        std::thread([window] { delete window; }).join();
        EXPECT_TRUE(::IsWindow(hwnd));
        EXPECT_TRUE(PostMessageW(hwnd, kRecord, 1, 0));
        EXPECT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
        // This thread created the window, so its messages are dispatched here even though the
        // object was deleted elsewhere.
        plat::PumpUntilIdle();
        EXPECT_FALSE(::IsWindow(hwnd));
        EXPECT_TRUE(journal.records.empty());
        EXPECT_EQ(journal.finalMessages, 0);
    }
}

} // namespace
