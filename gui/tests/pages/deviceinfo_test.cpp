/*
 * Drives the device information page against scripted DTM replies and checks which events a tick
 * raises and what the labels then show. The fixture lays down the replies and makes the page
 * visible before binding it. Each test then sets a connection state and ticks, because a state
 * change is noticed on a tick and starts the read there.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "UCDeviceInfo/UCDeviceInfo.h"
#include "tests/support/PageFixture.h"
#include "wtext.h"

namespace {

using orvandi::UCDeviceInfo;
using orvandi::testing::ModeReply;
using orvandi::testing::PageFixture;
using Events = std::vector<std::string>;

class DeviceInfo : public PageFixture {
protected:
    DeviceInfo()
    {
        b.gui->SetUILabel(u"DEVnotSupported", u"nicht unterst\u00FCtzt", u"not available");
        b.gui->SetUILabel(u"DEVLenByte", u"Byte", u"byte");
        b.gui->SetUILabel(u"DEVLenBit", u"Bit", u"bit");
        // "Vendor" as the vendor name; the other names are not supported.
        b.dtm->Answer(u"IOL::Read Index=16 SubIndex=0", u"OK:6 86 101 110 100 111 114 ");
        // An ERROR reply is still an answer: the page shows the DEVnotSupported text and goes on.
        // Fail(), used further down, breaks the call itself and ends the tick.
        b.dtm->Answer(u"IOL::Read Index=20 SubIndex=0", u"ERROR:32785");
        b.dtm->Answer(u"IOL::Read Index=18 SubIndex=0", u"ERROR:32785");
        b.dtm->Answer(u"IOL::Read Index=19 SubIndex=0", u"OK:2 65 66 ");
        RecordEvents(*page);
        page->SetVisible(true);
        page->RefreshContents(b.gui);
    }

    // Created before the constructor body runs, which already uses it.
    plat::ui::UserControlPtr<UCDeviceInfo> page = plat::ui::CreateUserControl<UCDeviceInfo>();
};

TEST_F(DeviceInfo, ReadsTheDeviceOncePerChangeToAnAnsweringState)
{
    EXPECT_EQ(Tick(10), (Events{"language", "plug check 1"}));
    EXPECT_EQ(Tick(), (Events{"plug check 1"}));
    // Inputs counted in bits.
    b.dtm->Answer(u"IOL::GetMode", ModeReply({0, 0x49, 0x0A, 0x1B, 0x11, 0x0C, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    State(u"ONLINE+,FALSE");
    EXPECT_EQ(Tick(), (Events{"busy", "idle", "state 3"}));
    EXPECT_EQ(page->TextVendor.Caption(), u"Vendor");
    EXPECT_EQ(page->TextDevice.Caption(), u"not available");
    EXPECT_EQ(page->TextProductID.Caption(), u"AB");
    EXPECT_EQ(page->TextRevision.Caption(), u"1.1");
    // 12 is the 0x0C of the mode reply, left in bits, so the unit label has to change with it.
    EXPECT_EQ(page->TextInLength.Caption(), u"12");
    EXPECT_EQ(page->LabelInLen.Caption(), u"bit");
    EXPECT_EQ(page->TextOutLength.Caption(), u"2");
    EXPECT_EQ(page->LabelOutLen.Caption(), u"byte");
    EXPECT_EQ(page->TextMinCycle.Caption(), u"1");
    ClearRequests();
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(Count(u"IOL::Read Index=19 SubIndex=0"), 0u) << "nothing read again in the same state";

    State(u"ONLINE#,FALSE");
    EXPECT_EQ(Tick(), (Events{"busy", "idle", "state 7"})) << "read again on the change to preoperate";

    // Ticked beforehand to show that entering SIO empties the texts but leaves this box alone.
    page->CheckSIO.SetValue(plat::ui::vbChecked);
    State(u"SIO,FALSE");
    EXPECT_EQ(Tick(), (Events{"state 4"}));
    EXPECT_EQ(page->TextVendor.Caption(), u"");
    EXPECT_EQ(page->CheckSIO.Value(), plat::ui::vbChecked);
}

TEST_F(DeviceInfo, FailingReadTellsHowFarTheTickCame)
{
    Tick(10);
    State(u"ONLINE+,FALSE");
    b.dtm->Fail(u"IOL::Read Index=19 SubIndex=0", E_FAIL, u"no product");
    // Neither "idle" nor a state follows, since the failing read cuts the tick short.
    EXPECT_EQ(Tick(), (Events{"busy"}));
    ASSERT_EQ(boxes->Requests().size(), 1u);
    EXPECT_EQ(boxes->Requests()[0].text, u"Error:1_2_3_4_5_6_7 no product");
    EXPECT_TRUE(Tick(3000).empty());
}

} // namespace
