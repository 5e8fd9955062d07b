// The view of the control model in real widgets, on a private X server: model changes show, real
// input events reach the model as its events, the apartment's queue is served by Qt's loop.
#include <gtest/gtest.h>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHelpEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include "checkbox.h"
#include "ScratchDirectory.h"
#include "WindowTestDialogs.h"
#include "clock.h"
#include "combobox.h"
#include "commandbutton.h"
#include "commdlg.h"
#include "controlarray.h"
#include "filedialogprovider.h"
#include "frame.h"
#include "hostloop.h"
#include "image.h"
#include "imagelist.h"
#include "label.h"
#include "line.h"
#include "listview.h"
#include "messagebox.h"
#include "optionbutton.h"
#include "picturebox.h"
#include "shape.h"
#include "statusbar.h"
#include "textbox.h"
#include "timer.h"
#include "treeview.h"
#include "uiview.h"
#include "usercontrol.h"
#include "winmsg.h"

namespace {

using namespace plat::ui;
using plat::uiview::WidgetOf;

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

template <class W>
W* Shown(const Control& control)
{
    auto* widget = qobject_cast<W*>(WidgetOf(control));
    EXPECT_NE(widget, nullptr) << "no widget of the expected kind for " << Q(control.Name()).toStdString();
    return widget;
}

int Px(int twips) { return plat::uiview::TwipsToPixels(twips, nullptr); }

// Runs Qt's loop until `done` holds; a guard ends a loop that would otherwise hang on a fault.
template <class Pred>
bool RunUntil(Pred done, int guardMs = 10000)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(0);
    QTimer::singleShot(guardMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// A page of every kind the pages use, in the places and with the properties they use.
struct SamplePage : UserControl {
    SamplePage()
        : UserControl(nullptr, u"SamplePage"), Frame1(this, u"Frame1"), Caption(&Frame1, u"Caption"),
          Entry(&Frame1, u"Entry"), Notes(&Frame1, u"Notes"), Read(&Frame1, u"Read"), Write(&Frame1, u"Write"),
          Verbose(&Frame1, u"Verbose"), Modes(&Frame1, u"Modes"), Options(this, u"Options"),
          Choice(this, u"Choice"), Events(this, u"Events"), Menu(this, u"Menu"), Lamp(this, u"Lamp"),
          Rule(this, u"Rule"), Logo(this, u"Logo"), Status(this, u"Status", 3), Pictures(this, u"Pictures"),
          Blink(this, u"Blink")
    {
        Move(0, 0, 9000, 6000);
        Frame1.Move(120, 120, 5400, 3000);
        Frame1.SetCaption(u"Parameter");
        Caption.Move(240, 360, 1200, 255);
        Caption.SetCaption(u"Index && value:");
        Entry.Move(1560, 330, 1200, 315);
        Notes.Move(240, 720, 2520, 900);
        Notes.SetMultiLine(true);
        Read.Move(2880, 330, 1095, 375);
        Read.SetCaption(u"&Read");
        Write.Move(4080, 330, 1095, 375);
        Write.SetCaption(u"&Write");
        Verbose.Move(2880, 840, 2400, 255);
        Verbose.SetCaption(u"Verbose log");
        Modes.Move(2880, 1200, 2400, 1200);
        for (int i = 0; i < 2; ++i) {
            OptionButton& option = Options.Load(i, &Modes);
            option.Move(120, 240 + 360 * i, 2000, 255);
            option.SetCaption(i == 0 ? u"SIO" : u"IO-Link");
        }
        Choice.Move(5760, 120, 2400, 315);
        for (const auto* text : {u"COM1", u"COM2", u"COM7"}) Choice.AddItem(text);
        Events.Move(120, 3240, 5400, 1800);
        Events.AddColumn(u"Time", 1800);
        Events.AddColumn(u"Code", 1200);
        Events.AddColumn(u"Text", 2400);
        Menu.Move(5760, 600, 3000, 2400);
        Menu.Nodes().Add(u"K1", u"General");
        Menu.Nodes().Add(u"K2", u"Device Info");
        Lamp.Move(5760, 3240, 300, 300);
        Lamp.SetKind(vbShapeCircle);
        Lamp.SetFillStyle(vbFSSolid);
        Lamp.SetFillColor(RGB(0, 160, 0));
        Rule.Move(120, 5160, 8760, 15);
        Logo.Move(6240, 3240, 1500, 900);
        Status.Move(0, 5700, 9000, 300);
        Status.Panel(1).text = u"Connected";
        Status.Panel(1).picture = 1;
        Status.Panel(3).text = u"Device";
        Pictures.Add(u"status_on");
    }

    Frame Frame1;
    Label Caption;
    TextBox Entry;
    TextBox Notes;
    CommandButton Read;
    CommandButton Write;
    CheckBox Verbose;
    Frame Modes;
    ControlArray<OptionButton> Options;
    ComboBox Choice;
    ListView Events;
    TreeView Menu;
    Shape Lamp;
    Line Rule;
    Image Logo;
    StatusBar Status;
    ImageList Pictures;
    Timer Blink;
};

// A view of a sample page in a host window, torn down in the right order.
struct Fixture : ::testing::Test {
    void SetUp() override
    {
        page = CreateUserControl<SamplePage>();
        page->SetVisible(true);
        host = std::make_unique<QWidget>();
        host->resize(Px(9000), Px(6000));
        view = plat::uiview::CreateView(*page, host.get());
        ASSERT_NE(view, nullptr);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        plat::uiview::FlushViews();
    }
    void TearDown() override
    {
        host.reset();
        page.reset();
    }
    static void Show() { plat::uiview::FlushViews(); }

    UserControlPtr<SamplePage> page;
    std::unique_ptr<QWidget> host;
    QWidget* view = nullptr;
};

using ViewTest = Fixture;

TEST_F(ViewTest, EveryKindIsShownAtItsPlaceWithItsContent)
{
    SamplePage& p = *page;
    EXPECT_EQ(view->geometry(), QRect(0, 0, Px(9000), Px(6000)));
    EXPECT_EQ(WidgetOf(p.Frame1)->geometry(), QRect(Px(120), Px(120), Px(5400), Px(3000)));
    EXPECT_EQ(plat::uiview::ShownText(WidgetOf(p.Frame1)), "Parameter");
    EXPECT_EQ(plat::uiview::ShownText(WidgetOf(p.Status)), "Connected\t\tDevice");
    EXPECT_EQ(Shown<QLabel>(p.Caption)->text(), "Index & value:");
    EXPECT_EQ(Shown<QLabel>(p.Caption)->parentWidget(), WidgetOf(p.Frame1));
    EXPECT_NE(Shown<QLineEdit>(p.Entry), nullptr);
    EXPECT_NE(Shown<QPlainTextEdit>(p.Notes), nullptr);
    EXPECT_EQ(Shown<QPushButton>(p.Read)->text(), "&Read");
    EXPECT_EQ(Shown<QCheckBox>(p.Verbose)->checkState(), Qt::Unchecked);
    EXPECT_EQ(Shown<QRadioButton>(p.Options(1))->text(), "IO-Link");
    EXPECT_EQ(Shown<QRadioButton>(p.Options(1))->parentWidget(), WidgetOf(p.Modes));
    EXPECT_EQ(Shown<QComboBox>(p.Choice)->count(), 3);
    EXPECT_EQ(Shown<QComboBox>(p.Choice)->currentIndex(), -1);
    auto* events = Shown<QTreeWidget>(p.Events);
    EXPECT_EQ(events->headerItem()->text(1), "Code");
    EXPECT_EQ(events->columnWidth(2), Px(2400));
    auto* menu = Shown<QTreeWidget>(p.Menu);
    ASSERT_EQ(menu->topLevelItemCount(), 2);
    EXPECT_EQ(menu->topLevelItem(1)->text(0), "Device Info");
    EXPECT_NE(WidgetOf(p.Lamp), nullptr);
    EXPECT_EQ(WidgetOf(p.Rule)->geometry(), QRect(Px(120), Px(5160 + 7), Px(8760) + 1, 1));
    EXPECT_NE(WidgetOf(p.Status), nullptr);
    EXPECT_EQ(WidgetOf(p.Blink), nullptr);
    EXPECT_EQ(WidgetOf(p.Pictures), nullptr);
    EXPECT_EQ(plat::uiview::ControlOf(WidgetOf(p.Read)), &p.Read);
    // Windowless kinds lie behind the windowed ones of their container.
    const auto children = view->children();
    EXPECT_LT(children.indexOf(WidgetOf(p.Lamp)), children.indexOf(WidgetOf(p.Choice)));
}

TEST_F(ViewTest, WhatCodeChangesShows)
{
    SamplePage& p = *page;
    p.Caption.SetCaption(u"Value:");
    p.Entry.SetText(u"16");
    p.Notes.SetText(u"one\r\ntwo");
    p.Verbose.SetValue(vbGrayed);
    p.Options(1).SetValue(true);
    p.Choice.SetListIndex(2);
    p.Choice.AddItem(u"COM3", 0);
    ListItem& row = p.Events.AddItem(u"12:00");
    row.SetSubItem(1, u"0x1800");
    p.Events.Item(1).SetSubItem(2, u"Overtemperature");
    p.Menu.Nodes().Item(u"K2").SetText(u"Device");
    p.Menu.SetSelectedItem(&p.Menu.Nodes().Item(u"K2"));
    p.Read.SetForeColor(RGB(200, 0, 0));
    p.Caption.SetFont(Font{u"Arial", 14.25, true});
    p.Write.Move(4080, 720, 1095, 375);
    p.Write.SetVisible(false);
    p.Read.SetEnabled(false);
    p.Entry.SetToolTipText(u"Index 0..65535");
    p.Status.Panel(3).text = u"Sensor";
    p.Entry.SetFocus();
    Show();

    EXPECT_EQ(Shown<QLabel>(p.Caption)->text(), "Value:");
    EXPECT_EQ(Shown<QLineEdit>(p.Entry)->text(), "16");
    EXPECT_EQ(Shown<QPlainTextEdit>(p.Notes)->toPlainText(), "one\ntwo");
    EXPECT_EQ(Shown<QCheckBox>(p.Verbose)->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(Shown<QRadioButton>(p.Options(0))->isChecked());
    EXPECT_TRUE(Shown<QRadioButton>(p.Options(1))->isChecked());
    EXPECT_EQ(Shown<QComboBox>(p.Choice)->itemText(0), "COM3");
    EXPECT_EQ(Shown<QComboBox>(p.Choice)->currentText(), "COM7");
    auto* events = Shown<QTreeWidget>(p.Events);
    ASSERT_EQ(events->topLevelItemCount(), 1);
    EXPECT_EQ(events->topLevelItem(0)->text(1), "0x1800");
    EXPECT_EQ(events->topLevelItem(0)->text(2), "Overtemperature");
    auto* menu = Shown<QTreeWidget>(p.Menu);
    EXPECT_EQ(menu->topLevelItem(1)->text(0), "Device");
    EXPECT_EQ(menu->currentItem(), menu->topLevelItem(1));
    EXPECT_EQ(WidgetOf(p.Read)->palette().color(QPalette::Active, QPalette::ButtonText), QColor(200, 0, 0));
    EXPECT_TRUE(WidgetOf(p.Caption)->font().bold());
    EXPECT_DOUBLE_EQ(WidgetOf(p.Caption)->font().pointSizeF(), 14.25);
    EXPECT_NE(WidgetOf(p.Caption)->font().family(), "Arial") << "a family this machine lacks is substituted";
    EXPECT_EQ(WidgetOf(p.Write)->geometry().top(), Px(720));
    EXPECT_FALSE(WidgetOf(p.Write)->isVisible());
    EXPECT_FALSE(WidgetOf(p.Read)->isEnabled());
    EXPECT_EQ(WidgetOf(p.Entry)->toolTip(), "Index 0..65535");
    EXPECT_EQ(plat::uiview::ShownText(WidgetOf(p.Status)), "Connected\t\tSensor");
    EXPECT_TRUE(WidgetOf(p.Entry)->hasFocus());

    // Z-order: the frame to the front puts its widget above the list it overlaps.
    p.Events.ZOrder(0);
    Show();
    const auto children = view->children();
    EXPECT_GT(children.indexOf(WidgetOf(p.Events)), children.indexOf(WidgetOf(p.Frame1)));
    p.Events.ZOrder(1);
    Show();
    EXPECT_LT(view->children().indexOf(WidgetOf(p.Events)), view->children().indexOf(WidgetOf(p.Frame1)));
}

// What the model paints is what shows: a selected node in its own colours, a disabled option in
// its container's colour behind its text, a label's caption where its alignment puts it, and a text
// set by code from its first character.
TEST_F(ViewTest, TheModelsColoursAlignmentAndCaretAreWhatShows)
{
    SamplePage& p = *page;
    TreeNode& node = p.Menu.Nodes().Item(u"K2");
    p.Menu.SetSelectedItem(&node);
    node.SetBackColor(RGB(49, 106, 197));
    node.SetForeColor(RGB(255, 255, 255));
    p.Modes.SetBackColor(RGB(200, 220, 240));
    p.Options(0).SetBackColor(RGB(200, 220, 240));
    p.Options(0).SetEnabled(false);
    p.Caption.SetAlignment(vbRightJustify);
    p.Entry.SetText(u"0x51 0x75 0x61 0x72 0x6E 0x65 0x6C 0x20 0x46 0x65 0x6C 0x64 0x62 0x75 0x73");
    Show();

    auto* menu = Shown<QTreeWidget>(p.Menu);
    const QRect row = menu->visualItemRect(menu->topLevelItem(1));
    const QImage tree = menu->viewport()->grab().toImage();
    EXPECT_EQ(tree.pixelColor(row.right() - 2, row.center().y()), QColor(49, 106, 197)) << "not the toolkit's blue";
    // Also while the tree has the focus.
    WidgetOf(p.Menu)->setFocus();
    Show();
    EXPECT_EQ(menu->viewport()->grab().toImage().pixelColor(row.right() - 2, row.center().y()), QColor(49, 106, 197));

    QWidget* option = WidgetOf(p.Options(0));
    EXPECT_FALSE(option->isEnabled());
    const QImage shown = option->grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() - 2, shown.height() / 2), QColor(200, 220, 240)) << "no lighter rectangle";

    EXPECT_TRUE(Shown<QLabel>(p.Caption)->alignment() & Qt::AlignRight);
    EXPECT_THROW(p.Caption.SetAlignment(3), UiError);

    auto* entry = Shown<QLineEdit>(p.Entry);
    EXPECT_EQ(entry->cursorPosition(), 0);
    EXPECT_LT(entry->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 8) << "the box shows the text's start";
    // The user's typing keeps its caret: at the end, where the user put it.
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_End);
    QTest::keyClicks(entry, "x");
    Show();
    EXPECT_EQ(entry->cursorPosition(), entry->text().size());
    EXPECT_TRUE(entry->text().endsWith(QStringLiteral("0x73x")));
}

