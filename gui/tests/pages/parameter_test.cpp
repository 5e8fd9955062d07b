#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "IOLinkParam/IOLinkParam.h"
#include "tests/support/PageFixture.h"
#include "wtext.h"

namespace {

using orvandi::IOLinkParam;
using orvandi::UCParameter;
using orvandi::testing::PageFixture;

constexpr int kDecimal = 0, kHex = 1, kBinary = 2, kAscii = 3;

class ParameterPage : public PageFixture {
protected:
    ParameterPage()
    {
        b.gui->SetUILabel(u"PARAErrFormat", u"Formatfehler", u"Format error");
        b.gui->SetUILabel(u"PARAErrData", u"Datenfehler", u"Data error");
        State(u"ONLINE+,FALSE");
        host->SetVisible(true);
        host->RefreshContents(b.gui);
        Elapse(10);
        page.Enable(true);
    }
    // Lets the host's next tick run what the page asked for.
    void Tick() { Elapse(10); }
    void Format(int format) { page.Option1(format).ClickByUser(); }

    plat::ui::UserControlPtr<IOLinkParam> host = plat::ui::CreateUserControl<IOLinkParam>();
    UCParameter& page = *host->UCParameter1;
};

TEST_F(ParameterPage, IndexAndSubindexLimits)
{
    struct Case {
        std::u16string index, sub;
        bool sent;
    };
    const Case cases[] = {{u"32767", u"0", true}, {u"0x7FFF", u"255", true}, {u"32768", u"0", false},
                          {u"0x8000", u"0", false}, {u"", u"0", false},       {u"-1", u"0", false},
                          {u"16", u"256", false}};
    b.dtm->defaultReply = u"OK:0 ";
    for (const Case& c : cases) {
        page.TextRdIndex.SetText(c.index);
        page.TextRdSubIndex.SetText(c.sub);
        ClearRequests();
        page.Command1.ClickByUser();
        Tick();
        EXPECT_EQ(Count(u"IOL::Read Index=32767 SubIndex=" + c.sub), c.sent ? 1u : 0u)
            << plat::Utf16ToUtf8(c.index);
        EXPECT_EQ(page.LabelError.Caption(), c.sent ? u"ok" : u"Format error");
    }
}

TEST_F(ParameterPage, ReadShowsBytesInEveryFormatAndErrorsWithText)
{
    b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:2 1 255 ");
    page.TextRdIndex.SetText(u"16");
    Format(kHex);
    Tick();
    page.Command1.ClickByUser();
    Tick();
    EXPECT_EQ(page.TextRd.Text(), u"0x01 0xFF");
    EXPECT_EQ(page.LabelError.Caption(), u"ok");
    const std::pair<int, std::u16string> shown[] = {
        {kDecimal, u"1 255"}, {kBinary, u"00000001 11111111"}, {kHex, u"0x01 0xFF"}};
    for (const auto& [format, text] : shown) {
        Format(format);
        Tick();
        EXPECT_EQ(page.TextRd.Text(), text);
    }

    // An ISDU error keeps the value read before, also through a later format change.
    b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"ERROR:32785");
    page.Command1.ClickByUser();
    Tick();
    EXPECT_EQ(page.LabelError.Caption(), u"0x8011: Application Index not available");
    EXPECT_EQ(page.TextRd.Text(), u"0x01 0xFF");
    Format(kDecimal);
    Tick();
    EXPECT_EQ(page.TextRd.Text(), u"0x01 0xFF");

    b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:0 ");
    page.Command1.ClickByUser();
    Tick();
    EXPECT_EQ(page.TextRd.Text(), u"");
    EXPECT_EQ(page.LabelError.Caption(), u"ok");
}

TEST_F(ParameterPage, FormatChangeConvertsTheWriteText)
{
    Format(kDecimal);
    page.TextWr.SetText(u"12 34");
    Format(kHex);
    Tick();
    EXPECT_EQ(page.TextWr.Text(), u"0x0C 0x22") << "not hexadecimal: read in the previous format";

    Format(kAscii);
    page.TextWr.SetText(u"12");
    Format(kDecimal);
    Tick();
    EXPECT_EQ(page.TextWr.Text(), u"12") << "valid decimal: taken as written in it";
    ASSERT_TRUE(page.m_WriteData);
    EXPECT_EQ(*page.m_WriteData, std::vector<BYTE>{12});

    Format(kAscii);
    Tick();
    EXPECT_EQ(page.TextWr.Text(), u".") << "to characters always from the previous format";

    // Nothing valid in either format leaves the text alone.
    Format(kBinary);
    page.TextWr.SetText(u"xyz");
    Format(kHex);
    Tick();
    EXPECT_EQ(page.TextWr.Text(), u"xyz");
    EXPECT_FALSE(page.m_WriteData);
}

