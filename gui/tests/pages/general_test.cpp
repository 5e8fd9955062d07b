#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "Tools/Tools.h"
#include "UCGeneral/UCGeneral.h"
#include "tests/support/PageFixture.h"

namespace {

using orvandi::UCGeneral;
using orvandi::testing::PageFixture;
using Events = std::vector<std::string>;

class GeneralPage : public PageFixture {
protected:
    GeneralPage()
    {
        b.gui->SetUILabel(u"StrNotFoundDe", u"Kein Master", u"No master");
        b.gui->SetUILabel(u"StrNotFoundShort", u" (fehlt)", u" (missing)");
        b.gui->SetUILabel(u"StrNotSuppShort", u"nicht unterst\u00FCtzt", u"unsupported");
        orvandi::Tools::SetGui(b.gui);
        RecordEvents(*page);
    }
    void Show()
    {
        page->SetVisible(true);
        page->RefreshContents(b.gui);
    }
    std::vector<std::u16string> Entries() const
    {
        std::vector<std::u16string> entries;
        for (int i = 0; i < page->CBComPorts.ListCount(); ++i) entries.push_back(page->CBComPorts.List(i));
        return entries;
    }

    plat::ui::UserControlPtr<UCGeneral> page = plat::ui::CreateUserControl<UCGeneral>();
};

TEST_F(GeneralPage, WithoutMastersTheListNamesTheMissingOne)
{
    Show();
    EXPECT_EQ(Entries(), std::vector<std::u16string>{u"No master"});
    EXPECT_EQ(page->Label15.Caption(), u"No master");
    EXPECT_EQ(Tick(10), (Events{"language", "plug check 1", "state 1"})) << "the rebuilt list chooses its entry";
    ClearRequests();
    for (int tick = 0; tick < 6; ++tick) Tick();
    EXPECT_EQ(Count(u"GetComPorts"), 1u) << "offline: the masters are listed again every sixth tick";
    page->Command1.ClickByUser();
    EXPECT_EQ(Count(u"GetComPorts"), 2u);

    b.dtm->Answer(u"USBDevice", u"COM7");
    b.gui->ActualDeviceIdentifier = u"COM7";
    page->RefreshContents(b.gui);
    b.gui->m_Device->ClearEvents();
    page->CBComPorts.Clear();
    page->m_Captions.Clear();
    page->Command1.ClickByUser();
    EXPECT_EQ(Entries(), std::vector<std::u16string>{u"COM7 (missing)"});
    EXPECT_EQ(page->Label15.Caption(), u"No master");
}

TEST_F(GeneralPage, ChoosesTheStoredMasterAndFallsBackWhenOneDoesNotOpen)
{
    b.dtm->Answer(u"GetComPorts", u"2;USB200001COM3;Master A (COM3);USB200002COM12;Master B (COM12)");
    b.dtm->Answer(u"USBRevision", u"2.0.15");
    b.dtm->Answer(u"USBDevice", u"COM9");
    b.gui->ActualDeviceIdentifier = u"COM9";
    Show();
    EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"COM3", u"COM12", u"COM9 (missing)"}));
    EXPECT_EQ(page->CBComPorts.ListIndex(), 2);
    const auto logged = b.dtm->Logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), u"Entry COM9 not found"), logged.end());

    page->CBComPorts.ChooseByUser(0);
    EXPECT_EQ(b.gui->ActualDeviceIdentifier, u"COM3");
    EXPECT_EQ(page->Label13.Caption(), u"2.0.15");
    EXPECT_EQ(page->Label15.Caption(), u"Master A ");

    // A master that does not open is not accepted: the previous choice comes back.
    b.dtm->Answer(u"USBRevision", u"");
    page->CBComPorts.ChooseByUser(1);
    EXPECT_EQ(page->CBComPorts.ListIndex(), 0);
    EXPECT_EQ(page->Label13.Caption(), u"");
}

// The stored master does not tell its revision while it is busy: its choice falls back to none.
// Once it answers, a tick of the page chooses it again and shows what it is.
TEST_F(GeneralPage, TheStoredMasterIsChosenAgainOnceItTellsItsRevision)
{
    b.dtm->Answer(u"GetComPorts", u"1;USB200001COM3;Master A (COM3)");
    b.dtm->Answer(u"USBRevision", u"");
    b.dtm->Answer(u"USBDevice", u"COM3");
    b.gui->ActualDeviceIdentifier = u"COM3";
    Show();
    for (int tick = 0; tick < 3; ++tick) Tick();
    EXPECT_EQ(page->CBComPorts.ListIndex(), -1);
    EXPECT_EQ(page->Label15.Caption(), u"");

    b.dtm->Answer(u"USBRevision", u"2.0.15");
    Tick();
    EXPECT_EQ(page->CBComPorts.Text(), u"COM3");
    EXPECT_EQ(page->Label13.Caption(), u"2.0.15");
    EXPECT_EQ(page->Label15.Caption(), u"Master A ");
}

