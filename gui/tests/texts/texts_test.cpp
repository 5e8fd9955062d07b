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
#include "textbox.h"
#include "treeview.h"
#include "wtext.h"

namespace {

using orvandi::ClsGUI;
using orvandi::DTMGUI;
using orvandi::testing::ScriptedDtm;
using plat::Utf16ToUtf8;

constexpr std::int16_t kGerman = 1031;
constexpr std::int16_t kEnglish = 1033;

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
    known.insert(u"SignalErrorNoInterface"); // the DTM's own text, read from the same file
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

// The main control with its own pages over a scripted DTM whose device runs through every state,
// on the files beside the built library.
class Walk : public orvandi::testing::PageFixture {
protected:
    Walk()
    {
        ScriptDtm();
        control = plat::ui::CreateUserControl<DTMGUI>(&DTMGUI::StandardPage);
        control->SetVisible(true);
        control->GUI()->LookupObserver = [this](std::u16string_view key) { asked.insert(std::u16string(key)); };
    }

    void ScriptDtm()
    {
        const std::pair<const char16_t*, const char16_t*> replies[] = {
            {u"DTMDate", u"2021-12-15"},
            {u"DTMVersion", u"2.01.0020"},
            {u"USBDevice", u"USB200201COM3"},
            {u"IOL::Connect", u"TRUE"},
            {u"IOL::Disconnect", u"TRUE"},
            {u"GetProduct", u""},
            {u"USBRevision", u""},
            {u"IOL::Read Index=16 SubIndex=0", u"OK:6 86 101 110 100 111 114 "},
            {u"IOL::Read Index=18 SubIndex=0", u"ERROR:32785"},
            {u"IOL::Read Index=0 SubIndex=5", u"OK:1 17 "},
            {u"IOL::TransferImage Data=", u"OK:2 1 2 ,8"},
            {u"IOL::ReadOutputImage", u"OK:2 0 0 "},
        };
        for (const auto& [request, reply] : replies) b.dtm->Answer(request, reply);
    }

    // Every event the master generates, both device-lost texts, every standard device event,
    // codes of each range and a code without a text of its own.
    void QueueEvents()
    {
        std::vector<int> codes;
        for (int code = 0; code <= 255; ++code)
            if (!orvandi::IOLinkComm::MasterEventKey(code, 0).empty()) codes.push_back(code);
        for (const std::uint16_t code : orvandi::TextKeys::StandardDeviceEvents()) codes.push_back(code);
        for (const int code : {0x1801, 0x8CA5, 0x8D10, 0xFF10, 0xFF91, 0x4321}) codes.push_back(code);
        int nr = 1;
        for (const int code : codes)
            for (const int mode : {192, 128}) {
                if (code != 16 && mode == 128) continue;
                b.dtm->Queue(u"IOL::GetEvent", plat::Utf8ToUtf16("OK:" + std::to_string(nr++) + "," +
                                                                 std::to_string(code) + ",4," + std::to_string(mode) +
                                                                 ",32,1,0"));
            }
    }

    void Show(std::u16string_view key)
    {
        for (auto& node : control->TreeMenu.Nodes())
            if (node.Key() == key) control->TreeMenu.ClickNodeByUser(node);
        Elapse(1000);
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

    std::shared_ptr<plat::ui::ScriptedPortProbe> probe = std::make_shared<plat::ui::ScriptedPortProbe>();
    plat::ui::ScopedPortProbe probeScope{probe};
    orvandi::ScopedLibraryDirectory library{ORVANDI_MODULE_DIRECTORY};
    plat::ui::UserControlPtr<DTMGUI> control;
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

    ASSERT_TRUE(control->Init(u"invoke-1", orvandi::testing::FunctionCall(u"functionId=\"2\""), b.dtm.Dtm()));
    std::set<std::u16string> unknown;
    bool eventsQueued = false;
    for (const std::int16_t language : {kGerman, kEnglish}) {
        b.dtm->Answer(u"Language", plat::Utf8ToUtf16(std::to_string(language)));
        for (const char16_t* state : {u"OFFLINE,FALSE", u"ONLINE+,FALSE", u"ONLINE+,TRUE", u"SIO,FALSE", u"RESET,FALSE",
                                      u"ONLINE#,FALSE", u"ONLINE-,FALSE", u"ONLINE\u00A7,FALSE"}) {
            State(state);
            for (const char16_t* key : {u"K1", u"K2", u"K3", u"K4", u"K5", u"K6", u"K7"}) {
                if (!eventsQueued && std::u16string_view(key) == u"K4" && std::u16string_view(state) == u"ONLINE+,FALSE") {
                    QueueEvents();
                    eventsQueued = true;
                }
                Show(key);
                unknown.merge(ShownUnknown(*control));
            }
        }
    }
    EXPECT_TRUE(unknown.empty()) << Joined(unknown);

    std::set<std::u16string> unlisted;
    for (const auto& key : asked)
        if (!listed.contains(key) && !std::regex_match(Utf16ToUtf8(key), probe)) unlisted.insert(key);
    EXPECT_TRUE(unlisted.empty()) << "keys asked for but not listed:" << Joined(unlisted);
    // The walk reached the event texts and the pages' state captions.
    for (const std::u16string key : {u"S_DEVICELOST_GOING", u"EVNT_8CA0", u"COMMLabel4d", u"STATDisturbed", u"EVENTHead5"})
        EXPECT_TRUE(asked.contains(key)) << Utf16ToUtf8(key);
}

} // namespace
