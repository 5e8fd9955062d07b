/*
 * Tests the communication page: the entry of the target cycle time, the start, preoperate and
 * fallback buttons, and what the page shows and enables in each connection state. The fixture
 * creates the panel on a bound GUI with a fake DTM and records the panel's ChangeTimer events. A
 * test sets a state with SetConnectionState, types or clicks, and compares the requests that
 * reached the DTM, the controls and the message boxes. Setting a state or a text can send requests
 * of its own, so the log is usually cleared right before the step that is checked.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "IOLinkCommunication/IOLinkCommunication.h"
#include "Tools/Tools.h"
#include "numberformat.h"
#include "tests/support/PageFixture.h"
#include "wtext.h"

namespace {

using orvandi::IOLinkCommunication;
using orvandi::Tools::DecimalText;
using orvandi::Tools::MsToCycleTime;
using orvandi::testing::PageFixture;
using Panel = IOLinkCommunication;

class CommunicationPanel : public PageFixture {
protected:
    CommunicationPanel()
    {
        b.gui->SetUILabel(u"COMMLabel4a", u"Kommunikation", u"Communication");
        b.gui->SetUILabel(u"COMMLabel4b", u"Keine Kommunikation", u"No communication");
        b.gui->SetUILabel(u"COMMTooltipError", u"falsches Format", u"wrong format");
        panel->SetVisible(true);
        // Keeps the argument of each event in order. A click on a mode button is expected to
        // record false and then true, which stops the timer for the action and starts it again
        // afterwards.
        panel->ChangeTimer.Connect([this](bool run) { timer.push_back(run); });
        // Hands the GUI to the panel. The requests this causes are dropped, so a test begins with
        // an empty log.
        panel->RefreshContents(b.gui);
        ClearRequests();
    }
    // Converts the time with the same MsToCycleTime as the page, so the tests fix which time in
    // milliseconds is sent and not how it is coded.
    static std::u16string ChangeCycle(double ms) { return u"IOL::ChangeCycle Cycle=" + DecimalText(MsToCycleTime(ms)); }
    // Builds the full request text. It serves both as the expected entry in the log and as the key
    // under which a reply or a failure is scripted, so mode, cycle and preop must all match the
    // click.
    static std::u16string SetMode(int mode, int cycle, bool preop)
    {
        return u"IOL::SetMode Mode=" + DecimalText(mode) + u" Cycle=" + DecimalText(cycle) + u"Port=0" +
               (preop ? u" Preop=1" : u" Preop=0");
    }

    // Fixes the decimal point, so texts such as "10.0" do not depend on the machine's locale. It
    // is declared before the panel and is therefore in force when the panel is created.
    plat::ui::ScopedDecimalSeparator point{u'.'};
    plat::ui::UserControlPtr<Panel> panel = plat::ui::CreateUserControl<Panel>();
    std::vector<bool> timer;
};

TEST_F(CommunicationPanel, TypedTargetIsStoredPerValidPrefixAndStartAcceptsUpTo537)
{
    panel->SetConnectionState(orvandi::SIO, false);
    panel->TextTarget.SetText(u"");
    // Typing arrives one character at a time: "1" and "15" are valid targets and are sent at once,
    // while "150" is not accepted as a stored target, so it sends nothing and shows the error
    // label.
    panel->TextTarget.TypeByUser(u"150");
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{ChangeCycle(1), ChangeCycle(15)}));
    EXPECT_TRUE(panel->LabelError.Visible());
    EXPECT_EQ(panel->LabelError.ToolTipText(), u"wrong format");
    EXPECT_EQ(b.gui->m_Device->TargetCycleTimer(), 15.0);

    // The start takes the typed 150 ms, then shows the stored 15 ms again, which is sent once more:
    // the stored target for later connects stays at the last accepted prefix.
    ClearRequests();
    ASSERT_TRUE(panel->BTStart.ClickByUser());
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{SetMode(1, MsToCycleTime(150), false), ChangeCycle(15)}));
    EXPECT_EQ(panel->TextTarget.Text(), u"15.0");
    EXPECT_FALSE(panel->LabelError.Visible());
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
}

TEST_F(CommunicationPanel, StartInPreoperateSwitchesToOperateAndKeepsTheText)
{
    b.gui->IsOnline = orvandi::PREOP;
    panel->SetConnectionState(orvandi::PREOP, false);
    panel->TextTarget.SetText(u"200");
    ClearRequests();
    panel->BTStart.ClickByUser();
    // The switch goes out with cycle 0 although the box says 200: the target is neither sent nor
    // rewritten on this path.
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{SetMode(8, 0, false)}));
    EXPECT_EQ(panel->TextTarget.Text(), u"200");

    // Preoperate has no such branch; an invalid target only raises the two events.
    panel->SetConnectionState(orvandi::SIO, false);
    panel->TextTarget.SetText(u"600");
    ClearRequests();
    // The click on start above has already recorded its own pair of events.
    timer.clear();
    panel->BTPreoperate.ClickByUser();
    EXPECT_TRUE(b.dtm.Requests().empty());
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
    panel->TextTarget.SetText(u"2.5");
    // 2.5 is a valid target, and setting it can already send a request; clearing leaves just what
    // the click causes.
    ClearRequests();
    panel->BTPreoperate.ClickByUser();
    // IsOnline still says PREOP here, yet the button sends mode 1 with the target cycle and not
    // the short switch that start uses.
    EXPECT_EQ(b.dtm.Requests(), (std::vector<std::u16string>{SetMode(1, MsToCycleTime(2.5), true)}));
}

TEST_F(CommunicationPanel, TargetTakesTheLocaleSeparatorOnly)
{
    // Overrides the fixture's decimal point until the end of this test.
    plat::ui::ScopedDecimalSeparator comma(u',');
    panel->TextTarget.SetText(u"2.5");
    EXPECT_TRUE(panel->LabelError.Visible());
    panel->TextTarget.SetText(u"2,5");
    EXPECT_FALSE(panel->LabelError.Visible());
    EXPECT_EQ(b.gui->m_Device->TargetCycleTimer(), 2.5);
    // Writes the stored number back into the box. The text comes out as "2,5", so display and
    // input follow the same separator.
    panel->RefreshContents(b.gui);
    EXPECT_EQ(panel->TextTarget.Text(), u"2,5");
}

TEST_F(CommunicationPanel, LostAndWrongBlinkOnOneCounter)
{
    // LOST and WRONG advance one shared counter: two calls lit, two calls grey, then lit again.
    // The state picks the lit colour, green for LOST and red for WRONG. The SIO call in between
    // shows grey but neither advances nor resets the counter: the WRONG after it is the second lit
    // call, so the LOST that follows is grey. A reset would have made that last one green.
    const auto green = Panel::kGreen, red = Panel::kRed, grey = Panel::kDarkGrey;
    const std::vector<std::pair<orvandi::eState, plat::ui::OLE_COLOR>> calls{
        {orvandi::LOST, green}, {orvandi::LOST, green}, {orvandi::WRONG, grey}, {orvandi::LOST, grey},
        {orvandi::WRONG, red},  {orvandi::SIO, grey},   {orvandi::WRONG, red},  {orvandi::LOST, grey}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        panel->SetConnectionState(calls[i].first, false);
        EXPECT_EQ(panel->ShapeConnected.FillColor(), calls[i].second) << "call " << i;
    }
}

TEST_F(CommunicationPanel, EnablingFollowsStateAndDtmConnection)
{
    struct Case {
        orvandi::eState state;
        // What is expected while the DTM is not connected. The loop below derives the connected
        // case from it.
        bool start, preoperate, fallback, locked;
    };
    const Case cases[] = {
        {orvandi::UNKNOWN, false, false, false, false}, {orvandi::OFFLINE, false, false, false, false},
        {orvandi::LOST, false, false, true, true},      {orvandi::FOUND, false, false, true, true},
        {orvandi::SIO, true, true, false, false},       {orvandi::RESETTED, true, true, false, false},
        {orvandi::WRONG, false, false, true, true},     {orvandi::PREOP, true, false, true, true},
    };
    for (const Case& c : cases) {
        // A DTM connection overrides the state: it disables the three buttons and locks the
        // target. In SIO, for example, start is enabled and the box is open without a connection,
        // and both are turned round with one. The background colour has to follow the lock.
        for (const bool connected : {false, true}) {
            panel->SetConnectionState(c.state, connected);
            EXPECT_EQ(panel->BTStart.Enabled(), c.start && !connected) << c.state;
            EXPECT_EQ(panel->BTPreoperate.Enabled(), c.preoperate && !connected) << c.state;
            EXPECT_EQ(panel->BTFallback.Enabled(), c.fallback && !connected) << c.state;
            const bool locked = c.locked || connected;
            EXPECT_EQ(panel->TextTarget.Locked(), locked) << c.state;
            EXPECT_EQ(panel->TextTarget.BackColor(),
                      locked ? plat::ui::kSystemButtonFace : plat::ui::kSystemWindowBackground);
        }
    }
}

TEST_F(CommunicationPanel, StatesShowIndicatorsActualTimeAndCaption)
{
    b.gui->m_Device->SetSensorState(orvandi::FOUND);
    panel->SetConnectionState(orvandi::FOUND, false);
    EXPECT_EQ(panel->ShapeConnected.FillColor(), Panel::kGreen);
    EXPECT_EQ(panel->TextActual.Text(), u"10.0");
    EXPECT_EQ(panel->Label4.Caption(), u"Communication");
    // The state is the same as in the call before, so the mode that was already read is shown
    // again without a second request.
    panel->SetConnectionState(orvandi::FOUND, false);
    EXPECT_EQ(Count(u"IOL::GetMode"), 1u) << "the device is asked again only after a change";

    // UNKNOWN touches neither indicator nor time, but the caption and the buttons.
    panel->SetConnectionState(orvandi::UNKNOWN, false);
    EXPECT_EQ(panel->ShapeConnected.FillColor(), Panel::kGreen);
    EXPECT_EQ(panel->TextActual.Text(), u"10.0");
    EXPECT_EQ(panel->Label4.Caption(), u"No communication");
    EXPECT_FALSE(panel->BTFallback.Enabled());

    // UNKNOWN left the display of FOUND standing, so this state has to replace it actively: the
    // SIO indicator turns green, the connected one grey, and the actual time is emptied.
    panel->SetConnectionState(orvandi::RESETTED, false);
    EXPECT_EQ(panel->ShapeSIO.FillColor(), Panel::kGreen);
    EXPECT_EQ(panel->ShapeConnected.FillColor(), Panel::kDarkGrey);
    EXPECT_EQ(panel->TextActual.Text(), u"");
    panel->SetConnectionState(orvandi::PREOP, false);
    EXPECT_EQ(panel->ShapeConnected.FillColor(), Panel::kYellow);
}

TEST_F(CommunicationPanel, FallbackDrainsAtMostTenEvents)
{
    // No event is scripted yet, so the first request finds none and the draining ends there.
    panel->BTFallback.ClickByUser();
    EXPECT_EQ(Count(u"IOL::GetEvent"), 1u);
    // This reply is repeated for each request, so the queue never looks empty and the limit of ten
    // is what ends the loop.
    b.dtm->Answer(u"IOL::GetEvent", u"OK:1,100,4,192,48,1,0");
    ClearRequests();
    panel->BTFallback.ClickByUser();
    EXPECT_EQ(Count(u"IOL::GetEvent"), 10u);
    EXPECT_EQ(Count(u"ConnectionState"), 1u);
    ASSERT_FALSE(b.dtm.Requests().empty());
    // The mode command comes last, after the events have been drained.
    EXPECT_EQ(b.dtm.Requests().back(), SetMode(3, 0, false));
}

// A mode the master does not take - refused, or answered as for a silent master - is said with
// the button's text; one it takes says nothing.
TEST_F(CommunicationPanel, AModeTheMasterRefusesIsSaid)
{
    b.gui->SetUILabel(u"PAGENotDone", u"Nicht ausgef\u00FChrt:", u"Not carried out:");
    b.gui->SetUILabel(u"ERRORCode", u"Fehlercode", u"Error code");
    b.gui->SetUILabel(u"COMMBTStart", u"-", u"Start IO-Link");
    b.gui->SetUILabel(u"COMMBTPreoperate", u"-", u"Preoperate");
    b.gui->SetUILabel(u"COMMBTFallback", u"-", u"Fallback to SIO Mode");
    const struct {
        const char* name;
        orvandi::eState state;
        // A pointer to member lets one loop click a different button of the same panel in each
        // case.
        plat::ui::CommandButton Panel::*button;
        std::u16string request, caption;
    } cases[] = {
        {"start", orvandi::SIO, &Panel::BTStart, SetMode(1, MsToCycleTime(10), false), u"Start IO-Link"},
        {"operate", orvandi::PREOP, &Panel::BTStart, SetMode(8, 0, false), u"Start IO-Link"},
        {"preoperate", orvandi::SIO, &Panel::BTPreoperate, SetMode(1, MsToCycleTime(10), true), u"Preoperate"},
        // The fallback asks the DTM for the state first, which the fake answers as for no device.
        {"fallback", orvandi::FOUND, &Panel::BTFallback, SetMode(3, 0, false), u"Fallback to SIO Mode"},
    };
    for (const auto& c : cases) {
        // Two error replies and one success. The code shown in the box is what follows "ERROR:",
        // so "ERROR:-6" must appear as "Error code -6".
        for (const std::u16string reply : {u"ERROR:-6", u"ERROR:3", u"OK:"}) {
            // The master's own refusal of operate is met with a start in full (below).
            if (c.state == orvandi::PREOP && reply == u"ERROR:3") continue;
            SCOPED_TRACE(std::string(c.name) + " " + plat::Utf16ToUtf8(reply));
            // The state is set in the GUI, the device and the panel alike, so that nothing is left
            // over from the case before. For start it decides between mode 8 in PREOP and mode 1
            // in SIO.
            b.gui->IsOnline = c.state;
            b.gui->m_Device->SetSensorState(c.state);
            panel->SetConnectionState(c.state, false);
            panel->TextTarget.SetText(u"10");
            b.dtm->Answer(c.request, reply);
            ClearRequests();
            // The boxes of earlier rounds stay in the list, so the check compares the number
            // before and after the click.
            const auto before = boxes->Requests().size();
            ((*panel).*c.button).ClickByUser();
            // Removed right after the click and before the checks, so the reply cannot reach a
            // later round, even when this one ends early.
            b.dtm->Forget(c.request);
            const auto sent = b.dtm.Requests();
            // Searched for and not compared as a whole list, because a click may send more than
            // the mode: the fallback asks for the state first, and a start can send the target
            // again.
            EXPECT_NE(std::find(sent.begin(), sent.end(), c.request), sent.end());
            if (reply == u"OK:") {
                EXPECT_EQ(boxes->Requests().size(), before);
                continue;
            }
            ASSERT_EQ(boxes->Requests().size(), before + 1);
            EXPECT_EQ(boxes->Requests().back().text,
                      u"Not carried out: " + c.caption + u"\r\nError code " + reply.substr(6));
            EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONERROR));
        }
    }
}

// "Start" clicked while the page still shows preoperate, just after another mode button took the
// port elsewhere: the master refuses the operate command (its status 1), and the start is made in
// full with the target cycle, so the device ends in operate as asked. Only a start in full that
// fails too is said, with the button's text and what the DTM answered it.
TEST_F(CommunicationPanel, AStartTheMasterRefusesAsOperateIsMadeInFull)
{
    b.gui->SetUILabel(u"PAGENotDone", u"Nicht ausgef\u00FChrt:", u"Not carried out:");
    b.gui->SetUILabel(u"ERRORCode", u"Fehlercode", u"Error code");
    b.gui->SetUILabel(u"COMMBTStart", u"-", u"Start IO-Link");
    const std::u16string operate = SetMode(8, 0, false), start = SetMode(1, MsToCycleTime(10), false);
    for (const std::u16string startReply : {u"OK:", u"ERROR:-6"}) {
        SCOPED_TRACE(plat::Utf16ToUtf8(startReply));
        b.gui->IsOnline = orvandi::PREOP;
        panel->SetConnectionState(orvandi::PREOP, false);
        panel->TextTarget.SetText(u"10");
        // Scripted anew in each round together with the reply to the full start, which replaces
        // the one of the round before.
        b.dtm->Answer(operate, u"ERROR:1");
        b.dtm->Answer(start, startReply);
        ClearRequests();
        const auto before = boxes->Requests().size();
        ASSERT_TRUE(panel->BTStart.ClickByUser());
        const auto sent = b.dtm.Requests();
        // The checks below index the first two entries, so the test must stop if there are fewer.
        // Further requests may follow them.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0], operate);
        EXPECT_EQ(sent[1], start);
        if (startReply == u"OK:") {
            EXPECT_EQ(boxes->Requests().size(), before) << "a start carried out is said not done";
        } else {
            ASSERT_EQ(boxes->Requests().size(), before + 1);
            // The code is the -6 of the full start. The 1 with which the operate command was
            // refused must not be shown.
            EXPECT_EQ(boxes->Requests().back().text, u"Not carried out: Start IO-Link\r\nError code -6");
        }
    }
}

TEST_F(CommunicationPanel, FailingActionIsShownAndTheTimerRuns)
{
    // Here the request itself fails with an HRESULT and a text, unlike an "ERROR:" reply, which
    // comes back as an ordinary answer.
    b.dtm->Fail(SetMode(1, MsToCycleTime(10), false), E_FAIL, u"master gone");
    panel->SetConnectionState(orvandi::SIO, false);
    panel->TextTarget.SetText(u"10");
    panel->BTStart.ClickByUser();
    // The closing true must come even though the action failed, otherwise the timer would stay
    // stopped after the error.
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
    ASSERT_EQ(boxes->Requests().size(), 1u);
    // Looks for the DTM's text within the message, so the words around it are left open.
    EXPECT_NE(boxes->Requests()[0].text.find(u"master gone"), std::u16string::npos);
}

} // namespace