TEST_F(ViewTest, UserInputReachesTheModelAsItsEventsInOrder)
{
    SamplePage& p = *page;
    std::vector<std::string> log;
    p.Read.Click.Connect([&] { log.push_back("Read.Click"); });
    p.Verbose.Click.Connect([&] { log.push_back("Verbose.Click=" + std::to_string(p.Verbose.Value())); });
    p.Options(1).Click.Connect([&](int index) { log.push_back("Options.Click(" + std::to_string(index) + ")"); });
    p.Choice.Click.Connect([&] { log.push_back("Choice.Click=" + std::to_string(p.Choice.ListIndex())); });
    p.Menu.NodeClick.Connect([&](TreeNode& node) { log.push_back("Menu.NodeClick " + Q(node.Key()).toStdString()); });
    p.Caption.Click.Connect([&] { log.push_back("Caption.Click"); });
    p.Entry.GotFocus.Connect([&] { log.push_back("Entry.GotFocus"); });
    // KeyPress sees each key first: it turns letters upper-case and cancels blanks.
    p.Entry.KeyPress.Connect([&](int& key) {
        log.push_back("KeyPress " + std::to_string(key));
        if (key >= 'a' && key <= 'z') key -= 32;
        if (key == ' ') key = 0;
    });
    p.Entry.Change.Connect([&] { log.push_back("Change " + Q(p.Entry.Text()).toStdString()); });

    QTest::mouseClick(WidgetOf(p.Read), Qt::LeftButton);
    QTest::mouseClick(WidgetOf(p.Verbose), Qt::LeftButton);
    QTest::mouseClick(WidgetOf(p.Options(1)), Qt::LeftButton);
    QTest::mouseClick(WidgetOf(p.Caption), Qt::LeftButton);
    auto* menu = Shown<QTreeWidget>(p.Menu);
    QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualItemRect(menu->topLevelItem(1)).center());
    QTest::keyClick(WidgetOf(p.Menu), Qt::Key_Up);
    WidgetOf(p.Choice)->setFocus();
    QTest::keyClick(WidgetOf(p.Choice), Qt::Key_Down);
    QTest::mouseClick(WidgetOf(p.Entry), Qt::LeftButton);
    QTest::keyClicks(WidgetOf(p.Entry), "a b");
    QTest::keyClick(WidgetOf(p.Entry), Qt::Key_Backspace);
    QTest::keyClick(WidgetOf(p.Entry), Qt::Key_Delete); // nothing after the caret: no change
    Show();
    // The edit stands where the user's caret or selection stands.
    QTest::keyClick(WidgetOf(p.Entry), Qt::Key_Home);
    QTest::keyClicks(WidgetOf(p.Entry), "c");
    QTest::keyClick(WidgetOf(p.Entry), Qt::Key_Delete);
    Show();
    QTest::keyClick(WidgetOf(p.Entry), Qt::Key_End);
    QTest::keyClicks(WidgetOf(p.Entry), "12");
    QTest::keyClick(WidgetOf(p.Entry), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(WidgetOf(p.Entry), "7");
    Show();

    const std::vector<std::string> expected{
        "Read.Click",       "Verbose.Click=1",     "Options.Click(1)", "Caption.Click", "Menu.NodeClick K2",
        "Menu.NodeClick K1", "Choice.Click=0",     "Entry.GotFocus",   "KeyPress 97",   "Change A",
        "KeyPress 32",      "KeyPress 98",         "Change AB",        "KeyPress 8",    "Change A",
        "KeyPress 99",      "Change CA",           "Change C",         "KeyPress 49",   "Change C1",
        "KeyPress 50",      "Change C12",          "KeyPress 55",      "Change 7",
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(Shown<QLineEdit>(p.Entry)->text(), "7");
    EXPECT_EQ(Shown<QLineEdit>(p.Entry)->cursorPosition(), 1);
    EXPECT_EQ(Shown<QCheckBox>(p.Verbose)->checkState(), Qt::Checked);
    EXPECT_TRUE(Shown<QRadioButton>(p.Options(1))->isChecked());
    EXPECT_EQ(p.Menu.SelectedItem()->Key(), u"K1");

    // Tab in a multi-line box moves on and types nothing.
    WidgetOf(p.Notes)->setFocus();
    QTest::keyClick(WidgetOf(p.Notes), Qt::Key_Tab);
    EXPECT_FALSE(WidgetOf(p.Notes)->hasFocus());
    EXPECT_EQ(p.Notes.Text(), u"");

    // What the model refuses does not stay on the screen: a locked box keeps its text, a click
    // on an option that is selected keeps it selected.
    p.Entry.SetLocked(true);
    Show();
    QTest::keyClicks(WidgetOf(p.Entry), "zz");
    QTest::mouseClick(WidgetOf(p.Options(1)), Qt::LeftButton);
    Show();
    EXPECT_EQ(p.Entry.Text(), u"7");
    EXPECT_EQ(Shown<QLineEdit>(p.Entry)->text(), "7");
    EXPECT_TRUE(Shown<QRadioButton>(p.Options(1))->isChecked());
}

// A press the button took is a click meant: its release on the button completes it though the
// model greyed the button in between (a press held while the thread waited reaches the button as
// the user saw it, and the page greys as the wait ends), once and only once. A press on a greyed
// button, or a release off the button, clicks nothing.
TEST_F(ViewTest, APressTheButtonTookIsCompletedByItsReleaseThoughTheModelGreyedIt)
{
    SamplePage& p = *page;
    struct Case {
        const char* name;
        bool greyedAtPress;
        std::vector<bool> enabledBetween; // what the model shows between press and release, in turn
        bool releasedOnTheButton;
        int clicks;
    };
    const Case cases[] = {
        {"a plain click", false, {}, true, 1},
        {"greyed while pressed", false, {false}, true, 1},
        {"greyed and offered again while pressed", false, {false, true}, true, 1},
        {"pressed greyed", true, {}, true, 0},
        {"pressed greyed and offered before the release", true, {true}, true, 0},
        {"greyed while pressed, released off the button", false, {false}, false, 0},
    };
    int reads = 0;
    p.Read.Click.Connect([&] { ++reads; });
    for (const Case& c : cases) {
        for (Control* button : {static_cast<Control*>(&p.Read), static_cast<Control*>(&p.Verbose)}) {
            SCOPED_TRACE(std::string(c.name) + (button == &p.Read ? " on a button" : " on a check box"));
            reads = 0;
            p.Verbose.SetValue(vbUnchecked);
            button->SetEnabled(!c.greyedAtPress);
            Show();
            QWidget* widget = WidgetOf(*button);
            QTest::mousePress(widget, Qt::LeftButton);
            for (const bool enabled : c.enabledBetween) {
                button->SetEnabled(enabled);
                Show();
            }
            QTest::mouseRelease(widget, Qt::LeftButton, {},
                                c.releasedOnTheButton ? widget->rect().center() : QPoint(widget->width() + 40, widget->height() + 40));
            Show();
            if (button == &p.Read) EXPECT_EQ(reads, c.clicks);
            else EXPECT_EQ(p.Verbose.Value(), c.clicks == 1 ? vbChecked : vbUnchecked);
            button->SetEnabled(true);
        }
    }
    Show();
}

// A wait of the window's thread for work on another thread (as a control's request waits for the
// master), during which the person acts: `person` runs on the work's thread, then the work ends.
// Returns once the wait has ended, as the waiting code does.
void WaitForWorkWhile(const std::function<void()>& person, DWORD plainMs = 400)
{
    plat::HostWaitSignal signal;
    std::mutex mutex;
    bool done = false;
    std::thread work([&] {
        person();
        const std::lock_guard<std::mutex> guard(mutex);
        done = true;
        signal.Notify();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        plat::WaitServingHost(signal, lock, INFINITE, plainMs, [&] { return done; });
    }
    work.join();
}

// A person's input by the X server (xdotool), answered once the server has sent the window all of it.
bool Xdotool(const QStringList& steps)
{
    for (const QString& step : steps)
        if (QProcess::execute(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("xdotool ") + step}) != 0) return false;
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")}) == 0;
}

// Input made while the window's thread waits (also in a wait too short to show the wait cursor)
// reaches the controls as they showed when it was made, in order and once, though the waiting
// code greys and locks them as the wait ends, and though a handler of that input waits itself.
TEST_F(ViewTest, InputMadeInAWaitReachesTheControlsAsShownInOrderAcrossFurtherWaits)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "input as a person makes it needs an X server and xdotool";
    SamplePage& p = *page;
    std::vector<std::string> taken;
    p.Read.Click.Connect([&] { taken.push_back("Read"); });
    p.Write.Click.Connect([&] { taken.push_back("Write"); });
    bool waitedInAKey = false;
    p.Entry.KeyPress.Connect([&](int& key) {
        taken.push_back(std::string(1, static_cast<char>(key)));
        // The first key's handler asks the master something itself.
        if (!std::exchange(waitedInAKey, true)) WaitForWorkWhile([] {}, 0);
    });
    const auto centre = [](const Control& control) {
        const QPoint at = WidgetOf(control)->mapToGlobal(WidgetOf(control)->rect().center());
        return QStringLiteral("mousemove %1 %2 click 1").arg(at.x()).arg(at.y());
    };
    struct Case {
        const char* name;
        DWORD plainMs; // the work ends within the plain part of the wait, or the wait shows busy first
    };
    for (const Case c : {Case{"a short wait", 600000}, Case{"a wait shown busy", 0}}) {
        SCOPED_TRACE(c.name);
        taken.clear();
        waitedInAKey = false;
        p.Entry.SetText(u"");
        p.Entry.SetLocked(false);
        p.Read.SetEnabled(true);
        p.Write.SetEnabled(true);
        Show();
        const QStringList steps{centre(p.Read), centre(p.Write), centre(p.Entry), QStringLiteral("type --delay 20 23131")};
        bool made = false;
        WaitForWorkWhile([&] { made = Xdotool(steps); }, c.plainMs);
        ASSERT_TRUE(made) << "xdotool failed";
        // The waiting code: the master went silent, the page greys.
        p.Read.SetEnabled(false);
        p.Write.SetEnabled(false);
        p.Entry.SetLocked(true);
        EXPECT_TRUE(RunUntil([&] { return p.Entry.Text() == u"23131"; }, 5000)) << Q(p.Entry.Text()).toStdString();
        EXPECT_EQ(taken, (std::vector<std::string>{"Read", "Write", "2", "3", "1", "3", "1"}));
        // What the waiting code changed shows once the input has reached the controls.
        Show();
        EXPECT_FALSE(WidgetOf(p.Read)->isEnabled());
        EXPECT_TRUE(Shown<QLineEdit>(p.Entry)->isReadOnly());
    }
    p.Entry.SetLocked(false);
    p.Read.SetEnabled(true);
    p.Write.SetEnabled(true);
    Show();
}

