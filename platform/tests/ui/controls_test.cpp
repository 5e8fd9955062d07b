/*
 * Drives the user-interface controls from two sides: property setters stand for program code, and
 * the ByUser methods stand for keyboard and mouse input. Handlers connected to the controls'
 * events count or log what is raised, so a test can compare the resulting state, the number of
 * events and their order. Several tests walk a table of steps over shared controls; each row
 * starts from the state the row before it left, so rows cannot be moved or dropped on their own.
 * Refused calls are checked by the error number that ErrorNumberOf hands back. Containers are
 * declared before the controls placed in them, so they are destroyed after them.
 */
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "checkbox.h"
#include "combobox.h"
#include "commandbutton.h"
#include "controlarray.h"
#include "frame.h"
#include "imagelist.h"
#include "label.h"
#include "listview.h"
#include "optionbutton.h"
#include "picturebox.h"
#include "statusbar.h"
#include "textbox.h"
#include "treeview.h"
#include "uitestsupport.h"
#include "wtext.h"

namespace {

using namespace plat::ui;
using plat::ui::testing::ErrorNumberOf;
using plat::ui::testing::Log;

TEST(TextBox, ChangeFollowsEveryChangeOfTheTextByCodeOrByTyping)
{
    TextBox box;
    int changes = 0;
    box.Change.Connect([&] { ++changes; });
    // The rows depend on their order: the locking row leaves the box locked so that the next one
    // can show code still writing to it, and the last row unlocks first, so that only the disabled
    // state can refuse the key.
    struct Step {
        const char* what;
        std::function<void()> act;
        int changes;
        std::u16string text;
    } steps[] = {
        {"code sets a text", [&] { box.SetText(u"5.4"); }, 1, u"5.4"},
        {"code sets the same text", [&] { box.SetText(u"5.4"); }, 0, u"5.4"},
        {"code empties it", [&] { box.SetText(u""); }, 1, u""},
        {"the user types two keys", [&] { box.TypeByUser(u"12"); }, 2, u"12"},
        {"backspace", [&] { box.TypeByUser(vbKeyBack); }, 1, u"1"},
        {"enter in a single-line box", [&] { box.TypeByUser(vbKeyReturn); }, 0, u"1"},
        {"typing into a locked box", [&] { box.SetLocked(true); box.TypeByUser(u"9"); }, 0, u"1"},
        {"code writes into a locked box", [&] { box.SetText(u"7"); }, 1, u"7"},
        {"typing into a disabled box", [&] { box.SetLocked(false); box.SetEnabled(false); box.TypeByUser(u"9"); }, 0, u"7"},
    };
    for (const auto& step : steps) {
        // Counting restarts for each row, so the expected number is what that step alone raised:
        // typing "12" gives 2, one Change per key, not one for the whole string.
        changes = 0;
        step.act();
        EXPECT_EQ(changes, step.changes) << step.what;
        EXPECT_EQ(box.Text(), step.text) << step.what;
    }
}

TEST(SystemColours, ControlsKeepSystemColoursThatResolveOnlyWhenDrawn)
{
    TextBox box;
    EXPECT_EQ(box.BackColor(), kSystemWindowBackground);
    EXPECT_TRUE(IsSystemColor(box.BackColor()));
    // The property keeps the symbolic value and ResolveColor turns it into RGB. The window
    // background must come out white, while the button face is only compared with what GetSysColor
    // answers.
    EXPECT_EQ(ResolveColor(box.BackColor()), RGB(255, 255, 255));
    EXPECT_EQ(ResolveColor(kSystemButtonFace), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(ResolveColor(RGB(64, 64, 64)), RGB(64, 64, 64));
    // White itself is an ordinary colour, though the default background resolves to it, so the two
    // stay distinguishable in the property.
    EXPECT_FALSE(IsSystemColor(RGB(255, 255, 255)));
}

TEST(TextBox, KeyPressSeesEachKeyFirstAndMayReplaceOrCancelIt)
{
    TextBox box;
    // Without this, Enter would change nothing, as in the single-line step of the first test, and
    // the line break expected below would be missing.
    box.SetMultiLine(true);
    std::vector<int> seen;
    // The key comes by reference, so what the handler leaves in it is what the box takes: 0
    // cancels, another value replaces. It is recorded before being altered, which is why the list
    // holds 'a' and 'x' while the text holds "A" and no "x".
    box.KeyPress.Connect([&](int& key) {
        seen.push_back(key);
        if (key == 'x') key = 0;
        if (key == 'a') key = 'A';
    });
    box.TypeByUser(u"axb");
    box.TypeByUser(vbKeyReturn);
    EXPECT_EQ(seen, (std::vector<int>{'a', 'x', 'b', vbKeyReturn}));
    EXPECT_EQ(box.Text(), u"Ab\r\n");
}

// The user's edits stand at the selection: typing replaces it, Backspace and Delete take it or
// the character beside the caret (a line break whole); code's text puts the caret before its start.
TEST(TextBox, EditsStandAtTheSelection)
{
    TextBox box;
    box.SetMultiLine(true);
    box.SetText(u"index 16");
    EXPECT_EQ(box.SelStart(), 0);
    // Position 6, length 2 covers "16" in "index 16". Typing "24" replaces it and leaves the caret
    // behind the new characters, at 6 + 2 = 8.
    box.SetSelection(6, 2);
    box.TypeByUser(u"24");
    EXPECT_EQ(box.Text(), u"index 24");
    EXPECT_EQ(box.SelStart(), 8);
    box.SetSelection(0, 0);
    // The three characters go in at 0 and move the caret to 3, so the Delete that follows takes
    // the "i" of "index".
    box.TypeByUser(u"my ");
    EXPECT_EQ(box.Text(), u"my index 24");
    box.DeleteByUser();
    EXPECT_EQ(box.Text(), u"my ndex 24");
    // The text has 10 characters: start 100 is cut to 10, and nothing is left there for a length
    // of 5 to cover.
    box.SetSelection(100, 5); // kept within the text
    EXPECT_EQ(box.SelStart(), 10);
    EXPECT_EQ(box.SelLength(), 0);
    box.TypeByUser(vbKeyReturn);
    EXPECT_EQ(box.Text(), u"my ndex 24\r\n");
    // Enter added two characters, CR and LF; a single Backspace removes both.
    box.TypeByUser(vbKeyBack);
    EXPECT_EQ(box.Text(), u"my ndex 24");
    box.SetSelection(0, 3);
    box.TypeByUser(vbKeyBack);
    EXPECT_EQ(box.Text(), u"ndex 24");
    box.SetText(u"a\r\nb");
    // The caret stands just before CR, so Delete has to take the LF with it, or half a line break
    // would stay behind.
    box.SetSelection(1, 0);
    box.DeleteByUser();
    EXPECT_EQ(box.Text(), u"ab");
    // A locked box keeps its text under Delete as under typing.
    box.SetLocked(true);
    box.SetSelection(0, 2);
    box.DeleteByUser();
    EXPECT_EQ(box.Text(), u"ab");
}

TEST(TextBox, AChangeHandlerThatRewritesTheTextRunsAgainBeforeTheAssignmentReturns)
{
    TextBox box;
    Log log;
    // The length check ends the recursion: five characters are cut to three, the nested Change
    // finds three and assigns nothing. Each run logs before it assigns, so the outer run's line
    // comes first.
    box.Change.Connect([&] {
        log.Add("change " + std::to_string(box.Text().size()));
        if (box.Text().size() > 3) box.SetText(box.Text().substr(0, 3));
    });
    box.SetText(u"12345");
    log.Add("returned");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"change 5", "change 3", "returned"}));
    EXPECT_EQ(box.Text(), u"123");
}

