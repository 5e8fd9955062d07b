/*
 * Checks how the GUI turns the DTM's answer to GetComPorts into a port list with captions, finds
 * out whether a named interface is present and picks the first usable port. A reply is a count
 * followed by two fields per master, separated by semicolons. The fixture scripts a reply on the
 * fake DTM, the Tools functions ask for it through the bound GUI, and the tests vary the reply,
 * the combo contents or the ports the probe knows. Combo and captions are kept between calls in
 * the refill tests, because what they already hold decides whether the next call changes them.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "TextCollection/TextCollection.h"
#include "Tools/Tools.h"
#include "combobox.h"
#include "portprobe.h"
#include "tests/support/BoundGui.h"
#include "tests/support/ErrorOf.h"
#include "uierror.h"

namespace {

namespace Tools = orvandi::Tools;
using orvandi::TextCollection;
using orvandi::testing::Bound;
using orvandi::testing::ErrorOf;

// Two masters as the DTM lists them: master name (9 characters) and COM name, then the friendly name.
const std::u16string kTwoMasters =
    u"2;USB200001COM3;Quarnel Master (COM3);USB200002COM12;Quarnel Master 2 (COM12)";

// Copies the rows in list order, so that one expectation checks number, order and text of the
// ports together.
std::vector<std::u16string> Entries(const plat::ui::ComboBox& combo)
{
    std::vector<std::u16string> entries;
    for (int i = 0; i < combo.ListCount(); ++i) entries.push_back(combo.List(i));
    return entries;
}

struct MasterList : ::testing::Test {
    MasterList()
    {
        Tools::SetGui(b.gui);
        b.dtm->Answer(u"GetComPorts", kTwoMasters);
    }
    // The destructor body runs before the members are destroyed, so Tools lets go of the GUI while
    // b still exists.
    ~MasterList() override { Tools::SetGui(nullptr); }
    Bound b;
    plat::ui::ComboBox combo;
    TextCollection captions;
    int clicks = 0;
};

TEST_F(MasterList, FillsPortsAndCaptionsAndLeavesAgreeingListsUntouched)
{
    bool changed = false;
    EXPECT_TRUE(Tools::FillInterfaceCombo(*b.gui, combo, captions, changed, false, 1033));
    EXPECT_TRUE(changed);
    EXPECT_EQ(Entries(combo), (std::vector<std::u16string>{u"COM3", u"COM12"}));
    ASSERT_EQ(captions.Count(), 2);
    EXPECT_EQ(captions.Item(u"COM12"), u"Quarnel Master 2 ") << "the text before \"(COM\", not trimmed";

    // The selection is the witness for a refill: it survives an untouched list and falls back to
    // -1 when the list is rebuilt, as the last step of this test shows.
    combo.SetListIndex(1);
    changed = false;
    EXPECT_TRUE(Tools::FillInterfaceCombo(*b.gui, combo, captions, changed, true, 1033));
    EXPECT_FALSE(changed);
    EXPECT_EQ(combo.ListIndex(), 1) << "untouched";

    // The ports are the same as before and one friendly name differs, so the captions alone must
    // trigger the refill. Item counts from 1 here, so Item(1) is the caption of COM3.
    b.dtm->Answer(u"GetComPorts", u"2;USB200001COM3;Other name (COM3);USB200002COM12;Quarnel Master 2 (COM12)");
    EXPECT_TRUE(Tools::FillInterfaceCombo(*b.gui, combo, captions, changed, false, 1033));
    EXPECT_TRUE(changed) << "a caption differs";
    EXPECT_EQ(combo.ListIndex(), -1);
    EXPECT_EQ(captions.Item(1), u"Other name ");
}

TEST_F(MasterList, TheNotFoundMarkerCountsAsNoMasterAndARefreshRedrawsIt)
{
    bool changed = false;
    Tools::FillInterfaceCombo(*b.gui, combo, captions, changed, false, 1033);
    // The page adds the marker behind the ports when none of them is usable.
    combo.AddItem(u"(" + b.gui->GetUILabel(u"StrNotFoundShort", 1031) + u")");
    // The marker gets an entry in the captions too, so combo and captions both hold three while
    // the reply still names two masters.
    captions.Add(u"marker", u"");
    changed = false;
    Tools::FillInterfaceCombo(*b.gui, combo, captions, changed, false, 1033);
    EXPECT_FALSE(changed) << "two known masters, two listed";
    // With the flag set, the extra marker row is enough for a refill. The flag alone is not: the
    // first test passes it with agreeing lists and nothing changes.
    Tools::FillInterfaceCombo(*b.gui, combo, captions, changed, true, 1033);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Entries(combo), (std::vector<std::u16string>{u"COM3", u"COM12"}));
}

TEST_F(MasterList, RepliesOfEveryShape)
{
    const struct {
        const char* what;
        std::u16string reply;
        bool answer;
        std::vector<std::u16string> ports;
        int error;
    } cases[] = {
        {"none", u"0", false, {}, 0},
        {"a negative count", u"-1;USB200001COM3;A (COM3)", false, {}, 0},
        {"no (COM: port from the first field", u"1;USB200001COM7;Plain name", true, {u"COM7"}, 0},
        {"no closing parenthesis", u"1;USB200001COM7;Name (COM7", true, {u"COM7"}, 0},
        {"a port listed twice", u"2;USB200001COM3;A (COM3);USB200002COM3;B (COM3)", true, {u"COM3"}, 0},
        {"a count beyond the entries", u"2000000000;USB200001COM3;A (COM3)", true, {u"COM3"}, 0},
        {"no count", u"Error:Unknown Service", false, {}, plat::ui::UiError::kTypeMismatch},
    };
    for (const auto& c : cases) {
        b.dtm->Answer(u"GetComPorts", c.reply);
        plat::ui::ComboBox fresh;
        TextCollection freshCaptions;
        bool changed = false;
        // Stays false when the call ends in an error, since the assignment inside the lambda is
        // then not reached; the case without a count relies on this.
        bool answer = false;
        EXPECT_EQ(ErrorOf([&] { answer = Tools::FillInterfaceCombo(*b.gui, fresh, freshCaptions, changed, false, 0); }),
                  c.error)
            << c.what;
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(Entries(fresh), c.ports) << c.what;
    }
}

TEST_F(MasterList, InterfaceExistsComparesTheFirstFieldExactly)
{
    EXPECT_TRUE(Tools::InterfaceExists(*b.gui, u"USB200002COM12"));
    // USB200002COM1 is the beginning of the listed USB200002COM12, so a comparison by prefix would
    // answer true here.
    EXPECT_FALSE(Tools::InterfaceExists(*b.gui, u"USB200002COM1"));
    EXPECT_FALSE(Tools::InterfaceExists(*b.gui, u"usb200002com12"));
    b.dtm->Answer(u"GetComPorts", u"0");
    EXPECT_FALSE(Tools::InterfaceExists(*b.gui, u"USB200002COM12"));
}

TEST_F(MasterList, FindFirstInterfaceTakesTheFirstMasterWhosePortExists)
{
    auto probe = std::make_shared<plat::ui::ScriptedPortProbe>();
    plat::ui::ScopedPortProbe scope(probe);
    EXPECT_EQ(Tools::FindFirstInterface(*b.gui), u"") << "no port exists";
    probe->AddPort(u"COM12");
    EXPECT_EQ(Tools::FindFirstInterface(*b.gui), u"COM12") << "ports beyond COM9 are probed like any other";
    probe->AddPort(u"COM3");
    EXPECT_EQ(Tools::FindFirstInterface(*b.gui), u"COM3");
    // The first call tries both ports in vain, the second misses COM3 and finds COM12, and the
    // third stops at COM3 without asking for COM12: two, two and one request.
    EXPECT_EQ(probe->Requests(), (std::vector<std::u16string>{u"COM3", u"COM12", u"COM3", u"COM12", u"COM3"}));
    b.dtm->Answer(u"GetComPorts", u"0");
    EXPECT_EQ(Tools::FindFirstInterface(*b.gui), u"");
}

} // namespace