TEST_F(ViewTest, HandlersThatChangeOrUnloadControlsRunReentrantly)
{
    SamplePage& p = *page;
    std::vector<std::string> log;
    // Read's click writes the entry, whose Change ticks Verbose, whose Click disables Read: all
    // before the click returns, as in the headless model.
    p.Read.Click.Connect([&] {
        log.push_back("Read.Click begin");
        p.Entry.SetText(u"16");
        log.push_back("Read.Click end");
    });
    p.Entry.Change.Connect([&] {
        log.push_back("Entry.Change");
        p.Verbose.SetValue(vbChecked);
    });
    p.Verbose.Click.Connect([&] {
        log.push_back("Verbose.Click");
        p.Read.SetEnabled(false);
    });
    QTest::mouseClick(WidgetOf(p.Read), Qt::LeftButton);
    const std::vector<std::string> expected{"Read.Click begin", "Entry.Change", "Verbose.Click", "Read.Click end"};
    EXPECT_EQ(log, expected);
    Show();
    EXPECT_EQ(Shown<QLineEdit>(p.Entry)->text(), "16");
    EXPECT_EQ(Shown<QCheckBox>(p.Verbose)->checkState(), Qt::Checked);
    EXPECT_FALSE(WidgetOf(p.Read)->isEnabled());
    QTest::mouseClick(WidgetOf(p.Read), Qt::LeftButton);
    EXPECT_EQ(log.size(), expected.size()) << "a disabled button takes no click";

    // An option that unloads itself from its click: its widget goes, nothing dangles.
    p.Options(0).Click.Connect([&](int) { p.Options.Unload(0); });
    QPointer<QWidget> gone = WidgetOf(p.Options(0));
    QTest::mouseClick(gone.data(), Qt::LeftButton);
    EXPECT_FALSE(p.Options.Exists(0));
    RunUntil([&] { return gone.isNull(); });
    EXPECT_TRUE(gone.isNull());
    // A control loaded later shows up in its container.
    OptionButton& added = p.Options.Load(5, &p.Modes);
    added.Move(120, 960, 2000, 255);
    added.SetCaption(u"Off");
    Show();
    EXPECT_EQ(Shown<QRadioButton>(added)->parentWidget(), WidgetOf(p.Modes));
    EXPECT_TRUE(WidgetOf(added)->isVisible());
}