TEST_F(ParameterPage, WriteSendsParsedBytesOrReportsTheDataError)
{
    Format(kDecimal);
    page.TextWrIndex.SetText(u"0x40");
    page.TextWrSubIndex.SetText(u"2");
    page.TextWr.SetText(u"1 2 255");
    ClearRequests();
    page.Command2.ClickByUser();
    Tick();
    EXPECT_EQ(Count(u"IOL::Write Index=64 SubIndex=2 Data=01 02 FF"), 1u);
    EXPECT_EQ(page.LabelError.Caption(), u"ok");

    std::u16string tooLong;
    for (int i = 0; i < 251; ++i) tooLong += u"1 ";
    page.TextWr.SetText(tooLong);
    ClearRequests();
    page.Command2.ClickByUser();
    Tick();
    EXPECT_EQ(page.LabelError.Caption(), u"Data error");
    EXPECT_EQ(Count(u"IOL::Write Index=64 SubIndex=2 Data=01 02 FF"), 0u);

    page.TextWr.SetText(u"");
    b.dtm->Answer(u"IOL::Write Index=64 SubIndex=2 Data=", u"ERROR:32785");
    page.Command2.ClickByUser();
    Tick();
    EXPECT_EQ(page.LabelError.Caption(), u"0x8011: Application Index not available");
}

// A request is carried out as the page showed it when it was asked for: a format chosen, a text
// or an index typed after the click, before the tick that carries it out, changes the fields and
// not the request.
TEST_F(ParameterPage, ARequestIsCarriedOutAsThePageShowedItWhenAsked)
{
    const std::u16string write = u"IOL::Write Index=24 SubIndex=0 Data=73 74 6F 70 2D 32";
    const std::u16string read = u"IOL::Read Index=16 SubIndex=0";
    b.dtm->Answer(read, u"OK:1 65 ");
    struct Case {
        const char* name;
        plat::ui::CommandButton& button;
        std::function<void()> after;
        const std::u16string& sent;
    } const cases[] = {
        {"write, then decimal", page.Command2, [&] { Format(kDecimal); }, write},
        {"write, then another text", page.Command2, [&] { page.TextWr.SetText(u"other"); }, write},
        {"write, then another index and subindex", page.Command2,
         [&] {
             page.TextWrIndex.SetText(u"25");
             page.TextWrSubIndex.SetText(u"1");
         },
         write},
        {"read, then another index and subindex", page.Command1,
         [&] {
             page.TextRdIndex.SetText(u"24");
             page.TextRdSubIndex.SetText(u"1");
         },
         read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Format(kAscii);
        Tick();
        page.TextRdIndex.SetText(u"16");
        page.TextRdSubIndex.SetText(u"0");
        page.TextWrIndex.SetText(u"24");
        page.TextWrSubIndex.SetText(u"0");
        page.TextWr.SetText(u"stop-2");
        ClearRequests();
        ASSERT_TRUE(c.button.ClickByUser());
        c.after();
        Tick();
        std::vector<std::u16string> sent;
        for (const std::u16string& request : b.dtm.Requests())
            if (request.starts_with(u"IOL::Read") || request.starts_with(u"IOL::Write")) sent.push_back(request);
        EXPECT_EQ(sent, std::vector<std::u16string>{c.sent});
        EXPECT_EQ(page.LabelError.Caption(), u"ok");
    }
}

// Requests run together on one tick: what became of each stays readable. A failure is never
// covered by a later request's "ok": among several, each outcome is named by its button; one
// alone, or all of them ok, shows as the field's own text. The next tick's request starts anew.
TEST_F(ParameterPage, AFailureInARoundOfRequestsIsNotCoveredByALaterOk)
{
    constexpr const char16_t* kAppIndex = u"0x8011: Application Index not available";
    const std::u16string notAvailable = kAppIndex;
    const std::u16string tooLong(UCParameter::kMaxWriteBytes + 1, u'x');
    struct Case {
        const char* name;
        std::vector<int> clicks;   // 1 Read, 2 Write, in the order clicked
        const char16_t* readIndex;
        const char16_t* readAnswer;
        std::u16string writeText;
        const char16_t* writeAnswer;
        std::u16string shown;
    } const cases[] = {
        {"read fails, then a write", {1, 2}, u"16", u"ERROR:32785", u"A", u"OK:", u"Read: " + notAvailable + u"; Write: ok"},
        {"a write, then a read fails", {2, 1}, u"16", u"ERROR:32785", u"A", u"OK:", u"Write: ok; Read: " + notAvailable},
        {"read ok, then a write fails", {1, 2}, u"16", u"OK:1 65 ", u"A", u"ERROR:32785", u"Read: ok; Write: " + notAvailable},
        {"both fail", {1, 2}, u"16", u"ERROR:32785", u"A", u"ERROR:32785",
         u"Read: " + notAvailable + u"; Write: " + notAvailable},
        {"a read index not valid, then a write", {1, 2}, u"32768", u"OK:1 65 ", u"A", u"OK:", u"Read: Format error; Write: ok"},
        {"write data not valid, then a read", {2, 1}, u"16", u"OK:1 65 ", tooLong, u"OK:", u"Write: Data error; Read: ok"},
        {"both ok", {1, 2}, u"16", u"OK:1 65 ", u"A", u"OK:", u"ok"},
        {"a failed read alone", {1}, u"16", u"ERROR:32785", u"A", u"OK:", kAppIndex},
        {"a failed read twice", {1, 1}, u"16", u"ERROR:32785", u"A", u"OK:",
         u"Read: " + notAvailable + u"; Read: " + notAvailable},
    };
    // The buttons' captions name the requests (without their access key's mark).
    b.gui->SetUILabel(u"PARABtRead", u"&Lesen", u"&Read");
    b.gui->SetUILabel(u"PARABtWrite", u"&Schreiben", u"&Write");
    page.SetLanguage();
    page.TextWrIndex.SetText(u"17");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.TextRdIndex.SetText(c.readIndex);
        page.TextWr.SetText(c.writeText);
        b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", c.readAnswer);
        b.dtm->Answer(u"IOL::Write Index=17 SubIndex=0 Data=41", c.writeAnswer);
        ClearRequests();
        for (const int click : c.clicks) ASSERT_TRUE((click == 1 ? page.Command1 : page.Command2).ClickByUser());
        EXPECT_EQ(host->m_Pending.size(), c.clicks.size());
        Tick();
        EXPECT_EQ(host->m_Pending.size(), 0u);
        EXPECT_EQ(page.LabelError.Caption(), c.shown);
        // The next request alone shows its own outcome only.
        b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:1 65 ");
        page.TextRdIndex.SetText(u"16");
        page.Command1.ClickByUser();
        Tick();
        EXPECT_EQ(page.LabelError.Caption(), u"ok");
    }
}