TEST(CheckBox, ValueChangesRaiseClickAndHandlersMayReenter)
{
    CheckBox check;
    Log log;
    // The handler refuses the check, as a page does when its precondition fails: the nested
    // Click runs before the outer one goes on.
    check.Click.Connect([&] {
        log.Add("click " + std::to_string(check.Value()));
        if (check.Value() == vbChecked) check.SetValue(vbUnchecked);
        log.Add("end " + std::to_string(check.Value()));
    });
    // Trace: the outer run logs "click 1" and unchecks; the nested run logs "click 0" and "end 0";
    // then the outer run resumes and logs "end 0" as well, since it reads the value afresh.
    check.SetValue(vbChecked);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"click 1", "click 0", "end 0", "end 0"}));

    log.lines.clear();
    check.SetValue(vbUnchecked);
    EXPECT_TRUE(log.lines.empty()) << "same value";
    EXPECT_EQ(ErrorNumberOf([&] { check.SetValue(3); }), UiError::kInvalidPropertyValue);
    check.SetValue(vbGrayed);
    // The log was empty before the refused value 3, so "click 2" at its front also shows that the
    // refusal raised no Click.
    EXPECT_EQ(log.lines.front(), "click 2");
}

TEST(OptionButton, EachContainerHoldsOneExclusiveGroupAndSelectionFromCodeClicks)
{
    Frame frame1(nullptr, u"Frame1");
    PictureBox picture(nullptr, u"Picture1");
    ControlArray<OptionButton> format(&frame1, u"Option1");
    // Elements have to be loaded before the handlers are attached below, since ForEach can only
    // visit those that exist.
    for (int i = 0; i < 3; ++i) format.Load(i);
    ControlArray<OptionButton> mode(&picture, u"OptionMode");
    for (int i = 0; i < 2; ++i) mode.Load(i);
    std::vector<std::string> clicks;
    format.ForEach([&](OptionButton& o) { o.Click.Connect([&](int index) { clicks.push_back("format " + std::to_string(index)); }); });
    mode.ForEach([&](OptionButton& o) { o.Click.Connect([&](int index) { clicks.push_back("mode " + std::to_string(index)); }); });

    // Writes one digit per element in the order ForEach visits them, so "010" means that element 1
    // alone is selected.
    auto selected = [](const ControlArray<OptionButton>& group) {
        std::string s;
        group.ForEach([&](OptionButton& o) { s += o.Value() ? '1' : '0'; });
        return s;
    };
    EXPECT_EQ(selected(format), "000") << "a group may have none selected";

    // Only the button that becomes selected clicks. When the selection moves from 1 to 2, button 1
    // is cleared without an event, and clearing by code is silent too, unlike in a check box.
    // Selecting the chosen button again clicks only when the user does it.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string format, mode;
        std::vector<std::string> clicks;
    } steps[] = {
        {"code selects", [&] { format(1).SetValue(true); }, "010", "00", {"format 1"}},
        {"other container untouched", [&] { mode(0).SetValue(true); }, "010", "10", {"mode 0"}},
        {"selection moves", [&] { format(2).SetValue(true); }, "001", "10", {"format 2"}},
        {"selected again by code", [&] { format(2).SetValue(true); }, "001", "10", {}},
        {"selected again by the user", [&] { format(2).ClickByUser(); }, "001", "10", {"format 2"}},
        {"cleared by code", [&] { format(2).SetValue(false); }, "000", "10", {}},
    };
    for (const auto& step : steps) {
        clicks.clear();
        step.act();
        EXPECT_EQ(selected(format), step.format) << step.what;
        EXPECT_EQ(selected(mode), step.mode) << step.what;
        EXPECT_EQ(clicks, step.clicks) << step.what;
    }
}

