// The frame window on the running DTM over the simulated master, used as a person uses it: real
// mouse clicks and keystrokes on the widgets, and what the widgets show is what is checked. Each
// page's picture is written to the build folder for a person to look at.
#include <gtest/gtest.h>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include "BuiltFrame.h"
#include "CFrameWindow.h"
#include "FrameWindowApp.h"
#include "ScratchDirectory.h"
#include "WindowTestDialogs.h"
#include "clock.h"
#include "control.h"
#include "filedialogprovider.h"
#include "messagebox.h"
#include "simmaster.h"
#include "uiview.h"
#include "wtext.h"

namespace {

namespace fs = std::filesystem;
using plat::ui::Control;

Control* FindIn(Control* root, std::u16string_view name)
{
    if (root == nullptr) return nullptr;
    if (root->Name() == name) return root;
    for (Control* child : root->Children())
        if (Control* found = FindIn(child, name)) return found;
    return nullptr;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

class FrameWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch = std::make_unique<testsupport::ScratchDirectory>("frame-window-");
        m_work = m_scratch->Path();
        simmaster::Options options = simmaster::PublishedUnder(m_work.string());
        // The device a person sees: a distance sensor whose reading moves.
        options.device.distance.moving = true;
        m_sim = std::make_unique<simmaster::SimMaster>(options);
        m_device = options.device;

        FrameOptions frame = BuiltFrameOptions(m_work);
        plat::uiview::AddPictureDirectory(QString::fromStdString(PicturesBeside(frame.controlModule)));
        frame.master = m_sim->ComName();
        m_window = std::make_unique<CFrameWindow>(frame);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->Start();
        ASSERT_TRUE(Until([&] { return m_window->Started(); })) << "the DTM did not start";
        ASSERT_EQ(m_window->Failure(), "") << m_window->LogText().toStdString();
    }

    void TearDown() override
    {
        if (m_window) {
            m_window->close();
            EXPECT_TRUE(Until([&] { return m_window->ShutDown(); })) << "the window did not release the DTM";
            m_window.reset();
        }
        if (m_sim) m_sim->Stop();
        m_scratch.reset();
        plat::ui::SetFileDialogProvider(nullptr);
        plat::ui::SetMessageBoxProvider(nullptr);
    }

    // Serves the window until `seen` holds, at most `limitMs` of real time.
    static bool Until(const std::function<bool()>& seen, int limitMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!seen()) {
            if (clock.elapsed() > limitMs) return false;
            QTest::qWait(10);
        }
        return true;
    }

    // Opens a function as a person does: a double click on it in the list of the DTM's functions.
    void OpenFunction(const QString& label)
    {
        QListWidget* list = m_window->FunctionList();
        const QList<QListWidgetItem*> items = list->findItems(label, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << label.toStdString();
        const QPoint at = list->visualItemRect(items.front()).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(Until([&] { return m_window->OpenCount() == 1; })) << m_window->Failure();
        m_control = m_window->ControlOf(m_window->Tabs()->currentIndex());
        ASSERT_NE(m_control, nullptr);
    }

    template <class W = QWidget>
    W* Widget(std::u16string_view name, std::u16string_view inside = {})
    {
        Control* root = inside.empty() ? m_control : FindIn(m_control, inside);
        Control* control = FindIn(root, name);
        if (control == nullptr) throw std::runtime_error("no control " + plat::Utf16ToUtf8(name));
        W* widget = qobject_cast<W*>(plat::uiview::WidgetOf(*control));
        if (widget == nullptr) throw std::runtime_error("the control " + plat::Utf16ToUtf8(name) + " shows no such widget");
        return widget;
    }

    // A click on the node of the control's page tree that reads `text`.
    void ShowPage(const QString& text)
    {
        auto* tree = Widget<QTreeWidget>(u"TreeMenu");
        const QList<QTreeWidgetItem*> items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1) << text.toStdString();
        tree->scrollToItem(items.front());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(items.front()).center());
    }

    // A click as a person makes it: once the button can be clicked (a page disables its buttons
    // while its device work runs).
    void Click(QWidget* button)
    {
        ASSERT_TRUE(Until([&] { return button->isVisible() && button->isEnabled(); })) << "the button stays disabled";
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void Type(QWidget* field, const QString& text)
    {
        ASSERT_TRUE(Until([&] { return field->isVisible() && field->isEnabled(); })) << "the field stays disabled";
        QTest::mouseClick(field, Qt::LeftButton);
        // The boxes edit at the end of their text: the old text goes key by key.
        QTest::keyClick(field, Qt::Key_End);
        for (qsizetype left = TextOf(field).size(); left > 0; --left) QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        ASSERT_TRUE(Until([&] { return TextOf(field) == text; })) << TextOf(field).toStdString();
    }

    static QString TextOf(QWidget* widget)
    {
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return plain->toPlainText();
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
        if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
        return {};
    }

    // The window's picture, for a person to look at, in the build folder.
    void Picture(const std::string& name)
    {
        plat::uiview::FlushViews();
        QDir().mkpath(QStringLiteral(FRAME_WINDOW_PICTURES));
        m_window->grab().save(QStringLiteral(FRAME_WINDOW_PICTURES "/") + Q(name) + QStringLiteral(".png"));
    }

    plat::ScopedClock m_clock{std::make_shared<plat::ScaledClock>(20.0)};
    std::unique_ptr<testsupport::ScratchDirectory> m_scratch;
    fs::path m_work;
    simmaster::DeviceOptions m_device;
    std::unique_ptr<simmaster::SimMaster> m_sim;
    std::unique_ptr<CFrameWindow> m_window;
    Control* m_control = nullptr;
};

