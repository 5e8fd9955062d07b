#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "IOLinkSIOConfiguration/IOLinkSIOConfiguration.h"
#include "tests/support/PageFixture.h"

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

class SioPage : public PageFixture {
protected:
    SioPage()
    {
        for (const auto* key : {u"SIOOptionSet2_0_SW", u"SIOOptionSet2_1_SW", u"SIOOptionSet2_0", u"SIOOptionSet2_1"})
            b.gui->SetUILabel(key, key, key);
        for (const auto* data : {u"0", u"1", u"2", u"3"})
            b.dtm->Answer(std::u16string(u"IOL::TransferSIO Data=") + data, u"OK:2");
        State(u"ONLINE+,FALSE");
        host->SetVisible(true);
        host->RefreshContents(b.gui);
        Elapse(10);
    }
    void Tick() { Elapse(10); }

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
    EXPECT_EQ(host->m_PendingReason, 0);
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
    EXPECT_EQ(host->m_PendingReason, 0);
    EXPECT_EQ(Count(SetMode(3, 0, 1)), 0u);
    ASSERT_EQ(boxes->Requests().size(), 1u);
    EXPECT_EQ(boxes->Requests().back().text, u"no longer COM7");
}

} // namespace
