// Every page fits the place the main control gives it: at the main control's design size and at the
// size the frame window gives it by default, each control that shows something has a place and a
// size, lies inside its container and covers no other; a larger place is taken up by the lists and
// text areas. And every text the pages can show, in German and in English, fits the control that
// shows it, measured with the fonts and the widgets' borders of the view that draws them; an event
// list's columns fit the list, and its event text, which takes what the others leave, fits at the
// window's default size. The data-storage log shows its newest line.
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "DTMGUI/DTMGUI.h"
#include "IOLinkAbout/IOLinkAbout.h"
#include "IOLinkData/IOLinkData.h"
#include "IOLinkParam/IOLinkParam.h"
#include "IOLinkParameterStorage/IOLinkParameterStorage.h"
#include "IOLinkSIOConfiguration/IOLinkSIOConfiguration.h"
#include "PageLayout/PageLayout.h"
#include "UCDataStorage/UCDataStorage.h"
#include "UCDeviceInfo/UCDeviceInfo.h"
#include "UCEventData/UCEventData.h"
#include "UCGeneral/UCGeneral.h"
#include "checkbox.h"
#include "combobox.h"
#include "commandbutton.h"
#include "frame.h"
#include "image.h"
#include "imagelist.h"
#include "label.h"
#include "listview.h"
#include "optionbutton.h"
#include "statusbar.h"
#include "tests/support/PageWalk.h"
#include "textbox.h"
#include "textmetrics.h"
#include "timer.h"
#include "treeview.h"
#include "usercontrol.h"
#include "wtext.h"
#ifdef LAYOUT_MEASURES_TEXT
#include <QCoreApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QScrollBar>
#include <QTreeWidget>
#include "uiview.h"
#endif

