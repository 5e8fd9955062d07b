#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "IOLinkAbout/IOLinkAbout.h"
#include "clock.h"
#include "documentopener.h"
#include "messagebox.h"
#include "portprobe.h"
#include "shellapi.h"
#include "tests/support/BoundGui.h"
#include "tests/support/ScratchLibrary.h"
#include "wtext.h"

namespace {

using orvandi::IOLinkAbout;
using orvandi::testing::Bound;
using orvandi::testing::ScratchLibrary;

// Member order matters: the clock, message box and port probe scopes are declared before the page,
// so they are in place when it is created and outlive it on destruction.
class AboutPage : public ::testing::Test {
protected:
    AboutPage()
    {
        // The starting state is offline with an empty port list, set before the page is shown and
        // bound. Tests override single answers afterwards.
        b.dtm->Answer(u"ConnectionState", u"OFFLINE,FALSE");
        b.dtm->Answer(u"Language", u"1033");
        b.dtm->Answer(u"GetComPorts", u"0");
        // Each label takes its key, the German text and the English text. With language 1033 the
        // tests expect the English one.
        b.gui->SetUILabel(u"ABOUTPlease", u"Bitte Master anschlie\u00DFen", u"Please plug in a master");
        b.gui->SetUILabel(u"ABOUTRights", u"Alle Rechte vorbehalten", u"All rights reserved");
        b.gui->SetUILabel(u"ABOUTNoPDF", u"Kein Handbuch", u"No manual");
        b.gui->SetUILabel(u"ABOUTManualPro", u"Pro_Handbuch.pdf", u"Pro_Manual.pdf");
        page->LanguageChanged.Connect([this] { events.push_back("language"); });
        page->Communicate.Connect([this](bool start) { events.push_back(start ? "busy" : "idle"); });
        page->CheckProduct.Connect([this](bool plugCheck, orvandi::eState state, bool) {
            // The number is the eState value: the tests see 1 for the OFFLINE answer and 3 for
            // ONLINE+.
            events.push_back(std::string(plugCheck ? "plug check " : "state ") + std::to_string(state));
        });
        page->SetVisible(true);
        page->RefreshContents(b.gui);
    }
    // Lets the page's timer run for `ms` of the test clock.
    void Elapse(std::uint64_t ms)
    {
        // Moving the clock runs nothing by itself; the pump then delivers the tick that has come
        // due.
        clock->Advance(ms);
        plat::PumpUntilIdle();
    }