TEST_F(ViewTest, TheHostsSizeReachesTheControlAndItsLayout)
{
    struct Resizing : UserControl {
        Resizing() : UserControl(nullptr, u"Resizing"), Fill(this, u"Fill") { Move(0, 0, 3000, 1500); }
        void UserControl_Resize() override { Fill.Move(0, 0, ScaleWidth(), ScaleHeight()); }
        Label Fill;
    };
    auto control = CreateUserControl<Resizing>();
    control->SetVisible(true);
    QWidget host;
    QWidget* shown = plat::uiview::CreateView(*control, &host);
    host.show();
    shown->resize(Px(6000), Px(3000));
    Show();
    EXPECT_EQ(control->Width(), 6000);
    EXPECT_EQ(control->Height(), 3000);
    EXPECT_EQ(WidgetOf(control->Fill)->size(), QSize(Px(6000), Px(3000)));
}

TEST_F(ViewTest, AControlThatGoesLeavesNoDanglingView)
{
    // The model goes first: the widget stays, empty and safe.
    auto alone = std::make_unique<PictureBox>(nullptr, u"Alone");
    auto inner = std::make_unique<Label>(alone.get(), u"Inner");
    QWidget host;
    QPointer<QWidget> shown = plat::uiview::CreateView(*alone, &host);
    ASSERT_FALSE(shown.isNull());
    QPointer<QWidget> innerShown = WidgetOf(*inner);
    inner.reset();
    RunUntil([&] { return innerShown.isNull(); });
    EXPECT_TRUE(innerShown.isNull());
    alone.reset();
    EXPECT_FALSE(shown.isNull());
    Show();

    // The widget goes first: the control no longer has an observer.
    Label label(nullptr, u"Label");
    QWidget* labelView = plat::uiview::CreateView(label, &host);
    EXPECT_EQ(label.Observer() != nullptr, true);
    delete labelView;
    EXPECT_EQ(label.Observer(), nullptr);
    EXPECT_EQ(WidgetOf(label), nullptr);
    label.SetCaption(u"still fine");
}

