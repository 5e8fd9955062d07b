/*
 * Drives the DTMGUI main control against a scripted DTM and checks what comes of it: tree nodes,
 * shown page, message boxes, header, status bar and the requests sent. A test scripts replies,
 * starts the control through Init, clicks or raises page events, and compares the recorded lists.
 * The recording pages note their starts, stops, shows and hides; the last fixture uses the
 * library's own pages instead and moves them with a manual clock. Replies have to be scripted
 * before the call that asks for them, and Init has to come before the page events.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "DTMGUI/DTMGUI.h"
#include "IOLinkAbout/IOLinkAbout.h"
#include "IOLinkData/IOLinkData.h"
#include "IOLinkParameterStorage/IOLinkParameterStorage.h"
#include "clock.h"
#include "tests/support/MainControlFixture.h"
#include "tests/support/PageFixture.h"
#include "tests/support/ScratchLibrary.h"
#include "wtext.h"

namespace {

using orvandi::DTMGUI;
using orvandi::eState;
using orvandi::testing::FunctionCall;
using orvandi::testing::MainControlTest;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kHighlight = RGB(49, 106, 197);

bool Requested(const orvandi::testing::ScriptedDtm& dtm, std::u16string_view request)
{
    return std::find(dtm.Requests().begin(), dtm.Requests().end(), request) != dtm.Requests().end();
}

class Init : public MainControlTest {};

// Two kinds of refusal differ in dtmKept. Without the schema, without a functionId or with an id
// that is no number, the DTM is let go; ids 0 and 4 and an unclosed quote are refused too, but the
// control keeps the DTM. The id that is no number is the one row that also raises a message box.
TEST_F(Init, TheFunctionCallDecidesThePagesOrTheAnswer)
{
    const struct {
        const char* what;
        std::u16string call;
        bool answer;
        // Keys of the nodes built for the id: id 1 gives two, id 2 all seven, and id 3 K7 alone,
        // which makes IOLinkAbout1 the first page.
        std::u16string nodes;
        std::u16string shown;
        std::vector<std::u16string> boxes;
        bool dtmKept;
    } cases[] = {
        {"no schema", u"<FDT><FunctionCall functionId=\"2\"/></FDT>", false, u"", u"", {}, false},
        {"schema in other letter case", u"<FDT xmlns=\"X-SCHEMA:dtmFunctionCallSchema.XML\"><a FUNCTIONID=\"2\"/></FDT>",
         true, u"K1 K2 K3 K4 K5 K6 K7", u"UCGeneral1", {}, true},
        {"no functionId", FunctionCall(u"id=\"2\""), false, u"", u"", {}, false},
        {"padded id", FunctionCall(u"functionId=\" 2 \""), true, u"K1 K2 K3 K4 K5 K6 K7", u"UCGeneral1", {}, true},
        {"a letter", FunctionCall(u"functionId=\"a\""), false, u"", u"", {u"Register fehler: Type mismatch"}, false},
        {"id 0", FunctionCall(u"functionId=\"0\""), false, u"", u"", {}, true},
        {"id 1", FunctionCall(u"functionId=\"1\""), true, u"K1 K7", u"UCGeneral1", {}, true},
        {"id 3", FunctionCall(u"functionId=\"3\""), true, u"K7", u"IOLinkAbout1", {}, true},
        {"id 4", FunctionCall(u"functionId=\"4\""), false, u"", u"", {}, true},
        {"apostrophes", FunctionCall(u"functionId='2'"), true, u"K1 K2 K3 K4 K5 K6 K7", u"UCGeneral1", {}, true},
        {"no closing quote", FunctionCall(u"functionId=\"2"), false, u"", u"", {}, true},
    };
    for (const auto& c : cases) {
        // Each row needs a new control, or the nodes, page and DTM of the row before would still
        // be there. It is made visible because a hidden control does not show its page.
        control = plat::ui::CreateUserControl<DTMGUI>(&orvandi::testing::RecordingPages);
        control->SetVisible(true);
        // The box recorder outlives the controls and still holds the boxes of earlier rows, so
        // this count marks where the boxes of the present row begin.
        const std::size_t boxesBefore = boxes->Requests().size();
        EXPECT_EQ(control->Init(u"invoke-7", c.call, dtm.Dtm()), c.answer) << c.what;
        EXPECT_EQ(Nodes(), c.nodes) << c.what;
        EXPECT_EQ(control->m_ActualPage == nullptr ? u"" : control->m_ActualPage->Name(), c.shown) << c.what;
        std::vector<std::u16string> shown = Boxes();
        shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(boxesBefore));
        EXPECT_EQ(shown, c.boxes) << c.what;
        EXPECT_EQ(control->GUI()->myDTM != nullptr, c.dtmKept) << c.what;
    }
}

TEST_F(Init, ASuccessfulInitRegistersConnectsAndStartsTheFirstPage)
{
    ASSERT_TRUE(InitFunction(u"functionId=\"2\""));
    EXPECT_EQ(dtm->registrations, (std::vector<std::pair<std::u16string, std::u16string>>{{u"Orvandi.DTMGUI", u"invoke-7"}}));
    EXPECT_TRUE(Requested(dtm, u"IOL::Connect"));
    EXPECT_FALSE(control->GUI()->ConnectNextTime);
    EXPECT_EQ(control->GUI()->ActualDeviceIdentifier, u"USB200A1BCOM3");
    EXPECT_EQ(control->GUI()->ActualFunctionID, orvandi::FUNCID_EXPERT);
    // The list holds the flag of each refresh, true for a start and false for a stop, so a single
    // true means one start and no stop.
    EXPECT_EQ(Page(u"UCGeneral1").refreshes, (std::vector<bool>{true}));
    EXPECT_EQ(Page(u"UCGeneral1").shows, 1);
    EXPECT_EQ(control->TreeMenu.SelectedItem()->Key(), u"K1");
    EXPECT_EQ(control->TreeMenu.Nodes().Item(u"K1").BackColor(), kHighlight);
    EXPECT_EQ(control->TreeMenu.Nodes().Item(u"K2").BackColor(), kWhite);
    EXPECT_TRUE(Boxes().empty());
}

// The two failures weigh differently. A refused connect leaves Init successful and is noted in
// ConnectNextTime; a refused registration makes Init answer false and drops the DTM, although the
// nodes are already in the tree.
TEST_F(Init, AFailedConnectIsOwedAndAFailedRegistrationAnswersFalseWithTheTreeBuilt)
{
    dtm->Answer(u"IOL::Connect", u"FALSE");
    EXPECT_TRUE(InitFunction(u"functionId=\"1\""));
    EXPECT_TRUE(control->GUI()->ConnectNextTime);

    control = plat::ui::CreateUserControl<DTMGUI>(&orvandi::testing::RecordingPages);
    dtm->registerResult = E_FAIL;
    EXPECT_FALSE(InitFunction(u"functionId=\"1\""));
    EXPECT_EQ(Boxes().back(), u"Register fehler: registration refused");
    EXPECT_EQ(Nodes(), u"K1 K7");
    EXPECT_EQ(Page(u"UCGeneral1").shows, 0) << "the control itself is not shown";
    EXPECT_TRUE(Page(u"UCGeneral1").refreshes.empty()) << "the first page is not started";
    EXPECT_EQ(control->GUI()->myDTM, nullptr);
    EXPECT_FALSE(control->PrepareToRelease());
}

// Shows an order inside Init: the first page is started, then the control repaints, and
// registration and connect come after that. An error in the repaint therefore leaves a running
// page behind, with nothing registered and no IOL::Connect sent.
TEST_F(Init, AFailedRepaintLeavesThePageRunningButTheControlUnregistered)
{
    control->FailNextRefresh(plat::ui::UiError(7, u"Out of memory", u"Refresh"));
    EXPECT_FALSE(InitFunction(u"functionId=\"3\""));
    EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Out of memory"}));
    EXPECT_TRUE(dtm->registrations.empty());
    EXPECT_FALSE(Requested(dtm, u"IOL::Connect"));
    EXPECT_EQ(Page(u"IOLinkAbout1").refreshes, (std::vector<bool>{true}));
}

// A control says goodbye ("IOL::Disconnect") only when it registered: one whose start was refused
// never connected, and a disconnect from it would take the port from the controls still open.
TEST_F(Init, PrepareToReleaseUnregistersStopsThePageAndSaysGoodbyeOnlyWhenRegistered)
{
    const struct {
        const char* what;
        bool failRepaint; // Init fails with the DTM kept: no registration, no connect
        bool answer;
        bool goodbye;
    } cases[] = {
        {"registered", false, true, true},
        {"start refused by a failed repaint", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        control = plat::ui::CreateUserControl<DTMGUI>(&orvandi::testing::RecordingPages);
        control->SetVisible(true);
        // Both rows share one recorder, so it is emptied here; otherwise the second row would see
        // the unregistration and the goodbye of the first.
        dtm->unregistrations.clear();
        dtm->requestsBeforeUnregistration.clear();
        dtm->linkedListClears = 0;
        dtm->requests.clear();
        if (c.failRepaint) control->FailNextRefresh(plat::ui::UiError(7, u"Out of memory", u"Refresh"));
        ASSERT_EQ(InitFunction(u"functionId=\"2\""), c.answer);
        ASSERT_NE(control->GUI()->myDTM, nullptr);
        // Serves twice: as the start of the slice of requests sent during the release, and as the
        // count the DTM must have noted when it was unregistered.
        const std::size_t before = dtm.Requests().size();
        EXPECT_TRUE(control->PrepareToRelease());
        // The unregistration is made in both rows, also for the control that never got as far as
        // registering.
        EXPECT_EQ(dtm->unregistrations, (std::vector<std::u16string>{u"invoke-7"}));
        const std::vector<std::u16string> released(dtm.Requests().begin() + static_cast<std::ptrdiff_t>(before),
                                                   dtm.Requests().end());
        EXPECT_EQ(released, c.goodbye ? std::vector<std::u16string>{u"IOL::Disconnect"} : std::vector<std::u16string>{});
        if (c.goodbye) {
            // The goodbye follows the unregistration at once: the DTM knows it for a closing control's.
            ASSERT_EQ(dtm->requestsBeforeUnregistration.size(), 1u);
            EXPECT_EQ(dtm->requestsBeforeUnregistration[0], before);
        }
        EXPECT_EQ(dtm->linkedListClears, 1);
        EXPECT_EQ(control->GUI()->myDTM, nullptr);
        EXPECT_EQ(Page(u"UCGeneral1").refreshes, (std::vector<bool>{true, false}));
        EXPECT_EQ(Page(u"UCGeneral1").hides, 1);
        EXPECT_EQ(control->m_ActualPage, nullptr);
        EXPECT_FALSE(control->PrepareToRelease()) << "no DTM any more";
    }
}

class Pages : public MainControlTest {
protected:
    // An EXPECT, because a fatal ASSERT does not compile in a constructor. A failed start is
    // reported, and the test body still runs after it.
    Pages() { EXPECT_TRUE(InitFunction(u"functionId=\"2\"")); }
};

// Going to another page stops and hides the old one, then the new one is started and shown. A
// click on the node of the shown page sends a second start with no stop or hide in between, so a
// page must stand being started twice.
TEST_F(Pages, ANodeClickShowsItsPageAndAClickOnTheShownPageRestartsIt)
{
    auto& tree = control->TreeMenu;
    tree.ClickNodeByUser(tree.Nodes().Item(u"K3"));
    EXPECT_EQ(Page(u"UCGeneral1").refreshes, (std::vector<bool>{true, false}));
    EXPECT_EQ(Page(u"UCGeneral1").hides, 1);
    EXPECT_EQ(Page(u"IOLinkData1").refreshes, (std::vector<bool>{true}));
    EXPECT_EQ(Page(u"IOLinkData1").shows, 1);
    tree.ClickNodeByUser(tree.Nodes().Item(u"K3"));
    EXPECT_EQ(Page(u"IOLinkData1").refreshes, (std::vector<bool>{true, true}));
    EXPECT_EQ(Page(u"IOLinkData1").hides, 0);
    for (auto& node : tree.Nodes()) {
        const bool shown = node.Key() == u"K3";
        EXPECT_EQ(node.BackColor(), shown ? kHighlight : kWhite) << plat::Utf16ToUtf8(node.Key());
        EXPECT_EQ(node.ForeColor(), shown ? kWhite : kBlack) << plat::Utf16ToUtf8(node.Key());
    }
    // Focus moving away and back keeps the shown page's node highlighted.
    control->cmdClose.SetFocus();
    tree.SetFocus();
    EXPECT_EQ(tree.Nodes().Item(u"K3").BackColor(), kHighlight);
    EXPECT_EQ(control->m_FocusNode, nullptr);
    // So does a resize, which sets the tree's colours anew.
    control->Move(0, 0, 14000, 11000);
    for (auto& node : tree.Nodes())
        EXPECT_EQ(node.BackColor(), node.Key() == u"K3" ? kHighlight : kWhite) << plat::Utf16ToUtf8(node.Key());
}

TEST_F(Pages, TheCloseButtonAsksTheDtmToCloseThisControl)
{
    control->cmdClose.ClickByUser();
    EXPECT_EQ(dtm->closeRequests, (std::vector<std::u16string>{u"invoke-7"}));
}

// The asked 6000 by 3000 is below the minimum, so the control becomes 7500 by 4500 and the rest
// follows from that. The work frame is 7500 - 2400 - 75 = 5025 wide and 4500 - 1440 - 150 - 375 -
// 255 = 2280 high.
TEST_F(Pages, ResizingKeepsTheMinimumAndLaysOutByTheMargins)
{
    control->Move(0, 0, 6000, 3000);
    EXPECT_EQ(control->Width(), 7500);
    EXPECT_EQ(control->Height(), 4500);
    EXPECT_EQ(control->frmMenu.Height(), 4500 - 1440 - 150 - 375 - 255);
    EXPECT_EQ(control->FrmWork.Width(), 7500 - 2400 - 75);
    EXPECT_EQ(control->FrmWork.Height(), 4500 - 1440 - 150 - 375 - 255);
    EXPECT_EQ(control->cmdClose.Left(), 7500 - 75 - 1215);
    EXPECT_EQ(control->cmdClose.Top(), 1440 + control->FrmWork.Height() + 75);
    // Logos are lined up by their right edges, whatever their width: left plus width comes to 2400
    // + 5025 - 15 = 7410.
    control->ImageLogos.ForEach([&](plat::ui::Image& logo) { EXPECT_EQ(logo.Left(), 2400 + 5025 - 15 - logo.Width()); });
    const auto& page = Page(u"UCGeneral1");
    EXPECT_EQ(page.Top(), 150);
    EXPECT_EQ(page.Left(), 75);
    EXPECT_EQ(page.Width(), 5025 - 150);
    EXPECT_EQ(page.Height(), control->FrmWork.Height() - 225);
    EXPECT_EQ(control->StatusBar1.Top(), 4500 - 255);
    // The tree ends inside its frame.
    EXPECT_EQ(control->TreeMenu.Height(), control->frmMenu.Height() - 135 - 75);
}

// GetLanguage takes the new language from the DTM, and the page's LanguageChanged event makes the
// main control rewrite its captions, node texts and status bar. The connection text is translated
// without a new CheckProduct, from the state kept in m_LastState.
TEST_F(Pages, ALanguageChangeTranslatesThePresentNodesAndRewritesTheState)
{
    // Function 1 builds K1 and K7 alone, so the translation has to get by without the nodes K2 to
    // K6.
    control = plat::ui::CreateUserControl<DTMGUI>(&orvandi::testing::RecordingPages);
    ASSERT_TRUE(InitFunction(u"functionId=\"1\""));
    dtm->Answer(u"Language", u"1031");
    Page(u"UCGeneral1").CheckProduct.Raise(false, orvandi::FOUND, false);
    EXPECT_EQ(control->StatusBar1.Panel(1).text, u"Connected");
    control->GUI()->GetLanguage();
    Page(u"UCGeneral1").LanguageChanged.Raise();
    EXPECT_EQ(control->cmdClose.Caption(), u"Schlie\u00DFen");
    EXPECT_EQ(control->TreeMenu.Nodes().Item(u"K1").Text(), u"Allgemein");
    EXPECT_EQ(control->TreeMenu.Nodes().Item(u"K7").Text(), u"Unknown") << "no text for the key";
    EXPECT_EQ(control->StatusBar1.Panel(3).text, u"Unknown");
    EXPECT_EQ(control->StatusBar1.Panel(1).text, u"Verbunden");
    EXPECT_EQ(control->m_LastState, orvandi::FOUND);
}

// Events are raised on IOLinkData1 while UCGeneral1 is the shown page, so the main control must
// listen to a page that is not shown.
class Status : public Pages {
protected:
    // Bound once, after the base constructor has started the control. A test that puts another
    // control in place must not go on using it, as it still refers to the old control's page.
    orvandi::PageControl& page = *control->Page(u"IOLinkData1");
    // Puts both image arrays into one list, with 10 added to the indexes of ImageLogos: {2, 11}
    // means ImageLogo 2 and ImageLogos 1.
    std::vector<int> VisibleLogos()
    {
        std::vector<int> visible;
        control->ImageLogo.ForEach([&](plat::ui::Image& i) { if (i.Visible()) visible.push_back(i.Index()); });
        control->ImageLogos.ForEach([&](plat::ui::Image& i) { if (i.Visible()) visible.push_back(10 + i.Index()); });
        return visible;
    }
};

// The answer carries the product in its first nine characters and the port behind them, so
// USB200202COM3 gives ProductConnected USB200202. An unchanged answer leaves the header as it is,
// while the state in the status bar is still updated.
TEST_F(Status, AKnownProductShowsItsLogosNameAndCode)
{
    dtm->Answer(u"GetProduct", u"USB200202COM3");
    page.CheckProduct.Raise(false, orvandi::FOUND, false);
    EXPECT_EQ(VisibleLogos(), (std::vector<int>{2, 11}));
    EXPECT_EQ(control->LabelInterface.Caption(), u"Interface: Quarnel Master 2.0 USB Compact");
    EXPECT_EQ(control->GUI()->ProductConnected, u"USB200202");
    EXPECT_EQ(control->StatusBar1.Panel(1).picture, 3);

    // The same product without a plug check leaves the header alone; the state still counts.
    control->LabelInterface.SetCaption(u"untouched");
    page.CheckProduct.Raise(false, orvandi::LOST, false);
    EXPECT_EQ(control->LabelInterface.Caption(), u"untouched");
    EXPECT_EQ(control->StatusBar1.Panel(1).picture, 2);
    // The product is the same but the answer has lost its port, and that difference is enough to
    // have the header written again.
    dtm->Answer(u"GetProduct", u"USB200202");
    page.CheckProduct.Raise(false, orvandi::LOST, false);
    EXPECT_EQ(control->LabelInterface.Caption(), u"Interface: Quarnel Master 2.0 USB Compact") << "nine characters alone";
}

// The log shows the steps of the replacement: the first answer names a master missing from the
// port list, the plug check fails, the search finds COM5 and the control adopts it. The second
// half repeats the loss while a DTM is connected, and then the master is not changed.
TEST_F(Status, AnUnpluggedMasterIsReplacedByTheFirstListedOneUnlessADtmIsConnected)
{
    dtm->Answer(u"GetComPorts", u"1;USB200204COM5;Quarnel Master (COM5)");
    probe->AddPort(u"COM5");
    // A queued reply is used once, ahead of the standing answer: the first question gets the lost
    // USB200201COM3, later ones USB200204COM5.
    dtm->Queue(u"GetProduct", u"USB200201COM3");
    dtm->Answer(u"GetProduct", u"USB200204COM5");
    dtm->Answer(u"USBRevision", u"2.0.15");
    dtm->items.clear();
    page.CheckProduct.Raise(true, orvandi::OFFLINE, false);
    EXPECT_EQ(dtm->Logged(), (std::vector<std::u16string>{
                            u"Plugcheck wird durchgef\u00FChrt mit USB200201COM3", u"Plugcheck war negativ",
                            u"FindFirst: start", u"FindFirst: end: COM5", u"Neues Device gefunden: COM5",
                            u"IsDtmConnected=FALSE", u"USB-Revision:2.0.15"}));
    EXPECT_EQ(control->GUI()->ActualDeviceIdentifier, u"COM5");
    EXPECT_EQ(control->GUI()->ProductConnected, u"USB200204");
    EXPECT_EQ(VisibleLogos(), (std::vector<int>{4, 12}));

    dtm->items.clear();
    // With a DTM connected the find must stay the last log entry, so neither the IsDtmConnected
    // nor the USB-Revision line of the first half follows it, and the header falls back to logo 0.
    control->GUI()->IsDTMConnected = true;
    dtm->Answer(u"GetProduct", u"");
    page.CheckProduct.Raise(true, orvandi::OFFLINE, false);
    EXPECT_EQ(dtm->Logged().back(), u"Neues Device gefunden: COM5") << "only logged";
    EXPECT_EQ(VisibleLogos(), (std::vector<int>{0}));
    EXPECT_EQ(control->GUI()->ProductConnected, u"");
}

// The caption follows the event's third argument, not the product. The event asks for a plug check
// in each row, but an empty or blank answer skips it; text behind four blanks is enough to have it
// made.
TEST_F(Status, NoMasterShowsTheUnknownLogoAndTheCallersCaption)
{
    const struct {
        std::u16string product;
        bool notSupported;
        std::u16string caption;
        bool plugChecked;
    } cases[] = {
        {u"", false, u"Interface: not found", false},
        {u"    ", true, u"Interface: not supported", false},
        {u"    USB2", false, u"Interface: not found", true},
        {u"USB299999COM4", false, u"Interface: not found", true},
    };
    for (const auto& c : cases) {
        dtm->items.clear();
        dtm->Answer(u"GetProduct", c.product);
        page.CheckProduct.Raise(true, orvandi::OFFLINE, c.notSupported);
        EXPECT_EQ(control->LabelInterface.Caption(), c.caption) << plat::Utf16ToUtf8(c.product);
        EXPECT_EQ(VisibleLogos(), (std::vector<int>{0})) << plat::Utf16ToUtf8(c.product);
        // Looks for an entry first, since front() on an empty list is undefined and a row without
        // a plug check may log nothing.
        EXPECT_EQ(!dtm->Logged().empty() && dtm->Logged().front().starts_with(u"Plugcheck"), c.plugChecked)
            << plat::Utf16ToUtf8(c.product);
    }
}

// FOUND, PREOP and SIO count as connected and share picture 3, LOST has picture 2, and the other
// states share picture 1. UNKNOWN is the one state that leaves the text empty instead of writing
// Unknown.
TEST_F(Status, ConnectionStatesAndTheActivityPicture)
{
    const struct {
        eState state;
        std::u16string text;
        int picture;
    } cases[] = {
        {orvandi::OFFLINE, u"Unknown", 1},     {orvandi::LOST, u"Unknown", 2},  {orvandi::FOUND, u"Connected", 3},
        {orvandi::PREOP, u"Connected", 3},     {orvandi::SIO, u"Connected", 3}, {orvandi::RESETTED, u"Unknown", 1},
        {orvandi::WRONG, u"Unknown", 1},       {orvandi::UNKNOWN, u"", 1},
    };
    for (const auto& c : cases) {
        page.CheckProduct.Raise(false, c.state, false);
        EXPECT_EQ(control->StatusBar1.Panel(1).text, c.text) << c.state;
        EXPECT_EQ(control->StatusBar1.Panel(1).picture, c.picture) << c.state;
    }
    std::vector<int> pictures;
    // Starts alternate between pictures 5 and 4, and a stop shows 0. The start after the stop
    // gives 4, not the 5 of the very first start.
    for (const bool start : {true, true, true, false, true}) {
        page.Communicate.Raise(start);
        pictures.push_back(control->StatusBar1.Panel(2).picture);
    }
    EXPECT_EQ(pictures, (std::vector<int>{5, 4, 5, 0, 4}));
}

// The library's own About page wired to the main control: its ticks drive the header, the status
// bar and the translation of the main control.
class WithStandardPages : public MainControlTest {
protected:
    // Hands over the library's page factory in place of the recording one. Init is left to the
    // test bodies, which have to script the DTM first because the real pages put their own
    // requests to it.
    WithStandardPages() : MainControlTest(&DTMGUI::StandardPage) {}
    std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock clockScope{clock};
};

// One tick of the About page has to bring Communicate, CheckProduct and LanguageChanged to the
// main control. The close caption and the activity picture are set to other values beforehand, so
// that a missing event shows.
TEST_F(WithStandardPages, TheAboutPagesTicksReachTheMainControl)
{
    dtm->Answer(u"ConnectionState", u"ONLINE+,TRUE");
    dtm->Answer(u"GetProduct", u"USB200202COM3");
    // Listed, so that the plug check of the language change keeps it.
    dtm->Answer(u"GetComPorts", u"1;USB200202COM3;Quarnel Master (COM3)");
    ASSERT_TRUE(InitFunction(u"functionId=\"3\""));
    auto* about = dynamic_cast<orvandi::IOLinkAbout*>(control->Page(u"IOLinkAbout1"));
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->IsShown());
    control->cmdClose.SetCaption(u"-");
    control->StatusBar1.Panel(2).picture = 5;

    clock->Advance(10);
    plat::PumpUntilIdle();
    EXPECT_EQ(control->StatusBar1.Panel(2).picture, 0) << "Communicate(False)";
    EXPECT_EQ(control->StatusBar1.Panel(1).text, u"Connected") << "CheckProduct";
    EXPECT_EQ(control->LabelInterface.Caption(), u"Interface: Quarnel Master 2.0 USB Compact");
    EXPECT_EQ(control->cmdClose.Caption(), u"Close") << "LanguageChanged";
    EXPECT_EQ(about->LabelVendor.Caption(), u"Quarnel Feldbus GmbH\r\nUnknown");
    EXPECT_TRUE(Boxes().empty());
}

// A page's process-data log runs while its control is open, whichever page is shown, and ends when
// the control closes: nothing writes a log that no page shows any more.
TEST_F(WithStandardPages, ClosingTheControlEndsItsPagesLogBeforeItLetsGoOfTheDevice)
{
    // The page asks before it replaces a file that holds something: the log's file is this test's own.
    testsupport::ScratchDirectory scratch{"orvandi-pd-"};
    const std::u16string log = orvandi::testing::Text((scratch / "pd.csv").string());
    dtm->Answer(u"ConnectionState", u"ONLINE+,FALSE");
    dtm->Answer(u"IOL::GetEvent", u"EMPTY:");
    dtm->Answer(u"IOL::GetMode", orvandi::testing::ModeReply(orvandi::testing::kTwoByteDevice));
    for (const auto* request : {u"IOL::TransferImage Data=", u"IOL::TransferImage Data=00 00"})
        dtm->Answer(request, u"OK:2 18 52 ,8");
    dtm->Answer(u"IOL::ReadOutputImage", u"OK:2 0 0 ");
    dtm->Answer(u"IOL::StartLogging cycle=10 filename=" + log, u"OK:10");
    dtm->defaultReply = u"OK:";
    ASSERT_TRUE(InitFunction(u"functionId=\"2\""));
    control->TreeMenu.ClickNodeByUser(control->TreeMenu.Nodes().Item(u"K3"));
    clock->Advance(10);
    plat::PumpUntilIdle();
    auto& data = dynamic_cast<orvandi::IOLinkData&>(*control->Page(u"IOLinkData1"));
    orvandi::UCProcessData& page = *data.UCProcessData1;
    ASSERT_TRUE(page.CheckLogging.Enabled());
    page.TBLogFile.SetText(log);
    page.CheckLogging.ClickByUser();
    ASSERT_EQ(page.CheckLogging.Value(), plat::ui::vbChecked);

    // Moves the clock on by 1000, a hundred times the first step, which gives a log tied to the
    // shown page time to be stopped.
    control->TreeMenu.ClickNodeByUser(control->TreeMenu.Nodes().Item(u"K4"));
    clock->Advance(1000);
    plat::PumpUntilIdle();
    EXPECT_FALSE(Requested(dtm, u"IOL::StopLogging")) << "another page of the same control: the log runs on";
    EXPECT_FALSE(Requested(dtm, u"IOL::CloseLogging")) << "another page of the same control: the log runs on";
    EXPECT_EQ(page.CheckLogging.Value(), plat::ui::vbChecked);

    EXPECT_TRUE(control->PrepareToRelease());
    const auto& requests = dtm.Requests();
    // The goodbye's stop, which the DTM makes without the frame waiting for the master.
    const auto stop = std::find(requests.begin(), requests.end(), u"IOL::CloseLogging");
    const auto disconnect = std::find(requests.begin(), requests.end(), u"IOL::Disconnect");
    ASSERT_NE(stop, requests.end()) << "the closed control left its log running";
    EXPECT_LT(stop, disconnect);
    // Exactly one, so the end of the page and the release of the control must not both close the
    // log.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), u"IOL::CloseLogging"), 1);
    EXPECT_FALSE(Requested(dtm, u"IOL::StopLogging")) << "a stop that waits for the master";
    EXPECT_EQ(page.CheckLogging.Value(), plat::ui::vbUnchecked);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(Boxes().empty()) << plat::Utf16ToUtf8(Boxes().front());
}

// A request asked for before any master was chosen belongs to no master: when the main control
// adopts the first master it finds, the request is dropped unsent, and the page says so in a
// whole sentence of its own, not the changed-master sentence without a master's name.
TEST_F(WithStandardPages, ARequestAskedWithNoMasterChosenIsDroppedWithASentenceOfItsOwn)
{
    // With no stored master and no port listed, the control starts with an empty device
    // identifier, which the test makes sure of before it clicks.
    dtm->Answer(u"USBDevice", u"");
    dtm->Answer(u"ConnectionState", u"OFFLINE,FALSE");
    dtm->Answer(u"IOL::GetEvent", u"EMPTY:");
    dtm->Answer(u"GetComPorts", u"0");
    dtm->Answer(u"USBRevision", u"2.0.15");
    dtm->defaultReply = u"OK:";
    ASSERT_TRUE(InitFunction(u"functionId=\"2\""));
    const auto gui = control->GUI();
    // The two sentences have different texts, so the end of the log tells which one the page took.
    // The third argument is the text expected there.
    gui->SetUILabel(u"PAGEMasterChanged", u"nicht mehr", u"no longer");
    gui->SetUILabel(u"PAGENoMasterAsked", u"kein Master", u"No master was chosen.");
    control->TreeMenu.ClickNodeByUser(control->TreeMenu.Nodes().Item(u"K5"));
    auto& host = dynamic_cast<orvandi::IOLinkParameterStorage&>(*control->Page(u"IOLinkParameterStorage1"));
    orvandi::UCDataStorage& page = *host.UCDataStorage1;
    ASSERT_EQ(gui->ActualDeviceIdentifier, u"");
    page.CheckEnable.ClickByUser();
    // A reason other than 0 means that the request is waiting. Without this check, a click that
    // did nothing would pass for a request that was dropped.
    ASSERT_NE(host.PendingReason(), 0);
    // The first master is plugged in.
    dtm->Answer(u"GetComPorts", u"1;USB200204COM5;Quarnel Master (COM5)");
    probe->AddPort(u"COM5");

    // A single step has to do both: the control adopts COM5, and the page drops what was asked
    // before.
    clock->Advance(10);
    plat::PumpUntilIdle();
    EXPECT_EQ(gui->ActualDeviceIdentifier, u"COM5") << "the main control adopted no master";
    EXPECT_EQ(host.PendingReason(), 0);
    EXPECT_FALSE(Requested(dtm, u"IOL::DsConfigure config=128"));
    EXPECT_TRUE(gui->m_Device->DataStorageLog.ends_with(u"\r\nNo master was chosen."))
        << plat::Utf16ToUtf8(gui->m_Device->DataStorageLog);
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
