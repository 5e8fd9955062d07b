/*
 * Exercises CMessageDecoupler, which carries calls as window messages to the thread that created
 * its window and hands them to a sink there. Posted messages wait in that thread's queue until
 * plat::PumpUntilIdle dispatches them. A close leads to one release call on the sink, if one is
 * set, and then to the decoupler deleting itself, so tests that close it create it with new and do
 * not delete it. The other cases delete it before any close or never create the window.
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "Decoupling/CMessageDecoupler.h"
#include "winthread.h"

namespace {

struct Call {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

// Used on the window's thread only.
class Sink : public IDecoupledMessages {
public:
    void OnDecoupledMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        calls.push_back({message, wParam, lParam, ::GetCurrentThreadId()});
    }
    void AsynchronousReleaseDTM() override
    {
        ++releases;
        releaseThread = ::GetCurrentThreadId();
    }
    std::vector<Call> calls;
    int releases = 0;
    DWORD releaseThread = 0;
};

// Reports its own deletion, which the decoupler does after its final message.
class WatchedDecoupler : public CMessageDecoupler {
public:
    explicit WatchedDecoupler(bool& deleted) : m_deleted(deleted) {}
    // The flag is held by reference and must outlive the decoupler; it is how a test learns of the
    // deletion without touching the dead object.
    ~WatchedDecoupler() override { m_deleted = true; }

private:
    bool& m_deleted;
};

TEST(MessageDecoupler, PostedCallsAndTheFinalMessageRunOnTheOwnerThread)
{
    bool deleted = false;
    Sink sink;
    auto* decoupler = new WatchedDecoupler(deleted);
    ASSERT_NE(decoupler->Create(), nullptr);
    decoupler->SetSink(&sink);

    std::thread poster([decoupler] {
        EXPECT_TRUE(decoupler->PostMessage(CMessageDecoupler::DecoupledMessage, 1, 10));
        // The negative value shows that the sign of lParam survives the trip through the queue.
        EXPECT_TRUE(decoupler->PostMessage(CMessageDecoupler::DecoupledMessage, 2, -20));
        EXPECT_TRUE(decoupler->PostMessage(CMessageDecoupler::DecoupledMessage, 3, 30));
        EXPECT_TRUE(decoupler->PostMessage(CMessageDecoupler::CloseMessage, 0, 0));
    });
    // After the join all four messages are queued, so the empty sink below means they are waiting,
    // not that they were still unsent.
    poster.join();
    // Nothing runs until the owner dispatches.
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(sink.releases, 0);

    plat::PumpUntilIdle();
    const DWORD owner = ::GetCurrentThreadId();
    ASSERT_EQ(sink.calls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.calls[i].message, CMessageDecoupler::DecoupledMessage);
        // The values 1, 2, 3 in this order show that messages are delivered in the order they were
        // posted, ahead of the close.
        EXPECT_EQ(sink.calls[i].wParam, i + 1);
        EXPECT_EQ(sink.calls[i].thread, owner);
    }
    EXPECT_EQ(sink.calls[1].lParam, -20);
    EXPECT_EQ(sink.releases, 1);
    EXPECT_EQ(sink.releaseThread, owner);
    EXPECT_TRUE(deleted);
}

TEST(MessageDecoupler, MessagesAfterTheCloseFindNoWindow)
{
    bool deleted = false;
    Sink sink;
    auto* decoupler = new WatchedDecoupler(deleted);
    const HWND hwnd = decoupler->Create();
    decoupler->SetSink(&sink);
    EXPECT_TRUE(decoupler->PostMessage(CMessageDecoupler::CloseMessage, 0, 0));
    // Posting still succeeds because the window exists until the close is dispatched; the message
    // is then lost together with the window and does not reach the sink.
    EXPECT_TRUE(decoupler->PostMessage(CMessageDecoupler::DecoupledMessage, 1, 1));
    plat::PumpUntilIdle();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(sink.releases, 1);
    EXPECT_TRUE(sink.calls.empty());
    // The handle was saved from Create because the decoupler can no longer be asked for it.
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_FALSE(::PostMessageW(hwnd, CMessageDecoupler::CloseMessage, 0, 0));
}

TEST(MessageDecoupler, OtherMessagesGetTheDefaultHandling)
{
    bool deleted = false;
    Sink sink;
    auto* decoupler = new WatchedDecoupler(deleted);
    const HWND hwnd = decoupler->Create();
    decoupler->SetSink(&sink);
    // SendMessage to a window of the same thread calls its procedure directly, so no pumping is
    // needed. A decoupled message answers 1, an unknown one gets the default 0.
    EXPECT_EQ(::SendMessageW(hwnd, CMessageDecoupler::DecoupledMessage, 5, 6), 1);
    EXPECT_EQ(::SendMessageW(hwnd, WM_USER + 1, 0, 0), 0);
    EXPECT_FALSE(deleted);
    // A plain close ends the window the same way.
    EXPECT_TRUE(decoupler->PostMessage(WM_CLOSE, 0, 0));
    plat::PumpUntilIdle();
    EXPECT_TRUE(deleted);
    // The one call is the message sent above; WM_USER + 1 and WM_CLOSE did not reach the sink as
    // calls.
    EXPECT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.releases, 1);
}

TEST(MessageDecoupler, WithoutSinkItStillClosesAndDeletesItself)
{
    bool deleted = false;
    auto* decoupler = new WatchedDecoupler(deleted);
    ASSERT_NE(decoupler->Create(), nullptr);
    EXPECT_TRUE(decoupler->PostMessage(CMessageDecoupler::DecoupledMessage, 1, 1));
    EXPECT_TRUE(decoupler->PostMessage(CMessageDecoupler::CloseMessage, 0, 0));
    plat::PumpUntilIdle();
    EXPECT_TRUE(deleted);
}

TEST(MessageDecoupler, DeletingItFirstDestroysItsWindowQuietly)
{
    Sink sink;
    auto* decoupler = new CMessageDecoupler;
    const HWND hwnd = decoupler->Create();
    decoupler->SetSink(&sink);
    EXPECT_TRUE(decoupler->PostMessage(CMessageDecoupler::DecoupledMessage, 1, 1));
    // The message posted before is still queued here and goes with the window. Unlike a close, a
    // direct delete makes no release call.
    delete decoupler;
    plat::PumpUntilIdle();
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(sink.releases, 0);
}

TEST(MessageDecoupler, WithoutWindowNothingIsPosted)
{
    CMessageDecoupler decoupler;
    EXPECT_FALSE(decoupler.PostMessage(CMessageDecoupler::DecoupledMessage, 1, 1));
    MSG msg;
    // The null window handle makes this look at everything queued for the thread, including
    // messages without a window, which is what posting to a null handle would leave behind.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

} // namespace