TEST(ComboBox, SettingListIndexClicksUnlessUnchangedAndClearLeavesNoSelection)
{
    ComboBox combo;
    for (const auto* port : {u"COM1", u"COM3", u"COM12"}) combo.AddItem(port);
    int clicks = 0;
    combo.Click.Connect([&] { ++clicks; });
    // An insertion at 0 shifts the selected entry from 1 to 2 without a Click, because the same
    // entry stays chosen. The list then has four entries, 0 to 3, so 4 is the first index refused.
    // In the last row the one Click comes from selecting 3; Clear drops the selection silently.
    struct Step {
        const char* what;
        std::function<void()> act;
        int clicks;
        int listIndex;
        std::u16string text;
    } steps[] = {
        {"code selects", [&] { combo.SetListIndex(1); }, 1, 1, u"COM3"},
        {"same index", [&] { combo.SetListIndex(1); }, 0, 1, u"COM3"},
        {"user picks the selected entry", [&] { combo.ChooseByUser(1); }, 1, 1, u"COM3"},
        {"insert before the selection", [&] { combo.AddItem(u"COM0", 0); }, 0, 2, u"COM3"},
        {"no selection", [&] { combo.SetListIndex(-1); }, 1, -1, u""},
        {"out of range", [&] { EXPECT_EQ(ErrorNumberOf([&] { combo.SetListIndex(4); }), UiError::kInvalidPropertyValue); }, 0, -1, u""},
        {"select then clear", [&] { combo.SetListIndex(3); combo.Clear(); }, 1, -1, u""},
    };
    for (const auto& step : steps) {
        clicks = 0;
        step.act();
        EXPECT_EQ(clicks, step.clicks) << step.what;
        EXPECT_EQ(combo.ListIndex(), step.listIndex) << step.what;
        EXPECT_EQ(combo.Text(), step.text) << step.what;
    }
    EXPECT_EQ(combo.ListCount(), 0);
    // Reading an entry that is not there gives empty text, whereas setting such an index is
    // refused.
    EXPECT_EQ(combo.List(0), u"");
}

