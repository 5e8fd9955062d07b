#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <vector>
#include "commctrl.h"
#include "hresult.h"
#include "treeview.h"

namespace {

using plat::ui::TreeView;

TEST(TreeView, BackgroundColourAnswersThePreviousOne)
{
    TreeView tree;
    EXPECT_EQ(SendMessageW(tree.hWnd(), TVM_GETBKCOLOR, 0, 0), -1);
    EXPECT_EQ(SendMessageW(tree.hWnd(), TVM_SETBKCOLOR, 0, RGB(255, 255, 255)), -1);
    EXPECT_EQ(SendMessageW(tree.hWnd(), TVM_SETBKCOLOR, 0, RGB(1, 2, 3)), 0xFFFFFF);
    EXPECT_EQ(tree.BackgroundColor(), 0x030201);
    EXPECT_EQ(SendMessageW(tree.hWnd(), TVM_SETBKCOLOR, 0, -1), 0x030201);
    EXPECT_EQ(tree.BackgroundColor(), -1);
}

TEST(TreeView, EveryStyleChangeRepaints)
{
    TreeView tree;
    const LONG style = GetWindowLongW(tree.hWnd(), GWL_STYLE);
    EXPECT_EQ(static_cast<DWORD>(style), TVS_HASLINES);
    EXPECT_EQ(SetWindowLongW(tree.hWnd(), GWL_STYLE, style & ~static_cast<LONG>(TVS_HASLINES)), style);
    EXPECT_EQ(SetWindowLongW(tree.hWnd(), GWL_STYLE, style), 0);
    EXPECT_EQ(SetWindowLongW(tree.hWnd(), GWL_STYLE, style), style); // unchanged: no repaint
    EXPECT_EQ(tree.Style(), TVS_HASLINES);
    EXPECT_EQ(tree.RepaintCount(), 2);
}

TEST(TreeView, StylesBelongToLiveControlsOnly)
{
    HWND gone = nullptr;
    {
        TreeView tree;
        gone = tree.hWnd();
        EXPECT_EQ(GetWindowLongW(gone, -21), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    }
    EXPECT_FALSE(IsWindow(gone));
    SetLastError(0);
    EXPECT_EQ(GetWindowLongW(gone, GWL_STYLE), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SetWindowLongW(gone, GWL_STYLE, 1), 0);
    EXPECT_EQ(plat::ui::FindControl(gone), nullptr);
}

TEST(Control, AHostFindsItsThreadsStandAloneControlsOnly)
{
    const auto standAlone = [](const plat::ui::Control& c) {
        const std::vector<plat::ui::Control*> all = plat::ui::StandAloneControls();
        return std::find(all.begin(), all.end(), &c) != all.end();
    };
    TreeView outer;
    TreeView inner(&outer, u"inner");
    EXPECT_TRUE(standAlone(outer));
    EXPECT_FALSE(standAlone(inner));
    std::vector<plat::ui::Control*> elsewhere;
    std::thread([&] { elsewhere = plat::ui::StandAloneControls(); }).join();
    EXPECT_EQ(std::find(elsewhere.begin(), elsewhere.end(), &outer), elsewhere.end());
}

TEST(TreeView, NodesKeepTheirOrderAndStartInSystemColours)
{
    TreeView tree;
    tree.Nodes().Add(u"K1", u"General").SetForeColor(RGB(255, 255, 255));
    tree.Nodes().Add(u"K7", u"About");
    ASSERT_EQ(tree.Nodes().Count(), 2u);
    EXPECT_EQ(tree.Nodes().Item(0).Key(), u"K1");
    EXPECT_EQ(tree.Nodes().Item(0).ForeColor(), 0xFFFFFFu);
    EXPECT_EQ(tree.Nodes().Item(1).Text(), u"About");
    EXPECT_EQ(tree.Nodes().Item(1).BackColor(), plat::ui::kSystemWindowBackground);
    EXPECT_NE(plat::ui::kSystemWindowText, RGB(0, 0, 0));
}

} // namespace