// The master in use goes. The main control's plug check on the tick that sees it go still finds it
// listed, and stores the next master on the plug check that the page's choice of the gone master's
// entry raises. The page then follows the master now stored, whether or not the state changes.
TEST_F(GeneralPage, FollowsTheMasterTheMainControlStoresInsteadOfTheOneThatWent)
{
    struct FollowCase {
        const char* what;
        const char16_t* stateAfter;
    };
    for (const FollowCase& c : {FollowCase{"the state stays", u"OFFLINE,FALSE"}, FollowCase{"the next master answers", u"ONLINE+,FALSE"}}) {
        SCOPED_TRACE(c.what);
        b.dtm->Answer(u"GetComPorts", u"2;USB200201COM7;Master A (COM7);USB200201COM8;Master B (COM8)");
        b.dtm->Answer(u"USBRevision", u"2.1.0/1.0.3");
        b.dtm->Answer(u"GetProduct", u"");
        State(u"ONLINE+,FALSE");
        b.gui->SetActualDeviceIdentifier(u"COM7");
        page->SetVisible(false);
        Show();
        Tick(10);
        ASSERT_EQ(page->CBComPorts.Text(), u"COM7");

        b.dtm->Answer(u"GetComPorts", u"1;USB200201COM8;Master B (COM8)");
        State(u"OFFLINE,FALSE");
        int plugChecks = 0;
        const auto switching = page->CheckProduct.Connect([&](bool plugCheck, orvandi::eState, bool) {
            if (plugCheck && ++plugChecks == 2) b.gui->SetActualDeviceIdentifier(u"COM8");
        });
        Tick();
        page->CheckProduct.Disconnect(switching);
        ASSERT_EQ(b.gui->ActualDeviceIdentifier, u"COM8");

        State(c.stateAfter);
        Tick();
        EXPECT_EQ(Entries(), std::vector<std::u16string>{u"COM8"});
        EXPECT_EQ(page->CBComPorts.Text(), u"COM8");
        EXPECT_EQ(page->Label15.Caption(), u"Master B ");
        EXPECT_EQ(page->Label13.Caption(), u"2.1.0/1.0.3");
        EXPECT_EQ(b.gui->ActualDeviceIdentifier, u"COM8") << "the page handed the gone master back";
    }
}

// Another master takes the COM name of the one in use (Linux gives the next USB master the same
// tty), while the page is shown or while another page is. The list does not change, so nothing is
// chosen anew; the part number and revision follow the master that answers now, as the main
// control's header does.
TEST_F(GeneralPage, TheInformationFollowsAnotherMasterUnderTheSameComName)
{
    std::u16string plugged = u"USB200205";
    // The main control's product detection, which the page's state reports start.
    page->CheckProduct.Connect([&](bool, orvandi::eState, bool) { b.gui->ProductConnected = plugged; });
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "another page is shown" : "the page is shown");
        plugged = u"USB200205";
        b.dtm->Answer(u"GetComPorts", u"1;USB200205COM7;USB IO-Link Master (COM7)");
        b.dtm->Answer(u"GetProduct", u"USB200205COM7");
        b.dtm->Answer(u"USBRevision", u"2.1.0/1.0.3");
        b.gui->SetActualDeviceIdentifier(u"COM7");
        State(u"ONLINE+,FALSE");
        page->SetVisible(false);
        page->CBComPorts.Clear();
        page->m_Captions.Clear();
        Show();
        Tick(10);
        Tick();
        ASSERT_EQ(page->Label14.Caption(), u"QM-20-0205");

        if (hidden) page->SetVisible(false);
        State(u"OFFLINE,FALSE");
        if (!hidden) Tick();
        plugged = u"USB200206";
        b.dtm->Answer(u"GetComPorts", u"1;USB200206COM7;USB IO-Link Master (COM7)");
        b.dtm->Answer(u"GetProduct", u"USB200206COM7");
        b.dtm->Answer(u"USBRevision", u"2.2.0/1.0.4");
        b.gui->ProductConnected = plugged;
        State(u"ONLINE+,FALSE");
        if (hidden) Show();
        Tick(10);
        Tick();
        EXPECT_EQ(page->CBComPorts.Text(), u"COM7");
        EXPECT_EQ(page->Label14.Caption(), u"QM-20-0206");
        EXPECT_EQ(page->Label13.Caption(), u"2.2.0/1.0.4");
        EXPECT_EQ(page->Label15.Caption(), u"USB IO-Link Master ");
        // Read once, not on every tick.
        ClearRequests();
        Tick();
        Tick();
        EXPECT_EQ(Count(u"USBRevision"), 0u);
    }
}

TEST_F(GeneralPage, LampBlinksAndTheListLocksWhileADeviceAnswers)
{
    Show();
    Tick(10);
    State(u"ONLINE-,FALSE");
    std::vector<plat::ui::OLE_COLOR> lamp;
    for (int tick = 0; tick < 4; ++tick) {
        Tick();
        lamp.push_back(page->ShapeConnected.FillColor());
    }
    EXPECT_EQ(lamp, (std::vector<plat::ui::OLE_COLOR>{UCGeneral::kGreen, UCGeneral::kGreen, UCGeneral::kDarkGrey,
                                                      UCGeneral::kDarkGrey}));
    EXPECT_FALSE(page->CBComPorts.Enabled());
    EXPECT_FALSE(page->Command1.Enabled());
    EXPECT_EQ(Tick(), (Events{"state 2"}));
}

} // namespace
