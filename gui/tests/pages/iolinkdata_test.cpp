/*
 * Checks the page that hosts the process data and event controls: what each tick reports, when the
 * buttons are enabled, and which output bytes go to the device. A visit begins with Visit() and
 * ends with RefreshContents(nullptr) and hiding. Within a visit, ticks compare the connection with
 * what the previous tick saw, so the order of State(), Tick() and ClearRequests() decides what a
 * test observes.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "IOLinkData/IOLinkData.h"
#include "tests/support/PageFixture.h"

namespace {

using orvandi::IOLinkData;
using orvandi::testing::PageFixture;
using Events = std::vector<std::string>;

class DataHost : public PageFixture {
protected:
    DataHost()
    {
        b.dtm->Answer(u"IOL::TransferImage Data=", u"OK:2 18 52 ,8");
        // The bytes after Data= are the outputs being sent, here the two zeros that
        // ReadOutputImage answers below. The request without bytes sends none.
        b.dtm->Answer(u"IOL::TransferImage Data=00 00", u"OK:2 18 52 ,8");
        b.dtm->Answer(u"IOL::ReadOutputImage", u"OK:2 0 0 ");
        b.gui->SetUILabel(u"DATALabel1", u"IO-Link Daten", u"IO-Link data");
        RecordEvents(*host);
    }
    void Visit()
    {
        host->SetVisible(true);
        host->RefreshContents(b.gui);
    }

    plat::ui::UserControlPtr<IOLinkData> host = plat::ui::CreateUserControl<IOLinkData>();
};

TEST_F(DataHost, TicksReportStatesInTheirOrder)
{
    Visit();
    EXPECT_EQ(Tick(10), (Events{"language", "idle", "plug check 1"})) << "first tick of a visit is a change";
    EXPECT_EQ(host->Label1.Caption(), u"IO-Link data");
    EXPECT_EQ(Tick(), (Events{"plug check 1"}));
    State(u"ONLINE+,FALSE");
    // The state is reported only on the tick that sees the change, while "busy" comes again on the
    // next one.
    EXPECT_EQ(Tick(), (Events{"state 3", "busy"}));
    EXPECT_EQ(Tick(), (Events{"busy"}));
    EXPECT_TRUE(host->UCProcessData1->BTWrite.Enabled());
    State(u"OFFLINE,FALSE");
    EXPECT_EQ(Tick(), (Events{"idle", "plug check 1"}));
    State(u"NOTHING,FALSE");
    b.gui->IsOnline = orvandi::UNKNOWN;
    EXPECT_EQ(Tick(), (Events{"busy"})) << "UNKNOWN enables nothing";

    // Another visit starts with a change again, even in the same state.
    State(u"ONLINE+,FALSE");
    // Brings the page to state 3 first, so that the second visit meets a state it has already
    // reported.
    Tick();
    host->RefreshContents(nullptr);
    host->SetVisible(false);
    EXPECT_TRUE(Tick().empty());
    Visit();
    EXPECT_EQ(Tick(10), (Events{"language", "state 3", "busy"}));
    EXPECT_EQ(host->Timer1.Interval(), 300u);
}

TEST_F(DataHost, AutoUpdateAndDtmConnectionRerunTheEnabling)
{
    State(u"ONLINE+,FALSE");
    Visit();
    Tick(10);
    ClearRequests();
    Tick();
    EXPECT_EQ(Count(u"IOL::TransferImage Data="), 1u) << "auto update reads every tick";

    // The connection stays as it is, yet the next tick reports state 3 again, because switching
    // auto update off also reruns the enabling.
    host->UCProcessData1->CheckAutoUpdate.SetValue(plat::ui::vbUnchecked);
    EXPECT_EQ(Tick(10), (Events{"state 3", "busy"}));
    EXPECT_TRUE(host->UCProcessData1->BTRead.Enabled());
    ClearRequests();
    Tick();
    EXPECT_EQ(Count(u"IOL::TransferImage Data="), 0u);

    // Only the second field changes. That alone counts as a change and is reported once; the tick
    // after it gives just "busy".
    State(u"ONLINE+,TRUE");
    EXPECT_EQ(Tick(), (Events{"state 3", "busy"}));
    EXPECT_FALSE(host->UCProcessData1->BTWrite.Enabled()) << "a device DTM's connection forbids writing";
    EXPECT_TRUE(host->UCProcessData1->TextInputs.Enabled());
    EXPECT_EQ(Tick(), (Events{"busy"}));
}

// Outputs read from one unit are not shown as another's, nor sent to it: when another unit comes
// under the COM name, the page shows nothing of the first until it has read the new unit's images,
// and the update that makes the outputs writable again sends nothing before that read. The same
// unit back keeps its outputs.
TEST_F(DataHost, OutputsOfAnotherUnitAreNeitherShownNorSent)
{
    for (const bool sameUnit : {true, false}) {
        SCOPED_TRACE(sameUnit ? "the same unit back" : "another unit of the model");
        b.dtm->Answer(u"USBDevice", u"COM7");
        b.dtm->Answer(u"GetProduct", u"USB200201COM7");
        b.dtm->Answer(u"USBSerialNumber", u"A0001");
        // 171 205 is 0xAB 0xCD, so these outputs, once read, go out as Data=AB CD in the request
        // answered below.
        b.dtm->Answer(u"IOL::ReadOutputImage", u"OK:2 171 205 ");
        b.dtm->Answer(u"IOL::TransferImage Data=AB CD", u"OK:2 18 52 ,8");
        State(u"ONLINE+,FALSE");
        Visit();
        host->UCProcessData1->CheckAutoUpdate.SetValue(plat::ui::vbChecked);
        Tick(10);
        Tick();
        ASSERT_EQ(host->UCProcessData1->TextReadOutputs.Text(), u"0xAB 0xCD");
        // With auto update off, a transfer seen after the reconnect comes from the enabling and
        // not from the regular polling.
        host->UCProcessData1->CheckAutoUpdate.SetValue(plat::ui::vbUnchecked);
        Tick();

        State(u"OFFLINE,FALSE");
        Tick();
        // The serial number is all that differs between the two cases; COM name and product stay
        // the same.
        b.dtm->Answer(u"USBSerialNumber", sameUnit ? u"A0001" : u"A0002");
        // The device now answers other outputs in both cases, so the text shown tells its source:
        // AB CD was held by the page, 00 01 was read anew.
        b.dtm->Answer(u"IOL::ReadOutputImage", u"OK:2 0 1 ");
        State(u"ONLINE+,FALSE");
        // Cleared before the reconnecting tick, so the count below covers that tick alone.
        ClearRequests();
        Tick();
        EXPECT_EQ(Count(u"IOL::TransferImage Data=AB CD"), sameUnit ? 1u : 0u) << "the outputs held went out";
        const std::u16string outputs = sameUnit ? u"0xAB 0xCD" : u"0x00 0x01";
        EXPECT_EQ(host->UCProcessData1->TextReadOutputs.Text(), outputs);
        EXPECT_EQ(host->UCProcessData1->TextOutputs.Text(), outputs);
        EXPECT_TRUE(boxes->Requests().empty());
        // Both cases share one host, so the visit is ended here for the next case to start with a
        // new one.
        host->RefreshContents(nullptr);
        host->SetVisible(false);
    }
}

TEST_F(DataHost, FailingTickIsShownAndStopsThePolling)
{
    Visit();
    Tick(10);
    b.dtm->Fail(u"ConnectionState", E_FAIL, u"DTM gone");
    EXPECT_TRUE(Tick().empty());
    ASSERT_EQ(boxes->Requests().size(), 1u);
    // The DTM's description is appended to the page's own text without a separator.
    EXPECT_EQ(boxes->Requests()[0].text, u"Error: IOLinkDataDTM gone");
    EXPECT_TRUE(Tick(3000).empty()) << "the timer stays off";
    EXPECT_EQ(boxes->Requests().size(), 1u);

    // A child's request for a tick brings it back.
    b.dtm->Fail(u"ConnectionState", S_OK, u"");
    b.dtm->Answer(u"ConnectionState", u"OFFLINE,FALSE");
    host->UCProcessData1->BTRead.ClickByUser();
    // Raised on the event list directly, as that control does around a save; this is what restarts
    // the stopped timer.
    host->UCEventData1->ChangeTimer.Raise(true);
    // No "language" or "idle" this time: the visit goes on and the state is the one seen before
    // the failure.
    EXPECT_EQ(Tick(10), (Events{"plug check 1"}));
}

} // namespace