// A write dropped as the page was left, and a read asked once it was shown again, before the
// device answers (clicks the window held while it waited): the page says the write was not carried
// out while the read waits and beside the read's outcome, not only for the moment before "Waiting"
// or the read's "ok" takes the field.
TEST_F(ParameterPage, WorkDroppedAsThePageWasLeftStaysSaidBesideTheRequestsAfterIt)
{
    b.gui->SetUILabel(u"PAGEPageLeft", u"Nicht ausgef\u00FChrt: verlassen", u"Not carried out: left");
    b.gui->SetUILabel(u"PAGEWaiting", u"Wartet", u"Waiting");
    b.gui->SetUILabel(u"PARABtRead", u"&Lesen", u"&Read");
    page.SetLanguage();
    page.TextRdIndex.SetText(u"16");
    State(u"SIO,FALSE");
    Elapse(300);
    page.ChangeTimer.Raise(true, UCParameter::kReasonWrite);
    host->RefreshContents(nullptr);
    host->SetVisible(false);
    host->SetVisible(true);
    host->RefreshContents(b.gui);
    page.ChangeTimer.Raise(true, UCParameter::kReasonRead);
    ClearRequests();
    Elapse(300);
    EXPECT_EQ(page.LabelError.Caption(), u"Not carried out: left; Waiting");
    b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:1 65 ");
    State(u"ONLINE#,FALSE");
    Elapse(300);
    EXPECT_EQ(Count(u"IOL::Read Index=16 SubIndex=0"), 1u);
    EXPECT_EQ(Count(u"IOL::Write Index=0 SubIndex=0 Data="), 0u);
    EXPECT_EQ(page.LabelError.Caption(), u"Not carried out: left; Read: ok");
    // Said once: the next request shows its own outcome.
    page.Command1.ClickByUser();
    Elapse(300);
    EXPECT_EQ(page.LabelError.Caption(), u"ok");
}