namespace {

using orvandi::DTMGUI;
using orvandi::PageLayout;
using plat::ui::Control;

struct Size {
    int width;
    int height;
    const char* name;
};
// The main control at its design size; in the frame window at the window's default size (its
// tab, as the window test prints it); and in a large window.
constexpr Size kDesignSize{10890, 9000, "the design size"};
constexpr Size kWindowSize{15690, 9630, "the window's default size"};
constexpr Size kLargeSize{27000, 15000, "a large window"};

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

// Neighbours may touch by a pixel.
constexpr int kPixel = 15;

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

// What is wrong with the places below a control. Hidden user controls take turns at one place (the
// main control's pages) and are checked on their own.
void CheckPlaces(const Control& container, std::vector<std::string>& faults)
{
    std::vector<const Control*> placed;
    for (const Control* child : container.Children()) {
        if (DrawsNothing(*child)) continue;
        if (!child->Visible() && dynamic_cast<const plat::ui::UserControl*>(child) != nullptr) continue;
        if (child->Width() <= 0 || child->Height() <= 0) faults.push_back("no size: " + Where(*child));
        if (child->Left() < 0 || child->Top() < 0 || child->Left() + child->Width() > container.Width() ||
            child->Top() + child->Height() > container.Height())
            faults.push_back("outside " + plat::Utf16ToUtf8(container.Name()) + ": " + Where(*child));
        // Pictures stand behind or above others by design.
        if (dynamic_cast<const plat::ui::Image*>(child) == nullptr) {
            for (const Control* other : placed)
                if (Covers(*child, *other)) faults.push_back("covers " + Where(*other) + ": " + Where(*child));
            placed.push_back(child);
        }
        CheckPlaces(*child, faults);
    }
}

std::string Joined(const std::vector<std::string>& faults)
{
    std::string text;
    for (const auto& fault : faults) text += "\n  " + fault;
    return text;
}

// The main control with its own pages, at `size`, each page where the main control places it.
void CheckEveryPage(DTMGUI& control, const Size& size, std::vector<std::string>& faults)
{
    control.Move(0, 0, size.width, size.height);
    std::vector<std::string> found;
    CheckPlaces(control, found);
    for (const auto& name : DTMGUI::kPageNames) {
        orvandi::PageControl* page = control.Page(name);
        // As the main control places the page it shows: its work frame less the margins.
        page->Move(75, 150, control.FrmWork.Width() - 150, control.FrmWork.Height() - 225);
        if (page->Left() < 0 || page->Top() < 0 || page->Left() + page->Width() > control.FrmWork.Width() ||
            page->Top() + page->Height() > control.FrmWork.Height())
            found.push_back("outside the work frame: " + Where(*page));
        CheckPlaces(*page, found);
    }
    for (const auto& fault : found) faults.push_back(std::string(size.name) + ": " + fault);
}

TEST(Layout, EveryPageFitsThePlaceTheMainControlGivesIt)
{
    auto control = plat::ui::CreateUserControl<DTMGUI>(&DTMGUI::StandardPage);
    control->SetVisible(true);
    std::vector<std::string> faults;
    for (const Size& size : {kDesignSize, kWindowSize, kLargeSize}) CheckEveryPage(*control, size, faults);
    EXPECT_TRUE(faults.empty()) << Joined(faults);

    // The design size gives each page the place the pages are designed for.
    control->Move(0, 0, kDesignSize.width, kDesignSize.height);
    EXPECT_EQ(control->FrmWork.Width() - 150, PageLayout::kPageWidth);
    EXPECT_EQ(control->FrmWork.Height() - 225, PageLayout::kPageHeight);
}

TEST(Layout, ALargerPlaceGoesToTheListsAndTextAreas)
{
    auto host = plat::ui::CreateUserControl<orvandi::IOLinkData>();
    auto& list = host->UCEventData1->ListView1;
    auto& inputs = host->UCProcessData1->TextInputs;
    auto& read = host->UCProcessData1->BTRead;
    const int listWidth = list.Width(), listHeight = list.Height(), inputsWidth = inputs.Width(), readLeft = read.Left();
    host->Move(0, 0, PageLayout::kPageWidth + 3000, PageLayout::kPageHeight + 1500);
    EXPECT_EQ(list.Width(), listWidth + 3000);
    EXPECT_EQ(list.Height(), listHeight + 1500);
    EXPECT_EQ(inputs.Width(), inputsWidth + 3000);
    EXPECT_EQ(read.Left(), readLeft + 3000) << "the buttons keep to the right edge";
    EXPECT_EQ(host->UCProcessData1->Height(), 2430) << "the body keeps its height";
    // Back to the design size, everything is where it was designed.
    host->Move(0, 0, PageLayout::kPageWidth, PageLayout::kPageHeight);
    EXPECT_EQ(list.Width(), listWidth);
    EXPECT_EQ(read.Left(), readLeft);

    // The event text's column takes what the list gains; the others keep their widths.
    const auto widths = [&] {
        std::vector<int> all;
        for (int c = 1; c <= list.ColumnCount(); ++c) all.push_back(std::as_const(list).Column(c).width);
        return all;
    };
    std::vector<int> wider = widths();
    wider[3] += 6000;
    host->Move(0, 0, PageLayout::kPageWidth + 6000, PageLayout::kPageHeight);
    EXPECT_EQ(widths(), wider);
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
    // The device's SIO support is shown, not chosen.
    EXPECT_FALSE(p.CheckSIO.Enabled());
}

TEST(Layout, TheAboutPagesTitlesEndWhereTheirValuesBegin)
{
    auto page = plat::ui::CreateUserControl<orvandi::IOLinkAbout>();
    for (const plat::ui::Label* title : {&page->Label3, &page->Label4, &page->Label5}) {
        SCOPED_TRACE(Where(*title));
        EXPECT_EQ(title->Alignment(), plat::ui::vbRightJustify);
        EXPECT_EQ(title->Left() + title->Width(), page->Label3.Left() + page->Label3.Width());
    }
}

#ifdef LAYOUT_MEASURES_TEXT

// One pixel to spare: the window's font rendering may round a letter differently.
constexpr int kSpare = 15;

constexpr int kEventTextColumn = 4;

bool IsEventList(const Control& list)
{
    const Control* frame = list.Container();
    return frame != nullptr && dynamic_cast<const orvandi::UCEventData*>(frame->Container()) != nullptr;
}

const plat::ui::ListView* FindEventList(const Control& control)
{
    if (auto* list = dynamic_cast<const plat::ui::ListView*>(&control); list != nullptr && IsEventList(*list)) return list;
    for (const Control* child : control.Children())
        if (const plat::ui::ListView* found = FindEventList(*child)) return found;
    return nullptr;
}

// What does not fit in the controls below `control` that a person sees now.
void CheckTexts(const Control& control, const plat::ui::TextMetrics& metrics, std::set<std::string>& faults)
{
    namespace ui = plat::ui;
    if (!control.IsShown() || DrawsNothing(control)) return;
    const ui::Font& font = control.GetFont();
    const auto fault = [&](std::u16string_view text, const std::string& why) {
        faults.insert(Where(control) + ": \"" + plat::Utf16ToUtf8(text) + "\" " + why);
    };
    const auto fitsAcross = [&](std::u16string_view text, int room, bool header = false) {
        if (text.empty()) return;
        const int needed = metrics.Measure(font, text).width + metrics.Chrome(control, header).width + kSpare;
        if (needed > room) fault(text, "needs " + std::to_string(needed) + " of " + std::to_string(room));
    };
    const auto fitsDown = [&](std::u16string_view text) {
        const int needed = metrics.Measure(font, text.empty() ? u"X" : text).height + metrics.Chrome(control).height;
        if (needed > control.Height()) fault(text, "needs a height of " + std::to_string(needed));
    };
    if (auto* label = dynamic_cast<const ui::Label*>(&control); label != nullptr && !label->Caption().empty()) {
        const ui::TextRoom room = metrics.MeasureWrapped(font, label->Caption(), control.Width() - kSpare);
        if (room.width > control.Width() - kSpare || room.height > control.Height())
            fault(label->Caption(), "takes " + std::to_string(room.width) + "x" + std::to_string(room.height));
    } else if (auto* button = dynamic_cast<const ui::CommandButton*>(&control)) {
        fitsAcross(button->Caption(), control.Width());
        fitsDown(button->Caption());
    } else if (dynamic_cast<const ui::CheckBox*>(&control) != nullptr ||
               dynamic_cast<const ui::OptionButton*>(&control) != nullptr) {
        // A box no wider than its mark shows the mark alone, by design.
        const auto& caption = static_cast<const ui::CaptionControl&>(control).Caption();
        if (control.Width() > metrics.Chrome(control).width) {
            fitsAcross(caption, control.Width());
            fitsDown(caption);
        }
    } else if (auto* frame = dynamic_cast<const ui::Frame*>(&control)) {
        fitsAcross(frame->Caption(), control.Width());
    } else if (dynamic_cast<const ui::TextBox*>(&control) != nullptr) {
        fitsDown(u"X");
    } else if (auto* combo = dynamic_cast<const ui::ComboBox*>(&control)) {
        for (int i = 0; i < combo->ListCount(); ++i) fitsAcross(combo->List(i), control.Width());
    } else if (auto* tree = dynamic_cast<const ui::TreeView*>(&control)) {
        for (auto& node : const_cast<ui::TreeView*>(tree)->Nodes()) fitsAcross(node.Text(), control.Width());
    } else if (auto* list = dynamic_cast<const ui::ListView*>(&control)) {
        for (int c = 1; c <= list->ColumnCount(); ++c) {
            fitsAcross(list->Column(c).text, list->Column(c).width, true);
            // An event list's text takes the room its other columns leave; a longer one is cut.
            if (IsEventList(*list) && c == kEventTextColumn) continue;
            for (int i = 1; i <= list->ItemCount(); ++i)
                fitsAcross(c == 1 ? list->Item(i).Text() : list->Item(i).SubItem(c - 1), list->Column(c).width);
        }
    } else if (auto* bar = dynamic_cast<const ui::StatusBar*>(&control)) {
        int left = 0;
        for (int p = 1; p <= bar->PanelCount(); ++p) {
            const int width = p == bar->PanelCount() ? control.Width() - left : bar->Panel(p).width;
            fitsAcross(bar->Panel(p).text, width);
            left += width + 2 * kPixel;
        }
    }
    for (const Control* child : control.Children()) CheckTexts(*child, metrics, faults);
}

class Texts : public orvandi::testing::PageWalk {
protected:
    // Checks the shown page's texts at the design and the window size, noting each fault with the
    // language, the size and the page; the control is left at the design size.
    void CheckAtBothSizes(const plat::ui::TextMetrics& metrics, std::int16_t language, std::u16string_view page,
                          std::set<std::string>& faults)
    {
        for (const Size& size : {kDesignSize, kWindowSize}) {
            control->Move(0, 0, size.width, size.height);
            std::set<std::string> found;
            CheckTexts(*control, metrics, found);
            for (const auto& fault : found)
                faults.insert(std::string(language == orvandi::testing::kGerman ? "German" : "English") + ", " +
                              size.name + ", " + plat::Utf16ToUtf8(page) + ": " + fault);
        }
        control->Move(0, 0, kDesignSize.width, kDesignSize.height);
    }
};

TEST_F(Texts, EveryTextThePagesShowFitsItsControlInBothLanguages)
{
    const auto metrics = plat::ui::CurrentTextMetrics();
    ASSERT_NE(metrics, nullptr) << "the view's text metrics are installed";
    std::set<std::string> faults;
    VisitEveryPage([&](std::int16_t language, std::u16string_view state, std::u16string_view key) {
        CheckAtBothSizes(*metrics, language, key, faults);
        (void)state;
    });
    std::string text;
    for (const auto& fault : faults) text += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << text;
}

// The parameter page's word for a read dropped because the DTM's master changed fits its result
// field in both languages, with the longest COM name the platform gives and its master name, and
// so does the word for a read asked for before any master was chosen.
TEST_F(Texts, TheWordForARequestOfAnotherMasterFitsTheParameterPage)
{
    const auto metrics = plat::ui::CurrentTextMetrics();
    ASSERT_NE(metrics, nullptr) << "the view's text metrics are installed";
    b.dtm->Answer(u"USBDevice", u"COM999");
    ASSERT_TRUE(control->Init(u"invoke-1", orvandi::testing::FunctionCall(u"functionId=\"2\""), b.dtm.Dtm()));
    auto* host = dynamic_cast<orvandi::IOLinkParam*>(control->Page(u"IOLinkParam1"));
    ASSERT_NE(host, nullptr);
    std::set<std::string> faults;
    const struct {
        const char16_t* asked;  // the DTM's master when the read is asked for
        const char16_t* serial; // its unit
        const char16_t* ending;
    } cases[] = {{u"COM999", u"", u" COM999 (USB200201)."},
                 {u"COM999", u"A1B2C3D4E5F6", u" COM999 (USB200201, $ A1B2C3D4E5F6)."},
                 {u"", u"", u""}};
    for (const auto& c : cases) {
        for (const std::int16_t language : {orvandi::testing::kGerman, orvandi::testing::kEnglish}) {
            b.dtm->Answer(u"Language", plat::Utf8ToUtf16(std::to_string(language)));
            b.dtm->Answer(u"USBDevice", c.asked);
            b.dtm->Answer(u"GetProduct", std::u16string(u"USB200201") + c.asked);
            b.dtm->Answer(u"USBSerialNumber", c.serial);
            State(u"ONLINE+,FALSE");
            Show(u"K4");
            State(u"OFFLINE,FALSE");
            ASSERT_TRUE(host->UCParameter1->Command1.ClickByUser());
            Elapse(1000);
            b.dtm->Answer(u"USBDevice", u"COM998");
            State(u"ONLINE+,FALSE");
            Elapse(1000);
            const std::u16string shown = host->UCParameter1->LabelError.Caption();
            std::u16string ending = c.ending;
            if (const std::size_t mark = ending.find(u'$'); mark != std::u16string::npos)
                ending.replace(mark, 1, host->m_Gui->GetUILabel(u"PAGESerialNumber", -1));
            const std::u16string expected =
                *c.asked != u'\0' ? host->m_Gui->GetUILabel(u"PAGEMasterChanged", -1) + ending
                                   : host->m_Gui->GetUILabel(u"PAGENoMasterAsked", -1);
            EXPECT_EQ(shown, expected);
            CheckAtBothSizes(*metrics, language, u"K4", faults);
        }
    }
    std::string text;
    for (const auto& fault : faults) text += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << text;
}

// The event lists as the view draws them at the design size, full of events in both languages:
// every column within the list, so nothing needs sideways scrolling; four-digit event numbers fit
// their column, and every event's text fits the list at the window's default size.
TEST_F(Texts, TheEventListsColumnsFitTheListAtTheDesignSize)
{
    const auto metrics = plat::ui::CurrentTextMetrics();
    ASSERT_NE(metrics, nullptr);
    ASSERT_TRUE(control->Init(u"invoke-1", orvandi::testing::FunctionCall(u"functionId=\"2\""), b.dtm.Dtm()));
    control->Move(0, 0, kDesignSize.width, kDesignSize.height);
    std::unique_ptr<QWidget> view(plat::uiview::CreateView(*control, nullptr));
    view->show();
    State(u"ONLINE+,FALSE");
    b.dtm->Answer(u"USBDevice", u"COM999");
    b.dtm->Answer(u"GetProduct", u"USB200201COM999");
    b.dtm->Answer(u"USBSerialNumber", u"A1B2C3D4E5F6");
    QueueEvents();
    // The first unit, seen before the others come.
    Show(u"K4");
    Elapse(300);
    for (const std::int16_t language : {orvandi::testing::kGerman, orvandi::testing::kEnglish}) {
        b.dtm->Answer(u"Language", plat::Utf8ToUtf16(std::to_string(language)));
        // Another unit comes under the COM name: the row that names it, in this language, is
        // among the rows.
        b.dtm->Answer(u"USBSerialNumber", language == orvandi::testing::kGerman ? u"F6E5D4C3B2A1" : u"A1B2C3D4E5F7");
        // The parameter page takes the events in, ten a tick; the other pages show them from the
        // device model's store.
        for (const char16_t* key : {u"K4", u"K5", u"K3"}) {
            Show(key);
            for (int tick = 0; tick < 10; ++tick) Elapse(300);
            control->Move(0, 0, kDesignSize.width, kDesignSize.height);
            plat::uiview::FlushViews();
            // The list lays out its scroll bars when the event loop turns.
            QCoreApplication::processEvents();
            const std::string where = std::string(language == orvandi::testing::kGerman ? "German, " : "English, ") +
                                      plat::Utf16ToUtf8(key);
            ASSERT_NE(control->m_ActualPage, nullptr) << where;
            const plat::ui::ListView* list = FindEventList(*control->m_ActualPage);
            ASSERT_NE(list, nullptr) << where;
            ASSERT_GT(list->ItemCount(), 50) << where;
            auto* shown = qobject_cast<QTreeWidget*>(plat::uiview::WidgetOf(*list));
            ASSERT_NE(shown, nullptr) << where;
            EXPECT_LE(shown->header()->length(), shown->viewport()->width()) << where << ": the columns reach past the list";
            EXPECT_FALSE(shown->horizontalScrollBar()->isVisible()) << where;
            const int digits = metrics->Measure(list->GetFont(), u"9999").width + metrics->Chrome(*list).width;
            EXPECT_LE(digits, list->Column(1).width) << where;
            // In the window's default size the list has room for the longest text.
            control->Move(0, 0, kWindowSize.width, kWindowSize.height);
            const std::u16string unitMark = language == orvandi::testing::kGerman ? u"Der verwendete Master ist jetzt COM999"
                                                                                  : u"The master in use is now COM999";
            bool marked = false;
            for (int i = 1; i <= list->ItemCount(); ++i)
                marked = marked || list->Item(i).SubItem(kEventTextColumn - 1).starts_with(unitMark);
            EXPECT_TRUE(marked) << where << ": no row names the unit now in use";
            for (int i = 1; i <= list->ItemCount(); ++i) {
                const std::u16string& text = list->Item(i).SubItem(kEventTextColumn - 1);
                EXPECT_LE(metrics->Measure(list->GetFont(), text).width + metrics->Chrome(*list).width,
                          list->Column(kEventTextColumn).width) << where << ": " << plat::Utf16ToUtf8(text);
            }
        }
    }
}

// The data-storage log that the page appends to shows its newest line, also once it holds more
// lines than its box.
class DataStorageLog : public orvandi::testing::PageFixture {};

TEST_F(DataStorageLog, ShowsItsNewestLineAfterTenAppends)
{
    for (const auto* key : {u"DSEnabled", u"DSDisabled"}) b.gui->SetUILabel(key, key, key);
    State(u"ONLINE+,FALSE");
    auto host = plat::ui::CreateUserControl<orvandi::IOLinkParameterStorage>();
    host->SetVisible(true);
    host->Move(0, 0, PageLayout::kPageWidth, PageLayout::kPageHeight);
    host->RefreshContents(b.gui);
    std::unique_ptr<QWidget> view(plat::uiview::CreateView(*host, nullptr));
    view->show();
    Elapse(10);
    orvandi::UCDataStorage& page = *host->UCDataStorage1;
    auto* log = qobject_cast<QPlainTextEdit*>(plat::uiview::WidgetOf(page.TextLog));
    ASSERT_NE(log, nullptr);
    const auto shown = [&](const QTextBlock& block) {
        plat::uiview::FlushViews();
        return log->viewport()->rect().contains(log->cursorRect(QTextCursor(block)));
    };
    for (int line = 1; line <= 10; ++line) {
        page.CheckEnable.ClickByUser();
        Elapse(300);
        EXPECT_TRUE(shown(log->document()->lastBlock())) << "after line " << line;
    }
    EXPECT_EQ(log->document()->lastBlock().text(), QStringLiteral("DSDisabled"));
    EXPECT_FALSE(shown(log->document()->firstBlock().next())) << "the box holds fewer lines than the log";
}

TEST(TextMetrics, MeasureWhatTheViewDraws)
{
    const auto metrics = plat::ui::CurrentTextMetrics();
    ASSERT_NE(metrics, nullptr);
    const plat::ui::Font arial{u"Arial", 8.25};
    const auto one = metrics->Measure(arial, u"Verbindungsaufbau");
    EXPECT_GT(one.width, 0);
    EXPECT_GT(metrics->Measure(arial, u"Verbindungsaufbau Verbindungsaufbau").width, one.width);
    EXPECT_EQ(metrics->Measure(arial, u"&Lesen"), metrics->Measure(arial, u"Lesen")) << "an access-key mark takes no room";
    // Two lines are twice as high as one, and a wrapped text breaks at its blank.
    const int line = metrics->Measure(arial, u"a").height;
    EXPECT_NEAR(metrics->Measure(arial, u"a\r\nb").height, 2 * line, 15);
    const auto wrapped = metrics->MeasureWrapped(arial, u"Verbindungsaufbau Verbindungsaufbau", one.width + 15);
    EXPECT_LE(wrapped.width, one.width + 15);
    EXPECT_NEAR(wrapped.height, 2 * line, 15);
    // A bold text takes more room than a plain one.
    EXPECT_GT(metrics->Measure(plat::ui::Font{u"Arial", 8.25, true}, u"Verbindungsaufbau").width, one.width);
}

#endif

} // namespace