// The apartment: a window timer of the layer fires through Qt's loop on the layer's clock, and a
// message posted from another thread wakes the loop at once (no timer is armed meanwhile).
TEST(Apartment, TimersFireOnTheLayersClockThroughQtsLoop)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    Timer timer(nullptr, u"Timer");
    int ticks = 0;
    timer.Tick.Connect([&] { ++ticks; });
    timer.SetInterval(500);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 0);
    clock->Advance(500);
    EXPECT_TRUE(RunUntil([&] { return ticks == 1; }));
    clock->Advance(499);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
    clock->Advance(1);
    EXPECT_TRUE(RunUntil([&] { return ticks == 2; }));
    timer.SetEnabled(false);
}

TEST(Apartment, AMessagePostedFromAnotherThreadIsServedAtOnce)
{
    constexpr UINT kPing = WM_APP + 7;
    QEventLoop loop;
    std::vector<WPARAM> served;
    const HWND window = plat::CreateMessageWindow([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != kPing) return DefWindowProcW(hwnd, message, wParam, lParam);
        served.push_back(wParam);
        if (served.size() == 3) loop.quit();
        return 0;
    });
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(plat::NextTimerDueMs(), UINT64_MAX);
    std::thread poster([window] {
        for (WPARAM i = 1; i <= 3; ++i) PostMessageW(window, kPing, i, 0);
    });
    bool guardFired = false;
    QTimer::singleShot(10000, &loop, [&] {
        guardFired = true;
        loop.quit();
    });
    loop.exec();
    poster.join();
    EXPECT_FALSE(guardFired);
    EXPECT_EQ(served, (std::vector<WPARAM>{1, 2, 3}));
    DestroyWindow(window);
}