TEST(UserInput, HiddenOrDisabledControlsTakeNoClicks)
{
    Frame frame;
    CommandButton button(&frame);
    CheckBox check(&frame);
    OptionButton option(&frame);
    ComboBox combo(&frame);
    combo.AddItem(u"COM1");
    TreeView tree(&frame, u"TreeMenu");
    TreeNode& node = tree.Nodes().Add(u"K1", u"General");
    // Each entry hands back whether the control took the input, which lets one loop check controls
    // of different types.
    const std::vector<std::pair<const char*, std::function<bool()>>> clicks = {
        {"button", [&] { return button.ClickByUser(); }},
        {"check box", [&] { return check.ClickByUser(); }},
        {"option", [&] { return option.ClickByUser(); }},
        {"combo", [&] { return combo.ChooseByUser(0); }},
        {"tree", [&] { return tree.ClickNodeByUser(node); }},
    };
    for (const auto& [what, click] : clicks) {
        // The frame is disabled and hidden in turn, never both at once, so each refusal has one
        // cause. Both states are restored before the last click, which must be taken, or the next
        // control would start in a blocked frame.
        frame.SetEnabled(false);
        EXPECT_FALSE(click()) << what << " in a disabled frame";
        frame.SetEnabled(true);
        frame.SetVisible(false);
        EXPECT_FALSE(click()) << what << " in a hidden frame";
        frame.SetVisible(true);
        EXPECT_TRUE(click()) << what;
    }
    EXPECT_EQ(check.Value(), vbChecked);
    EXPECT_TRUE(option.Value());
}

// Input the screen showed a control taking counts for that control though the model greyed, hid
// or locked it before the input reached it; for no other control.
TEST(UserInput, InputAsShownIsTakenByThatControlAlone)
{
    Frame frame;
    CommandButton button(&frame);
    CommandButton other(&frame);
    CheckBox check(&frame);
    TextBox text(&frame);
    int clicks = 0;
    button.Click.Connect([&] { ++clicks; });
    // This blocks all four controls through their container, and the text box is locked besides,
    // so whatever is accepted below is owed to InputAsShown.
    frame.SetEnabled(false);
    text.SetLocked(true);
    {
        // The exception lasts as long as this object, so it needs a name and a block: an unnamed
        // temporary would end with its own statement.
        const InputAsShown shown(button);
        EXPECT_TRUE(button.ClickByUser());
        EXPECT_FALSE(other.ClickByUser());
        EXPECT_FALSE(check.ClickByUser());
        {
            const InputAsShown typed(text);
            text.TypeByUser(u"ab");
            EXPECT_FALSE(button.ClickByUser()) << "only the innermost control";
        }
        EXPECT_TRUE(button.ClickByUser()) << "the outer one again";
    }
    // Two of the button's clicks were taken, one before and one after the inner block; the refused
    // one raised no event.
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(text.Text(), u"ab");
    EXPECT_FALSE(button.ClickByUser()) << "once the input was taken";
    text.TypeByUser(u"c");
    // The first "c" met both a disabled frame and a lock. With the frame enabled again, the second
    // is refused by the lock alone.
    frame.SetEnabled(true);
    text.TypeByUser(u"c");
    EXPECT_EQ(text.Text(), u"ab") << "a locked box";
}