// "0x01 0x2C 0x01": a distance of the sensor's range in millimetres and the switching byte, 1 below
// the switch point (500 mm).
bool IsDistanceReading(const QString& text, const simmaster::DistanceReading& range)
{
    const QStringList bytes = text.split(QLatin1Char(' '));
    if (bytes.size() != 3) return false;
    bool ok[3] = {};
    const unsigned high = bytes[0].toUInt(&ok[0], 16), low = bytes[1].toUInt(&ok[1], 16), below = bytes[2].toUInt(&ok[2], 16);
    const unsigned mm = high << 8 | low;
    return ok[0] && ok[1] && ok[2] && mm >= range.nearMm && mm <= range.farMm && below == (mm < 500 ? 1u : 0u);
}

std::string HexBytes(const simmaster::Bytes& bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        char one[8];
        std::snprintf(one, sizeof one, "0x%02X", byte);
        text += (text.empty() ? "" : " ") + std::string(one);
    }
    return text;
}

TEST_F(FrameWindowTest, ThePagesShowTheRunningDeviceAndTakeWhatTheUserTypes)
{
    // The project tree holds the DTM and the device placed below its channel; the functions are
    // the DTM's own.
    EXPECT_FALSE(m_window->ProjectTree()->findItems(QStringLiteral("IOLinkDevice_1"), Qt::MatchRecursive).isEmpty());
    ASSERT_GE(m_window->FunctionList()->count(), 2);
    OpenFunction(QStringLiteral("Experten Modus"));

    // General: the master is listed and chosen, and the page shows it connected.
    const QString master = Q(m_sim->ComName());
    auto* ports = Widget<QComboBox>(u"CBComPorts");
    ASSERT_TRUE(Until([&] { return ports->findText(master) >= 0; })) << "the master is not listed";
    if (ports->isEnabled() && ports->currentText() != master) {
        QTest::mouseClick(ports, Qt::LeftButton);
        QTest::keyClick(ports->view(), Qt::Key_Home);
        for (int i = 0; i < ports->findText(master); ++i) QTest::keyClick(ports->view(), Qt::Key_Down);
        QTest::keyClick(ports->view(), Qt::Key_Return);
    }
    EXPECT_TRUE(Until([&] { return ports->currentText() == master; })) << ports->currentText().toStdString();
    EXPECT_TRUE(Until([&] { return !TextOf(Widget(u"Label15")).isEmpty(); })) << "the master's name";
    EXPECT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    Picture("general");

    // Device information: the device's identification.
    ShowPage(QStringLiteral("Device Info"));
    const auto& page = m_device.directPage;
    const unsigned vendorId = static_cast<unsigned>(page[7] << 8 | page[8]);
    EXPECT_TRUE(Until([&] { return TextOf(Widget(u"TextVendorDez")) == QString::number(vendorId); }))
        << TextOf(Widget(u"TextVendorDez")).toStdString();
    EXPECT_EQ(TextOf(Widget(u"TextVendor")), Q(m_device.vendorName));
    EXPECT_EQ(TextOf(Widget(u"TextDevice")), Q(m_device.productName));
    EXPECT_TRUE(Widget(u"TextVendor")->isVisible());
    Picture("device-information");

    // Parameters: index 16 read on the user's click shows the vendor name the device holds; a
    // write changes what the device holds, and reading it back shows it.
    ShowPage(QStringLiteral("IO-Link Parameter"));
    Type(Widget(u"TextRdIndex", u"UCParameter1"), QStringLiteral("16"));
    Type(Widget(u"TextRdSubIndex", u"UCParameter1"), QStringLiteral("0"));
    Click(Widget(u"Command1", u"UCParameter1"));
    EXPECT_TRUE(Until([&] { return TextOf(Widget(u"TextRd", u"UCParameter1")) == Q(m_device.vendorName); }))
        << TextOf(Widget(u"TextRd", u"UCParameter1")).toStdString();
    Type(Widget(u"TextWrIndex", u"UCParameter1"), QStringLiteral("24"));
    Type(Widget(u"TextWrSubIndex", u"UCParameter1"), QStringLiteral("0"));
    Type(Widget(u"TextWr", u"UCParameter1"), QStringLiteral("window"));
    Click(Widget(u"Command2", u"UCParameter1"));
    const simmaster::Bytes written{'w', 'i', 'n', 'd', 'o', 'w'};
    EXPECT_TRUE(Until([&] { return m_sim->GetParameter(24, 0) == written; })) << "the device holds no new tag";
    Type(Widget(u"TextRdIndex", u"UCParameter1"), QStringLiteral("24"));
    Click(Widget(u"Command1", u"UCParameter1"));
    EXPECT_TRUE(Until([&] { return TextOf(Widget(u"TextRd", u"UCParameter1")) == QStringLiteral("window"); }))
        << TextOf(Widget(u"TextRd", u"UCParameter1")).toStdString() << " at index "
        << TextOf(Widget(u"TextRdIndex", u"UCParameter1")).toStdString() << ", "
        << TextOf(Widget(u"LabelError", u"UCParameter1")).toStdString();

    // The page's event list takes the event the master passes on.
    simmaster::Event event;
    event.code = 0x8CA0;
    event.qualifier = simmaster::evt::kComing;
    m_sim->SendEvent(event);
    auto* events = Widget<QTreeWidget>(u"ListView1", u"IOLinkParam1");
    EXPECT_TRUE(Until([&] {
        return !events->findItems(QStringLiteral("0xD4 0x8CA0"), Qt::MatchExactly | Qt::MatchRecursive, 3).isEmpty() ||
               !events->findItems(QStringLiteral("0xD4 0x8CA0"), Qt::MatchExactly | Qt::MatchRecursive, 4).isEmpty();
    })) << "no row shows the event";
    Picture("parameters");

    // Process data: the inputs update by themselves and follow the sensor's moving distance: one
    // reading after another, each a distance within the sensor's range whose switching byte says
    // whether it lies below the switch point. Held still, the device's inputs show as they are.
    ShowPage(QStringLiteral("IO-Link Data"));
    auto* inputs = Widget(u"TextInputs", u"UCProcessData1");
    std::set<QString> readings;
    QString odd;
    EXPECT_TRUE(Until([&] {
        const QString shown = TextOf(inputs);
        if (IsDistanceReading(shown, m_device.distance)) readings.insert(shown);
        else if (!shown.isEmpty()) odd = shown;
        return readings.size() >= 3;
    })) << readings.size() << " readings; not one: " << odd.toStdString();
    EXPECT_TRUE(odd.isEmpty()) << odd.toStdString();
    const simmaster::Bytes changed{0x07, 0x2D, 0x01};
    m_sim->SetInputs(changed);
    EXPECT_TRUE(Until([&] { return TextOf(inputs) == Q(HexBytes(changed)); })) << TextOf(inputs).toStdString();
    Picture("process-data");

    ShowPage(QStringLiteral("About"));
    plat::uiview::FlushViews();
    QTest::qWait(200);
    Picture("about");
}