// A read or write whose call fails on its way to the DTM says so in the result field, in the
// page's language, where the last request's "ok" would otherwise stand; and no host message
// box says it in another language.
TEST_F(ParameterPage, ARequestThatFailedOnItsWayIsNeverShownAsOk)
{
    b.gui->SetUILabel(u"PAGECallFailed", u"Der DTM meldet einen Fehler:", u"The DTM reports an error:");
    b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:1 65 ");
    page.TextRdIndex.SetText(u"16");
    page.TextWrIndex.SetText(u"17");
    page.TextWr.SetText(u"A");
    struct Case {
        const char* name;
        std::u16string request;
        plat::ui::CommandButton& button;
    };
    const Case cases[] = {{"read", u"IOL::Read Index=16 SubIndex=0", page.Command1},
                          {"write", u"IOL::Write Index=17 SubIndex=0 Data=41", page.Command2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.button.ClickByUser();
        Tick();
        ASSERT_EQ(page.LabelError.Caption(), u"ok");
        b.dtm->Fail(c.request, E_FAIL, u"gone");
        const auto before = boxes->Requests().size();
        c.button.ClickByUser();
        Tick();
        EXPECT_EQ(Count(c.request), 2u);
        EXPECT_EQ(page.LabelError.Caption(), u"The DTM reports an error: gone");
        EXPECT_EQ(boxes->Requests().size(), before);
    }
    EXPECT_EQ(page.TextRd.Text(), u"A") << "what was read stays";
}

// The device goes (an unplug while online): the buttons grey, and what became of the last request -
// the device's "ok" or its error, or the page's own words - stays for the user to read.
TEST_F(ParameterPage, WhatBecameOfTheLastRequestStaysWhenTheDeviceGoes)
{
    b.gui->SetUILabel(u"PAGECallFailed", u"Der DTM meldet einen Fehler:", u"The DTM reports an error:");
    struct Case {
        const char* name;
        std::u16string index;
        std::u16string shown; // the result field before the device goes, and once it went
    };
    const Case cases[] = {
        {"ok", u"16", u"ok"},
        {"the device's error", u"17", u"0x8011: Application Index not available"},
        {"a call that failed", u"18", u"The DTM reports an error: gone"},
        {"an index that is no number", u"x", u"Format error"},
    };
    b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:1 65 ");
    b.dtm->Answer(u"IOL::Read Index=17 SubIndex=0", u"ERROR:32785");
    b.dtm->Fail(u"IOL::Read Index=18 SubIndex=0", E_FAIL, u"gone");
    for (const char16_t* unplugged : {u"OFFLINE,FALSE", u"ONLINE-,FALSE"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + plat::Utf16ToUtf8(unplugged));
            State(u"ONLINE+,FALSE");
            Elapse(300);
            ASSERT_TRUE(page.Command1.Enabled());
            page.TextRdIndex.SetText(c.index);
            page.Command1.ClickByUser();
            Tick();
            ASSERT_EQ(page.LabelError.Caption(), c.shown);
            State(unplugged);
            Elapse(300);
            EXPECT_FALSE(page.Command1.Enabled());
            EXPECT_EQ(page.LabelError.Caption(), c.shown);
        }
    }
}

// A request asked for while no device answers waits for one, and the result field says so in
// place of the earlier request's outcome; the device's answer then takes its place.
TEST_F(ParameterPage, ARequestThatWaitsForTheMasterSaysSo)
{
    b.gui->SetUILabel(u"PAGEWaiting", u"Wartet", u"Waiting");
    b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:1 65 ");
    page.TextRdIndex.SetText(u"16");
    page.Command1.ClickByUser();
    Tick();
    ASSERT_EQ(page.LabelError.Caption(), u"ok");
    State(u"OFFLINE,FALSE");
    Elapse(300);
    page.TextRd.SetText(u"");
    // Clicked as the page greyed: the screen still showed the button.
    {
        const plat::ui::InputAsShown shown(page.Command1);
        ASSERT_TRUE(page.Command1.ClickByUser());
    }
    Tick();
    EXPECT_EQ(host->PendingReason(), UCParameter::kReasonRead);
    EXPECT_EQ(page.LabelError.Caption(), u"Waiting");
    Elapse(300);
    EXPECT_EQ(page.LabelError.Caption(), u"Waiting");
    ClearRequests();
    State(u"ONLINE+,FALSE");
    for (int ms = 0; host->PendingReason() != 0 && ms < 3000; ms += 10) Elapse(10);
    EXPECT_EQ(Count(u"IOL::Read Index=16 SubIndex=0"), 1u);
    EXPECT_EQ(page.LabelError.Caption(), u"ok");
    EXPECT_EQ(page.TextRd.Text(), u"A");
}