TEST(TreeView, NodesByKeySelectionClickAndFocus)
{
    Frame menu;
    TreeView tree(&menu, u"TreeMenu");
    CommandButton close(&menu, u"cmdClose");
    tree.Nodes().Add(u"K1", u"General");
    TreeNode& about = tree.Nodes().Add(u"K7", u"About");
    // A key already in use is refused, and the node that holds it stays usable, as the text change
    // through Item below shows.
    EXPECT_EQ(ErrorNumberOf([&] { tree.Nodes().Add(u"K7", u"again"); }), UiError::kKeyNotUnique);
    EXPECT_EQ(ErrorNumberOf([&] { tree.Nodes().Item(u"K2"); }), UiError::kElementNotFound);
    // Find answers null for an absent key, where Item raises an error, so callers can test for a
    // node without handling a failure.
    EXPECT_EQ(tree.Nodes().Find(u"k7"), nullptr) << "keys compare exactly";
    tree.Nodes().Item(u"K7").SetText(u"Info");
    EXPECT_EQ(about.Text(), u"Info");

    Log log;
    tree.NodeClick.Connect([&](TreeNode& node) { log.Add("click " + plat::Utf16ToUtf8(node.Key())); });
    tree.GotFocus.Connect(log.Adder("got focus"));
    tree.LostFocus.Connect(log.Adder("lost focus"));
    tree.SetSelectedItem(&about);
    EXPECT_TRUE(log.lines.empty()) << "selection by code raises nothing";
    // Focus is taken before the click, which therefore logs no second "got focus"; moving it to
    // the button is what makes the tree log "lost focus". The click also moves the selection from
    // K7 to K1.
    tree.SetFocus();
    tree.ClickNodeByUser(tree.Nodes().Item(u"K1"));
    close.SetFocus();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"got focus", "click K1", "lost focus"}));
    EXPECT_EQ(tree.SelectedItem()->Key(), u"K1");

    // Removing the selected node resets the selection to null, so SelectedItem never hands back a
    // node that is gone. The reference to K7 stays usable until Clear.
    tree.Nodes().Remove(u"K1");
    EXPECT_EQ(tree.SelectedItem(), nullptr) << "the selected node was removed";
    tree.SetSelectedItem(&about);
    tree.Nodes().Clear();
    EXPECT_EQ(tree.SelectedItem(), nullptr);
    EXPECT_EQ(tree.Nodes().Count(), 0u);
    // The key is free again after Clear; were it still registered, this would fail as the
    // duplicate above did.
    tree.Nodes().Add(u"K7", u"About");
}

TEST(ListView, ReportRowsWithSubItemsInInsertionOrder)
{
    ListView list(nullptr, u"ListView1");
    for (const auto* header : {u"No.", u"Code", u"Mode", u"Type", u"Text"}) list.AddColumn(header);
    for (int i = 1; i <= 3; ++i) {
        ListItem& row = list.AddItem(u" " + plat::Utf8ToUtf16(std::to_string(i)));
        row.SetSubItem(1, u"0x8C10");
        row.SetSubItem(4, u"row " + plat::Utf8ToUtf16(std::to_string(i)));
        row.EnsureVisible();
    }
    EXPECT_EQ(list.ColumnCount(), 5);
    // Columns count from 1, and sub-items 1 to 4 belong to columns 2 to 5, because the item's own
    // text fills the first. So sub-item 4 lies under "Text", and 5 is refused below.
    EXPECT_EQ(list.Column(5).text, u"Text");
    EXPECT_EQ(list.Item(2).SubItem(4), u"row 2");
    EXPECT_EQ(list.Item(2).SubItem(2), u"") << "never set";
    EXPECT_EQ(ErrorNumberOf([&] { list.Item(1).SetSubItem(5, u"x"); }), UiError::kInvalidPropertyValue);
    EXPECT_EQ(ErrorNumberOf([&] { list.Item(4); }), UiError::kIndexOutOfBounds);
    EXPECT_EQ(list.LastEnsuredVisible()->Index(), 3);

    // The rows behind the removed one move up: " 2" becomes item 1, and the row last made visible
    // answers index 2 instead of 3.
    list.RemoveItem(1);
    EXPECT_EQ(list.ItemCount(), 2);
    EXPECT_EQ(list.Item(1).Text(), u" 2");
    EXPECT_EQ(list.LastEnsuredVisible()->Index(), 2);
    // This is the very row last made visible, so the list must forget it and not keep a pointer to
    // a removed row.
    list.RemoveItem(2);
    EXPECT_EQ(list.LastEnsuredVisible(), nullptr);
    list.ClearItems();
    EXPECT_EQ(list.ItemCount(), 0);
}

