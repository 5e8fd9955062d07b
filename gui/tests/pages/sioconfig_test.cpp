#include <gtest/gtest.h>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "IOLinkSIOConfiguration/IOLinkSIOConfiguration.h"
#include "messagebox.h"
#include "tessivo_products.h"
#include "tests/support/PageFixture.h"
#include "wtext.h"

namespace {

using orvandi::IOLinkSIOConfiguration;
using orvandi::UCSIOConfig;
using orvandi::testing::PageFixture;

std::u16string SetMode(int mode, int cycle, int port)
{
    return u"IOL::SetMode Mode=" + orvandi::testing::Text(std::to_string(mode)) + u" Cycle=" +
           orvandi::testing::Text(std::to_string(cycle)) + u"Port=" + orvandi::testing::Text(std::to_string(port)) +
           u" Preop=0";
}

// The reply to "IOL::GetPortMode Port=1": the second channel's port mode (0 off, 3 input, 4 output).
std::u16string ChannelTwoMode(int portMode)
{
    return u"OK:0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ," + orvandi::testing::Text(std::to_string(portMode)) + u",0,0";
}

class SioPage : public PageFixture {
protected:
    SioPage()
    {
        for (const auto* key : {u"SIOOptionSet2_0_SW", u"SIOOptionSet2_1_SW", u"SIOOptionSet2_0", u"SIOOptionSet2_1"})
            b.gui->SetUILabel(key, key, key);
        // A choice is named by its channel's frame and its button.
        for (const auto* key : {u"SIOFrame1", u"SIOFrame3", u"SIOFrame4", u"SIOOptionModeP1_0", u"SIOOptionModeP1_1",
                                u"SIOOptionModeP1_2", u"SIOOptionModeP2_0", u"SIOOptionModeP2_1", u"SIOOptionModeP2_2"})
            b.gui->SetUILabel(key, key, key);
        for (const auto* data : {u"0", u"1", u"2", u"3"})
            b.dtm->Answer(std::u16string(u"IOL::TransferSIO Data=") + data, u"OK:2");
        State(u"ONLINE+,FALSE");
        host->SetVisible(true);
        host->RefreshContents(b.gui);
        Elapse(10);
    }
    void Tick() { Elapse(10); }
    // Unit B0001 of master USB200201 under COM7, channel 2 disabled, in `state`.
    void FirstUnit(const char16_t* state)
    {
        b.dtm->Answer(u"USBDevice", u"COM7");
        b.dtm->Answer(u"GetProduct", u"USB200201COM7");
        b.dtm->Answer(u"USBSerialNumber", u"B0001");
        b.dtm->Answer(u"IOL::GetPortMode Port=1", ChannelTwoMode(0));
        State(state);
        Elapse(300);
    }