// Every request a person asked for is carried out, in the order asked: a second click before the
// device answers does not replace the first.
TEST_F(ParameterPage, RequestsWaitForADeviceAndRunInTheOrderAsked)
{
    State(u"SIO,FALSE");
    Elapse(300);
    EXPECT_TRUE(page.TextRdIndex.Locked());
    EXPECT_FALSE(page.Command1.ClickByUser());
    // Requests the page raised just before the device went away.
    page.TextRdIndex.SetText(u"16");
    page.ChangeTimer.Raise(true, UCParameter::kReasonRead);
    Tick();
    page.ChangeTimer.Raise(true, UCParameter::kReasonWrite);
    Tick();
    EXPECT_EQ(host->PendingReason(), UCParameter::kReasonRead);
    EXPECT_EQ(host->m_Pending.size(), 2u);
    // A tick-only request (reason 0) keeps what is pending.
    host->UCEventData1->ChangeTimer.Raise(true);
    Tick();
    EXPECT_EQ(host->m_Pending.size(), 2u);
    ClearRequests();
    b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:1 65 ");
    State(u"ONLINE#,FALSE");
    Elapse(300);
    const auto& sent = b.dtm.Requests();
    const auto read = std::find(sent.begin(), sent.end(), u"IOL::Read Index=16 SubIndex=0");
    const auto write = std::find(sent.begin(), sent.end(), u"IOL::Write Index=0 SubIndex=0 Data=");
    EXPECT_EQ(Count(u"IOL::Write Index=0 SubIndex=0 Data="), 1u);
    EXPECT_EQ(Count(u"IOL::Read Index=16 SubIndex=0"), 1u);
    EXPECT_LT(read - sent.begin(), write - sent.begin()) << "the write went before the read asked first";
    EXPECT_EQ(page.TextRd.Text(), u"A");
    EXPECT_EQ(host->PendingReason(), 0);
    EXPECT_FALSE(page.TextRdIndex.Locked());

    // Showing the page again drops what was still pending, and its first tick says so once.
    b.gui->SetUILabel(u"PAGEPageLeft", u"Nicht ausgef\u00FChrt: verlassen", u"Not carried out: left");
    State(u"SIO,FALSE");
    Elapse(300);
    page.ChangeTimer.Raise(true, UCParameter::kReasonRead);
    host->RefreshContents(nullptr);
    host->SetVisible(false);
    host->SetVisible(true);
    EXPECT_EQ(host->PendingReason(), 0);
    host->RefreshContents(b.gui);
    ClearRequests();
    State(u"ONLINE#,FALSE");
    Elapse(300);
    EXPECT_EQ(Count(u"IOL::Read Index=16 SubIndex=0"), 0u);
    EXPECT_EQ(page.LabelError.Caption(), u"Not carried out: left");
    page.LabelError.SetCaption(u"");
    Elapse(600);
    EXPECT_EQ(page.LabelError.Caption(), u"") << "said more than once";
}

