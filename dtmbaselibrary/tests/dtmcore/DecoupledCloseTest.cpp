// A close request decoupled through the DTM's message window: asked for on a worker thread, it
// reaches the frame only when the window's thread pumps, and on that thread.
#include "Decoupling/CMessageDecoupler.h"
#include "Decoupling/IDecoupledMessages.h"
#include "tests/dtmcore/DTMCoreFixture.h"
#include "winmsg.h"

namespace dtmcoretest {
namespace {

// Runs a posted close request as the DTM class does on the window's thread.
class CloseSink : public IDecoupledMessages {
public:
    void OnDecoupledMessage(UINT, WPARAM wParam, LPARAM) override
    {
        const std::unique_ptr<std::u16string> invokeId(reinterpret_cast<std::u16string*>(wParam));
        results.push_back(dtm->CloseActiveXRequest(*invokeId, false));
    }
    void AsynchronousReleaseDTM() override {}
    CDTMBaseImpl* dtm = nullptr;
    std::vector<bool> results;
};

// Outlives its window, so that a post after the window is gone can be seen to fail.
class KeptDecoupler : public CMessageDecoupler {
public:
    void OnFinalMessage(HWND) override {}
};

using DecoupledClose = DTMCoreTest;

TEST_F(DecoupledClose, ReachesTheFrameOnTheWindowThreadWhenItPumps)
{
    KeptDecoupler window;
    ASSERT_NE(window.Create(), nullptr);
    CloseSink sink;
    window.SetSink(&sink);
    CDTMBaseImpl windowed;
    sink.dtm = &windowed;
    windowed.Initialize(&callback, &customization, TestModule(), &window);
    windowed.SetSystemTag(u"sys/8");
    windowed.SetContainer(Container());

    bool posted = false;
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        posted = windowed.CloseActiveXRequest(u"inv-9", true);
        CoUninitialize();
    });
    worker.join();
    EXPECT_TRUE(posted);
    EXPECT_TRUE(frame->CallsOf("CloseActiveXControlRequest").empty());

    plat::PumpUntilIdle();
    const std::vector<FrameCall> closes = frame->CallsOf("CloseActiveXControlRequest");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].arguments, std::vector<std::string>{"inv-9"});
    EXPECT_EQ(closes[0].thread, std::this_thread::get_id());
    EXPECT_EQ(sink.results, std::vector<bool>{true});

    // Without a window to post to, the request is refused and its copy is not lost.
    window.DestroyWindow();
    plat::PumpUntilIdle();
    EXPECT_FALSE(windowed.CloseActiveXRequest(u"inv-10", true));
    EXPECT_EQ(frame->CallsOf("CloseActiveXControlRequest").size(), 1u);

    windowed.GetUIManager().PrepareToRelease();
    windowed.Terminate();
}

TEST_F(DecoupledClose, ACloseRequestOnItsOwnThreadIsDoneBeforeTheDtmIsGone)
{
    Bind(0);
    MoveTo(DTMState_Configured);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(dtm->GetUIManager().CloseRequest(u"inv-" + U(std::to_string(i))));
    dtm->GetUIManager().PrepareToRelease();
    dtm->Terminate();
    dtm.reset();
    EXPECT_EQ(frame->CallsOf("CloseActiveXControlRequest").size(), 5u);
}

} // namespace
} // namespace dtmcoretest