TEST(StatusBar, PanelsAndPicturesAreNumberedFromOne)
{
    ImageList images(nullptr, u"ImageList1");
    for (const auto* picture : {u"offline", u"connecting", u"connected", u"busy1", u"busy2"}) images.Add(picture);
    StatusBar bar(nullptr, u"StatusBar1", 3);
    EXPECT_EQ(bar.Height(), 255);
    // Pictures are numbered in the order they were added, so 5 is "busy2". A panel left alone
    // holds 0, which stands for no entry of a list that starts at 1.
    bar.Panel(2).picture = 5;
    bar.Panel(3).text = u"Device";
    EXPECT_EQ(images.Image(bar.Panel(2).picture).picture, u"busy2");
    EXPECT_EQ(bar.Panel(1).picture, 0);
    EXPECT_EQ(ErrorNumberOf([&] { bar.Panel(4); }), UiError::kIndexOutOfBounds);
    EXPECT_EQ(ErrorNumberOf([&] { bar.Panel(0); }), UiError::kIndexOutOfBounds);
    EXPECT_EQ(ErrorNumberOf([&] { images.Image(6); }), UiError::kIndexOutOfBounds);
    EXPECT_EQ(images.ImageWidth(), 16);
}

TEST(Control, ContainersKeepTheirChildrenBackToFront)
{
    Frame frame;
    Label back(&frame, u"Logohintergrund");
    Label logo(&frame, u"ImageLogo");
    Label top(&frame, u"Image1");
    // Lists the children in the container's order, the rearmost first, with a blank after each
    // name, the last one included.
    const auto order = [&] {
        std::u16string names;
        for (const Control* c : frame.Children()) names += c->Name() + u" ";
        return names;
    };
    EXPECT_EQ(order(), u"Logohintergrund ImageLogo Image1 ");
    // 0 brings a control to the front, which is the end of the list; 1 sends it to the back, the
    // start. The others keep their order among themselves.
    back.ZOrder(0);
    EXPECT_EQ(order(), u"ImageLogo Image1 Logohintergrund ");
    top.ZOrder(1);
    EXPECT_EQ(order(), u"Image1 ImageLogo Logohintergrund ");
    {
        // The label lives only to the end of the block. Its destruction has to take it out of the
        // frame's list, or the frame would keep a pointer to a dead control.
        Label passing(&frame, u"passing");
    }
    EXPECT_EQ(frame.Children().size(), 3u) << "a destroyed control leaves its container";
}

TEST(ControlArray, ElementsByIndexAndTheirBounds)
{
    Frame frame;
    ControlArray<CheckBox> logos(&frame, u"ImageLogos");
    EXPECT_EQ(logos.UBound(), -1);
    // Indices need not start at 0: LBound follows the lowest one loaded, and asking for element 0
    // is an error and does not create it.
    for (int i = 1; i <= 7; ++i) logos.Load(i);
    EXPECT_EQ(logos.Count(), 7);
    EXPECT_EQ(logos.LBound(), 1);
    EXPECT_EQ(logos.UBound(), 7);
    EXPECT_EQ(logos(3).Index(), 3);
    EXPECT_EQ(logos(3).Container(), &frame);
    EXPECT_EQ(ErrorNumberOf([&] { logos(0); }), UiError::kControlArrayElementMissing);
    EXPECT_EQ(ErrorNumberOf([&] { logos.Load(3); }), UiError::kInvalidPropertyValue);
    logos.Unload(7);
    // 7 loaded less 1 unloaded leaves 6, which also shows that the refused second Load(3) put no
    // extra control into the frame.
    EXPECT_EQ(frame.Children().size(), 6u);
}

} // namespace