// While a modal dialog is up, the queue is still served: a tick's handler asks the user, and a
// message posted from another thread meanwhile arrives before the user answers.
TEST(Apartment, AModalDialogKeepsServingTheQueue)
{
    auto clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scope(clock);
    plat::uiview::InstallProviders();
    constexpr UINT kPing = WM_APP + 8;
    std::vector<std::string> log;
    const HWND window = plat::CreateMessageWindow([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == kPing) log.push_back("posted message");
        return DefWindowProcW(hwnd, message, wParam, lParam);
    });
    Timer timer(nullptr, u"Timer");
    timer.Tick.Connect([&] {
        timer.SetEnabled(false);
        log.push_back("tick asks");
        std::thread([window] { PostMessageW(window, kPing, 0, 0); }).detach();
        log.push_back("answer " + std::to_string(MsgBox(u"Go on?", MB_YESNO)));
    });
    AnswerWhenShown<QMessageBox>([&](QMessageBox& box) {
        // The box answers only once the posted message was served under it.
        auto* wait = new QTimer(&box);
        QObject::connect(wait, &QTimer::timeout, &box, [&box, &log] {
            if (!log.empty() && log.back() == "posted message") QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
        });
        wait->start(0);
    });
    timer.SetInterval(10);
    clock->Advance(10);
    EXPECT_TRUE(RunUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"tick asks", "posted message", "answer 7"}));
    DestroyWindow(window);
    SetMessageBoxProvider(nullptr);
}