    std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock clockScope{clock};
    std::shared_ptr<plat::ui::ScriptedMessageBoxes> boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    plat::ui::ScopedMessageBoxProvider boxScope{boxes};
    std::shared_ptr<plat::ui::ScriptedPortProbe> probe = std::make_shared<plat::ui::ScriptedPortProbe>();
    plat::ui::ScopedPortProbe probeScope{probe};
    Bound b;
    plat::ui::UserControlPtr<IOLinkAbout> page = plat::ui::CreateUserControl<IOLinkAbout>();
    std::vector<std::string> events;
};

TEST_F(AboutPage, TicksReportStateAndLanguageAsTheMainControlExpects)
{
    // 10 ms is enough for the first tick after a start; later ticks need the 300 ms interval
    // checked at the end of this test.
    Elapse(10);
    EXPECT_EQ(events, (std::vector<std::string>{"idle", "plug check 1", "language"})) << "first tick";
    events.clear();
    Elapse(300);
    EXPECT_EQ(events, (std::vector<std::string>{"plug check 1"})) << "offline: a plug check every tick";
    b.dtm->Answer(u"ConnectionState", u"ONLINE+,TRUE");
    events.clear();
    // Two ticks with the same online answer must yield a single report, unlike the offline plug
    // check, which repeats.
    Elapse(300);
    Elapse(300);
    EXPECT_EQ(events, (std::vector<std::string>{"state 3"})) << "online: once per change";

    // A later visit translates again but reports the state only when it changed.
    page->SetVisible(false);
    page->SetVisible(true);
    events.clear();
    Elapse(10);
    EXPECT_EQ(events, (std::vector<std::string>{"idle", "language"}));
    EXPECT_EQ(page->Timer1.Interval(), 300u);
}

TEST_F(AboutPage, WithoutBindingObjectTheTicksStayIdle)
{
    // Replaces the binding that the fixture's constructor made, before any tick has run.
    page->RefreshContents(nullptr);
    Elapse(10);
    Elapse(10);
    EXPECT_EQ(events, (std::vector<std::string>{"idle", "idle"})) << "the activity picture is cleared, nothing else";
    EXPECT_TRUE(b.dtm.Requests().empty());
}

TEST_F(AboutPage, TheVendorBlockFollowsTheProductAndTheSearchStartsOnTheSecondTick)
{
    // A list of one master: the count, then the product code joined to its port, then the caption.
    // The search is expected to pick out COM5.
    b.dtm->Answer(u"GetComPorts", u"1;USB200204COM5;Quarnel Master (COM5)");
    b.dtm->Answer(u"USBRevision", u"2.0.15");
    probe->AddPort(u"COM5");
    Elapse(10);
    EXPECT_EQ(page->LabelVendor.Caption(), u"Please plug in a master");
    EXPECT_EQ(page->LabelService.Caption(), u"");
    EXPECT_TRUE(b.dtm->Logged().empty()) << "no search on the first tick";
    Elapse(300);
    EXPECT_EQ(b.dtm->Logged(), (std::vector<std::u16string>{u"Neues Device gefunden: COM5", u"IsDtmConnected=FALSE",
                                                     u"USB-Revision:2.0.15"}));
    EXPECT_EQ(b.gui->ActualDeviceIdentifier, u"COM5");

    // Set directly on the binding object; the next tick must bring the vendor block into line.
    b.gui->ProductConnected = u"USB200201";
    Elapse(300);
    EXPECT_EQ(page->LabelVendor.Caption(), u"Quarnel Feldbus GmbH\r\nAll rights reserved");
    EXPECT_EQ(page->LabelService.Caption(), u"Service: +49 7000 400 200");
    EXPECT_EQ(page->LabelUrl.Caption(), u"www.quarnel-feldbus.example");
    EXPECT_EQ(page->Label6.Caption(), u"Unknown") << "the version text is the binding object's";

    // This step relies on the previous one having filled the web line: an unknown code must keep
    // it, whereas the known USB200204 below must empty it.
    b.gui->ProductConnected = u"USB299999";
    Elapse(300);
    EXPECT_EQ(page->LabelUrl.Caption(), u"www.quarnel-feldbus.example") << "an unknown code leaves the block";

    b.gui->ProductConnected = u"USB200204";
    Elapse(300);
    EXPECT_EQ(page->LabelUrl.Caption(), u"") << "a product without a web line";
}

TEST_F(AboutPage, AnErrorInATickIsShownAndLeavesTheTimerOffUntilTheNextStart)
{
    b.dtm->Fail(u"ConnectionState", E_FAIL, u"DTM gone");
    Elapse(10);
    ASSERT_EQ(boxes->Requests().size(), 1u);
    EXPECT_NE(boxes->Requests()[0].text.find(u"DTM gone"), std::u16string::npos);
    EXPECT_FALSE(page->Timer1.Enabled());
    // Long enough for three intervals of 300 ms, so a timer still running would have shown a
    // second box.
    Elapse(1000);
    EXPECT_EQ(boxes->Requests().size(), 1u);
    page->RefreshContents(b.gui);
    EXPECT_TRUE(page->Timer1.Enabled());
}

// The opener is installed only after the base fixture has built the page, which suffices because
// manuals are opened on a click.
class AboutManual : public AboutPage {
protected:
    ScratchLibrary lib;
    std::shared_ptr<plat::ui::ScriptedDocumentOpener> opener = std::make_shared<plat::ui::ScriptedDocumentOpener>();
    plat::ui::ScopedDocumentOpener openerScope{opener};
    std::u16string Manual() const { return plat::Utf8ToUtf16((lib.Dir() / "Manual").string()); }
};

TEST_F(AboutManual, TheButtonOpensTheProductsManualInTheUsersLanguage)
{
    // USB200202 chooses its file by language, and USB200203 takes its name from the ABOUTManualPro
    // label, hence the English text. An empty product and USB200204 share the generic manual.
    const struct {
        std::u16string product;
        std::int16_t language;
        std::u16string file;
    } cases[] = {
        {u"", 1033, u"Generic_Quarnel_Master_V2.pdf"},
        {u"USB200201", 1031, u"Quarnel_Master_USB.pdf"},
        {u"USB200202", 1031, u"Quarnel_Master_Compact_DE.pdf"},
        {u"USB200202", 1033, u"Quarnel_Master_Compact_EN.pdf"},
        {u"USB200203", 1033, u"Pro_Manual.pdf"},
        {u"USB200204", 1033, u"Generic_Quarnel_Master_V2.pdf"},
    };
    for (const auto& c : cases) {
        b.gui->ProductConnected = c.product;
        b.gui->Language = c.language;
        page->Command1.ClickByUser();
        const auto request = opener->Requests().back();
        EXPECT_EQ(request.file, Manual() + u"/" + c.file) << plat::Utf16ToUtf8(c.product);
        EXPECT_EQ(request.operation, u"open");
        EXPECT_EQ(request.directory, Manual());
        EXPECT_EQ(request.showCommand, SW_SHOWNORMAL);
        EXPECT_EQ(b.dtm->Logged().back(), u"PDF Filename = " + request.file);
    }
    EXPECT_TRUE(boxes->Requests().empty());
}

TEST_F(AboutManual, AManualThatDoesNotOpenIsReportedAndAnUnknownProductOpensNothing)
{
    // Makes the next open fail with the shell's file-not-found code.
    opener->Queue(SE_ERR_FNF);
    page->Command1.ClickByUser();
    ASSERT_EQ(boxes->Requests().size(), 1u);
    EXPECT_EQ(boxes->Requests()[0].text, u"No manual");
    EXPECT_EQ(boxes->Requests()[0].type, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(boxes->Requests()[0].title, u"Quarnel Master 2.0");

    b.gui->ProductConnected = u"USB299999";
    page->Command1.ClickByUser();
    // Still the one request from the failed attempt above: the unknown product logs an empty file
    // name and adds neither a request nor a box.
    EXPECT_EQ(opener->Requests().size(), 1u);
    EXPECT_EQ(b.dtm->Logged().back(), u"PDF Filename = ");
    EXPECT_EQ(boxes->Requests().size(), 1u);
}

} // namespace