    plat::ui::UserControlPtr<IOLinkSIOConfiguration> host = plat::ui::CreateUserControl<IOLinkSIOConfiguration>();
    UCSIOConfig& page = *host->UCSIOConfig1;
};

TEST_F(SioPage, InIOLinkModeOnlyChannelTwoIsConfigurable)
{
    EXPECT_FALSE(page.OptionModeP1(0).Enabled());
    EXPECT_TRUE(page.OptionModeP2(0).Enabled());
    EXPECT_FALSE(page.OptionOutputP2(0).Enabled());
    EXPECT_EQ(page.TextSIO1.Text(), u"");
    EXPECT_EQ(page.ShapeSIO1.FillColor(), UCSIOConfig::kLampOff);
    EXPECT_EQ(Count(u"IOL::TransferSIO Data=0"), 1u);

    // Channel 2 as output: its circuit and value buttons follow on the tick, with push-pull texts.
    ClearRequests();
    page.OptionModeP2(1).ClickByUser();
    Tick();
    EXPECT_EQ(Count(SetMode(4, 0, 1)), 1u);
    EXPECT_TRUE(page.OptionOutputP2(1).Enabled());
    EXPECT_EQ(page.OptionSetP2(0).Caption(), u"SIOOptionSet2_0_SW");
    page.OptionOutputP2(1).ClickByUser();
    Tick();
    EXPECT_EQ(Count(SetMode(4, 128, 1)), 1u);
    EXPECT_EQ(page.OptionSetP2(1).Caption(), u"SIOOptionSet2_1");

    // Active: the level goes out with the next update.
    page.OptionSetP2(0).ClickByUser();
    Tick();
    EXPECT_EQ(Count(u"IOL::TransferSIO Data=2"), 1u);
    EXPECT_EQ(page.TextSIO2.Text(), u"1");
    EXPECT_EQ(page.ShapeSIO2.FillColor(), UCSIOConfig::kLampOn);

    // Disabled clears the owed connect; an input's circuit change sends the input mode again.
    b.gui->ConnectNextTime = true;
    page.OptionModeP2(2).ClickByUser();
    Tick();
    EXPECT_FALSE(b.gui->ConnectNextTime);
    EXPECT_FALSE(page.OptionOutputP2(0).Enabled());
    EXPECT_EQ(page.TextSIO2.Text(), u"");
}

TEST_F(SioPage, InSioModeBothChannelsExchangeTheirLevels)
{
    State(u"SIO,FALSE");
    Elapse(300);
    EXPECT_TRUE(page.OptionModeP1(0).Enabled());
    page.OptionModeP1(1).ClickByUser();
    Tick();
    page.OptionSetP1(0).ClickByUser();
    Tick();
    page.OptionModeP2(0).ClickByUser();
    Tick();
    ClearRequests();
    EXPECT_FALSE(page.OptionOutputP2(2).Enabled());
    page.OptionOutputP2(2).SetValue(true);
    Tick();
    EXPECT_EQ(Count(SetMode(3, 0, 1)), 1u) << "an input's circuit sends the input mode again";
    Elapse(300);
    EXPECT_EQ(Count(u"IOL::TransferSIO Data=1"), 2u);
    EXPECT_TRUE(boxes->Requests().empty());
    EXPECT_EQ(page.TextSIO1.Text(), u"1");
    EXPECT_EQ(page.ShapeSIO1.FillColor(), UCSIOConfig::kLampOn);
    EXPECT_EQ(page.TextSIO2.Text(), u"1") << "bit 1 of the inputs";

    // Offline: nothing goes out and a choice made then is dropped.
    State(u"OFFLINE,FALSE");
    Elapse(300);
    ClearRequests();
    page.OptionModeP2(0).SetValue(false);
    host->UCSIOConfig1->ChangeTimer.Raise(true, 2);
    Tick();
    EXPECT_EQ(host->PendingReason(), 0);
    EXPECT_EQ(Count(SetMode(3, 0, 1)), 0u);
    EXPECT_EQ(b.gui->m_Device->ProcessSIOIn, 2) << "no update while offline";
}

// A choice made on one master is not sent to the master that the DTM has taken since: it is
// dropped and the page says why.
TEST_F(SioPage, AChoiceOfAMasterNoLongerInUseIsDroppedWithAMessage)
{
    b.gui->SetUILabel(u"PAGEMasterChanged", u"nicht mehr", u"no longer");
    b.dtm->Answer(u"USBDevice", u"COM7");
    Elapse(300);
    ClearRequests();
    page.OptionModeP2(0).SetValue(true);
    host->UCSIOConfig1->ChangeTimer.Raise(true, 2);
    b.dtm->Answer(u"USBDevice", u"COM8");
    Tick();
    EXPECT_EQ(host->PendingReason(), 0);
    EXPECT_EQ(Count(SetMode(3, 0, 1)), 0u);
    ASSERT_EQ(boxes->Requests().size(), 1u);
    EXPECT_EQ(boxes->Requests().back().text, u"no longer COM7.\r\nSIOFrame3: SIOOptionModeP2_0\r\nSIOFrame3: SIOOptionModeP2_0");
    EXPECT_EQ(boxes->Requests().back().Icon(), static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(boxes->Requests().back().title, plat::AnsiToUtf16(tessivo::products::kLineDisplayName))
        << "the box would bear the frame program's name";
}

// A choice asked for on a tick after one that found no port is not carried out, and the page
// says so once, with why; the buttons show again what the device model holds.
TEST_F(SioPage, AChoiceAskedWhileNoPortAnsweredIsDroppedWithAMessage)
{
    b.gui->SetUILabel(u"PAGENoAnswerAsked", u"keine Antwort", u"no answer");
    b.dtm->Answer(u"USBDevice", u"COM7");
    State(u"ONLINE+,FALSE");
    Elapse(300);
    const int before = b.gui->m_Device->SIOState(1).Mode;
    State(u"OFFLINE,FALSE");
    Elapse(300);
    ClearRequests();
    const std::size_t shown = boxes->Requests().size();
    page.OptionModeP2(before == 0 ? 1 : 0).SetValue(true);
    host->UCSIOConfig1->ChangeTimer.Raise(true, 2);
    Tick();
    EXPECT_EQ(host->PendingReason(), 0);
    Elapse(900);
    State(u"ONLINE+,FALSE");
    Elapse(600);
    EXPECT_EQ(std::count_if(b.dtm.Requests().begin(), b.dtm.Requests().end(),
                            [](const std::u16string& r) { return r.starts_with(u"IOL::SetMode"); }),
              0);
    ASSERT_EQ(boxes->Requests().size() - shown, 1u) << "said not exactly once";
    EXPECT_EQ(boxes->Requests().back().text, u"no answer\r\nSIOFrame3: SIOOptionModeP2_" + std::u16string(1, before == 0 ? u'1' : u'0') + u"\r\nSIOFrame3: SIOOptionModeP2_" + std::u16string(1, before == 0 ? u'1' : u'0'));
    EXPECT_TRUE(page.OptionModeP2(before).Value()) << "the buttons do not show the channel's mode";
}

// The master goes between the click and the tick: the choice is neither sent into the gone port
// nor lost without a word. It waits, and either runs once the same master answers again or is
// dropped with the message when the DTM has taken another master.
TEST_F(SioPage, AChoiceWhosePortWentBeforeTheTickWaitsForIt)
{
    b.gui->SetUILabel(u"PAGEMasterChanged", u"nicht mehr", u"no longer");
    struct Case {
        const char* name;
        const char16_t* masterAfter; // the DTM's master once a port answers again
        std::size_t sent;            // the choice's mode requests then
        std::size_t boxes;
    } const cases[] = {
        {"the same master comes back", u"COM7", 1, 0},
        {"the DTM takes another master", u"COM8", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.dtm->Answer(u"USBDevice", u"COM7");
        State(u"ONLINE+,FALSE");
        Elapse(300);
        ClearRequests();
        const std::size_t shown = boxes->Requests().size();
        page.OptionModeP2(0).SetValue(false);
        page.OptionModeP2(1).ClickByUser();
        State(u"OFFLINE,FALSE");
        Tick();
        EXPECT_NE(host->PendingReason(), 0) << "the choice was not kept while no port answers";
        Elapse(900);
        EXPECT_NE(host->PendingReason(), 0) << "the choice was dropped while no port answers";
        b.dtm->Answer(u"USBDevice", c.masterAfter);
        State(u"ONLINE+,FALSE");
        Elapse(300);
        EXPECT_EQ(host->PendingReason(), 0);
        const auto modeRequests = std::count_if(b.dtm.Requests().begin(), b.dtm.Requests().end(),
                                                [](const std::u16string& r) { return r.starts_with(u"IOL::SetMode"); });
        EXPECT_EQ(static_cast<std::size_t>(modeRequests), c.sent);
        EXPECT_EQ(boxes->Requests().size() - shown, c.boxes);
        if (c.boxes != 0) EXPECT_EQ(boxes->Requests().back().text, u"no longer COM7.\r\nSIOFrame3: SIOOptionModeP2_1");
    }
}

// The port goes on the tick after the click. Enabling the page for no port must not put the
// device model's mode back on the buttons of the choice that waits: what the user chose is what
// goes out once the port answers again, on either channel. Dropped because another master answers
// then (another COM name, or another master under the same one), nothing goes out and the
// buttons show what the master now in use holds (both channels disabled).
TEST_F(SioPage, AWaitingChoiceIsSentAsTheUserChoseIt)
{
    b.gui->SetUILabel(u"PAGEMasterChanged", u"nicht mehr", u"no longer");
    b.gui->SetUILabel(u"PAGESerialNumber", u"Seriennummer", u"serial number");
    constexpr int kModeRequest[] = {3, 4, 0}; // input, output (push-pull), disabled
    struct Case {
        const char* name;
        int channel;
        int before;              // the channel's mode before the choice
        int chosen;
        const char16_t* state;   // a state in which the channel can be chosen
        const char16_t* masterAfter;
        const char16_t* productAfter;
        bool sent;
        const char16_t* serialAfter = u"B0001"; // the unit the DTM has open then
    } const cases[] = {
        {"channel 1 disabled to output", 0, 2, 1, u"SIO,FALSE", u"COM7", u"USB200201COM7", true},
        {"channel 2 output to input", 1, 1, 0, u"ONLINE+,FALSE", u"COM7", u"USB200201COM7", true},
        {"channel 2 input to output", 1, 0, 1, u"ONLINE+,FALSE", u"COM7", u"USB200201COM7", true},
        {"channel 1, another COM name", 0, 2, 1, u"SIO,FALSE", u"COM8", u"USB200201COM8", false},
        {"channel 2, another master under the name", 1, 1, 0, u"ONLINE+,FALSE", u"COM7", u"USB200202COM7", false},
        {"channel 2 input, another master under the name", 1, 0, 1, u"ONLINE+,FALSE", u"COM7", u"USB200202COM7", false},
        {"channel 2, another unit of the same model under the name", 1, 1, 0, u"ONLINE+,FALSE", u"COM7",
         u"USB200201COM7", false, u"B0002"},
        {"channel 2, the same unit back", 1, 1, 0, u"ONLINE+,FALSE", u"COM7", u"USB200201COM7", true, u"B0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& modes = c.channel == 0 ? page.OptionModeP1 : page.OptionModeP2;
        b.dtm->Answer(u"USBDevice", u"COM7");
        b.dtm->Answer(u"GetProduct", u"USB200201COM7");
        b.dtm->Answer(u"USBSerialNumber", u"B0001");
        b.dtm->Answer(u"IOL::GetPortMode Port=1", ChannelTwoMode(0));
        State(c.state);
        Elapse(300);
        if (b.gui->m_Device->SIOState(c.channel).Mode != c.before) {
            modes(c.before).ClickByUser();
            Tick();
        }
        ASSERT_EQ(b.gui->m_Device->SIOState(c.channel).Mode, c.before);
        ClearRequests();
        const std::size_t shown = boxes->Requests().size();
        ASSERT_TRUE(modes(c.chosen).ClickByUser());
        State(u"OFFLINE,FALSE");
        Tick();
        Elapse(900);
        EXPECT_TRUE(modes(c.chosen).Value()) << "the waiting choice does not show";
        b.dtm->Answer(u"USBDevice", c.masterAfter);
        b.dtm->Answer(u"GetProduct", c.productAfter);
        b.dtm->Answer(u"USBSerialNumber", c.serialAfter);
        State(c.state);
        Elapse(300);
        EXPECT_EQ(host->PendingReason(), 0);
        const auto modeRequests = std::count_if(b.dtm.Requests().begin(), b.dtm.Requests().end(),
                                                [](const std::u16string& r) { return r.starts_with(u"IOL::SetMode"); });
        EXPECT_EQ(modeRequests, c.sent ? 1 : 0);
        EXPECT_EQ(Count(SetMode(kModeRequest[c.chosen], 0, c.channel)), c.sent ? 1u : 0u);
        const int shownMode = c.sent ? c.chosen : 2;
        EXPECT_TRUE(modes(shownMode).Value()) << "the buttons do not show the channel's mode";
        EXPECT_EQ(b.gui->m_Device->SIOState(c.channel).Mode, shownMode);
        ASSERT_EQ(boxes->Requests().size() - shown, c.sent ? 0u : 1u);
        if (!c.sent)
            EXPECT_EQ(boxes->Requests().back().text, u"no longer COM7 (USB200201, serial number B0001).\r\n" +
                          std::u16string(c.channel == 0 ? u"SIOFrame1: SIOOptionModeP1_" : u"SIOFrame3: SIOOptionModeP2_") +
                          static_cast<char16_t>(u'0' + c.chosen));
    }
}

// A port the DTM only waits for is no port to send a choice to: "ONLINE-" while it tells no unit
// open (a poll of a master that went is still under way), or a choice it answers with its time-out
// (-6: it did not reach the master). The unit it reaches next may be another one under the COM
// name: the choice waits, unsaid, until the DTM tells the unit, and goes out only to the unit it
// was made on.
TEST_F(SioPage, AChoiceWaitsWhileTheDtmOnlyWaitsForItsMaster)
{
    b.gui->SetUILabel(u"PAGEMasterChanged", u"nicht mehr", u"no longer");
    b.gui->SetUILabel(u"PAGESerialNumber", u"Seriennummer", u"serial number");
    struct Case {
        const char* name;
        bool noUnitOpen; // else the choice is answered with the DTM's time-out
        bool sameUnit;
    } const cases[] = {
        {"no unit open, the same unit then", true, true},
        {"no unit open, another unit then", true, false},
        {"not reached, the same unit then", false, true},
        {"not reached, another unit then", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstUnit(u"ONLINE-,FALSE");
        ASSERT_EQ(b.gui->m_Device->SIOState(1).Mode, 2);
        ClearRequests();
        const std::size_t shown = boxes->Requests().size();
        ASSERT_TRUE(page.OptionModeP2(1).ClickByUser());
        if (c.noUnitOpen)
            b.dtm->Answer(u"USBSerialNumber", u""); // it names the unit it last had, but holds none open
        else
            b.dtm->Answer(SetMode(4, 0, 1), u"ERROR:-6");
        Elapse(900);
        EXPECT_EQ(Count(SetMode(4, 0, 1)), c.noUnitOpen ? 0u : 1u);
        EXPECT_NE(host->PendingReason(), 0);
        EXPECT_TRUE(page.OptionModeP2(1).Value()) << "the waiting choice does not show";
        EXPECT_EQ(boxes->Requests().size(), shown);

        ClearRequests();
        b.dtm->Answer(SetMode(4, 0, 1), u"OK:0");
        b.dtm->Answer(u"USBSerialNumber", c.sameUnit ? u"B0001" : u"B0002");
        Elapse(300);
        EXPECT_EQ(host->PendingReason(), 0);
        EXPECT_EQ(Count(SetMode(4, 0, 1)), c.sameUnit ? 1u : 0u);
        ASSERT_EQ(boxes->Requests().size() - shown, c.sameUnit ? 0u : 1u);
        if (!c.sameUnit) EXPECT_EQ(boxes->Requests().back().text, u"no longer COM7 (USB200201, serial number B0001).\r\nSIOFrame3: SIOOptionModeP2_1");
        if (b.gui->m_Device->SIOState(1).Mode != 2) {
            page.OptionModeP2(2).ClickByUser();
            Tick();
        }
    }
}

// Choices a person made while the page showed the port answering, which reach the page only after
// the silence greyed it (held while the window waited for the master): each is taken as made and
// carried out in the order made once the port answers, or, when another master answers then, all
// are said in one message that names each choice with its channel.
TEST_F(SioPage, ChoicesMadeAsThePortShowedAnsweringAreCarriedOutInOrderOrSaidByName)
{
    b.gui->SetUILabel(u"PAGEMasterChanged", u"nicht mehr", u"no longer");
    b.gui->SetUILabel(u"PAGESerialNumber", u"Seriennummer", u"serial number");
    b.gui->SetUILabel(u"SIOOptionOutputP2_0", u"Gegentakt", u"Push - Pull");
    b.gui->SetUILabel(u"SIOOptionOutputP2_1", u"Plus", u"High - Side");
    b.gui->SetUILabel(u"SIOOptionOutputP2_2", u"Minus", u"Low - Side");
    page.SetLanguage();
    struct Step {
        plat::ui::ControlArray<plat::ui::OptionButton>& options;
        int index;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::u16string> sent; // SetMode requests once the port answers, in order
        std::u16string transferred;       // the levels sent then
        const char16_t* productAfter;
        std::u16string said;              // the message, when the choices are dropped
    } const cases[] = {
        {"circuit, then value", {{page.OptionOutputP2, 1}, {page.OptionSetP2, 0}}, {SetMode(4, 128, 1)},
         u"IOL::TransferSIO Data=2", u"USB200201COM7", u""},
        {"value, then circuit", {{page.OptionSetP2, 0}, {page.OptionOutputP2, 1}}, {SetMode(4, 128, 1)},
         u"IOL::TransferSIO Data=2", u"USB200201COM7", u""},
        {"circuit, then input", {{page.OptionOutputP2, 1}, {page.OptionModeP2, 0}}, {SetMode(4, 128, 1), SetMode(3, 0, 1)},
         u"IOL::TransferSIO Data=0", u"USB200201COM7", u""},
        {"another master then", {{page.OptionOutputP2, 1}, {page.OptionSetP2, 0}}, {}, u"IOL::TransferSIO Data=0",
         u"USB200202COM7",
         u"no longer COM7 (USB200201, serial number B0001).\r\nSIOFrame3: High - Side\r\nSIOFrame4: SIOOptionSet2_0_SW"},
        // Each choice as its button showed it when it was made, not the group's last.
        {"high-side, then low-side", {{page.OptionOutputP2, 1}, {page.OptionOutputP2, 2}},
         {SetMode(4, 128, 1), SetMode(4, 64, 1)}, u"IOL::TransferSIO Data=0", u"USB200201COM7", u""},
        {"high-side, then low-side, another master then", {{page.OptionOutputP2, 1}, {page.OptionOutputP2, 2}}, {},
         u"IOL::TransferSIO Data=0", u"USB200202COM7",
         u"no longer COM7 (USB200201, serial number B0001).\r\nSIOFrame3: High - Side\r\nSIOFrame3: Low - Side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstUnit(u"ONLINE+,FALSE");
        // Channel 2 an output, push-pull and inactive.
        page.OptionModeP2(1).ClickByUser();
        Tick();
        page.OptionOutputP2(0).ClickByUser();
        Tick();
        page.OptionSetP2(1).ClickByUser();
        Elapse(300);
        ASSERT_EQ(b.gui->m_Device->SIOState(1).Mode, 1);
        // The silence: the page greys before the person's clicks come in.
        State(u"SILENT,FALSE");
        Elapse(300);
        ASSERT_FALSE(page.OptionOutputP2(1).Enabled());
        ClearRequests();
        const std::size_t shown = boxes->Requests().size();
        for (const Step& step : c.steps) {
            const plat::ui::InputAsShown asShown(step.options(step.index));
            ASSERT_TRUE(step.options(step.index).ClickByUser());
        }
        Elapse(900);
        EXPECT_EQ(Count(SetMode(4, 128, 1)) + Count(SetMode(3, 0, 1)), 0u) << "sent into the silence";
        EXPECT_EQ(boxes->Requests().size(), shown) << "said while the master is silent";
        EXPECT_EQ(host->m_Pending.size(), c.steps.size());

        b.dtm->Answer(u"GetProduct", c.productAfter);
        State(u"ONLINE+,FALSE");
        Elapse(300);
        EXPECT_EQ(host->PendingReason(), 0);
        std::vector<std::u16string> sent;
        for (const std::u16string& r : b.dtm.Requests())
            if (r.starts_with(u"IOL::SetMode")) sent.push_back(r);
        EXPECT_EQ(sent, c.sent);
        const auto transfers = std::count_if(b.dtm.Requests().begin(), b.dtm.Requests().end(),
                                             [](const std::u16string& r) { return r.starts_with(u"IOL::TransferSIO"); });
        ASSERT_GT(transfers, 0);
        EXPECT_EQ(*std::find_if(b.dtm.Requests().rbegin(), b.dtm.Requests().rend(),
                                [](const std::u16string& r) { return r.starts_with(u"IOL::TransferSIO"); }),
                  c.transferred);
        if (c.said.empty()) {
            EXPECT_EQ(boxes->Requests().size(), shown);
        } else {
            ASSERT_EQ(boxes->Requests().size() - shown, 1u);
            EXPECT_EQ(boxes->Requests().back().text, c.said);
        }
        // The next case starts on the first unit with channel 2 disabled.
        b.dtm->Answer(u"GetProduct", u"USB200201COM7");
        Elapse(300);
        if (b.gui->m_Device->SIOState(1).Mode != 2) {
            page.OptionModeP2(2).ClickByUser();
            Elapse(300);
        }
    }
}

// A mode, circuit or output level the master did not take - an error answer, or a call that fails
// on its way - is said in the page's language, with the channel and the choice, once. The device
// model and the buttons keep what the master holds: a refused mode is not the channel's mode (its
// output settings stay closed), a refused circuit not its circuit, and a refused level is neither
// shown in the value box nor sent again.
TEST_F(SioPage, ARefusedChoiceIsSaidAndTheChannelKeepsWhatTheMasterHolds)
{
    b.gui->SetUILabel(u"PAGENotDone", u"Nicht ausgef\u00FChrt:", u"Not carried out:");
    b.gui->SetUILabel(u"PAGECallFailed", u"Der DTM meldet einen Fehler:", u"The DTM reports an error:");
    b.gui->SetUILabel(u"ERRORCode", u"Fehlercode", u"Error code");
    orvandi::ClsDevice& device = *b.gui->m_Device;
    struct Held {
        int mode;
        int circuit;
        int value;
    };
    struct Case {
        const char* name;
        Held before;
        plat::ui::OptionButton& option;
        std::u16string request;  // what the master refuses
        plat::ui::Frame& channel; // named in the message
    };
    const Case cases[] = {
        {"input to output", {0, 0, 0}, page.OptionModeP2(1), SetMode(4, 0, 1), page.Frame3},
        {"output to disabled", {1, 1, 0}, page.OptionModeP2(2), SetMode(0, 0, 1), page.Frame3},
        {"output to input", {1, 0, 1}, page.OptionModeP2(0), SetMode(3, 0, 1), page.Frame3},
        {"push-pull to low-side", {1, 0, 0}, page.OptionOutputP2(2), SetMode(4, 64, 1), page.Frame3},
        {"inactive to active", {1, 2, 0}, page.OptionSetP2(0), u"IOL::TransferSIO Data=2", page.Frame4},
        {"active to inactive", {1, 0, 1}, page.OptionSetP2(1), u"IOL::TransferSIO Data=0", page.Frame4},
    };
    // The rounds follow each other: the last case leaves the circuit the first case sends with.
    const int circuitCodes[] = {0, 128, 64};
    for (const bool raises : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (raises ? ", the call fails" : ", an error answer"));
            // The channel as the master holds it before the choice.
            page.OptionModeP2(c.before.mode).ClickByUser();
            Tick();
            if (c.before.mode == 1) {
                page.OptionOutputP2(c.before.circuit).ClickByUser();
                Tick();
                page.OptionSetP2(c.before.value == 1 ? 0 : 1).ClickByUser();
                Tick();
            }
            b.gui->ConnectNextTime = true;
            ASSERT_EQ(device.SIOState(1).Mode, c.before.mode);
            if (c.before.mode == 1) ASSERT_EQ(device.SIOState(1).value, c.before.value);
            const std::int16_t valueBefore = device.SIOState(1).value;
            const std::u16string choice = c.option.Caption();
            if (raises)
                b.dtm->Fail(c.request, E_FAIL, u"gone");
            else
                b.dtm->Answer(c.request, u"ERROR:-11");
            const auto before = boxes->Requests().size();
            ClearRequests();
            ASSERT_TRUE(c.option.ClickByUser());
            Tick();
            EXPECT_EQ(Count(c.request), 1u);
            b.dtm->Forget(c.request);
            if (c.request.starts_with(u"IOL::TransferSIO")) b.dtm->Answer(c.request, u"OK:2");
            // The next ticks send what the master holds, not the refusal again, and say nothing more.
            Elapse(600);
            EXPECT_EQ(Count(c.request), 1u);
            ASSERT_EQ(boxes->Requests().size(), before + 1);
            EXPECT_EQ(boxes->Requests()[before].text,
                      u"Not carried out: " + c.channel.Caption() + u": " + choice + u"\r\n" +
                          (raises ? u"The DTM reports an error: gone" : u"Error code -11"));
            EXPECT_EQ(boxes->Requests()[before].Icon(), static_cast<UINT>(MB_ICONERROR));

            const orvandi::TSIOConfig held = device.SIOState(1);
            EXPECT_EQ(held.Mode, c.before.mode) << "the device model took the refused mode";
            EXPECT_EQ(held.value, valueBefore) << "the device model took the refused level";
            if (c.before.mode == 1) EXPECT_EQ(held.Circuit, c.before.circuit) << "the device model took the refused circuit";
            EXPECT_TRUE(page.OptionModeP2(c.before.mode).Value()) << "the mode buttons show the refused mode";
            EXPECT_EQ(page.OptionOutputP2(0).Enabled(), c.before.mode == 1) << "the output settings follow the refused mode";
            EXPECT_EQ(page.OptionSetP2(0).Enabled(), c.before.mode == 1);
            EXPECT_TRUE(b.gui->ConnectNextTime) << "a refused disable cleared the owed connect";
            if (c.before.mode == 1) {
                EXPECT_TRUE(page.OptionOutputP2(c.before.circuit).Value()) << "the circuit buttons show the refused circuit";
                EXPECT_TRUE(page.OptionSetP2(c.before.value == 1 ? 0 : 1).Value()) << "the value buttons show the refused level";
                EXPECT_EQ(page.TextSIO2.Text(), c.before.value == 1 ? u"1" : u"0") << "the value box shows the refused level";
                EXPECT_EQ(page.ShapeSIO2.FillColor(), c.before.value == 1 ? UCSIOConfig::kLampOn : UCSIOConfig::kLampOff);
                EXPECT_GE(Count(u"IOL::TransferSIO Data=" + orvandi::testing::Text(std::to_string(2 * c.before.value))), 1u)
                    << "the level the master holds does not go on out";
                EXPECT_EQ(Count(SetMode(4, circuitCodes[c.before.circuit], 1)), 0u);
            }
        }
    }
}

// A channel that is no output any more drops its bit from the levels sent: an exchange the master
// refuses then refused no level of the user's, and nothing is said about one; the channel keeps
// the mode the master took.
TEST_F(SioPage, AnExchangeRefusedAfterAnOutputWentToInputSaysNoLevel)
{
    page.OptionModeP2(1).ClickByUser();
    Tick();
    page.OptionSetP2(0).ClickByUser();
    Tick();
    ASSERT_EQ(b.gui->m_Device->SIOOutHeld(), 2);
    b.dtm->Answer(u"IOL::TransferSIO Data=0", u"ERROR:-11");
    const auto before = boxes->Requests().size();
    page.OptionModeP2(0).ClickByUser();
    Tick();
    Elapse(600);
    EXPECT_GE(Count(u"IOL::TransferSIO Data=0"), 1u);
    EXPECT_EQ(boxes->Requests().size(), before);
    EXPECT_EQ(b.gui->m_Device->SIOState(1).Mode, 0);
    EXPECT_TRUE(page.OptionModeP2(0).Value());
}


// Channel 2 was set on one unit; the master goes and a unit comes under the same COM name. The
// page shows what that unit holds, read from it: a circuit the master does not tell is shown as
// not known, and a unit that does not say shows no mode at all. Only the same unit back keeps
// what it was told here. Nothing is sent to the unit by itself.
TEST_F(SioPage, AnotherUnitUnderTheComNameShowsWhatItHolds)
{
    struct Case {
        const char* name;
        int chosen;                     // channel 2's mode on the first unit (output: high-side)
        const char16_t* serialAfter;    // the unit under COM7 then
        std::optional<int> portMode;    // what it says of channel 2; none: it does not answer
        int shownMode;                  // -1: no mode shown
        int shownCircuit;               // -1: no circuit shown
    } const cases[] = {
        {"input, another unit holding disabled", 0, u"B0002", 0, 2, 0},
        {"output, another unit holding disabled", 1, u"B0002", 0, 2, 0},
        {"disabled, another unit holding input", 2, u"B0002", 3, 0, 0},
        {"input, another unit holding output", 0, u"B0002", 4, 1, -1},
        {"output, another unit holding output", 1, u"B0002", 4, 1, -1},
        {"output, another unit that does not say", 1, u"B0002", std::nullopt, -1, 0},
        {"output, the same unit back", 1, u"B0001", 4, 1, 1},
        {"output, the same unit back holding disabled", 1, u"B0001", 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstUnit(u"ONLINE+,FALSE");
        page.OptionModeP2(c.chosen).ClickByUser();
        Tick();
        if (c.chosen == 1) {
            page.OptionOutputP2(1).ClickByUser();
            Tick();
            page.OptionSetP2(0).ClickByUser();
            Tick();
        }
        ASSERT_EQ(b.gui->m_Device->SIOState(1).Mode, c.chosen);

        State(u"OFFLINE,FALSE");
        Elapse(300);
        b.dtm->Answer(u"USBSerialNumber", c.serialAfter);
        if (c.portMode)
            b.dtm->Answer(u"IOL::GetPortMode Port=1", ChannelTwoMode(*c.portMode));
        else
            b.dtm->Answer(u"IOL::GetPortMode Port=1", u"ERROR:-5");
        ClearRequests();
        State(u"ONLINE+,FALSE");
        Elapse(300);

        EXPECT_GE(Count(u"IOL::GetPortMode Port=1"), 1u) << "the unit was not asked";
        for (int mode = 0; mode < 3; ++mode)
            EXPECT_EQ(page.OptionModeP2(mode).Value(), mode == c.shownMode) << "mode button " << mode;
        for (int circuit = 0; circuit < 3; ++circuit)
            EXPECT_EQ(page.OptionOutputP2(circuit).Value(), circuit == c.shownCircuit) << "circuit button " << circuit;
        EXPECT_EQ(page.OptionOutputP2(0).Enabled(), c.shownMode == 1);
        const bool keepsLevel = c.shownMode == 1 && c.shownCircuit == 1;
        // An input shows the unit's input bit (the exchange answers it set).
        const std::u16string shownLevel = c.shownMode == 1 ? (keepsLevel ? u"1" : u"0") : c.shownMode == 0 ? u"1" : u"";
        EXPECT_EQ(page.TextSIO2.Text(), shownLevel);
        EXPECT_EQ(Count(u"IOL::TransferSIO Data=2") > 0, keepsLevel) << "the level went out, or one of the earlier unit";
        EXPECT_EQ(std::count_if(b.dtm.Requests().begin(), b.dtm.Requests().end(),
                                [](const std::u16string& r) { return r.starts_with(u"IOL::SetMode"); }),
                  0)
            << "the page told the unit a mode by itself";
        EXPECT_TRUE(boxes->Requests().empty());
    }
}

} // namespace
