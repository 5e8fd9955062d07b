/*
 * Checks that the controls answer window messages, styles and lookups as Windows callers expect,
 * and that an observer hears of the changes a drawing depends on. The tests reach the same control
 * in two ways, by messages to its handle and by its own methods, and compare the two. In the
 * observer test one recorder is attached to a page and its children, each step changes one thing,
 * and the flags gathered for one control are compared with the expected set. Its steps build on
 * each other, so their order matters.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <vector>
#include "commctrl.h"
#include "hresult.h"
#include "checkbox.h"
#include "combobox.h"
#include "label.h"
#include "listview.h"
#include "optionbutton.h"
#include "statusbar.h"
#include "textbox.h"
#include "treeview.h"
#include <functional>
#include <map>
#include <memory>

namespace {

using plat::ui::TreeView;

// -1 stands for no colour set, both as an answer and as the value that clears it. Each set returns
// the colour that held before.
TEST(TreeView, BackgroundColourAnswersThePreviousOne)
{
    TreeView tree;
    EXPECT_EQ(SendMessageW(tree.hWnd(), TVM_GETBKCOLOR, 0, 0), -1);
    EXPECT_EQ(SendMessageW(tree.hWnd(), TVM_SETBKCOLOR, 0, RGB(255, 255, 255)), -1);
    EXPECT_EQ(SendMessageW(tree.hWnd(), TVM_SETBKCOLOR, 0, RGB(1, 2, 3)), 0xFFFFFF);
    // Red is in the lowest byte, so RGB(1, 2, 3) is 1 + (2 << 8) + (3 << 16) = 0x030201.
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
    // The 0 is the previous style with its one bit removed, not a failure. Removing and restoring
    // that bit makes the two repaints counted below.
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
    // 0 is a possible style too, so the last error is cleared first and then decides whether the
    // call failed.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongW(gone, GWL_STYLE), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SetWindowLongW(gone, GWL_STYLE, 1), 0);
    EXPECT_EQ(plat::ui::FindControl(gone), nullptr);
}

// Two conditions have to hold: the control has no parent, and it belongs to the thread that asks.
// The inner tree fails the first, and the helper thread's list shows the second.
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
    // A node whose colours were not set reports a marker for the system colour. The marker for
    // text has to differ from black, or an explicit black could not be told from an unset colour.
    EXPECT_EQ(tree.Nodes().Item(1).BackColor(), plat::ui::kSystemWindowBackground);
    EXPECT_NE(plat::ui::kSystemWindowText, RGB(0, 0, 0));
}

// What a view of the model hears: each change names what to redraw; setting a value a control
// already has tells nothing; a control going is told first, while its children are still listed.
struct RecordingObserver final : plat::ui::ControlObserver {
    std::map<const plat::ui::Control*, unsigned> changes;
    // Kept for comparing addresses only; the controls are on their way out when they are recorded.
    std::vector<const plat::ui::Control*> destroyed;
    std::size_t childrenAtDestruction = 0;
    // Flags from one step are joined per control, and the result must equal the expected set
    // exactly, so an extra kind of change fails as well.
    void ControlChanged(plat::ui::Control& control, unsigned what) noexcept override { changes[&control] |= what; }
    void ControlDestroyed(plat::ui::Control& control) noexcept override
    {
        destroyed.push_back(&control);
        // Read inside the callback, because the control can no longer be asked afterwards.
        childrenAtDestruction = control.Children().size();
    }
};

TEST(ControlObserver, EveryChangeADrawingNeedsIsToldOnce)
{
    using namespace plat::ui;
    Control page(nullptr, u"Page");
    Label label(&page, u"Label");
    TextBox text(&page, u"Text");
    CheckBox check(&page, u"Check");
    ComboBox combo(&page, u"Combo");
    ListView list(&page, u"List");
    TreeView tree(&page, u"Tree");
    StatusBar bar(&page, u"Bar", 2);
    OptionButton first(&page, u"Option", 0);
    OptionButton second(&page, u"Option", 1);
    combo.AddItem(u"COM1");
    list.AddColumn(u"Time");
    list.AddColumn(u"Text");
    list.AddItem(u"12:00");
    TreeNode& node = tree.Nodes().Add(u"K1", u"General");
    // Selected in advance, so that choosing the second option later has something to clear in the
    // first.
    first.SetValue(true);
    RecordingObserver observer;
    for (Control* control : std::vector<Control*>{&page, &label, &text, &check, &combo, &list, &tree, &bar, &first, &second})
        control->SetObserver(&observer);

    struct Case {
        const char* what;
        // The control whose flags are checked, which need not be the one acted on: moving a label
        // in the z-order is reported by its page, and choosing one option is reported by the
        // other.
        Control* control;
        unsigned expected;
        std::function<void()> change;
    };
    // Order matters: each "same" case repeats the values set by the case before it and expects no
    // flag. Columns and panels count from 1, so Column(2) is the one added as "Text".
    const std::vector<Case> cases{
        {"caption", &label, kChangeContent, [&] { label.SetCaption(u"Index"); }},
        {"same caption", &label, 0, [&] { label.SetCaption(u"Index"); }},
        {"place", &label, kChangeGeometry, [&] { label.Move(120, 240, 1200, 255); }},
        {"same place", &label, 0, [&] { label.Move(120, 240, 1200, 255); }},
        {"colour", &label, kChangeColors, [&] { label.SetForeColor(RGB(255, 0, 0)); }},
        {"font", &label, kChangeFont, [&] { label.SetFont(Font{u"Arial", 9.75, true}); }},
        {"tool tip", &label, kChangeToolTip, [&] { label.SetToolTipText(u"tip"); }},
        {"visible", &label, kChangeVisible, [&] { label.SetVisible(false); }},
        {"enabled", &label, kChangeEnabled, [&] { label.SetEnabled(false); }},
        {"text", &text, kChangeContent, [&] { text.SetText(u"16"); }},
        {"focus", &text, kChangeFocus, [&] { text.SetFocus(); }},
        {"value", &check, kChangeContent, [&] { check.SetValue(vbChecked); }},
        {"list entry", &combo, kChangeContent, [&] { combo.AddItem(u"COM2"); }},
        {"selection", &combo, kChangeContent, [&] { combo.SetListIndex(1); }},
        {"row through its reference", &list, kChangeContent, [&] { list.Item(1).SetSubItem(1, u"Event"); }},
        {"header through its reference", &list, kChangeContent, [&] { list.Column(2).text = u"Message"; }},
        {"node", &tree, kChangeContent, [&] { node.SetText(u"Device"); }},
        {"node selected", &tree, kChangeContent, [&] { tree.SetSelectedItem(&node); }},
        {"tree background", &tree, kChangeColors, [&] { SendMessageW(tree.hWnd(), TVM_SETBKCOLOR, 0, 0xFFFFFF); }},
        {"panel through its reference", &bar, kChangeContent, [&] { bar.Panel(2).picture = 4; }},
        {"option's group", &first, kChangeContent, [&] { second.SetValue(true); }},
        {"z-order", &page, kChangeChildren, [&] { label.ZOrder(1); }},
    };
    for (const Case& c : cases) {
        observer.changes.clear();
        c.change();
        const auto it = observer.changes.find(c.control);
        EXPECT_EQ(it == observer.changes.end() ? 0u : it->second, c.expected) << c.what;
    }

    observer.changes.clear();
    auto added = std::make_unique<Label>(&page, u"Added");
    EXPECT_EQ(observer.changes[&page], static_cast<unsigned>(kChangeChildren));
    // Exists to be listed while its parent is destroyed, so that the observer counts one child at
    // that moment. It has no observer of its own.
    Label inner(added.get(), u"Inner");
    added->SetObserver(&observer);
    observer.changes.clear();
    // Taken before the reset, after which the pointer is null.
    const Control* addedAddress = added.get();
    added.reset();
    EXPECT_EQ(observer.destroyed, std::vector<const Control*>{addedAddress});
    EXPECT_EQ(observer.childrenAtDestruction, 1u);
    EXPECT_EQ(observer.changes[&page], static_cast<unsigned>(kChangeChildren));
    // The observer was declared after these controls and is destroyed before them. Without
    // detaching it, their destructors would call an object that is already gone.
    for (Control* control : std::vector<Control*>{&page, &label, &text, &check, &combo, &list, &tree, &bar, &first, &second})
        control->SetObserver(nullptr);
}

} // namespace