// Pictures come from the installed source, else from "<name>.png" in the directories added; a
// name that is a path reads nothing.
TEST(Pictures, FromTheSourceElseFromTheDirectories)
{
    const testsupport::ScratchDirectory folder("uiview-pictures");
    QPixmap red(4, 4);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString((folder / "status_on.png").string())));
    ASSERT_TRUE(red.save(QString::fromStdString((folder / "secret.png").string())));
    plat::uiview::AddPictureDirectory(QString::fromStdString(folder.Path().string()));
    plat::uiview::SetPictureSource([](const QString& name) {
        QPixmap blue(2, 2);
        blue.fill(Qt::blue);
        return name == "logo_left_0" ? blue : QPixmap();
    });
    EXPECT_EQ(plat::uiview::FindPicture("logo_left_0").size(), QSize(2, 2));
    EXPECT_EQ(plat::uiview::FindPicture("status_on").size(), QSize(4, 4));
    EXPECT_TRUE(plat::uiview::FindPicture("missing").isNull());
    EXPECT_TRUE(plat::uiview::FindPicture("../" + QString::fromStdString(folder.Path().filename().string()) + "/secret").isNull());
    plat::uiview::SetPictureSource(nullptr);
}

// A list's cell too narrow for its text shows it cut; the pointer resting on it shows it whole.
TEST_F(ViewTest, ACutCellShowsItsWholeTextWhereThePointerRests)
{
    SamplePage& p = *page;
    const std::u16string whole = u"Technologiespezifischer Applikationsfehler - Ger\u00E4t zur\u00FCcksetzen";
    ListItem& row = p.Events.AddItem(u"12:00");
    row.SetSubItem(1, u"0x1800");
    row.SetSubItem(2, whole);
    Show();
    auto* events = Shown<QTreeWidget>(p.Events);
    const auto tipAt = [&](int column) {
        const QRect cell = events->visualRect(events->model()->index(0, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), events->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(events->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(1), QString()) << "a text that fits needs no tip";
    EXPECT_EQ(tipAt(2), QString::fromStdU16String(whole));
    QToolTip::hideText();
}

// Message boxes and file dialogs are real dialogs that a user answers.
TEST(Providers, MessageBoxesAndFileDialogsAreAnsweredByTheUser)
{
    plat::uiview::InstallProviders();
    QString shownText;
    AnswerWhenShown<QMessageBox>([&](QMessageBox& box) {
        shownText = box.text();
        QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
    });
    EXPECT_EQ(MsgBox(u"Write the parameter?\r\nIndex 16", MB_YESNO | MB_ICONQUESTION, u"Parameter"), IDNO);
    EXPECT_EQ(shownText, "Write the parameter?\nIndex 16");

    // Asked from another thread, the box is shown on the GUI thread while the asker waits.
    AnswerWhenShown<QMessageBox>([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    std::atomic<int> answer{0};
    std::thread asker([&] { answer = MsgBox(u"Cancel the upload?", MB_OKCANCEL); });
    EXPECT_TRUE(RunUntil([&] { return answer.load() != 0; }));
    asker.join();
    EXPECT_EQ(answer.load(), IDCANCEL);

    const testsupport::ScratchDirectory folder("uiview");
    const std::string path = (folder / "events.csv").string();
    AnswerWhenShown<QFileDialog>([&](QFileDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            ADD_FAILURE() << "the dialog has no file name field";
            dialog.reject();
            return;
        }
        name->setText(QString::fromStdString(path));
        QTest::keyClick(name, Qt::Key_Return);
    });
    std::string buffer = "events.csv";
    buffer.resize(260, '\0');
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = "CSV files (*.csv)\0*.csv\0All files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    EXPECT_EQ(GetSaveFileNameA(&ofn), TRUE);
    EXPECT_EQ(std::string(buffer.c_str()), path);
    SetMessageBoxProvider(nullptr);
    SetFileDialogProvider(nullptr);
}

// The locale's variables as a test sets them, and as they were once it ends.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* lang)
    {
        for (const char* variable : kVariables) m_saved.emplace_back(variable, qgetenv(variable));
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", lang);
    }
    ~ScopedLocale()
    {
        // The program began without Qt's translations.
        qputenv("LANG", "C");
        plat::uiview::InstallQtTranslations();
        for (const auto& [variable, value] : m_saved) {
            if (value.isNull())
                qunsetenv(variable);
            else
                qputenv(variable, value);
        }
    }

private:
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

// The buttons of a box the providers show, as a person reads them; answered with its Cancel.
QStringList ButtonsOfABox()
{
    QStringList texts;
    AnswerWhenShown<QMessageBox>([&](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons()) texts.append(button->text());
        QTest::mouseClick(box.button(QMessageBox::Cancel), Qt::LeftButton);
    });
    EXPECT_EQ(MsgBox(u"Go on?", MB_YESNOCANCEL), IDCANCEL);
    texts.sort();
    return texts;
}

// Under a German locale Qt's own dialogs speak German, as the system's dialogs do; under the C
// locale they speak English.
TEST(Providers, TheDialogsSpeakTheLanguageOfTheLocale)
{
    const QString german = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
    if (!QFile::exists(german)) GTEST_SKIP() << "Qt's German translations are not installed: " << german.toStdString();
    plat::uiview::InstallProviders();
    {
        const ScopedLocale locale("de_DE.UTF-8");
        ASSERT_TRUE(plat::uiview::InstallQtTranslations());
        EXPECT_EQ(ButtonsOfABox(), (QStringList{QStringLiteral("&Ja"), QStringLiteral("&Nein"), QStringLiteral("Abbrechen")}));
        // The file dialog too.
        QStringList fileButtons;
        AnswerWhenShown<QFileDialog>([&](QFileDialog& dialog) {
            if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
                for (QAbstractButton* button : buttons->buttons()) fileButtons.append(button->text());
            dialog.reject();
        });
        std::string buffer(260, '\0');
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = "All files\0*.*\0";
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = static_cast<DWORD>(buffer.size());
        EXPECT_EQ(GetOpenFileNameA(&ofn), FALSE);
        EXPECT_TRUE(fileButtons.contains(QStringLiteral("Abbrechen"))) << fileButtons.join(QStringLiteral(", ")).toStdString();
    }
    {
        const ScopedLocale locale("C");
        EXPECT_FALSE(plat::uiview::InstallQtTranslations());
        EXPECT_EQ(ButtonsOfABox(), (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes"), QStringLiteral("Cancel")}));
    }
    SetMessageBoxProvider(nullptr);
    SetFileDialogProvider(nullptr);
}

// A picture of the sample page, for a person to look at.
TEST_F(ViewTest, PictureOfTheSamplePage)
{
    SamplePage& p = *page;
    p.Entry.SetText(u"16");
    p.Notes.SetText(u"Line one\r\nLine two");
    p.Options(1).SetValue(true);
    p.Choice.SetListIndex(0);
    p.Verbose.SetValue(vbChecked);
    for (int i = 0; i < 3; ++i) {
        ListItem& row = p.Events.AddItem(u"12:0" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
        row.SetSubItem(1, u"0x1800");
        row.SetSubItem(2, u"Overtemperature");
    }
    p.Menu.SetSelectedItem(&p.Menu.Nodes().Item(u"K1"));
    Show();
    QApplication::processEvents();
    const char* folder = std::getenv("IOLINK_PICTURE_DIR");
    const QString file = QString::fromUtf8(folder != nullptr ? folder : ".") + "/uiview_sample.png";
    EXPECT_TRUE(host->grab().save(file));
}

// A WM_QUIT ends the application's loops as it ends every message loop of the thread: after it no
// loop runs until the application's own loop has run again, so this test comes last and gives the
// loops back at its end (a repeated run starts over with the first test).
TEST(ZApartmentEnd, AQuitFromTheQueueEndsTheLoopWithItsCode)
{
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, [&] { loop.exit(-1); });
    PostQuitMessage(5);
    EXPECT_EQ(loop.exec(), 5);
    QEventLoop after;
    EXPECT_EQ(after.exec(), -1) << "a loop ran after the quit";
    // The application's loop takes the quit back when it ends.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    QTimer::singleShot(0, &after, [&] { after.exit(7); });
    EXPECT_EQ(after.exec(), 7) << "the loops did not come back";
}

} // namespace