TEST_F(FrameWindowTest, GoingOnlineAndOfflineShowsInTheWindow)
{
    QToolBar* toolbar = m_window->findChild<QToolBar*>(QStringLiteral("FrameToolbar"));
    ASSERT_NE(toolbar, nullptr);
    QWidget* online = toolbar->widgetForAction(m_window->OnlineAction());
    QWidget* offline = toolbar->widgetForAction(m_window->OfflineAction());
    ASSERT_TRUE(Until([&] { return online->isEnabled(); }));
    EXPECT_FALSE(offline->isEnabled());
    QTest::mouseClick(online, Qt::LeftButton);
    EXPECT_TRUE(Until([&] { return m_window->DeviceLabel()->text() == QStringLiteral("Device DTM: online"); }))
        << m_window->LogText().toStdString();
    EXPECT_TRUE(Until([&] { return m_window->StateLabel()->text() == QStringLiteral("DTM: online"); }))
        << m_window->StateLabel()->text().toStdString();
    ASSERT_TRUE(Until([&] { return offline->isEnabled(); }));
    QTest::mouseClick(offline, Qt::LeftButton);
    EXPECT_TRUE(Until([&] { return m_window->DeviceLabel()->text() == QStringLiteral("Device DTM: offline"); }));
    EXPECT_TRUE(Until([&] { return m_window->StateLabel()->text() == QStringLiteral("DTM: communication set"); }))
        << m_window->StateLabel()->text().toStdString();
}

