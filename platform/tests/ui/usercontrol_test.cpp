/*
 * Checks UserControl through small subclasses that record what the base class calls on them.
 * Logged turns each callback into a line of a Log shared with the test, and Host nests two such
 * pages in a frame, so the log shows the order of events between a host and its children. Clamped
 * changes its own size while being resized, and Page raises events with arguments. The Log has to
 * be declared before the controls, which keep a reference to it.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "commandbutton.h"
#include "frame.h"
#include "label.h"
#include "messagebox.h"
#include "uitestsupport.h"
#include "usercontrol.h"

namespace {

using namespace plat::ui;
using plat::ui::testing::ErrorNumberOf;
using plat::ui::testing::Log;

// A user control that logs its own events under its name.
class Logged : public UserControl {
public:
    Logged(Log& log, Control* container, std::u16string_view name) : UserControl(container, name), m_log(log) {}

protected:
    void UserControl_Initialize() override { Note("initialize"); }
    void UserControl_Show() override { Note("show"); }
    void UserControl_Hide() override { Note("hide"); }
    void UserControl_Resize() override { Note("resize"); }
    void UserControl_Terminate() override { Note("terminate"); }

private:
    // Copies the name character by character into a narrow string, which keeps plain ASCII names
    // such as UCGeneral1 intact. The two calls to Name() must refer to the same storage, as their
    // iterators form one range.
    void Note(const std::string& what) { m_log.Add(std::string(Name().begin(), Name().end()) + " " + what); }
    Log& m_log;
};

// A host of two pages in a work frame, as the main control holds its pages.
class Host : public Logged {
public:
    // The frame is built before the pages because both take its address as their container; the
    // order of the member declarations decides this, not the order of the initialisers.
    explicit Host(Log& log)
        : Logged(log, nullptr, u"host"), work(this, u"FrmWork"), page1(log, &work, u"UCGeneral1"),
          page2(log, &work, u"IOLinkAbout1")
    {
        // Leaves one visible page, so that showing the host logs a show for page1 but none for
        // page2.
        page2.SetVisible(false);
    }
    Frame work;
    Logged page1;
    Logged page2;
};

TEST(UserControl, InitializeAndTerminateRunOnceAroundItsLife)
{
    Log log;
    {
        auto host = CreateUserControl<Logged>(log, nullptr, u"host");
        // Creation, this explicit call, Terminate and the end of the scope must together leave one
        // initialize and one terminate in the log; repeats add no line.
        host->Initialize();
        host->Terminate();
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"host initialize", "host terminate"}));
}

TEST(UserControl, ShowAndHideFollowWhatTheUserCanSeeHostsFirst)
{
    Log log;
    Host host(log);
    EXPECT_FALSE(host.Visible()) << "a top-level user control waits for its host";
    // Each step starts from the visibility the previous one left, so the rows cannot be reordered.
    // In the fifth row page1 is switched on inside the hidden frame and logs nothing, but its
    // setting is kept: the sixth row then shows both pages. Showing reports the host before its
    // page, hiding reports the pages before the host.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> events;
    } steps[] = {
        {"the host is shown", [&] { host.SetVisible(true); }, {"host show", "UCGeneral1 show"}},
        {"pages switch", [&] { host.page1.SetVisible(false); host.page2.SetVisible(true); }, {"UCGeneral1 hide", "IOLinkAbout1 show"}},
        {"shown page made visible again", [&] { host.page2.SetVisible(true); }, {}},
        {"the work frame hides", [&] { host.work.SetVisible(false); }, {"IOLinkAbout1 hide"}},
        {"a page turns visible inside a hidden frame", [&] { host.page1.SetVisible(true); }, {}},
        {"the work frame shows", [&] { host.work.SetVisible(true); }, {"UCGeneral1 show", "IOLinkAbout1 show"}},
        {"the host hides", [&] { host.SetVisible(false); }, {"UCGeneral1 hide", "IOLinkAbout1 hide", "host hide"}},
    };
    for (const auto& step : steps) {
        // Drops the lines of earlier steps, so that each comparison covers one step alone.
        log.lines.clear();
        step.act();
        EXPECT_EQ(log.lines, step.events) << step.what;
    }
}

// Keeps a minimum size from inside its own Resize, as the main control does.
class Clamped : public UserControl {
public:
    int resizes = 0;
    // Inner sizes read at the end of each Resize, hence after the minimum was applied.
    std::vector<std::pair<int, int>> seen;

protected:
    void UserControl_Resize() override
    {
        ++resizes;
        // Setting the size in here must not raise a nested Resize, which would push `resizes` up
        // by more than one per outside change.
        if (Width() < 7500) SetWidth(7500);
        if (Height() < 4500) SetHeight(4500);
        seen.emplace_back(ScaleWidth(), ScaleHeight());
    }
};

TEST(UserControl, ResizeDoesNotRecurseWhenItChangesTheSizeItself)
{
    Clamped control;
    control.Move(0, 0, 10890, 9000);
    EXPECT_EQ(control.resizes, 1);
    control.SetLeft(100);
    EXPECT_EQ(control.resizes, 1) << "moving is no resize";
    // Both values lie below the minimum, so 6000 by 3000 ends as 7500 by 4500 with a single
    // further event.
    control.Move(0, 0, 6000, 3000);
    EXPECT_EQ(control.resizes, 2);
    EXPECT_EQ(control.Width(), 7500);
    EXPECT_EQ(control.Height(), 4500);
    EXPECT_EQ(control.seen.back(), std::make_pair(7500, 4500));
    EXPECT_EQ(ErrorNumberOf([&] { control.SetWidth(-1); }), UiError::kInvalidPropertyValue);
}

TEST(UserControl, ChildrenAreFoundByNameWithoutRegardToCase)
{
    Log log;
    Host host(log);
    Label label(&host.work, u"LabelInterface");
    // Two elements share one name and differ only in the index, which makes the plain name
    // ambiguous.
    CommandButton first(&host, u"cmd", 0);
    CommandButton second(&host, u"cmd", 1);
    EXPECT_EQ(host.FindByName(u"ucgeneral1"), &host.page1);
    EXPECT_EQ(host.FindByName(u"IOLINKABOUT1"), &host.page2);
    EXPECT_EQ(host.FindByName(u"labelinterface"), &label) << "at any depth";
    EXPECT_EQ(host.FindByName(u"CMD", 1), &second);
    EXPECT_EQ(host.FindByName(u"cmd"), nullptr) << "an array element needs its index";
    EXPECT_EQ(host.FindByName(u"UCGeneral2"), nullptr);
}

// Raises an event to its host with arguments, one of them by reference.
class Page : public UserControl {
public:
    Event<bool, int> CheckProduct;
    Event<bool&> Query;
};

TEST(UserControl, EventsReachTheHostWithTheirArgumentsAndByReferenceAnswers)
{
    Page page;
    std::vector<std::pair<bool, int>> seen;
    page.CheckProduct.Connect([&](bool plugCheck, int state) { seen.emplace_back(plugCheck, state); });
    // An odd number of flips is needed to see a change: false becomes true, false, then true. With
    // a copy for each handler the caller's variable would stay false.
    page.Query.Connect([](bool& answer) { answer = !answer; });
    page.Query.Connect([](bool& answer) { answer = !answer; });
    page.Query.Connect([](bool& answer) { answer = !answer; });
    page.CheckProduct.Raise(true, 1);
    bool answer = false;
    page.Query.Raise(answer);
    EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{{true, 1}}));
    EXPECT_TRUE(answer) << "every handler saw the same variable";
}

TEST(UserControl, RefreshCountsRepaintsAndCanBeMadeToFail)
{
    UserControl control;
    control.Refresh();
    // The failure is used up by one call and that call is not counted: repaint, failure and
    // repaint give a count of 2.
    control.FailNextRefresh(UiError(7, u"Out of memory", u"Refresh"));
    EXPECT_EQ(ErrorNumberOf([&] { control.Refresh(); }), 7);
    control.Refresh();
    EXPECT_EQ(control.RepaintCount(), 2);
}

} // namespace
