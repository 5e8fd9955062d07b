/*
 * Checks the parts of Tools that touch the user interface: the colours of a tree and the file
 * dialogs. Scripted providers stand in for the real dialogs and message boxes: a test queues the
 * answers, calls Tools, and then reads back the recorded requests. A provider is in force while
 * its scope object lives, so the scope has to exist before the call under test. The dialog tests
 * pin that a name arrives whole or not at all, and that a refused name is explained to the user.
 */
#include <gtest/gtest.h>
#include "Tools/Tools.h"
#include "commctrl.h"
#include "filedialogprovider.h"
#include "messagebox.h"
#include "tests/support/BoundGui.h"
#include "treeview.h"

namespace {

namespace Tools = orvandi::Tools;
using plat::ui::FileDialogKind;
using plat::ui::FileFilter;
using plat::ui::ScopedFileDialogProvider;
using plat::ui::ScriptedFileDialogs;

TEST(ToolsTree, NodesBlackOnWhiteOnAWhiteTreeThatRepaintsWithItsStyleKept)
{
    plat::ui::TreeView tree;
    // Only the first node gets colours of its own, so the loop below covers both a node that must
    // be reset and one left at its defaults.
    tree.Nodes().Add(u"K1", u"General").SetBackColor(RGB(49, 106, 197));
    tree.Nodes().Item(0).SetForeColor(RGB(255, 255, 255));
    tree.Nodes().Add(u"K7", u"About");

    Tools::SetTreeColors(tree);
    for (auto& node : tree.Nodes()) {
        EXPECT_EQ(node.BackColor(), RGB(255, 255, 255));
        EXPECT_EQ(node.ForeColor(), RGB(0, 0, 0));
    }
    EXPECT_EQ(tree.BackgroundColor(), 0xFFFFFF);
    // The style must end as it began, so whatever the call changes to force a repaint has to be
    // put back.
    EXPECT_EQ(tree.Style(), TVS_HASLINES);
    EXPECT_EQ(tree.RepaintCount(), 2);
}

TEST(ToolsDialogs, TheDialogsAskWithOneFilterAndTheProposedName)
{
    auto script = std::make_shared<ScriptedFileDialogs>();
    ScopedFileDialogProvider scope(script);
    // No window stands behind this handle; it is only compared to see that the owner is passed on.
    const HWND owner = reinterpret_cast<HWND>(static_cast<std::intptr_t>(0x4242));
    // The answers are used up in the order they were queued: the first by the save dialog, the
    // second by the open dialog.
    script->Choose(u"/home/user/Event Log.txt");
    script->Choose(u"/data/caf\u00E9/DataStorage.ds");

    EXPECT_EQ(Tools::SaveFileDialog(u"*.txt", owner, u"EventLog.txt"), u"/home/user/Event Log.txt");
    EXPECT_EQ(Tools::OpenFileDialog(u"*.ds", owner, u"DataStorage.ds"), u"/data/caf\u00E9/DataStorage.ds");

    const auto requests = script->Requests();
    // Ends the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, FileDialogKind::Save);
    EXPECT_EQ(requests[0].owner, owner);
    EXPECT_EQ(requests[0].filters, (std::vector<FileFilter>{{u"*.txt", u"*.txt"}}));
    // With a single filter the index is 1, so filters are counted from one.
    EXPECT_EQ(requests[0].filterIndex, 1u);
    EXPECT_EQ(requests[0].fileName, u"EventLog.txt");
    EXPECT_EQ(requests[0].flags, 0x804u);
    EXPECT_EQ(requests[1].kind, FileDialogKind::Open);
    EXPECT_EQ(requests[1].filters[0].pattern, u"*.ds");
    EXPECT_EQ(requests[1].flags, 0x804u);
}

TEST(ToolsDialogs, CancelledOrUnavailableDialogsAnswerEmpty)
{
    // This call has to come before the scope below, which installs a provider.
    EXPECT_EQ(Tools::SaveFileDialog(u"*.csv", nullptr, u"ProcessData.csv"), u""); // no provider at all
    auto script = std::make_shared<ScriptedFileDialogs>();
    ScopedFileDialogProvider scope(script);
    script->Cancel();
    EXPECT_EQ(Tools::OpenFileDialog(u"*.ds", nullptr, u"DataStorage.ds"), u"");
}

// A name the 8-bit code page cannot write is the name chosen, not a cancel.
TEST(ToolsDialogs, NamesOutsideTheCodePageAreAnsweredAsChosen)
{
    auto script = std::make_shared<ScriptedFileDialogs>();
    ScopedFileDialogProvider scope(script);
    const std::u16string names[] = {u"/tmp/\u0436\u0443\u0440\u043D\u0430\u043B.ds", u"/tmp/\u4E2D.ds",
                                    u"/tmp/\U0001F4C1 #1.ds"};
    for (const auto& name : names) {
        // One answer serves one dialog, so the name is queued again for the open dialog.
        script->Choose(name);
        EXPECT_EQ(Tools::SaveFileDialog(u"*.ds", nullptr, u"DataStorage.ds"), name);
        script->Choose(name);
        EXPECT_EQ(Tools::OpenFileDialog(u"*.ds", nullptr, u"DataStorage.ds"), name);
    }
    // The proposed name reaches the dialog as it is too.
    script->Cancel();
    EXPECT_EQ(Tools::SaveFileDialog(u"*.csv", nullptr, u"\u0436.csv"), u"");
    EXPECT_EQ(script->Requests().back().fileName, u"\u0436.csv");
}

// A name whose bytes on the disk are no UTF-8 comes from the dialog with "\uFFFD" in their place,
// and one with a lone surrogate half has no UTF-8 form: neither names the file shown. The dialog
// answers nothing, so nothing goes out for another file, and the person learns why.
TEST(ToolsDialogs, ANameThatNamesAnotherFileIsRefusedWithAWord)
{
    auto script = std::make_shared<ScriptedFileDialogs>();
    ScopedFileDialogProvider scope(script);
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    orvandi::testing::Bound b;
    // Tools keeps this pointer after the call, and the message texts are looked up through it. The
    // last line of the test takes it back before the bound object goes out of scope.
    Tools::SetGui(b.gui);
    const HWND owner = reinterpret_cast<HWND>(static_cast<std::intptr_t>(0x4242));
    // The texts themselves are the translation file's (orvandi_texts_tests holds both languages).
    b.gui->SetUILabel(u"FILENameUnusable", u"unbrauchbar:", u"unusable:");
    b.gui->SetUILabel(u"FILENameUnreadable", u"unlesbar", u"unreadable");
    // A universal character name for half a surrogate pair is not allowed in a C++ literal, so the
    // unit is put into a string by number.
    const auto half = [](char16_t unit) { return std::u16string(1, unit); };
    // The four ways a name is refused: a replacement character, a high half followed by an
    // ordinary character, a low half with nothing before it, and a high half at the very end.
    const std::u16string names[] = {u"/tmp/caf\uFFFD.ds", u"/tmp/a" + half(0xD800) + u"b.ds",
                                    u"/tmp/a" + half(0xDC00) + u".ds", u"/tmp/a" + half(0xD800)};
    for (const auto& name : names) {
        script->Choose(name);
        // Counted anew in each pass, so that the check for exactly one more box belongs to this
        // name.
        const std::size_t before = boxes->Requests().size();
        EXPECT_EQ(Tools::SaveFileDialog(u"*.ds", owner, u"DataStorage.ds"), u"");
        ASSERT_EQ(boxes->Requests().size(), before + 1);
        // The message has three lines: the label, the name as the dialog gave it, and the reason.
        // The name must appear unchanged, broken character included.
        EXPECT_EQ(boxes->Requests().back().text, u"unusable:\r\n" + name + u"\r\nunreadable");
        EXPECT_EQ(boxes->Requests().back().Icon(), MB_ICONERROR);
        EXPECT_EQ(boxes->Requests().back().owner, owner);
    }
    // A name with a character beyond the first plane, whole, is the name chosen.
    script->Choose(u"/tmp/\U0001F4C1.ds");
    const std::size_t before = boxes->Requests().size();
    EXPECT_EQ(Tools::OpenFileDialog(u"*.ds", owner, u"DataStorage.ds"), u"/tmp/\U0001F4C1.ds");
    // A whole surrogate pair is an ordinary character, so no box may appear.
    EXPECT_EQ(boxes->Requests().size(), before);
    Tools::SetGui(nullptr);
}

TEST(ToolsDialogs, LongPathsAndNamesAreNotCut)
{
    auto script = std::make_shared<ScriptedFileDialogs>();
    ScopedFileDialogProvider scope(script);
    // The path has 11 + 300 + 19 = 330 characters, more than the 260 of the classic Windows path
    // limit, so a fixed buffer of that size would cut it.
    const std::u16string deep = u"/home/user/" + std::u16string(300, u'd') + u"/DataStorageLog.txt";
    const std::u16string longName = std::u16string(200, u'n') + u".txt";
    script->Choose(deep);
    script->Choose(u"/tmp/" + longName);

    EXPECT_EQ(Tools::SaveFileDialog(u"*.txt", nullptr, u"DataStorageLog.txt"), deep);
    EXPECT_EQ(Tools::SaveFileDialog(u"*.txt", nullptr, longName), u"/tmp/" + longName);
    // The proposed name of 204 characters has to reach the dialog whole as well, not only come
    // back whole.
    EXPECT_EQ(script->Requests()[1].fileName, longName);
}

} // namespace