TEST_F(FrameWindowTest, ClosingTheControlAndTheWindowReleasesEverything)
{
    OpenFunction(QStringLiteral("Experten Modus"));
    // The window stays online across the close: the device DTM is connected when the window goes.
    QToolBar* toolbar = m_window->findChild<QToolBar*>(QStringLiteral("FrameToolbar"));
    QTest::mouseClick(toolbar->widgetForAction(m_window->OnlineAction()), Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return m_window->DeviceConnected(); })) << m_window->LogText().toStdString();

    QWidget* close = m_window->Tabs()->tabBar()->tabButton(0, QTabBar::RightSide);
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(m_window->OpenCount(), 0);
    EXPECT_EQ(m_window->Tabs()->count(), 0);
    EXPECT_TRUE(plat::ui::StandAloneControls().empty()) << "the closed control is still there";
    EXPECT_TRUE(Until([&] { return m_window->LogText().contains(QStringLiteral("IDtmActiveXControl::PrepareToRelease -> true")); }))
        << m_window->LogText().toStdString();

    // The control's own Close button: the control asks the DTM, the DTM asks the frame, and the
    // frame closes the control's tab.
    OpenFunction(QStringLiteral("Experten Modus"));
    EXPECT_TRUE(m_window->Tabs()->tabToolTip(0).startsWith(QStringLiteral("Orvandi.DTMGUI")))
        << m_window->Tabs()->tabToolTip(0).toStdString();
    Click(Widget(u"cmdClose"));
    EXPECT_TRUE(Until([&] { return m_window->OpenCount() == 0; })) << "the Close button left the control open";
    EXPECT_TRUE(plat::ui::StandAloneControls().empty());

    // Open again, and close the window with the control open: everything goes.
    OpenFunction(QStringLiteral("Experten Modus"));
    m_window->close();
    ASSERT_TRUE(Until([&] { return m_window->ShutDown(); })) << m_window->LogText().toStdString();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_TRUE(plat::ui::StandAloneControls().empty());
    EXPECT_TRUE(Until([&] { return m_window->LogText().contains(QStringLiteral("OnPreparedToRelease")); }));
    const QString log = m_window->LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("IDtm::ReleaseCommunication -> true"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("OnPreparedToRelease"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("FAILED"))) << log.toStdString();
}

// The milliseconds of an IO-Link cycle-time code, as the page writes them ("##0.0").
QString CycleText(std::uint8_t code)
{
    const unsigned multiplier = code & 0x3Fu;
    const unsigned tenths[] = {multiplier, 64 + multiplier * 4, 320 + multiplier * 16, 0};
    return QString::number(tenths[code >> 6] / 10.0, 'f', 1);
}

