/*
 * Checks ClsGUI, the object that binds the pages to a DTM, together with the TextCollection that
 * holds its texts. The connection tests script a reply, call CheckOnlineState and look at the
 * state that reaches both ClsGUI and its device. The binding tests follow what SetDtm reads from
 * the DTM and what is written back to it. The text tests put translation files into a scratch
 * library directory, call InitializeTexts and then look texts up, because the language is applied
 * at the lookup and not while reading.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "ClsGUI/ClsGUI.h"
#include "LibraryDirectory/LibraryDirectory.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "SimpleDOMParser/SimpleDOMParser.h"
#include "tests/support/BoundGui.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/FakeDtm.h"
#include "tests/support/ScratchLibrary.h"
#include "uierror.h"
#include "wtext.h"

namespace {

using orvandi::ClsGUI;
using orvandi::eState;
using orvandi::testing::ScriptedDtm;
using plat::ui::UiError;
namespace RuntimeErrors = orvandi::RuntimeErrors;

using orvandi::testing::ErrorOf;

using orvandi::testing::Bound;

// The part before the comma gives the state, with letter case ignored; the part after it gives the
// connection flag, which has to be "TRUE" in capitals. Hence "online#,true" is preoperate but not
// connected.
TEST(ClsGUIConnectionState, StateTextsAndTheConnectionFlag)
{
    const struct {
        std::u16string reply;
        eState state;
        bool connected;
    } cases[] = {
        {u"ONLINE+,TRUE", orvandi::FOUND, true},
        {u"online#,true", orvandi::PREOP, false},
        {u"ONLINE-,FALSE", orvandi::LOST, false},
        {u"ONLINE\u00A7,TRUE", orvandi::WRONG, true},
        {u"SIO,FALSE", orvandi::SIO, false},
        {u"RESET,FALSE", orvandi::RESETTED, false},
        {u"OFFLINE,FALSE", orvandi::OFFLINE, false},
        {u"PREOPERATE", orvandi::PREOP, false},
        {u"  ONLINE+ ,  TRUE ", orvandi::FOUND, true},
        // Without a comma the whole reply is the state text, blanks included.
        {u"ONLINE+ ", orvandi::LOST, false},
        {u"Error:Unknown Service", orvandi::LOST, false},
        {u"", orvandi::LOST, false},
    };
    for (const auto& c : cases) {
        Bound b;
        // The start values differ from most expected results: a flag that was not written would
        // stay true, and an OFFLINE reply would leave LOST standing.
        b.gui->IsOnline = orvandi::LOST;
        b.gui->IsDTMConnected = true;
        b.dtm->Answer(u"ConnectionState", c.reply);
        b.gui->CheckOnlineState();
        EXPECT_EQ(b.gui->IsOnline, c.state) << plat::Utf16ToUtf8(c.reply);
        EXPECT_EQ(b.gui->IsDTMConnected, c.connected) << plat::Utf16ToUtf8(c.reply);
        EXPECT_EQ(b.gui->m_Device->SensorState, c.state) << plat::Utf16ToUtf8(c.reply);
    }
}

// The list counts from 1, so the newest event is the one at EventCount. Code 26 there turns both
// an online and a preoperate reply into WRONG, while the same code in an older place has no
// effect.
TEST(ClsGUIConnectionState, TheNewestEventTellsAWrongDevice)
{
    Bound b;
    b.dtm->Answer(u"ConnectionState", u"ONLINE+,TRUE");
    // The events are put straight into their places, with the count set by hand, so no event reply
    // has to be scripted.
    b.gui->m_Device->EventCount = 2;
    b.gui->m_Device->GetEvent(1)->EventCode = 26;
    b.gui->m_Device->GetEvent(2)->EventCode = 36;
    b.gui->CheckOnlineState();
    EXPECT_EQ(b.gui->IsOnline, orvandi::FOUND);

    b.gui->m_Device->GetEvent(2)->EventCode = 26;
    b.gui->CheckOnlineState();
    EXPECT_EQ(b.gui->IsOnline, orvandi::WRONG);
    b.dtm->Answer(u"ConnectionState", u"ONLINE#,TRUE");
    b.gui->CheckOnlineState();
    EXPECT_EQ(b.gui->IsOnline, orvandi::WRONG);
}

// ConnectNextTime is the debt: a connect answered with FALSE leaves it set for the next check, and
// TRUE clears it. Four checks therefore send two connects, the first check having nothing owed and
// the last nothing left.
TEST(ClsGUIConnectionState, AnOwedConnectIsRetriedWhileThePortIsReset)
{
    Bound b;
    b.dtm->Answer(u"ConnectionState", u"RESET,FALSE");
    b.dtm->Answer(u"USBDevice", u"USB2012345COM3");
    b.dtm->Queue(u"IOL::Connect", u"FALSE");
    b.dtm->Queue(u"IOL::Connect", u"TRUE");

    b.gui->CheckOnlineState();
    EXPECT_EQ(std::count(b.dtm.Requests().begin(), b.dtm.Requests().end(), u"IOL::Connect"), 0);

    b.gui->ConnectNextTime = true;
    b.gui->CheckOnlineState();
    EXPECT_TRUE(b.gui->ConnectNextTime);
    b.gui->CheckOnlineState();
    EXPECT_FALSE(b.gui->ConnectNextTime);
    b.gui->CheckOnlineState();
    EXPECT_EQ(std::count(b.dtm.Requests().begin(), b.dtm.Requests().end(), u"IOL::Connect"), 2);

    // Only a reset port asks for it.
    b.gui->ConnectNextTime = true;
    // The debt is still open here, but an offline port does not use it, so the count stays at 2.
    b.dtm->Answer(u"ConnectionState", u"OFFLINE,FALSE");
    b.gui->CheckOnlineState();
    EXPECT_EQ(std::count(b.dtm.Requests().begin(), b.dtm.Requests().end(), u"IOL::Connect"), 2);
}

// The master holds data-storage content. A master that does not answer for a while still holds
// it once it answers again (the master need not announce it anew); one that went offline does not.
TEST(ClsGUIConnectionState, ASilentMasterStillHoldsItsDataStorageContent)
{
    // The replies of a case are given in turn, one check each. Content is lost as soon as one of
    // them is OFFLINE, even if the last reply is online again.
    const struct {
        const char* name;
        std::vector<std::u16string> replies;
        bool held;
    } cases[] = {
        {"silent, then answering", {u"SILENT,TRUE", u"SILENT,TRUE", u"ONLINE+,TRUE"}, true},
        {"being reached, silent, then in preoperate", {u"ONLINE-,TRUE", u"SILENT,TRUE", u"ONLINE#,TRUE"}, true},
        {"offline, then answering", {u"OFFLINE,FALSE", u"ONLINE+,TRUE"}, false},
        {"silent, then offline", {u"SILENT,TRUE", u"OFFLINE,FALSE", u"ONLINE+,TRUE"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.dtm->Answer(u"USBDevice", u"COM3");
        b.dtm->Answer(u"ConnectionState", u"ONLINE+,TRUE");
        b.gui->CheckOnlineState();
        // Set after the first online check, as if the master had announced its content. From here
        // on only the replies decide whether the mark survives.
        b.gui->m_Device->m_DSLoaded = true;
        for (const std::u16string& reply : c.replies) {
            b.dtm->Answer(u"ConnectionState", reply);
            b.gui->CheckOnlineState();
        }
        EXPECT_EQ(b.gui->m_Device->m_DSLoaded, c.held);
    }
}

// Without a DTM the state stays at its start value OFFLINE, and handing that on clears the content
// mark. Items read as empty and log lines go nowhere, so pages can run unbound without an error.
TEST(ClsGUIConnectionState, UnboundOnlyPassesTheStateToTheDataStorageView)
{
    const auto gui = ClsGUI::Create();
    gui->m_Device->m_DSLoaded = true;
    gui->CheckOnlineState();
    EXPECT_FALSE(gui->m_Device->m_DSLoaded);
    EXPECT_EQ(gui->IsOnline, orvandi::OFFLINE);
    EXPECT_EQ(gui->GetItem(u"ConnectionState"), u"");
    gui->LogEvent(u"nobody listens");

    // A failing request reaches the caller.
    Bound b;
    b.dtm->Fail(u"ConnectionState", E_FAIL, u"busy");
    EXPECT_EQ(ErrorOf([&] { b.gui->CheckOnlineState(); }), E_FAIL);
}

// The date is stored as two ready texts, one per language. German fills day and month up to two
// digits, English drops leading zeros: "2021-02-5" becomes 05.02.2021 and 2021/2/5.
TEST(ClsGUIBinding, SetDtmTakesTheDatesAndVersionOfTheDtm)
{
    const struct {
        std::u16string reply;
        std::u16string german;
        std::u16string english;
    } cases[] = {
        {u"2021-12-05", u"05.12.2021", u"2021/12/5"},
        {u"2021-12-15", u"15.12.2021", u"2021/12/15"},
        {u"2021-02-5", u"05.02.2021", u"2021/2/5"},
    };
    for (const auto& c : cases) {
        ScriptedDtm dtm;
        dtm->Answer(u"DTMDate", c.reply);
        dtm->Answer(u"DTMVersion", u"2.01.0020");
        const auto gui = ClsGUI::Create();
        gui->SetDtm(dtm.Dtm());
        EXPECT_EQ(gui->Translations.Item(u"Date_de"), c.german) << plat::Utf16ToUtf8(c.reply);
        EXPECT_EQ(gui->Translations.Item(u"Date_en"), c.english);
        EXPECT_EQ(gui->Translations.Item(u"Version_de"), u"2.01.0020");
        // No language has been set, yet the version shows, since the same text is stored for both
        // languages.
        EXPECT_EQ(gui->GetUILabel(u"Version"), u"2.01.0020");
        EXPECT_EQ(gui->myDTM, dtm.Dtm());
    }

    // The month is always read from two places.
    for (const std::u16string reply : {u"x021-12-05", u"2021-ab-05", u"", u"2021-12-", u"2021-1-5"}) {
        ScriptedDtm dtm;
        dtm->Answer(u"DTMDate", reply);
        EXPECT_EQ(ErrorOf([&] { ClsGUI::Create()->SetDtm(dtm.Dtm()); }), UiError::kTypeMismatch)
            << plat::Utf16ToUtf8(reply);
    }

    ScriptedDtm plain;
    // A DTM that lacks the private interface stays bound after the error, so later requests fail
    // the same way until SetDtm(nullptr) releases it. After that, items read as empty again.
    plain->offersPrivateInterface = false;
    const auto gui = ClsGUI::Create();
    EXPECT_EQ(ErrorOf([&] { gui->SetDtm(plain.Dtm()); }), UiError::kTypeMismatch);
    EXPECT_EQ(ErrorOf([&] { gui->GetItem(u"Language"); }), UiError::kTypeMismatch);
    gui->SetDtm(nullptr);
    EXPECT_EQ(gui->GetItem(u"Language"), u"");
}

// The identifier is written when it differs from the last one handed over, so two equal calls
// leave one item. Log lines are written without such a comparison.
TEST(ClsGUIBinding, ItemsWrittenToTheDtm)
{
    Bound b;
    b.gui->SetActualDeviceIdentifier(u"USB2012345COM3");
    b.gui->SetActualDeviceIdentifier(u"USB2012345COM3");
    b.gui->LogEvent(u"FUNCID_EXPERT ausgew\u00E4hlt");
    using Items = std::vector<std::pair<std::u16string, std::u16string>>;
    EXPECT_EQ(b.dtm->items, (Items{{u"USBDevice", u"USB2012345COM3"}, {u"LOGGER", u"FUNCID_EXPERT ausgew\u00E4hlt"}}));
    EXPECT_EQ(b.gui->ActualDeviceIdentifier, u"USB2012345COM3");

    // A hand-over that failed is tried again with the same identifier.
    b.dtm->setItemResult = E_FAIL;
    EXPECT_EQ(ErrorOf([&] { b.gui->SetActualDeviceIdentifier(u"USB2012346COM4"); }), E_FAIL);
    EXPECT_EQ(b.gui->ActualDeviceIdentifier, u"USB2012345COM3");
    b.dtm->setItemResult = S_OK;
    b.gui->SetActualDeviceIdentifier(u"USB2012346COM4");
    EXPECT_EQ(b.dtm->items.back(), (std::pair<std::u16string, std::u16string>{u"USBDevice", u"USB2012346COM4"}));
}

// Five replies are asked for in turn. The empty text, the error text and 70000, which is too large
// for a 16-bit language identifier, all leave 1031 in place; 1036 then replaces it.
TEST(ClsGUIBinding, GetLanguageKeepsTheKnownLanguageForAReplyThatIsNone)
{
    Bound b;
    b.dtm->Queue(u"Language", u"1031");
    b.dtm->Queue(u"Language", u"");
    b.dtm->Queue(u"Language", u"Error:Unknown Service");
    b.dtm->Queue(u"Language", u"70000");
    b.dtm->Queue(u"Language", u"1036");
    EXPECT_EQ(b.gui->GetLanguage(), 1031);
    EXPECT_EQ(b.gui->GetLanguage(), 1031);
    EXPECT_EQ(b.gui->GetLanguage(), 1031);
    EXPECT_EQ(b.gui->GetLanguage(), 1031);
    EXPECT_EQ(b.gui->GetLanguage(), 1036);
    EXPECT_EQ(b.gui->Language, 1036);
    EXPECT_EQ(ClsGUI::Create()->GetLanguage(), 0);
}

// The device is held longer than its ClsGUI on purpose: it has a share in the DTM too. No
// reference may be left once both are gone, which a cycle between the two would prevent.
TEST(ClsGUIBinding, ReleasingTheBindingObjectReleasesTheDtm)
{
    ScriptedDtm dtm;
    dtm->Answer(u"DTMDate", u"2021-12-05");
    auto gui = ClsGUI::Create();
    gui->SetDtm(dtm.Dtm());
    EXPECT_GT(dtm.OtherReferences(), 0u);
    std::shared_ptr<orvandi::ClsDevice> device = gui->m_Device;
    gui.reset();
    device.reset();
    EXPECT_EQ(dtm.OtherReferences(), 0u);
    EXPECT_EQ(ClsGUI::Create()->ProtocolID(), u"2C4CD8B8-D509-4ECB-94A7-019F12569C8B");
}

// A scratch library directory with translation files.
class ClsGUITexts : public ::testing::Test {
protected:
    // Writes with a byte order mark unless told otherwise; one test leaves it out to show that
    // both forms are read.
    void Write(const std::string& name, std::u16string_view text, bool bom = true) const { m_lib.Write(name, text, bom); }
    static std::u16string File(std::u16string_view languages, std::u16string_view translations)
    {
        return orvandi::testing::ScratchLibrary::File(languages, translations);
    }
    static constexpr std::u16string_view kLanguages = orvandi::testing::ScratchLibrary::kLanguages;

    orvandi::testing::ScratchLibrary m_lib;
};

// The first text for a key and language wins, whether it came from SetUILabel, the main file or a
// numbered one. Keys ignore letter case, so "genframe1" with "DE" meets the entry of GENFrame1 and
// is dropped.
TEST_F(ClsGUITexts, TextsByKeyAndLanguage)
{
    Write("DTMTranslation.xml",
          File(kLanguages,
               u"<Translation id=\"GENFrame1\"><Entry lang=\"de\" translation=\"Schnittstelle\"/>"
               u"<Entry lang=\"en\" translation=\"Interface\"/></Translation>\r\n"
               u"<Translation id='OnlyGerman'><Entry lang='de' translation='nur deutsch'/></Translation>\r\n"
               u"<Translation id=\"genframe1\"><Entry lang=\"DE\" translation=\"zweiter Text\"/></Translation>\r\n"
               u"<Translation id=\"Date\"><Entry lang=\"de\" translation=\"aus der Datei\"/></Translation>\r\n"));
    // The numbered file has no language list and is still read, since the languages come from the
    // main file. Its GENFrame1 text comes too late, while the new key Extra is added.
    Write("DTMTranslation1.xml",
          File(u"", u"<Translation id=\"GENFrame1\"><Entry lang=\"en\" translation=\"later\"/></Translation>"
                    u"<Translation id=\"Extra\"><Entry lang=\"en\" translation=\"from file 1\"/></Translation>"),
          false);
    // Number 2 does not exist, so the reading never gets to this file.
    Write("DTMTranslation3.xml", File(u"", u"<Translation id=\"Far\"><Entry lang=\"en\" translation=\"x\"/></Translation>"));

    const auto gui = ClsGUI::Create();
    // Set before the files are read, as SetDtm does with the date, so the entry of the same key in
    // the file cannot replace it.
    gui->SetUILabel(u"Date", u"05.12.2021", u"2021/12/5");
    gui->InitializeTexts();

    gui->Language = 1031;
    // -1 stands for the current Language, as does leaving the argument out. A given number such as
    // 1033 goes before it.
    EXPECT_EQ(gui->GetUILabel(u"GENFrame1", -1), u"Schnittstelle");
    EXPECT_EQ(gui->GetUILabel(u"GENFRAME1"), u"Schnittstelle");
    EXPECT_EQ(gui->GetUILabel(u"OnlyGerman"), u"nur deutsch");
    EXPECT_EQ(gui->GetUILabel(u"Date"), u"05.12.2021");
    EXPECT_EQ(gui->GetUILabel(u"GENFrame1", 1033), u"Interface");
    // A language the file does not list shows English; a key without English text "Unknown".
    gui->Language = 1036;
    EXPECT_EQ(gui->GetUILabel(u"GENFrame1"), u"Interface");
    EXPECT_EQ(gui->GetUILabel(u"OnlyGerman"), u"Unknown");
    EXPECT_EQ(gui->GetUILabel(u"Extra"), u"from file 1");
    // The numbered files end at the first missing number.
    EXPECT_EQ(gui->GetUILabel(u"Far"), u"Unknown");
    EXPECT_FALSE(gui->Translations.Contains(u"Far_en"));
}

// InitializeTexts raises its errors, whereas GetUILabel answers "Unknown" when there are no texts.
// The error number tells which part of the file was missing or unreadable.
TEST_F(ClsGUITexts, ErrorsBeforeTheFirstTextReachTheCaller)
{
    const auto gui = ClsGUI::Create();
    EXPECT_EQ(gui->GetUILabel(u"GENFrame1"), u"Unknown");
    EXPECT_EQ(ErrorOf([&] { gui->InitializeTexts(); }), RuntimeErrors::kFileNotFound);

    const struct {
        std::u16string file;
        std::int32_t error;
    } cases[] = {
        {File(u"", u""), RuntimeErrors::kObjectNotSet},
        {File(u"<SupportedLanguages/>", u""), RuntimeErrors::kSubscriptOutOfRange},
        {File(u"<SupportedLanguages><Entry lang=\"de\" id=\"x\"/></SupportedLanguages>", u""), UiError::kTypeMismatch},
        {File(u"<SupportedLanguages><Entry lang=\"de\"/></SupportedLanguages>", u""), UiError::kTypeMismatch},
        {u"<TranslationFile>" + std::u16string(kLanguages) + u"</TranslationFile>", RuntimeErrors::kObjectNotSet},
        {u"<TranslationFile><SupportedLanguages>", orvandi::SimpleDOMParser::kErrorNumber},
        {u"no document", RuntimeErrors::kObjectNotSet},
    };
    for (const auto& c : cases) {
        Write("DTMTranslation.xml", c.file);
        // A new object per case keeps texts or languages of an earlier case from hiding the error.
        EXPECT_EQ(ErrorOf([&] { ClsGUI::Create()->InitializeTexts(); }), c.error) << plat::Utf16ToUtf8(c.file);
    }

    // An error in a numbered file ends the reading; what was read stays.
    Write("DTMTranslation.xml",
          File(kLanguages, u"<Translation id=\"A\"><Entry lang=\"en\" translation=\"a\"/></Translation>"));
    // This file parses but has no translations, which raises the error before file 2 is reached.
    // Texts from the main file are kept, so A is found and B is not. The same object had failed
    // before and can still be initialized.
    Write("DTMTranslation1.xml", u"<TranslationFile/>");
    Write("DTMTranslation2.xml", File(u"", u"<Translation id=\"B\"><Entry lang=\"en\" translation=\"b\"/></Translation>"));
    EXPECT_EQ(ErrorOf([&] { gui->InitializeTexts(); }), RuntimeErrors::kObjectNotSet);
    EXPECT_EQ(gui->GetUILabel(u"A"), u"a");
    EXPECT_EQ(gui->GetUILabel(u"B"), u"Unknown");
}

// Add raises an error for a key that exists, TryAdd returns false, and both leave the first text
// in place. The comparison folds umlauts as well as ASCII letters.
TEST(TextCollection, KeysIgnoreLetterCaseAndTheFirstItemStays)
{
    orvandi::TextCollection texts;
    texts.Add(u"Key_de", u"eins");
    EXPECT_EQ(ErrorOf([&] { texts.Add(u"KEY_DE", u"zwei"); }), RuntimeErrors::kDuplicateKey);
    EXPECT_FALSE(texts.TryAdd(u"key_de", u"drei"));
    EXPECT_TRUE(texts.TryAdd(u"\u00C4_de", u"vier"));
    EXPECT_TRUE(texts.Contains(u"\u00E4_DE"));
    EXPECT_EQ(texts.Item(u"key_DE"), u"eins");
    // Numbers count from 1 in the order of adding. The refused texts took no number, so the second
    // item is "vier".
    EXPECT_EQ(texts.Item(2), u"vier");
    EXPECT_EQ(texts.Count(), 2);
    // A missing key and a number out of range raise different errors, so callers can tell them
    // apart.
    EXPECT_EQ(ErrorOf([&] { texts.Item(u"missing"); }), RuntimeErrors::kInvalidCall);
    EXPECT_EQ(ErrorOf([&] { texts.Item(3); }), RuntimeErrors::kSubscriptOutOfRange);
    EXPECT_EQ(ErrorOf([&] { texts.Item(0); }), RuntimeErrors::kSubscriptOutOfRange);
    texts.Clear();
    EXPECT_EQ(texts.Count(), 0);
    // Clear also forgets the keys; otherwise this key would still count as taken.
    EXPECT_TRUE(texts.TryAdd(u"key_de", u"neu"));
}

} // namespace