// A request belongs to the master it was asked on: when the DTM's master is another by the time a
// device answers (another COM name, or another master under the same one), the request is dropped
// unsent and the page says why; the same master back takes it.
TEST_F(ParameterPage, ARequestOfAMasterNoLongerInUseIsDroppedUnsent)
{
    b.gui->SetUILabel(u"PAGEMasterChanged", u"Nicht ausgef\u00FChrt: nicht mehr", u"Not carried out: no longer");
    b.gui->SetUILabel(u"PAGESerialNumber", u"Seriennummer", u"serial number");
    struct Case {
        const char* what;
        const char16_t* serialBefore; // the unit the request is asked on ("": the DTM cannot tell)
        const char16_t* masterAfter;  // the DTM's master when a device answers again
        const char16_t* productAfter; // the master it has open then: master name and COM name
        const char16_t* serialAfter;  // and its unit
        const char16_t* said;         // the result field then
    };
    const Case cases[] = {
        {"another master", u"", u"COM8", u"USB200202COM8", u"", u"Not carried out: no longer COM7 (USB200201)."},
        {"another master under the same COM name", u"", u"COM7", u"USB200202COM7", u"",
         u"Not carried out: no longer COM7 (USB200201)."},
        {"the same master back", u"", u"COM7", u"USB200201COM7", u"", u"ok"},
        {"another unit of the same model under the same COM name", u"A0001", u"COM7", u"USB200201COM7", u"A0002",
         u"Not carried out: no longer COM7 (USB200201, serial number A0001)."},
        {"another unit of the same model under another COM name", u"A0001", u"COM8", u"USB200201COM8", u"A0002",
         u"Not carried out: no longer COM7 (USB200201, serial number A0001)."},
        {"the same unit back", u"A0001", u"COM7", u"USB200201COM7", u"A0001", u"ok"},
    };
    b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:0 ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.dtm->Answer(u"USBDevice", u"COM7");
        b.dtm->Answer(u"GetProduct", u"USB200201COM7");
        b.dtm->Answer(u"USBSerialNumber", c.serialBefore);
        State(u"ONLINE+,FALSE");
        Elapse(300);
        page.LabelError.SetCaption(u"ok");
        page.TextRdIndex.SetText(u"16");
        page.TextRdSubIndex.SetText(u"0");
        // Asked for as the master goes: no device answers on the tick it runs.
        State(u"OFFLINE,FALSE");
        ASSERT_TRUE(page.Command1.ClickByUser());
        Tick();
        EXPECT_EQ(host->PendingReason(), UCParameter::kReasonRead);
        ClearRequests();
        b.dtm->Answer(u"USBDevice", c.masterAfter);
        b.dtm->Answer(u"GetProduct", c.productAfter);
        b.dtm->Answer(u"USBSerialNumber", c.serialAfter);
        State(u"ONLINE+,FALSE");
        // The first tick on which a device answers settles the request.
        for (int ms = 0; host->PendingReason() != 0 && ms < 3000; ms += 10) Elapse(10);
        const bool sent = std::u16string_view(c.said) == u"ok";
        EXPECT_EQ(Count(u"IOL::Read Index=16 SubIndex=0"), sent ? 1u : 0u);
        EXPECT_EQ(host->PendingReason(), 0);
        EXPECT_EQ(page.LabelError.Caption(), c.said);
    }
}

// A value read from one unit is not shown as another's: when another unit comes under the COM name
// (or the DTM takes another master) the read value goes from the page; the same unit back keeps it.
TEST_F(ParameterPage, AValueReadFromAnotherUnitGoes)
{
    struct Case {
        const char* what;
        const char16_t* masterAfter;
        const char16_t* productAfter;
        const char16_t* serialAfter;
        bool kept;
    } const cases[] = {
        {"another unit of the same model under the same COM name", u"COM7", u"USB200201COM7", u"A0002", false},
        {"another master under the same COM name", u"COM7", u"USB200202COM7", u"", false},
        {"another master", u"COM8", u"USB200201COM8", u"A0001", false},
        {"the same unit back", u"COM7", u"USB200201COM7", u"A0001", true},
    };
    b.dtm->Answer(u"IOL::Read Index=24 SubIndex=0", u"OK:2 65 66 ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.dtm->Answer(u"USBDevice", u"COM7");
        b.dtm->Answer(u"GetProduct", u"USB200201COM7");
        b.dtm->Answer(u"USBSerialNumber", u"A0001");
        State(u"ONLINE+,FALSE");
        Elapse(300);
        Format(kAscii);
        page.TextRdIndex.SetText(u"24");
        page.TextRdSubIndex.SetText(u"0");
        ASSERT_TRUE(page.Command1.ClickByUser());
        Tick();
        ASSERT_EQ(page.TextRd.Text(), u"AB");
        State(u"OFFLINE,FALSE");
        Elapse(300);
        b.dtm->Answer(u"USBDevice", c.masterAfter);
        b.dtm->Answer(u"GetProduct", c.productAfter);
        b.dtm->Answer(u"USBSerialNumber", c.serialAfter);
        State(u"ONLINE+,FALSE");
        Elapse(300);
        EXPECT_EQ(page.TextRd.Text(), c.kept ? u"AB" : u"");
        // Another display format shows nothing of the earlier unit either.
        Format(kHex);
        Tick();
        EXPECT_EQ(page.TextRd.Text(), c.kept ? u"0x41 0x42" : u"");
    }
}

} // namespace
