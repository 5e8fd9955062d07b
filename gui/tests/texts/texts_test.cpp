// The translation files beside the built control library hold a German and an English text for
// every key the controls ask for: the keys of the one list, and every key the main control and its
// pages look up while they run through every page, state and language on the test clock. No
// caption, column, node, panel or tool tip may show "Unknown".
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include "ClsGUI/ClsGUI.h"
#include "DTMGUI/DTMGUI.h"
#include "IOLinkComm/IOLinkComm.h"
#include "LibraryDirectory/LibraryDirectory.h"
#include "TextKeys/TextKeys.h"
#include "captioncontrol.h"
#include "clock.h"
#include "combobox.h"
#include "filedialogprovider.h"
#include "listview.h"
#include "messagebox.h"
#include "portprobe.h"
#include "statusbar.h"
#include "tests/support/FakeDtm.h"
#include "tests/support/MainControlFixture.h"
#include "tests/support/PageFixture.h"
#include "tests/support/PageWalk.h"
#include "textbox.h"
#include "treeview.h"
#include "wtext.h"

namespace {

using orvandi::ClsGUI;
using orvandi::DTMGUI;
using orvandi::testing::ScriptedDtm;
using plat::Utf16ToUtf8;

using orvandi::testing::kEnglish;
using orvandi::testing::kGerman;

std::string Joined(const std::set<std::u16string>& keys)
{
    std::string text;
    for (const auto& key : keys) text += " " + Utf16ToUtf8(key);
    return text;
}

// The texts of the files beside the built library, read as the main control reads them.
std::shared_ptr<ClsGUI> ShippedTexts()
{
    const orvandi::ScopedLibraryDirectory library(ORVANDI_MODULE_DIRECTORY);
    std::shared_ptr<ClsGUI> gui = ClsGUI::Create();
    gui->InitializeTexts();
    return gui;
}

TEST(ShippedTexts, EveryListedKeyHasAGermanAndAnEnglishText)
{
    const std::shared_ptr<ClsGUI> gui = ShippedTexts();
    std::set<std::u16string> missing;
    for (const std::u16string& key : orvandi::TextKeys::All())
        for (const char16_t* lang : {u"_de", u"_en"})
            if (!gui->Translations.Contains(key + lang) || gui->Translations.Item(key + lang).empty())
                missing.insert(key + lang);
    EXPECT_TRUE(missing.empty()) << "no text:" << Joined(missing);

    // Both languages are listed, so each finds its own text, not the English fallback.
    for (const std::u16string key : {u"FRMGeneral", u"DEVLabel3", u"EVNT_5110"})
        EXPECT_NE(gui->GetUILabel(key, kGerman), gui->GetUILabel(key, kEnglish)) << Utf16ToUtf8(key);
    EXPECT_EQ(gui->GetUILabel(u"FRMDESCRIPTION", kEnglish), u"IO-Link-to-USB Interface");
    EXPECT_EQ(gui->GetUILabel(u"FRMCmdClose", kGerman), u"Schlie\u00DFen") << "umlauts survive the file's encoding";
}

TEST(ShippedTexts, TheFilesHoldNoKeyThatNothingAsksFor)
{
    std::set<std::u16string> known;
    for (const auto& key : orvandi::TextKeys::All()) known.insert(key);
    // The DTM's own texts, read from the same file.
    for (const char16_t* key : {u"SignalErrorNoInterface", u"SignalErrorMasterInUse", u"FunctionNameConfiguration",
                                u"FunctionNameExpertMode", u"FunctionNameAbout"})
        known.insert(key);
    std::set<std::u16string> unasked;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ORVANDI_MODULE_DIRECTORY)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("DTMTranslation") || !name.ends_with(".xml")) continue;
        ++files;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << name << " begins with the UTF-16 byte-order mark";
        std::u16string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
        const std::string utf8 = Utf16ToUtf8(text);
        const std::regex id(R"re(<Translation id="([^"]*)")re");
        for (auto it = std::sregex_iterator(utf8.begin(), utf8.end(), id); it != std::sregex_iterator(); ++it)
            if (!known.contains(plat::Utf8ToUtf16((*it)[1].str()))) unasked.insert(plat::Utf8ToUtf16((*it)[1].str()));
    }
    EXPECT_GE(files, 1);
    EXPECT_TRUE(unasked.empty()) << "texts that no control asks for:" << Joined(unasked);
}

