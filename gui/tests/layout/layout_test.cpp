// Every page lays its controls out within its design size: each control that shows something has a
// place and a size, lies inside its container, and no two of them cover each other.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "DTMGUI/DTMGUI.h"
#include "IOLinkAbout/IOLinkAbout.h"
#include "IOLinkData/IOLinkData.h"
#include "IOLinkParam/IOLinkParam.h"
#include "IOLinkParameterStorage/IOLinkParameterStorage.h"
#include "IOLinkSIOConfiguration/IOLinkSIOConfiguration.h"
#include "UCDeviceInfo/UCDeviceInfo.h"
#include "UCGeneral/UCGeneral.h"
#include "frame.h"
#include "image.h"
#include "imagelist.h"
#include "timer.h"
#include "usercontrol.h"
#include "wtext.h"

namespace {

using plat::ui::Control;

bool DrawsNothing(const Control& control)
{
    return dynamic_cast<const plat::ui::Timer*>(&control) != nullptr ||
           dynamic_cast<const plat::ui::ImageList*>(&control) != nullptr;
}

std::string Where(const Control& control)
{
    std::string path;
    for (const Control* c = &control; c != nullptr; c = c->Container())
        path = "/" + plat::Utf16ToUtf8(c->Name()) + (c->Index() >= 0 ? "(" + std::to_string(c->Index()) + ")" : "") + path;
    return path + " at " + std::to_string(control.Left()) + "," + std::to_string(control.Top()) + " " +
           std::to_string(control.Width()) + "x" + std::to_string(control.Height());
}

// The pages' designed places let neighbours touch by a pixel and the main control's tree reach a margin
// past its frame; more is a fault.
constexpr int kPixel = 15;
constexpr int kMargin = 75;

bool Overlap(const Control& a, const Control& b)
{
    return a.Left() + kPixel < b.Left() + b.Width() && b.Left() + kPixel < a.Left() + a.Width() &&
           a.Top() + kPixel < b.Top() + b.Height() && b.Top() + kPixel < a.Top() + a.Height();
}

bool Inside(const Control& inner, const Control& outer)
{
    return inner.Left() >= outer.Left() && inner.Top() >= outer.Top() &&
           inner.Left() + inner.Width() <= outer.Left() + outer.Width() &&
           inner.Top() + inner.Height() <= outer.Top() + outer.Height();
}

// A control standing on a frame's area, wholly inside it, is seen as inside the frame.
bool Covers(const Control& a, const Control& b)
{
    if (dynamic_cast<const plat::ui::Frame*>(&a) != nullptr && Inside(b, a)) return false;
    if (dynamic_cast<const plat::ui::Frame*>(&b) != nullptr && Inside(a, b)) return false;
    return Overlap(a, b);
}

// What is wrong with the layout below a control. Hidden user controls take turns at one place (the
// main control's pages) and are checked on their own.
void Check(const Control& container, std::vector<std::string>& faults)
{
    std::vector<const Control*> placed;
    for (const Control* child : container.Children()) {
        if (DrawsNothing(*child)) continue;
        if (!child->Visible() && dynamic_cast<const plat::ui::UserControl*>(child) != nullptr) continue;
        if (child->Width() <= 0 || child->Height() <= 0) faults.push_back("no size: " + Where(*child));
        if (child->Left() < 0 || child->Top() < 0 || child->Left() + child->Width() > container.Width() + kMargin ||
            child->Top() + child->Height() > container.Height() + kMargin)
            faults.push_back("outside " + plat::Utf16ToUtf8(container.Name()) + ": " + Where(*child));
        // Pictures stand behind or above others by design.
        if (dynamic_cast<const plat::ui::Image*>(child) == nullptr) {
            for (const Control* other : placed)
                if (Covers(*child, *other)) faults.push_back("covers " + Where(*other) + ": " + Where(*child));
            placed.push_back(child);
        }
        Check(*child, faults);
    }
}

template <class Page>
void CheckPage(std::vector<std::string>& faults)
{
    auto page = plat::ui::CreateUserControl<Page>();
    Check(*page, faults);
}

TEST(Layout, EveryPageHasEveryControlPlacedInsideItsContainerWithoutCoveringAnother)
{
    std::vector<std::string> faults;
    CheckPage<orvandi::DTMGUI>(faults);
    CheckPage<orvandi::UCGeneral>(faults);
    CheckPage<orvandi::UCDeviceInfo>(faults);
    CheckPage<orvandi::IOLinkData>(faults);
    CheckPage<orvandi::IOLinkParam>(faults);
    CheckPage<orvandi::IOLinkParameterStorage>(faults);
    CheckPage<orvandi::IOLinkSIOConfiguration>(faults);
    CheckPage<orvandi::IOLinkAbout>(faults);
    std::string text;
    for (const auto& fault : faults) text += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << text;
}

TEST(Layout, TheDeviceInformationReadsAsATableOfTitleValueAndUnit)
{
    auto page = plat::ui::CreateUserControl<orvandi::UCDeviceInfo>();
    auto& p = *page;
    struct Row {
        const Control* title;
        const Control* value;
        const Control* unit;
    };
    const Row rows[] = {{&p.Label3, &p.TextVendor, nullptr},          {&p.Label4, &p.TextDevice, nullptr},
                        {&p.Label5, &p.TextFunction, nullptr},        {&p.Label9, &p.TextVendorID, &p.TextVendorDez},
                        {&p.Label10, &p.TextDeviceID, &p.TextDeviceDez}, {&p.Label11, &p.TextProductID, nullptr},
                        {&p.Label15, &p.TextRevision, nullptr},       {&p.Label17, &p.TextMinCycle, &p.Label6},
                        {&p.Label19, &p.TextInLength, &p.LabelInLen}, {&p.Label24, &p.TextOutLength, &p.LabelOutLen},
                        {&p.Label26, &p.CheckSIO, nullptr},           {&p.Label12, &p.TextCapabilities, nullptr},
                        {&p.Label21, &p.TextBaudrate, &p.Label7}};
    for (const Row& row : rows) {
        SCOPED_TRACE(Where(*row.value));
        EXPECT_EQ(row.value->Container(), row.title->Container()) << "in its title's frame";
        EXPECT_EQ(row.value->Top(), row.title->Top()) << "on its title's line";
        EXPECT_GE(row.value->Left(), row.title->Left() + row.title->Width()) << "right of its title";
        if (row.unit != nullptr) {
            EXPECT_EQ(row.unit->Top(), row.value->Top());
            EXPECT_GE(row.unit->Left(), row.value->Left() + row.value->Width()) << "right of its value";
        }
    }
    // The hexadecimal and decimal ids stand under their column heads.
    EXPECT_EQ(p.TextVendorID.Left(), p.Label2.Left());
    EXPECT_EQ(p.TextVendorDez.Left(), p.LabelDez.Left());
    EXPECT_EQ(p.TextDeviceDez.Left(), p.LabelDez.Left());
    // In the pages' font; the title in the titles' font.
    EXPECT_EQ(p.TextVendor.GetFont(), (plat::ui::Font{u"Arial", 8.25}));
    EXPECT_EQ(p.label1.GetFont(), (plat::ui::Font{u"Arial", 9.75, true}));
}

} // namespace