TEST_F(FrameWindowTest, TheDeviceInformationPageShowsTheCycleTheMasterRuns)
{
    OpenFunction(QStringLiteral("Experten Modus"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    ShowPage(QStringLiteral("Device Info"));
    auto* actual = Widget(u"TextActual", u"UCDeviceInfo1");
    ASSERT_TRUE(Until([&] { return !TextOf(actual).isEmpty(); })) << "no actual cycle time";
    const std::uint8_t running = m_sim->DirectPage()[1];
    EXPECT_NE(running, 0) << "the master wrote no cycle time";
    EXPECT_TRUE(Until([&] { return TextOf(actual) == CycleText(running); }))
        << TextOf(actual).toStdString() << " where the master runs " << CycleText(running).toStdString() << " ms";
    EXPECT_NE(TextOf(actual), QStringLiteral("0.0"));
}

// The data-storage log's text of a translation in either language the window may run in.
bool LogShows(const QString& log, const char* english, const char* german)
{
    return log.contains(QString::fromUtf8(english)) || log.contains(QString::fromUtf8(german));
}

simmaster::Bytes FileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return simmaster::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(FrameWindowTest, TheDataStoragePageMakesTheWholeRoundTrip)
{
    plat::uiview::InstallProviders();
    OpenFunction(QStringLiteral("Experten Modus"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    ShowPage(QStringLiteral("IO-Link Parameter Exchange"));
    auto* log = Widget(u"TextLog", u"UCDataStorage1");
    auto* enable = Widget<QCheckBox>(u"CheckEnable", u"UCDataStorage1");
    auto* upload = Widget(u"Command1", u"UCDataStorage1");
    auto* download = Widget(u"Command5", u"UCDataStorage1");
    auto* erase = Widget(u"Command6", u"UCDataStorage1");
    auto* save = Widget(u"Command2", u"UCDataStorage1");
    auto* load = Widget(u"Command3", u"UCDataStorage1");
    const auto answerWith = [](const fs::path& file) {
        AnswerWhenShown<QFileDialog>([file](QFileDialog& dialog) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name == nullptr) {
                ADD_FAILURE() << "the dialog has no file name field";
                dialog.reject();
                return;
            }
            name->setText(QString::fromStdString(file.string()));
            QTest::keyClick(name, Qt::Key_Return);
        });
    };

    // Until data storage is on, nothing can be uploaded or saved: once the page follows the
    // device, its buttons say so.
    ASSERT_TRUE(Until([&] { return enable->isEnabled() && !upload->isEnabled(); })) << "the page does not follow the device";
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(download->isEnabled());
    Click(enable);
    EXPECT_TRUE(enable->isChecked());

    // Upload: the master's event follows and the content can be saved and sent back.
    Click(upload);
    EXPECT_TRUE(Until([&] { return LogShows(TextOf(log), "Data storage: upload done", "Datenhaltung: Upload ausgeführt"); }))
        << TextOf(log).toStdString();
    EXPECT_TRUE(Until([&] { return save->isEnabled() && download->isEnabled(); })) << "save and download stay disabled";
    const simmaster::Bytes held = m_sim->DsContent();
    ASSERT_FALSE(held.empty()) << "the master holds nothing after the upload";
    const simmaster::Bytes switchPoint = *m_sim->GetParameter(0x40, 0);

    // Save to a file: the file holds the master's content.
    const fs::path file = m_work / "sensor.ds";
    answerWith(file);
    Click(save);
    EXPECT_TRUE(Until([&] { return fs::exists(file) && FileBytes(file) == held; })) << "the file does not hold the content";
    EXPECT_TRUE(Until([&] { return TextOf(log).contains(QString::fromStdString(file.string())); })) << TextOf(log).toStdString();

    // The device's switch point changes, and the master's content is deleted.
    m_sim->SetParameter(0x40, 0, {0x03, 0x20}, true);
    Click(erase);
    EXPECT_TRUE(Until([&] { return m_sim->DsContent().empty(); })) << "the content was not deleted";

    // Load the file back into the master, and download it into the device.
    answerWith(file);
    Click(load);
    EXPECT_TRUE(Until([&] { return m_sim->DsContent() == held; })) << "the master did not get the file's content";
    EXPECT_TRUE(Until([&] { return LogShows(TextOf(log), "Content loaded from ", "Inhalt geladen aus "); })) << TextOf(log).toStdString();
    EXPECT_EQ(FileBytes(file), held) << "loading changed the file";
    Click(download);
    EXPECT_TRUE(Until([&] { return LogShows(TextOf(log), "Data storage: download done", "Datenhaltung: Download ausgeführt"); }))
        << TextOf(log).toStdString();
    EXPECT_TRUE(Until([&] { return m_sim->GetParameter(0x40, 0) == switchPoint; })) << "the device does not hold the content";
    Picture("data-storage");
}

} // namespace