// Every text a person sees in the control that reads "Unknown", named by where it stands.
std::set<std::u16string> ShownUnknown(plat::ui::Control& control, const std::u16string& path = {})
{
    std::set<std::u16string> found;
    const std::u16string here = path + u"/" + control.Name();
    std::vector<std::u16string> texts{control.ToolTipText()};
    if (auto* captioned = dynamic_cast<plat::ui::CaptionControl*>(&control)) texts.push_back(captioned->Caption());
    if (auto* box = dynamic_cast<plat::ui::TextBox*>(&control)) texts.push_back(box->Text());
    if (auto* combo = dynamic_cast<plat::ui::ComboBox*>(&control))
        for (int i = 0; i < combo->ListCount(); ++i) texts.push_back(combo->List(i));
    if (auto* list = dynamic_cast<plat::ui::ListView*>(&control)) {
        for (int c = 1; c <= list->ColumnCount(); ++c) texts.push_back(list->Column(c).text);
        for (int i = 1; i <= list->ItemCount(); ++i)
            for (int s = 1; s < list->ColumnCount(); ++s) texts.push_back(list->Item(i).SubItem(s));
    }
    if (auto* tree = dynamic_cast<plat::ui::TreeView*>(&control))
        for (auto& node : tree->Nodes()) texts.push_back(node.Text());
    if (auto* bar = dynamic_cast<plat::ui::StatusBar*>(&control))
        for (int p = 1; p <= bar->PanelCount(); ++p) texts.push_back(bar->Panel(p).text);
    for (const auto& text : texts)
        if (text.find(u"Unknown") != std::u16string::npos) found.insert(here + u": " + text);
    for (plat::ui::Control* child : control.Children()) found.merge(ShownUnknown(*child, here));
    return found;
}

class Walk : public orvandi::testing::PageWalk {
protected:
    Walk()
    {
        control->GUI()->LookupObserver = [this](std::u16string_view key) { asked.insert(std::u16string(key)); };
    }
    std::set<std::u16string> asked;
};

TEST_F(Walk, EveryPageInEveryStateAndLanguageAsksOnlyListedKeysAndShowsNoUnknown)
{
    // Device event codes are tried with the revision's suffix and alone before a range's text or
    // the code itself answers: those probes need no text of their own.
    const std::regex probe(R"(EVNT_[0-9A-F]{4}(_V1[01])?)");
    std::set<std::u16string> listed;
    for (const auto& key : orvandi::TextKeys::All()) listed.insert(key);
    for (const auto& key : orvandi::TextKeys::FromTheDtm()) listed.insert(key);

    std::set<std::u16string> unknown;
    VisitEveryPage([&](std::int16_t, std::u16string_view, std::u16string_view) { unknown.merge(ShownUnknown(*control)); });
    EXPECT_TRUE(unknown.empty()) << Joined(unknown);

    std::set<std::u16string> unlisted;
    for (const auto& key : asked)
        if (!listed.contains(key) && !std::regex_match(Utf16ToUtf8(key), probe)) unlisted.insert(key);
    EXPECT_TRUE(unlisted.empty()) << "keys asked for but not listed:" << Joined(unlisted);
    // The walk reached the event texts and the pages' state captions.
    for (const std::u16string key : {u"S_DEVICELOST_GOING", u"EVNT_8CA0", u"COMMLabel4d", u"STATDisturbed", u"STATNoAnswer", u"EVENTHead5"})
        EXPECT_TRUE(asked.contains(key)) << Utf16ToUtf8(key);
}

} // namespace
