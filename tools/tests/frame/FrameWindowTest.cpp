// The frame window on the running DTM over the simulated master, used as a person uses it: real
// mouse clicks and keystrokes on the widgets, and what the widgets show is what is checked. Each
// page's picture is written to the build folder for a person to look at.
#include <gtest/gtest.h>
#include <map>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QLibraryInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOptionSlider>
#include <QtGui/QTextBlock>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <chrono>
#include <atomic>
#include <random>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>
#include "BuiltFrame.h"
#include "BusyRefusal.h"
#include "CFrameWindow.h"
#include "EarlierFile.h"
#include "FrameWindowApp.h"
#include "IsduRequests.h"
#include "ProcessDataLog.h"
#include "ScratchDirectory.h"
#include "WindowTestDialogs.h"
#include "clock.h"
#include "hostloop.h"
#include "control.h"
#include "filedialogprovider.h"
#include "listview.h"
#include "messagebox.h"
#include "simmaster.h"
#include "statusbar.h"
#include "treeview.h"
#include "uiview.h"
#include "wtext.h"

namespace {

namespace fs = std::filesystem;
using plat::ui::Control;

// The control named `name` (of a control array: with `index`) at or below `root`.
Control* FindIn(Control* root, std::u16string_view name, int index = -1)
{
    if (root == nullptr) return nullptr;
    if (root->Name() == name && (index < 0 || root->Index() == index)) return root;
    for (Control* child : root->Children())
        if (Control* found = FindIn(child, name, index)) return found;
    return nullptr;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The masters whose lines stay taken until every case has run (FrameWindowTest::KeepsMastersLine);
// stopped after the last case, while everything they use is still there.
std::vector<std::unique_ptr<simmaster::SimMaster>>& FinishedMasters()
{
    static std::vector<std::unique_ptr<simmaster::SimMaster>> masters;
    return masters;
}

class StopFinishedMasters : public ::testing::Environment {
public:
    void TearDown() override { FinishedMasters().clear(); }
};
[[maybe_unused]] const ::testing::Environment* const kStopFinishedMasters =
    ::testing::AddGlobalTestEnvironment(new StopFinishedMasters);

class FrameWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch = std::make_unique<testsupport::ScratchDirectory>("frame-window-");
        m_work = m_scratch->Path();
        simmaster::Options options = simmaster::PublishedUnder(m_work.string());
        // The device a person sees: a distance sensor whose reading moves.
        options.device.distance.moving = true;
        FrameOptions frame = BuiltFrameOptions(m_work);
        if (WrongDevice()) {
            // The device DTM below the channel is made for the sample sensor; another is plugged.
            const auto& page = options.device.directPage;
            frame.vendorId = static_cast<std::uint32_t>(page[7] << 8 | page[8]);
            frame.deviceId = static_cast<std::uint32_t>(page[9] << 16 | page[10] << 8 | page[11]);
            options.device = simmaster::WrongDeviceOptions(options.device);
        }
        Adjust(options);
        m_sim = std::make_unique<simmaster::SimMaster>(options);
        m_device = options.device;

        plat::uiview::AddPictureDirectory(QString::fromStdString(PicturesBeside(frame.controlModule)));
        frame.master = m_sim->ComName();
        frame.language = Language();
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
        if (m_sim) {
            if (KeepsMastersLine())
                FinishedMasters().push_back(std::move(m_sim));
            else
                m_sim->Stop();
        }
        if (m_next) m_next->Stop();
        m_scratch.reset();
        plat::ui::SetFileDialogProvider(nullptr);
        plat::ui::SetMessageBoxProvider(nullptr);
    }

    // The user's language, which the frame hands to the DTM.
    virtual LONG Language() const { return kLanguageEnglish; }
    // Whether the master stays, answering, on its line until the program ends. A case that leaves
    // the master library waiting for a reply, whose port is closed then, leaves the reply due on
    // that line: a master made next on the same pseudo-terminal number would meet the wait for it,
    // 10 s or more of the clock, which no case on the real clock is there to measure.
    virtual bool KeepsMastersLine() const { return false; }
    // Whether the master's device is another than the one the device DTM expects.
    virtual bool WrongDevice() const { return false; }
    // The simulated master as the test needs it.
    virtual void Adjust(simmaster::Options&) const {}
    // The pictures' names end in the language's for German.
    std::string Suffix() const { return Language() == kLanguageGerman ? "-de" : ""; }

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

    // What Qt's own dialogs call their Cancel button now: German once the window speaks German,
    // where Qt's German texts are installed. Empty when they are not, and nothing can be told.
    static std::string DialogCancel(LONG language)
    {
        static const bool germanThere =
            QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm"));
        if (!germanThere) return {};
        const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        return cancel == (language == kLanguageGerman ? QStringLiteral("Abbrechen") : QStringLiteral("Cancel"))
                   ? std::string()
                   : cancel.toStdString();
    }

    // Opens a function as a person does: a double click on it in the list of the DTM's functions.
    // Opens a function by its name ("ExpertMode") with clicks on its label in the list, which is in
    // the user's language.
    void OpenFunction(const QString& name)
    {
        QListWidget* list = m_window->FunctionList();
        const DtmFunction* function = m_window->FindFunction(name.toStdString());
        ASSERT_NE(function, nullptr) << name.toStdString();
        const QString label = QString::fromStdU16String(function->label);
        const QList<QListWidgetItem*> items = list->findItems(label, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << label.toStdString();
        const QPoint at = list->visualItemRect(items.front()).center();
        const int open = m_window->OpenCount();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(Until([&] { return m_window->OpenCount() == open + 1; })) << m_window->Failure();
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

    // The text of the control's page-tree node with `key`, as the model holds it.
    QString NodeText(std::u16string_view key)
    {
        auto* tree = dynamic_cast<plat::ui::TreeView*>(FindIn(m_control, u"TreeMenu"));
        plat::ui::TreeNode* node = tree != nullptr ? tree->Nodes().Find(key) : nullptr;
        return node != nullptr ? QString::fromStdU16String(node->Text()) : QString();
    }

    // A click on the node of the control's page tree with `key`, by the text it shows.
    void ShowPageOf(std::u16string_view key)
    {
        plat::uiview::FlushViews();
        ShowPage(NodeText(key));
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

    // Clicks `button` until `done` holds, as a person does: a click that the page said was refused
    // while the master was busy is made again once the button is offered (`offered`, or at once).
    bool ClickUntil(QWidget* button, const std::function<bool()>& done, const plat::ui::ScriptedMessageBoxes& boxes,
                    const std::function<bool()>& offered = {})
    {
        std::size_t said = boxes.Requests().size();
        Click(button);
        return Until([&] {
            if (done()) return true;
            const auto shown = boxes.Requests();
            if (shown.size() == said) return false;
            said = shown.size();
            if (!RefusedWhileBusy(shown.back().text)) return true;
            if (!offered || Until(offered)) Click(button);
            return false;
        }, 60000) && done();
    }

    // Clicks a request button of the parameter page until its result field says "ok", as a person
    // does: a request the DTM refused while the page's poll held the master shows its code there
    // ("0x...: ") and is clicked again once the button is offered.
    bool ClickUntilOk(QWidget* button, QLabel* result)
    {
        Click(button);
        return Until([&] {
            plat::uiview::FlushViews();
            const QString shown = plat::uiview::ShownText(result);
            if (shown == QStringLiteral("ok")) return true;
            if (shown.startsWith(QStringLiteral("0x")) && button->isVisible() && button->isEnabled())
                QTest::mouseClick(button, Qt::LeftButton);
            return false;
        }, 60000);
    }

    // The data-storage page shown, Data Storage enabled and the device's content uploaded to the
    // master: its "Save To File" button, offered.
    QWidget* UploadToSave()
    {
        ShowPageOf(u"K5");
        auto* enable = Widget<QCheckBox>(u"CheckEnable", u"UCDataStorage1");
        auto* upload = Widget(u"Command1", u"UCDataStorage1");
        auto* save = Widget(u"Command2", u"UCDataStorage1");
        EXPECT_TRUE(Until([&] { return enable->isEnabled(); })) << "the page does not follow the device";
        Click(enable);
        EXPECT_TRUE(Until([&] { return upload->isEnabled(); })) << "upload stays disabled";
        Click(upload);
        EXPECT_TRUE(Until([&] { return save->isEnabled(); })) << "nothing to save after the upload";
        return save;
    }

    // What the control's status bar says in its first panel.
    QString ControlStatus()
    {
        auto* bar = dynamic_cast<plat::ui::StatusBar*>(FindIn(m_control, u"StatusBar1"));
        return bar != nullptr ? QString::fromStdU16String(bar->Panel(1).text) : QString();
    }

    // The process-data page shown, once it follows the device (which sets the interval field
    // anew), with `log` and an interval of 100 ms typed in: its "Logging" box, not yet clicked.
    QCheckBox* TypeProcessDataLog(const fs::path& log)
    {
        ShowPageOf(u"K3");
        auto* logging = Widget<QCheckBox>(u"CheckLogging", u"UCProcessData1");
        auto* inputs = Widget(u"TextInputs", u"UCProcessData1");
        EXPECT_TRUE(Until([&] { return logging->isEnabled() && !TextOf(inputs).isEmpty(); })) << "the page never followed the device";
        Type(Widget(u"TBLogFile", u"UCProcessData1"), Q(log.string()));
        Type(Widget(u"TBInterval", u"UCProcessData1"), QStringLiteral("100"));
        return logging;
    }

    // Types a write of `text` to the tag (index 24, subindex 0) on the parameter page; its Write
    // button, not yet clicked.
    QWidget* TypeTagWrite(const QString& text)
    {
        Type(Widget(u"TextWrIndex", u"UCParameter1"), QStringLiteral("24"));
        Type(Widget(u"TextWrSubIndex", u"UCParameter1"), QStringLiteral("0"));
        Type(Widget(u"TextWr", u"UCParameter1"), text);
        return Widget(u"Command2", u"UCParameter1");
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

    // The colour a shape widget shows at its middle.
    static QColor ShownColor(QWidget* shape)
    {
        plat::uiview::FlushViews();
        return shape->grab().toImage().pixelColor(shape->width() / 2, shape->height() / 2);
    }

    static QString TextOf(QWidget* widget)
    {
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return plain->toPlainText();
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
        if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
        return {};
    }

    // The widgets of the shown control that reach past the widget they stand in: what a person
    // would see cut.
    QStringList Cut(QWidget* widget)
    {
        QStringList cut;
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible() || child->isWindow()) continue;
            const Control* control = plat::uiview::ControlOf(child);
            if (control != nullptr && !widget->rect().contains(child->geometry()))
                cut.append(QString::fromStdU16String(control->Name()) + QStringLiteral(" in ") +
                           QString::fromStdU16String(plat::uiview::ControlOf(widget) ? plat::uiview::ControlOf(widget)->Name() : u"?"));
            cut += Cut(child);
        }
        return cut;
    }

    // The window's picture, for a person to look at, in the build folder; nothing of the shown
    // control is cut at the window's size.
    void Picture(const std::string& name)
    {
        plat::uiview::FlushViews();
        if (m_control != nullptr)
            if (QWidget* view = plat::uiview::WidgetOf(*m_control)) {
                EXPECT_EQ(Cut(view).join(QStringLiteral(", ")).toStdString(), "") << name;
                std::printf("%s: the control is %d x %d twips\n", name.c_str(), m_control->Width(), m_control->Height());
            }
        QDir().mkpath(QStringLiteral(FRAME_WINDOW_PICTURES));
        m_window->grab().save(QStringLiteral(FRAME_WINDOW_PICTURES "/") + Q(name) + QStringLiteral(".png"));
    }

    plat::ScopedClock m_clock{std::make_shared<plat::ScaledClock>(20.0)};
    std::unique_ptr<testsupport::ScratchDirectory> m_scratch;
    fs::path m_work;
    simmaster::DeviceOptions m_device;
    std::unique_ptr<simmaster::SimMaster> m_sim;
    std::unique_ptr<simmaster::SimMaster> m_next; // a second master, for the tests that plug one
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

simmaster::Bytes FileBytes(const fs::path& file);

// The window in the user's language: the frame hands it to the DTM, and the pages show it.
class FrameWindowInLanguage : public FrameWindowTest, public ::testing::WithParamInterface<LONG> {
protected:
    LONG Language() const override { return GetParam(); }
};

TEST_P(FrameWindowInLanguage, ThePagesShowTheRunningDeviceAndTakeWhatTheUserTypes)
{
    // The project tree holds the DTM and the device placed below its channel; the functions are
    // the DTM's own.
    EXPECT_FALSE(m_window->ProjectTree()->findItems(QStringLiteral("IOLinkDevice_1"), Qt::MatchRecursive).isEmpty());
    ASSERT_GE(m_window->FunctionList()->count(), 2);
    OpenFunction(QStringLiteral("ExpertMode"));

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
    EXPECT_TRUE(Until([&] { return NodeText(u"K1") == (Language() == kLanguageGerman ? "Allgemein" : "General"); }))
        << NodeText(u"K1").toStdString();
    EXPECT_TRUE(m_window->LogText().contains(QStringLiteral("IDtm::SetLanguage(%1) -> true").arg(Language())));
    EXPECT_EQ(DialogCancel(Language()), "") << "Qt's dialogs speak another language than the pages";
    // The shown page's node is white on the marking blue, with or without the focus.
    auto* tree = Widget<QTreeWidget>(u"TreeMenu");
    plat::uiview::FlushViews();
    ASSERT_NE(tree->currentItem(), nullptr);
    const QRect node = tree->visualItemRect(tree->currentItem());
    const QImage shown = tree->viewport()->grab().toImage();
    EXPECT_EQ(shown.pixelColor(node.right() - 2, node.center().y()), QColor(49, 106, 197));
    EXPECT_EQ(tree->currentItem()->foreground(0).color(), QColor(255, 255, 255));
    EXPECT_EQ(tree->horizontalScrollBar()->isVisible(), false) << "every node's text fits the tree";
    Picture("general" + Suffix());

    // Device information: the device's identification.
    ShowPageOf(u"K2");
    const auto& page = m_device.directPage;
    const unsigned vendorId = static_cast<unsigned>(page[7] << 8 | page[8]);
    EXPECT_TRUE(Until([&] { return TextOf(Widget(u"TextVendorDez")) == QString::number(vendorId); }))
        << TextOf(Widget(u"TextVendorDez")).toStdString();
    EXPECT_EQ(TextOf(Widget(u"TextVendor")), Q(m_device.vendorName));
    EXPECT_EQ(TextOf(Widget(u"TextDevice")), Q(m_device.productName));
    EXPECT_TRUE(Widget(u"TextVendor")->isVisible());
    // The sensor's switching output works in SIO mode too, and its page says so.
    EXPECT_TRUE(Widget<QCheckBox>(u"CheckSIO")->isChecked()) << "the device claims no SIO mode";
    Picture("device-information" + Suffix());

    // Parameters: index 16 read on the user's click shows the vendor name the device holds; a
    // write changes what the device holds, and reading it back shows it.
    ShowPageOf(u"K4");
    Type(Widget(u"TextRdIndex", u"UCParameter1"), QStringLiteral("16"));
    Type(Widget(u"TextRdSubIndex", u"UCParameter1"), QStringLiteral("0"));
    auto* result = Widget<QLabel>(u"LabelError", u"UCParameter1");
    EXPECT_TRUE(ClickUntilOk(Widget(u"Command1", u"UCParameter1"), result)) << plat::uiview::ShownText(result).toStdString();
    EXPECT_TRUE(Until([&] { return TextOf(Widget(u"TextRd", u"UCParameter1")) == Q(m_device.vendorName); }))
        << TextOf(Widget(u"TextRd", u"UCParameter1")).toStdString();
    EXPECT_TRUE(ClickUntilOk(TypeTagWrite(QStringLiteral("window")), result)) << plat::uiview::ShownText(result).toStdString();
    const simmaster::Bytes written{'w', 'i', 'n', 'd', 'o', 'w'};
    EXPECT_TRUE(Until([&] { return m_sim->GetParameter(24, 0) == written; })) << "the device holds no new tag";
    Type(Widget(u"TextRdIndex", u"UCParameter1"), QStringLiteral("24"));
    EXPECT_TRUE(ClickUntilOk(Widget(u"Command1", u"UCParameter1"), result)) << plat::uiview::ShownText(result).toStdString();
    EXPECT_TRUE(Until([&] { return TextOf(Widget(u"TextRd", u"UCParameter1")) == QStringLiteral("window"); }))
        << TextOf(Widget(u"TextRd", u"UCParameter1")).toStdString() << " at index "
        << TextOf(Widget(u"TextRdIndex", u"UCParameter1")).toStdString() << ", "
        << TextOf(Widget(u"LabelError", u"UCParameter1")).toStdString();
    // A value the page writes into a box shows from its first character, however long it is.
    Type(Widget(u"TextRdIndex", u"UCParameter1"), QStringLiteral("16"));
    Click(plat::uiview::WidgetOf(*FindIn(FindIn(m_control, u"UCParameter1"), u"Option1", 1)));  // hex
    EXPECT_TRUE(ClickUntilOk(Widget(u"Command1", u"UCParameter1"), result)) << plat::uiview::ShownText(result).toStdString();
    auto* read = Widget<QLineEdit>(u"TextRd", u"UCParameter1");
    EXPECT_TRUE(Until([&] { return read->text().startsWith(QStringLiteral("0x")); })) << read->text().toStdString();
    plat::uiview::FlushViews();
    EXPECT_EQ(read->cursorPosition(), 0);
    EXPECT_LT(read->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 8) << "the box shows the value's start";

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
    Picture("parameters" + Suffix());

    // Process data: the inputs update by themselves and follow the sensor's moving distance: one
    // reading after another, each a distance within the sensor's range whose switching byte says
    // whether it lies below the switch point. Held still, the device's inputs show as they are.
    ShowPageOf(u"K3");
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
    Picture("process-data" + Suffix());

    ShowPageOf(u"K7");
    ASSERT_TRUE(Until([&] {
        plat::uiview::FlushViews();
        QWidget* about = plat::uiview::WidgetOf(*FindIn(m_control, u"IOLinkAbout1"));
        return about != nullptr && about->isVisible();
    })) << "the About page did not show";
    Picture("about" + Suffix());
}

// A log runs on the process-data page as its master is unplugged: the page says so in the user's
// language in a message box that names the file, and the box shows the log stopped. The master
// back, ticking the box on that file asks first, and "No" leaves the file as it was.
TEST_P(FrameWindowInLanguage, ALogWhoseMasterWentIsShownStoppedAndItsFileIsKept)
{
    plat::uiview::InstallProviders();
    const bool german = Language() == kLanguageGerman;
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    const fs::path log = m_work / "process data.csv";
    auto* logging = TypeProcessDataLog(log);
    Click(logging);
    ASSERT_TRUE(Until([&] { return logging->isChecked() && LogRows(log).size() >= 3; })) << "no log rows";

    // What a message box says, and its picture; then the button a person clicks.
    const auto answer = [this](QString& said, const std::string& picture, QMessageBox::StandardButton button) {
        AnswerWhenShown<QMessageBox>([&said, picture, button](QMessageBox& box) {
            said = box.text();
            QDir().mkpath(QStringLiteral(FRAME_WINDOW_PICTURES));
            box.grab().save(QStringLiteral(FRAME_WINDOW_PICTURES "/") + Q(picture) + QStringLiteral(".png"));
            QAbstractButton* choice = box.button(button);
            if (choice == nullptr) {
                ADD_FAILURE() << "the box has not that button";
                box.reject();
                return;
            }
            choice->click();
        }, 60000);
    };
    QString stopped;
    answer(stopped, "process-data-log-stopped-message" + Suffix(), QMessageBox::Ok);
    m_sim->Unplug();
    EXPECT_TRUE(Until([&] { return !stopped.isEmpty() && !logging->isChecked(); }, 60000)) << "the box shows a log whose master went";
    const QString path = Q(log.string());
    EXPECT_EQ(stopped, german ? QStringLiteral("Die Aufzeichnung wurde beendet:\n") + path +
                                    QString::fromUtf8("\nDie Verbindung zum Master endete. Die Datei beh\u00E4lt, was bis dahin geschrieben wurde.")
                              : QStringLiteral("The log has stopped:\n") + path +
                                    QStringLiteral("\nThe connection to the master ended. The file keeps what was written until then."));
    const simmaster::Bytes written = FileBytes(log);
    EXPECT_GE(LogRows(log).size(), 3u);
    ASSERT_TRUE(m_sim->Replug());
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control) && logging->isEnabled(); }, 60000)) << "the master back never showed";
    EXPECT_FALSE(logging->isChecked());
    Picture("process-data-log-stopped" + Suffix());

    QString asked;
    answer(asked, "process-data-log-replace-question" + Suffix(), QMessageBox::No);
    Click(logging);
    EXPECT_TRUE(Until([&] { return !asked.isEmpty(); })) << "no question";
    EXPECT_TRUE(asked.startsWith(german ? QString::fromUtf8("Die Datei enth\u00E4lt bereits eine Aufzeichnung:\n")
                                        : QStringLiteral("The file already holds a log:\n")))
        << asked.toStdString();
    EXPECT_TRUE(Until([&] { return !logging->isChecked(); })) << "the box shows a log the person declined";
    EXPECT_FALSE(m_sim->Logging());
    EXPECT_EQ(FileBytes(log), written) << "the file changed although the person said no";
}

// A file the user may not write, chosen for the master's content and for the event list: the DTM
// leaves it as it was and each page says why in its words, naming the file. Where the test runs as
// root, who may write any file, the refusal is the one the kernel gives anybody else.
TEST_P(FrameWindowInLanguage, AFileTheUserMayNotWriteIsKeptAndThePagesSayWhy)
{
    plat::uiview::InstallProviders();
    auto dialogs = std::make_shared<plat::ui::ScriptedFileDialogs>();
    const plat::ui::ScopedFileDialogProvider dialogScope(dialogs);
    const auto answerAndKeep = [this](const std::string& picture, QString& text) {
        AnswerWhenShown<QMessageBox>([this, picture, &text](QMessageBox& box) {
            QDir().mkpath(QStringLiteral(FRAME_WINDOW_PICTURES));
            box.grab().save(QStringLiteral(FRAME_WINDOW_PICTURES "/") + Q(picture + Suffix()) + QStringLiteral(".png"));
            text = box.text();
            box.accept();
        });
    };
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    QWidget* save = nullptr;
    ASSERT_NO_FATAL_FAILURE(save = UploadToSave());

    const testsupport::EarlierFile earlier(testsupport::SavePlace::FileNotWritable);
    const auto refused = earlier.Arrange();
    const QString chosen = Q(earlier.Chosen());
    const bool german = Language() == kLanguageGerman;
    QString shown;
    answerAndKeep("data-storage-not-permitted-message", shown);
    dialogs->Choose(plat::Utf8ToUtf16(earlier.Chosen()));
    Click(save);
    ASSERT_TRUE(Until([&] { return !shown.isEmpty(); })) << "the refused save said nothing";
    EXPECT_TRUE(shown.startsWith(german ? QStringLiteral("Der Inhalt wurde nicht gespeichert:")
                                        : QStringLiteral("The content was not saved:")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(chosen)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(
        german ? QStringLiteral("Sie d\u00FCrfen diese Datei oder ihren Ordner nicht beschreiben; die Datei bleibt, wie sie war.")
               : QStringLiteral("You may not write to this file or to its folder; the file is left as it was.")))
        << shown.toStdString();
    EXPECT_EQ(earlier.Changes(), "");

    ShowPageOf(u"K3");
    QString listShown;
    answerAndKeep("event-list-not-permitted-message", listShown);
    dialogs->Choose(plat::Utf8ToUtf16(earlier.Chosen()));
    Click(Widget(u"Command2", u"UCEventData1"));
    ASSERT_TRUE(Until([&] { return !listShown.isEmpty(); })) << "the refused event list said nothing";
    // The runtime's own words, in English as the runtime has them, and why in the user's language.
    EXPECT_TRUE(listShown.contains(QStringLiteral("Permission denied")) && listShown.contains(chosen))
        << listShown.toStdString();
    EXPECT_TRUE(listShown.endsWith(
        german ? QStringLiteral("Sie d\u00FCrfen diese Datei oder ihren Ordner nicht beschreiben; die Datei bleibt, wie sie war.")
               : QStringLiteral("You may not write to this file or to its folder; the file is left as it was.")))
        << listShown.toStdString();
    EXPECT_EQ(earlier.Changes(), "");
}

// With no control open nothing of the frame asks the master: the DTM watches it while the device
// DTM is online, and the frame's status bar says, in the DTM's words, that a master that hung does
// not answer, and online again once it answers.
TEST_P(FrameWindowInLanguage, TheStatusBarSaysAMasterThatStopsAnsweringWithNoControlOpen)
{
    const QString notAnswering = Language() == kLanguageGerman ? QStringLiteral("Master antwortet nicht")
                                                               : QStringLiteral("Master not answering");
    QToolBar* toolbar = m_window->findChild<QToolBar*>(QStringLiteral("FrameToolbar"));
    ASSERT_NE(toolbar, nullptr);
    QWidget* online = toolbar->widgetForAction(m_window->OnlineAction());
    ASSERT_TRUE(Until([&] { return online->isEnabled(); }));
    QTest::mouseClick(online, Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return m_window->StateLabel()->text() == QStringLiteral("DTM: online"); }, 60000))
        << m_window->StateLabel()->text().toStdString();
    ASSERT_EQ(m_window->OpenCount(), 0);
    m_sim->Hang();
    EXPECT_TRUE(Until([&] {
        return m_window->StateLabel()->text() == QStringLiteral("DTM: offline - ") + notAnswering;
    })) << m_window->StateLabel()->text().toStdString();
    EXPECT_EQ(m_window->statusBar()->currentMessage(), QStringLiteral("The DTM reports: ") + notAnswering);
    EXPECT_EQ(m_window->DeviceLabel()->text(), QStringLiteral("Device DTM: online"));
    Picture("frame-status-master-not-answering" + Suffix());
    m_sim->Resume();
    EXPECT_TRUE(Until([&] { return m_window->StateLabel()->text() == QStringLiteral("DTM: online"); }, 60000))
        << m_window->StateLabel()->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, FrameWindowInLanguage, ::testing::Values(kLanguageEnglish, kLanguageGerman),
                         [](const ::testing::TestParamInfo<LONG>& info) {
                             return std::string(info.param == kLanguageGerman ? "German" : "English");
                         });

// The master stops answering (a hung adapter: its port stays, nothing comes back). A write clicked
// as it went waits, unsent, and is carried out once the master answers again; meanwhile the status
// bar and the General page say that the master does not answer, and the tree and the frame's menu
// answer at once.
TEST_P(FrameWindowInLanguage, AMasterThatStopsAnsweringLeavesTheWindowAnsweringAndSaysSo)
{
    const bool german = Language() == kLanguageGerman;
    const QString notAnswering = german ? QStringLiteral("Master antwortet nicht") : QStringLiteral("Master not answering");
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    const auto status = [this] { return ControlStatus(); };
    // A read that the device answered ("ok"), then a write clicked in the same turn of the frame's
    // thread as the master stops answering.
    ShowPageOf(u"K4");
    auto* result = Widget<QLabel>(u"LabelError", u"UCParameter1");
    Type(Widget(u"TextRdIndex", u"UCParameter1"), QStringLiteral("16"));
    Type(Widget(u"TextRdSubIndex", u"UCParameter1"), QStringLiteral("0"));
    ASSERT_TRUE(ClickUntilOk(Widget(u"Command1", u"UCParameter1"), result)) << plat::uiview::ShownText(result).toStdString();
    QWidget* write = TypeTagWrite(QStringLiteral("after-the-silence"));
    ASSERT_TRUE(Until([&] { return write->isVisible() && write->isEnabled(); })) << "the page never offered Write";
    m_sim->Pause();
    QTest::mouseClick(write, Qt::LeftButton);
    EXPECT_TRUE(Until([&] { return status() == notAnswering; })) << status().toStdString();
    plat::uiview::FlushViews();
    EXPECT_NE(plat::uiview::ShownText(result), QStringLiteral("ok")) << "a write that did not go out is shown done";
    Picture("master-not-answering" + Suffix());

    // The master answers again: the write goes out to it, and the page says it was done.
    m_sim->Resume();
    const simmaster::Bytes written{'a', 'f', 't', 'e', 'r', '-', 't', 'h', 'e', '-', 's', 'i', 'l', 'e', 'n', 'c', 'e'};
    EXPECT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the master back never showed; " << status().toStdString();
    EXPECT_TRUE(Until([&] { return m_sim->GetParameter(24, 0) == written; }, 60000)) << "the write never reached the device";
    EXPECT_TRUE(Until([&] { return plat::uiview::ShownText(result) == QStringLiteral("ok"); }))
        << plat::uiview::ShownText(result).toStdString();

    // Silent again: once the control says so, a click on the tree shows the page at once, and the
    // frame's menu opens.
    m_sim->Pause();
    ASSERT_TRUE(Until([&] { return status() == notAnswering; })) << status().toStdString();
    ShowPageOf(u"K1");
    plat::uiview::FlushViews();
    QWidget* general = plat::uiview::WidgetOf(*FindIn(m_control, u"UCGeneral1"));
    ASSERT_NE(general, nullptr);
    EXPECT_TRUE(general->isVisible()) << "the page did not change on the click";
    auto* connection = Widget<QLabel>(u"Label6", u"UCGeneral1");
    EXPECT_TRUE(Until([&] { return plat::uiview::ShownText(connection) == notAnswering; }))
        << plat::uiview::ShownText(connection).toStdString();
    Picture("general-master-not-answering" + Suffix());
    QMenuBar* menus = m_window->menuBar();
    ASSERT_NE(menus, nullptr);
    ASSERT_FALSE(menus->actions().isEmpty());
    QAction* first = menus->actions().front();
    QTest::mouseClick(menus, Qt::LeftButton, {}, menus->actionGeometry(first).center());
    QMenu* menu = first->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(Until([&] { return menu->isVisible(); }, 5000)) << "the menu did not open";
    menu->close();
    m_sim->Resume();
    EXPECT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the master back never showed";
}

// The mark of a master that does not answer ends when it answers again, on every page: also on the
// About page, where nothing sends the device on from preoperate after the master's silence.
TEST_F(FrameWindowTest, TheMarkOfASilentMasterEndsWhenItAnswersOnEveryPage)
{
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    auto* bar = dynamic_cast<plat::ui::StatusBar*>(FindIn(m_control, u"StatusBar1"));
    ASSERT_NE(bar, nullptr);
    const auto status = [bar] { return QString::fromStdU16String(bar->Panel(1).text).toStdString(); };
    for (const std::u16string_view page : {u"K7", u"K1", u"K7", u"K2", u"K7"}) {
        SCOPED_TRACE(plat::Utf16ToUtf8(page));
        ShowPageOf(page);
        m_sim->Pause();
        ASSERT_TRUE(Until([&] { return status() == "Master not answering"; })) << status();
        m_sim->Resume();
        ASSERT_TRUE(Until([&] { return !status().empty() && status() != "Master not answering"; }))
            << "the master back never showed; " << status();
    }
}

// How a master takes the DTM's reopen once it answers again: whether the DTM starts the port
// afresh (whose start-up then announces the data-storage content again) or finds it running.
struct ReopenedMaster {
    const char* name;
    std::function<void(simmaster::Options&)> set;
};

class FrameWindowAfterASilence : public FrameWindowTest, public ::testing::WithParamInterface<ReopenedMaster> {
protected:
    void Adjust(simmaster::Options& options) const override { GetParam().set(options); }
};

// A master that was silent for a while still holds the content uploaded before: once it answers
// again, the data-storage page offers to save it and to download it to the device, also where
// nothing makes the master announce the content anew.
TEST_P(FrameWindowAfterASilence, TheDataStoragePageOffersWhatTheMasterHolds)
{
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    auto* bar = dynamic_cast<plat::ui::StatusBar*>(FindIn(m_control, u"StatusBar1"));
    ASSERT_NE(bar, nullptr);
    const auto status = [bar] { return QString::fromStdU16String(bar->Panel(1).text).toStdString(); };
    ShowPage(QStringLiteral("IO-Link Parameter Exchange"));
    auto* enable = Widget<QCheckBox>(u"CheckEnable", u"UCDataStorage1");
    QWidget* save = Widget(u"Command2", u"UCDataStorage1");
    QWidget* download = Widget(u"Command5", u"UCDataStorage1");
    Click(enable);
    Click(Widget(u"Command1", u"UCDataStorage1"));
    ASSERT_TRUE(Until([&] { return save->isEnabled() && download->isEnabled(); })) << "the upload was not offered to save";
    const simmaster::Bytes held = m_sim->DsContent();
    ASSERT_FALSE(held.empty());
    m_sim->Pause();
    ASSERT_TRUE(Until([&] { return status() == "Master not answering"; })) << status();
    EXPECT_TRUE(Until([&] { return !download->isEnabled(); })) << "a download is offered to a master that does not answer";
    m_sim->Resume();
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the master back never showed; " << status();
    ASSERT_EQ(m_sim->DsContent(), held);
    EXPECT_TRUE(Until([&] { return save->isEnabled() && download->isEnabled(); }, 10000))
        << "the page does not offer what the master holds";
    Picture(std::string("data-storage-after-a-silence-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Master, FrameWindowAfterASilence,
    ::testing::Values(ReopenedMaster{"QuietOnARepeatedConfiguration", [](simmaster::Options&) {}},
                      ReopenedMaster{"ReportingOnARepeatedConfiguration",
                                     [](simmaster::Options& o) { o.reportStateOnRepeatedConfig = true; }},
                      ReopenedMaster{"ReportingAfterAnOpen",
                                     [](simmaster::Options& o) { o.reportStateAfterIdentificationMs = 150; }}),
    [](const ::testing::TestParamInfo<ReopenedMaster>& info) { return std::string(info.param.name); });

// A `_NET_WM_PING` of the window manager's kind: every 100 ms a probe posted into the frame's
// thread's event loop, and how long it waited for its turn there. A call into the DTM that waits
// for the master holds the probe for as long.
class Pinger {
public:
    Pinger() : m_thread([this] { Run(); }) {}
    ~Pinger()
    {
        m_stopping = true;
        m_thread.join();
    }
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    // The longest wait since the last call (one still unanswered counts as far as it got), and
    // how many probes were answered meanwhile.
    std::pair<std::int64_t, int> Take()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto taken = std::make_pair(std::max(m_longest, Outstanding()), m_answered);
        m_longest = 0;
        m_answered = 0;
        return taken;
    }

    // How many probes found the window showing the wait cursor.
    int Busy() const { return m_busy.load(); }

private:
    using Clock = std::chrono::steady_clock;
    std::int64_t Outstanding() const
    {
        if (!m_waiting) return 0;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_sent).count();
    }
    void Run()
    {
        while (!m_stopping) {
            auto answered = std::make_shared<std::promise<void>>();
            std::future<void> answer = answered->get_future();
            {
                const std::lock_guard<std::mutex> guard(m_mutex);
                m_sent = Clock::now();
                m_waiting = true;
            }
            QMetaObject::invokeMethod(qApp, [this, answered] {
                const QCursor* cursor = QGuiApplication::overrideCursor();
                if (cursor != nullptr && cursor->shape() == Qt::WaitCursor) ++m_busy;
                answered->set_value();
            }, Qt::QueuedConnection);
            while (!m_stopping && answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            }
            {
                const std::lock_guard<std::mutex> guard(m_mutex);
                m_longest = std::max(m_longest, Outstanding());
                m_waiting = false;
                if (!m_stopping) ++m_answered;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::mutex m_mutex;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_busy{0};
    Clock::time_point m_sent;
    bool m_waiting = false;
    std::int64_t m_longest = 0;
    int m_answered = 0;
    std::thread m_thread;
};

// How a master behaves while the window is measured, and on which page.
struct MasterBehaviour {
    const char* name;
    std::u16string_view page;
    // Serves the window (by `serve`, for as many real milliseconds as it is given) while the
    // master behaves so.
    std::function<void(simmaster::SimMaster&, const std::function<void(int)>& serve)> play;
    std::string shownAtEnd; // the status bar's text as the behaviour ends; empty: any
};

// The window on the master's own time: the real clock, so that a wait for the master is as long
// as a person would see it, and far above what the window's own work costs on a loaded machine.
class FrameWindowOnRealClock : public FrameWindowTest {
protected:
    bool KeepsMastersLine() const override { return true; }
    plat::ScopedClock m_realClock{nullptr};
};
class FrameWindowOnRealTime : public FrameWindowOnRealClock, public ::testing::WithParamInterface<MasterBehaviour> {};
// These run in the shards among the cases on the fast clock, where a reply one of them left due
// costs the next master half a second: their masters stop as the others' do.
class FrameWindowOnRealTimeWork : public FrameWindowOnRealClock {
protected:
    bool KeepsMastersLine() const override { return false; }
};

// Nothing the pages do by themselves waits for the master on the frame's thread: while the master
// behaves so, no ping waits for as long as 1 s, on a page that polls much. A silent master is said,
// a late one is shown answering; the window shows the master connected again once it answers as
// usual.
TEST_P(FrameWindowOnRealTime, ThePagesNeverHoldTheWindowForTheMaster)
{
    const MasterBehaviour& b = GetParam();
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    auto* bar = dynamic_cast<plat::ui::StatusBar*>(FindIn(m_control, u"StatusBar1"));
    ASSERT_NE(bar, nullptr);
    const auto status = [bar] { return QString::fromStdU16String(bar->Panel(1).text).toStdString(); };
    const std::function<void(int)> serve = [](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) QTest::qWait(10);
    };
    constexpr std::int64_t kBoundMs = 1000;
    ShowPageOf(b.page);
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << status();
    Pinger pinger;
    serve(1000);
    pinger.Take();
    b.play(*m_sim, serve);
    const auto [longest, answered] = pinger.Take();
    const std::string shown = status();
    std::printf("master %s: the longest ping waited %lld ms (%d answered); the status bar says \"%s\"\n", b.name,
                static_cast<long long>(longest), answered, shown.c_str());
    EXPECT_LT(longest, kBoundMs);
    if (!b.shownAtEnd.empty()) EXPECT_EQ(shown, b.shownAtEnd);
    m_sim->ClearFaults();
    m_sim->Resume();
    EXPECT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the master back never showed; " << status();
}

MasterBehaviour SilentFor(int ms)
{
    return {"silent", u"K3",
            [ms](simmaster::SimMaster& sim, const std::function<void(int)>& serve) {
                sim.Pause();
                serve(ms);
            },
            "Master not answering"};
}

// Answers every reply `ms` late, until the faults are cleared.
void AnswerLate(simmaster::SimMaster& sim, int ms)
{
    simmaster::Fault late;
    late.kind = simmaster::FaultKind::LateReply;
    late.count = 0;
    late.delayMs = ms;
    sim.InjectFault(late);
}

std::string BehaviourName(const ::testing::TestParamInfo<MasterBehaviour>& info)
{
    static const char* const names[] = {"Silent", "Silent2sOf5", "Late1500ms"};
    return names[info.index];
}

// Silent long enough for the poll that meets the silence, the reopen after the master library's
// 10 s bound for a reply and the probes that follow; a late master is shown connected, with the Device Info page's
// reads.
INSTANTIATE_TEST_SUITE_P(
    Master, FrameWindowOnRealTime,
    ::testing::Values(SilentFor(30000),
                      MasterBehaviour{"silent 2 s of every 5", u"K6",
                                      [](simmaster::SimMaster& sim, const std::function<void(int)>& serve) {
                                          for (int cycle = 0; cycle < 2; ++cycle) {
                                              sim.Pause();
                                              serve(2000);
                                              sim.Resume();
                                              serve(3000);
                                          }
                                      },
                                      ""},
                      MasterBehaviour{"answering 1.5 s late", u"K2",
                                      [](simmaster::SimMaster& sim, const std::function<void(int)>& serve) {
                                          AnswerLate(sim, 1500);
                                          serve(20000);
                                      },
                                      "Connected"}),
    BehaviourName);

// A close that reaches the window while a control's request waits for a late master (a signal's
// close, say) is made once that request's wait has ended, which the close ends at once: no control
// goes from under its own request.
TEST_F(FrameWindowOnRealTimeWork, ACloseAskedForWhileAControlWaitsForTheMasterComesAfterTheWait)
{
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    AnswerLate(*m_sim, 1500);
    bool closedInWait = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closedInWait || !plat::HostLoopWaiting()) return;
        closedInWait = true;
        m_window->close();
        EXPECT_FALSE(m_window->ShutDown());
    });
    watch.start(20);
    ASSERT_TRUE(Until([&] { return closedInWait; }, 60000)) << "no request waited for the master";
    watch.stop();
    EXPECT_TRUE(Until([&] { return m_window->ShutDown(); }, 60000)) << "the window did not release the DTM";
}

// Keys a person types while a control's request waits for a late master (real key presses of the
// X server) are held while it waits and reach the field they were typed in once it has ended, in
// order, none lost.
TEST_F(FrameWindowOnRealTimeWork, KeysTypedWhileAControlWaitsForTheMasterAreKeptForAfterTheWait)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "typing as a person does needs an X server and xdotool";
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    ShowPageOf(u"K4");
    QWidget* field = Widget(u"TextWr", u"UCParameter1");
    Type(field, QString());
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    field->setFocus();
    ASSERT_TRUE(Until([&] { return field->hasFocus(); })) << "the field never took the focus";
    AnswerLate(*m_sim, 1500);
    // The words are typed in one wait, which must not take them while it lasts; a wait that
    // ended as they were typed leaves them to the next.
    const QStringList words{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    QString typed;
    std::uint64_t typedIn = 0; // the wait they were typed in
    QString shownThen;
    bool typedInAWait = false;
    bool takenInWait = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!plat::HostLoopWaiting()) return;
        if (typedInAWait) {
            if (plat::HostLoopWaitsBegun() == typedIn && TextOf(field) != shownThen) takenInWait = true;
            return;
        }
        typedIn = plat::HostLoopWaitsBegun();
        shownThen = TextOf(field);
        for (const QString& word : words) {
            ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                                   QStringLiteral("1"), word}),
                      0);
            typed += word;
        }
        typedInAWait = plat::HostLoopWaiting() && plat::HostLoopWaitsBegun() == typedIn;
    });
    watch.start(20);
    ASSERT_TRUE(Until([&] { return typedInAWait; }, 60000)) << "no wait lasted as the words were typed";
    // The wait they were typed in ends.
    ASSERT_TRUE(Until([&] { return !plat::HostLoopWaiting() || plat::HostLoopWaitsBegun() != typedIn; }, 60000));
    watch.stop();
    m_sim->ClearFaults();
    EXPECT_TRUE(Until([&] { return TextOf(field) == typed; })) << TextOf(field).toStdString() << " for " << typed.toStdString();
    EXPECT_FALSE(takenInWait) << "keys were taken while the request waited";
}

// A click a person makes on a page's work button while the page's poll waits for a master that
// has just stopped answering (a real click of the X server, held while the poll waits) is taken as
// it was meant, though the silence greys the page before the click reaches it: the work waits,
// unsent, and reaches the master once it answers again. The data-storage page then offers what the
// master still holds.
class FrameWindowHeldClick;
struct HeldClick {
    const char* name;
    std::u16string_view page;
    // Makes the page ready and answers the button to click.
    std::function<QWidget*(FrameWindowHeldClick&)> prepare;
    // The work reached the master (and the page shows it).
    std::function<bool(FrameWindowHeldClick&)> reached;
    // While the master is silent the page says that the work waits for it (null: nothing to say).
    std::function<bool(FrameWindowHeldClick&)> waiting = nullptr;
    // The page said why the work was not carried out (null: it is always carried out).
    std::function<bool(FrameWindowHeldClick&)> refused = nullptr;
    // The button goes down in the wait and comes up only once the page shows the silence.
    bool releasedAfterTheWait = false;
};

class FrameWindowHeldClick : public FrameWindowTest, public ::testing::WithParamInterface<HeldClick> {
public:
    using FrameWindowTest::TypeTagWrite;
    using FrameWindowTest::Type;
    using FrameWindowTest::Widget;
    using FrameWindowTest::Click;
    using FrameWindowTest::ShowPage;
    using FrameWindowTest::Until;
    using FrameWindowTest::TextOf;
    simmaster::SimMaster& Sim() { return *m_sim; }
    const fs::path& Work() const { return m_work; }
    Control* Named(std::u16string_view name) const { return FindIn(m_control, name); }
    plat::ui::ScriptedFileDialogs& Dialogs() { return *m_dialogs; }
    // Whether a message box said a text that starts so.
    bool Said(const char* start) const
    {
        const std::u16string wanted = plat::Utf8ToUtf16(start);
        for (const auto& request : m_boxes->Requests())
            if (request.text.starts_with(wanted)) return true;
        return false;
    }
    std::string AllSaid() const
    {
        std::string said;
        for (const auto& request : m_boxes->Requests()) said += "\n" + plat::Utf16ToUtf8(request.text);
        return said;
    }

protected:
    // The master's silence and the library's bounds after it pass four times as fast as real time;
    // a wait for the silent master still lasts some 650 ms of real time, in which the click is made.
    plat::ScopedClock m_slower{std::make_shared<plat::ScaledClock>(4.0)};
    std::shared_ptr<plat::ui::ScriptedMessageBoxes> m_boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    std::shared_ptr<plat::ui::ScriptedFileDialogs> m_dialogs = std::make_shared<plat::ui::ScriptedFileDialogs>();
    plat::ui::ScopedMessageBoxProvider m_boxScope{m_boxes};
    plat::ui::ScopedFileDialogProvider m_dialogScope{m_dialogs};
};

TEST_P(FrameWindowHeldClick, AClickHeldAsTheMasterGoesSilentRunsOnceItAnswers)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "clicking as a person does needs an X server and xdotool";
    const HeldClick& c = GetParam();
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    if (!c.page.empty()) ShowPageOf(c.page);
    QWidget* button = c.prepare(*this);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(Until([&] { return button->isVisible() && button->isEnabled(); }, 60000)) << "the page never offered the button";
    auto* bar = dynamic_cast<plat::ui::StatusBar*>(FindIn(m_control, u"StatusBar1"));
    ASSERT_NE(bar, nullptr);
    const auto status = [bar] { return QString::fromStdU16String(bar->Panel(1).text).toStdString(); };
    m_sim->Pause();
    // The click (or its press alone), made in the first wait for the silent master, on the button
    // as it shows then.
    const QString press = c.releasedAfterTheWait ? QStringLiteral("mousedown") : QStringLiteral("click");
    std::uint64_t clickedIn = 0;
    bool clickedInAWait = false;
    bool shownEnabled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (clickedIn != 0 || !plat::HostLoopWaiting()) return;
        clickedIn = plat::HostLoopWaitsBegun();
        shownEnabled = button->isEnabled() && button->isVisible();
        const QPoint at = button->mapToGlobal(button->rect().center());
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                               QString::number(at.y()), press, QStringLiteral("1")}),
                  0);
        clickedInAWait = plat::HostLoopWaiting() && plat::HostLoopWaitsBegun() == clickedIn;
    });
    watch.start(20);
    ASSERT_TRUE(Until([&] { return clickedIn != 0; }, 60000)) << "no wait for the silent master";
    watch.stop();
    ASSERT_TRUE(clickedInAWait) << "the wait ended before the click was made";
    ASSERT_TRUE(shownEnabled) << "the button was not offered when clicked";
    ASSERT_TRUE(Until([&] { return status() == "Master not answering"; }, 60000)) << status();
    if (c.releasedAfterTheWait) {
        // The person lets go of the button once the page shows it greyed.
        ASSERT_TRUE(Until([&] {
            plat::uiview::FlushViews();
            return !button->isEnabled();
        })) << "the silence did not grey the button";
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")}), 0);
    }
    const auto done = [&] { return c.reached(*this) || (c.refused && c.refused(*this)); };
    EXPECT_FALSE(c.reached(*this)) << "the work reached a master that does not answer";
    if (c.waiting) {
        EXPECT_TRUE(Until([&] { return c.waiting(*this); })) << "the page does not say that the work waits";
    }
    Picture(std::string("held-click-") + c.name);
    m_sim->Resume();
    EXPECT_TRUE(Until(done, 90000)) << "the work never reached the master, and the page did not say why; " << status()
                                    << "; said:" << AllSaid();
}

bool ParameterShows(FrameWindowHeldClick& t, const char* english)
{
    return FrameWindowHeldClick::TextOf(t.Widget(u"LabelError", u"UCParameter1")) == QString::fromUtf8(english);
}

bool SaysWaiting(FrameWindowHeldClick& t) { return ParameterShows(t, "Waiting: carried out once the master answers."); }

// Data storage on, and (with `upload`) the device's parameters uploaded: the master holds them.
QWidget* DataStorageReady(FrameWindowHeldClick& t, bool upload, std::u16string_view button)
{
    t.ShowPage(QStringLiteral("IO-Link Parameter Exchange"));
    auto* enable = t.Widget<QCheckBox>(u"CheckEnable", u"UCDataStorage1");
    if (!FrameWindowHeldClick::Until([&] { return enable->isEnabled(); })) return nullptr;
    t.Click(enable);
    if (upload) {
        t.Click(t.Widget(u"Command1", u"UCDataStorage1"));
        QWidget* save = t.Widget(u"Command2", u"UCDataStorage1");
        if (!FrameWindowHeldClick::Until([&] { return save->isEnabled() && !t.Sim().DsContent().empty(); })) return nullptr;
    }
    return t.Widget(button, u"UCDataStorage1");
}

fs::path HeldContentFile(FrameWindowHeldClick& t) { return t.Work() / "held.ds"; }

// Outputs other than the device's own, one byte after another.
simmaster::Bytes HeldOutputs(FrameWindowHeldClick& t)
{
    simmaster::Bytes bytes(t.Sim().Outputs(0).size());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x5A + i);
    return bytes;
}

// The process-data page once it follows the device, new outputs typed and a log's file and
// interval; the page's `button`.
std::function<QWidget*(FrameWindowHeldClick&)> ProcessDataReady(std::u16string_view button)
{
    return [button](FrameWindowHeldClick& t) -> QWidget* {
        auto* logging = t.Widget(u"CheckLogging", u"UCProcessData1");
        QWidget* write = t.Widget(u"BTWrite", u"UCProcessData1");
        auto* inputs = t.Widget(u"TextInputs", u"UCProcessData1");
        if (!FrameWindowHeldClick::Until([&] {
                return logging->isEnabled() && write->isEnabled() && !FrameWindowHeldClick::TextOf(inputs).isEmpty();
            }))
            return nullptr;
        t.Type(t.Widget(u"TextOutputs", u"UCProcessData1"), Q(HexBytes(HeldOutputs(t))));
        t.Type(t.Widget(u"TBLogFile", u"UCProcessData1"), Q((t.Work() / "held.csv").string()));
        t.Type(t.Widget(u"TBInterval", u"UCProcessData1"), QStringLiteral("100"));
        return t.Widget(button, u"UCProcessData1");
    };
}

bool DsCommandSent(FrameWindowHeldClick& t, std::uint8_t command, std::size_t times)
{
    const std::vector<std::uint8_t> sent = t.Sim().DsCommands();
    return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), command)) >= times;
}

std::string HeldClickName(const ::testing::TestParamInfo<HeldClick>& info)
{
    std::string name;
    for (const char* c = info.param.name; *c != 0; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Page, FrameWindowHeldClick,
    ::testing::Values(
        HeldClick{"ParameterWrite", u"K4",
                  [](FrameWindowHeldClick& t) { return t.TypeTagWrite(QStringLiteral("held-click")); },
                  [](FrameWindowHeldClick& t) {
                      const simmaster::Bytes written{'h', 'e', 'l', 'd', '-', 'c', 'l', 'i', 'c', 'k'};
                      return t.Sim().GetParameter(24, 0) == written && ParameterShows(t, "ok");
                  },
                  SaysWaiting},
        HeldClick{"ParameterRead", u"K4",
                  [](FrameWindowHeldClick& t) -> QWidget* {
                      t.Type(t.Widget(u"TextRdIndex", u"UCParameter1"), QStringLiteral("16"));
                      t.Type(t.Widget(u"TextRdSubIndex", u"UCParameter1"), QStringLiteral("0"));
                      return t.Widget(u"Command1", u"UCParameter1");
                  },
                  [](FrameWindowHeldClick& t) {
                      return !FrameWindowHeldClick::TextOf(t.Widget(u"TextRd", u"UCParameter1")).isEmpty() &&
                             ParameterShows(t, "ok");
                  },
                  SaysWaiting},
        HeldClick{"DataStorageUpload", u"",
                  [](FrameWindowHeldClick& t) { return DataStorageReady(t, false, u"Command1"); },
                  [](FrameWindowHeldClick& t) {
                      return DsCommandSent(t, 1, 1) && t.Widget(u"Command2", u"UCDataStorage1")->isEnabled();
                  }},
        // Download is offered only while the master holds content, also once it answers again.
        HeldClick{"DataStorageDownload", u"",
                  [](FrameWindowHeldClick& t) { return DataStorageReady(t, true, u"Command5"); },
                  [](FrameWindowHeldClick& t) {
                      return DsCommandSent(t, 2, 1) && t.Widget(u"Command2", u"UCDataStorage1")->isEnabled() &&
                             t.Widget(u"Command5", u"UCDataStorage1")->isEnabled();
                  }},
        // Pressed in the wait, released once the silence greyed the button: the click was meant.
        HeldClick{"ParameterWriteReleasedAfterTheWait", u"K4",
                  [](FrameWindowHeldClick& t) { return t.TypeTagWrite(QStringLiteral("let-go")); },
                  [](FrameWindowHeldClick& t) {
                      const simmaster::Bytes written{'l', 'e', 't', '-', 'g', 'o'};
                      return t.Sim().GetParameter(24, 0) == written && ParameterShows(t, "ok");
                  },
                  SaysWaiting, nullptr, true},
        HeldClick{"ProcessDataWrite", u"K3", ProcessDataReady(u"BTWrite"),
                  [](FrameWindowHeldClick& t) { return t.Sim().Outputs(0) == HeldOutputs(t); }},
        HeldClick{"ProcessDataLog", u"K3", ProcessDataReady(u"CheckLogging"),
                  [](FrameWindowHeldClick& t) {
                      return t.Sim().Logging() && t.Widget<QCheckBox>(u"CheckLogging", u"UCProcessData1")->isChecked();
                  },
                  // The page empties the interval as it greys; the refusal names the master, not the interval.
                  nullptr,
                  [](FrameWindowHeldClick& t) {
                      return t.Said("The log was not started:") &&
                             t.AllSaid().find("the master did not answer when it was asked for") != std::string::npos &&
                             !t.Said("Please enter a valid interval in milliseconds.") && !t.Said("The log was not stopped:") &&
                             !t.Widget<QCheckBox>(u"CheckLogging", u"UCProcessData1")->isChecked() && !t.Sim().Logging();
                  }},
        HeldClick{"DataStorageSave", u"",
                  [](FrameWindowHeldClick& t) {
                      t.Dialogs().Choose(plat::Utf8ToUtf16(HeldContentFile(t).string()));
                      return DataStorageReady(t, true, u"Command2");
                  },
                  [](FrameWindowHeldClick& t) {
                      return fs::exists(HeldContentFile(t)) && FileBytes(HeldContentFile(t)) == t.Sim().DsContent();
                  },
                  nullptr, [](FrameWindowHeldClick& t) { return t.Said("The content was not saved:"); }},
        // The content the master held is kept in a file and deleted from the master; the file
        // goes back in.
        HeldClick{"DataStorageLoad", u"",
                  [](FrameWindowHeldClick& t) -> QWidget* {
                      if (DataStorageReady(t, true, u"Command6") == nullptr) return nullptr;
                      const simmaster::Bytes held = t.Sim().DsContent();
                      std::ofstream(HeldContentFile(t), std::ios::binary)
                          .write(reinterpret_cast<const char*>(held.data()), static_cast<std::streamsize>(held.size()));
                      t.Click(t.Widget(u"Command6", u"UCDataStorage1"));
                      if (!FrameWindowHeldClick::Until([&] { return t.Sim().DsContent().empty(); })) return nullptr;
                      t.Dialogs().Choose(plat::Utf8ToUtf16(HeldContentFile(t).string()));
                      return t.Widget(u"Command3", u"UCDataStorage1");
                  },
                  [](FrameWindowHeldClick& t) {
                      return !t.Sim().DsContent().empty() && t.Sim().DsContent() == FileBytes(HeldContentFile(t));
                  },
                  nullptr, [](FrameWindowHeldClick& t) { return t.Said("The content was not loaded:"); }},
        // Channel 2 becomes a digital input.
        HeldClick{"SioChoice", u"K6",
                  [](FrameWindowHeldClick& t) -> QWidget* {
                      Control* input = FindIn(t.Named(u"UCSIOConfig1"), u"OptionModeP2", 0);
                      return input != nullptr ? plat::uiview::WidgetOf(*input) : nullptr;
                  },
                  [](FrameWindowHeldClick& t) {
                      const auto config = t.Sim().LastPortConfig(1);
                      return config && config->at(1) == 3;
                  },
                  nullptr, [](FrameWindowHeldClick& t) { return t.Said("Not carried out: the master did not answer when it was asked for."); }},
        HeldClick{"FallbackToSio", u"K3",
                  [](FrameWindowHeldClick& t) { return t.Widget(u"BTFallback", u"IOLinkData1"); },
                  [](FrameWindowHeldClick& t) { return t.Sim().GetPortState() == simmaster::PortState::Inactive; },
                  nullptr, [](FrameWindowHeldClick& t) { return t.Said("Not carried out: Fallback to SIO Mode"); }}),
    HeldClickName);

// Work the user starts on a master that answers late keeps the window answering: the window
// shows the wait cursor while it waits, and the page says the outcome.
TEST_F(FrameWindowOnRealTimeWork, AReadAndAWriteOnALateMasterKeepTheWindowAnsweringAndSayTheirOutcome)
{
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    ShowPageOf(u"K4");
    auto* result = Widget<QLabel>(u"LabelError", u"UCParameter1");
    QWidget* write = TypeTagWrite(QStringLiteral("written-late"));
    Type(Widget(u"TextRdIndex", u"UCParameter1"), QStringLiteral("24"));
    Type(Widget(u"TextRdSubIndex", u"UCParameter1"), QStringLiteral("0"));
    AnswerLate(*m_sim, 1500);
    Pinger pinger;
    pinger.Take();
    Click(write);
    const simmaster::Bytes written{'w', 'r', 'i', 't', 't', 'e', 'n', '-', 'l', 'a', 't', 'e'};
    EXPECT_TRUE(Until([&] { return m_sim->GetParameter(24, 0) == written; }, 60000)) << "the write never reached the device";
    EXPECT_TRUE(Until([&] { return plat::uiview::ShownText(result) == QStringLiteral("ok"); }, 60000))
        << plat::uiview::ShownText(result).toStdString();
    auto* read = Widget(u"TextRd", u"UCParameter1");
    ASSERT_TRUE(TextOf(read).isEmpty()) << TextOf(read).toStdString();
    Click(Widget(u"Command1", u"UCParameter1"));
    EXPECT_TRUE(Until([&] { return !TextOf(read).isEmpty(); }, 60000)) << "the read never showed";
    EXPECT_EQ(plat::uiview::ShownText(result), QStringLiteral("ok"));
    const auto [longest, answered] = pinger.Take();
    std::printf("a read and a write on a master 1.5 s late: the longest ping waited %lld ms (%d answered, %d in the "
                "wait cursor)\n",
                static_cast<long long>(longest), answered, pinger.Busy());
    EXPECT_LT(longest, 1000);
    EXPECT_GT(pinger.Busy(), 0) << "the window never showed that it waits";
    m_sim->ClearFaults();
}

// A control's goodbye, or the frame's shutdown, in the same instant the master stops answering:
// the frame's thread answers throughout, the closed tab goes at once, and the window is released
// within 2 s, the master still silent.
class FrameWindowOnRealTimeGoodbye : public FrameWindowOnRealClock, public ::testing::WithParamInterface<bool> {};

TEST_P(FrameWindowOnRealTimeGoodbye, NeverWaitsForAMasterThatStopsAnswering)
{
    const bool tabClosed = GetParam();
    OpenFunction(QStringLiteral("ExpertMode"));
    ShowPageOf(u"K4");
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    QWidget* close = m_window->Tabs()->tabBar()->tabButton(0, QTabBar::RightSide);
    ASSERT_NE(close, nullptr) << "the tab has no close button";
    Pinger pinger;
    QTest::qWait(500);
    pinger.Take();
    constexpr int kBoundMs = 2000;
    QElapsedTimer since;
    m_sim->Pause();
    since.start();
    if (tabClosed) {
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_TRUE(Until([&] { return m_window->OpenCount() == 0; }, kBoundMs)) << "the tab stayed";
        m_control = nullptr;
        Picture("tab-closed-as-the-master-stops");
        // The pages' polls of what is left go on meanwhile.
        QTest::qWait(3000);
        since.restart();
    }
    m_window->close();
    EXPECT_TRUE(Until([&] { return m_window->ShutDown(); }, kBoundMs)) << "the window waited for the master";
    const std::int64_t released = since.elapsed();
    const auto [longest, answered] = pinger.Take();
    std::printf("%s as the master stops: released in %lld ms; the longest ping waited %lld ms (%d answered)\n",
                tabClosed ? "a tab closed" : "the window closed", static_cast<long long>(released),
                static_cast<long long>(longest), answered);
    EXPECT_LT(longest, 1000);
    m_sim->Resume();
}

INSTANTIATE_TEST_SUITE_P(Master, FrameWindowOnRealTimeGoodbye, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TabClosed" : "WindowClosed");
                         });

// The frame closed with a process-data log running as the master goes silent, by the window's
// close or by a stop signal (whose watcher asks the application, from its own thread, to close its
// windows): the frame waits neither for a person nor for the master. No box is shown (a box of the
// closed control held the frame until someone pressed OK); a log the DTM could not stop then is
// said in the frame's log with its file; the DTM is released while the master is still silent.
struct LogGoodbye {
    const char* name;
    bool bySignal;   // else the window's close
    bool saidSilent; // the close comes once the control says the master does not answer; else at once
};

void PrintTo(const LogGoodbye& c, std::ostream* out) { *out << c.name; }

// On a clock twice as fast as real time: a close asked for at once then comes well before the
// master library's bound for the poll under way passes, also when a loaded machine takes its time
// to serve it; on the fixture's fast clock that bound passed first now and then, and the page
// rightly said that its log ended with the connection before the close came.
class FrameWindowLogGoodbye : public FrameWindowTest, public ::testing::WithParamInterface<LogGoodbye> {
protected:
    plat::ScopedClock m_slowerClock{std::make_shared<plat::ScaledClock>(2.0)};
};

TEST_P(FrameWindowLogGoodbye, NeverWaitsForAPersonNorForTheMaster)
{
    const LogGoodbye& c = GetParam();
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    const fs::path log = m_work / "process data.csv";
    auto* logging = TypeProcessDataLog(log);
    ASSERT_TRUE(ClickUntil(logging, [&] { return logging->isChecked() && LogRows(log).size() >= 3; }, *boxes,
                           [&] { return logging->isEnabled() && !logging->isChecked(); }))
        << "no log rows";
    const std::size_t boxesBefore = boxes->Requests().size();

    m_sim->Pause();
    if (c.saidSilent)
        ASSERT_TRUE(Until([&] { return ControlStatus() == QStringLiteral("Master not answering"); }, 60000))
            << ControlStatus().toStdString();
    // Far above what the release costs on a loaded machine, far below a wait for the master's
    // bounds, and a box would hold the frame for ever.
    constexpr int kBoundMs = 20000;
    QElapsedTimer since;
    since.start();
    const std::uint64_t closedAt = plat::CurrentClock().NowMs();
    if (c.bySignal)
        std::thread([] { QMetaObject::invokeMethod(qApp, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection); }).join();
    else
        m_window->close();
    EXPECT_TRUE(Until([&] { return m_window->ShutDown(); }, kBoundMs)) << "the frame waited";
    std::printf("closed with a log running as the master went silent: released in %lld ms (%llu ms of the test clock)\n",
                static_cast<long long>(since.elapsed()),
                static_cast<unsigned long long>(plat::CurrentClock().NowMs() - closedAt));
    m_control = nullptr;
    EXPECT_EQ(boxes->Requests().size(), boxesBefore)
        << plat::Utf16ToUtf8(boxes->Requests().back().text) << " (a box of the closed control)";
    const QString said = QStringLiteral("The log was not stopped: ") + Q(log.string()) + QStringLiteral(" Error code -6");
    if (c.saidSilent)
        EXPECT_TRUE(Until([&] { return m_window->LogText().contains(said); })) << m_window->LogText().toStdString();
    m_sim->Resume();
}

INSTANTIATE_TEST_SUITE_P(Close, FrameWindowLogGoodbye,
                         ::testing::Values(LogGoodbye{"WindowAtOnce", false, false},
                                           LogGoodbye{"WindowOnceSaidSilent", false, true},
                                           LogGoodbye{"SignalAtOnce", true, false},
                                           LogGoodbye{"SignalOnceSaidSilent", true, true}),
                         [](const ::testing::TestParamInfo<LogGoodbye>& info) { return std::string(info.param.name); });

// The frame's goodbye on a master that has stopped answering, on the real clock, where the master
// library's bounds are the seconds a person waits: by a stop signal (its watcher asks the
// application, from its own thread, to close its windows) or by the window's close, with a
// process-data log running or none, at once (half a second into the silence) or once the control
// says the master does not answer; the device DTM online throughout. The window is released within 3 s and answers every ping
// within 1 s meanwhile; no box is shown; the master's port is closed within the same 3 s and no
// file is left behind that was not there before but the project's data set. A log the DTM could not stop is said in the
// frame's log with its file, since the master may still be logging.
struct RealTimeClose {
    const char* name;
    bool bySignal;     // else the window's close
    bool withLog;      // a process-data log runs
    bool saidSilent;   // the close comes once the control says the master does not answer
};

void PrintTo(const RealTimeClose& c, std::ostream* out) { *out << c.name; }

bool FrameHoldsLine(const simmaster::SimMaster& sim);

class FrameWindowOnRealTimeClose : public FrameWindowOnRealClock, public ::testing::WithParamInterface<RealTimeClose> {};

std::set<fs::path> FilesBelow(const fs::path& folder)
{
    std::set<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (!it->is_directory(error)) files.insert(it->path());
    return files;
}

TEST_P(FrameWindowOnRealTimeClose, EndsWithinItsSecondsWhateverTheMasterDoes)
{
    const RealTimeClose& c = GetParam();
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    // The device DTM works with the device, so the goodbye disconnects it too.
    QToolBar* toolbar = m_window->findChild<QToolBar*>(QStringLiteral("FrameToolbar"));
    ASSERT_NE(toolbar, nullptr);
    QWidget* online = toolbar->widgetForAction(m_window->OnlineAction());
    ASSERT_TRUE(Until([&] { return online->isEnabled(); }));
    QTest::mouseClick(online, Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return m_window->DeviceLabel()->text() == QStringLiteral("Device DTM: online"); }, 60000))
        << m_window->LogText().toStdString();
    const fs::path log = m_work / "process data.csv";
    if (c.withLog) {
        auto* logging = TypeProcessDataLog(log);
        ASSERT_TRUE(ClickUntil(logging, [&] { return logging->isChecked() && LogRows(log).size() >= 3; }, *boxes,
                               [&] { return logging->isEnabled() && !logging->isChecked(); }))
            << "no log rows";
    } else {
        ShowPageOf(u"K3");
    }
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << ControlStatus().toStdString();
    ASSERT_TRUE(FrameHoldsLine(*m_sim)) << "the frame never opened the master's port";
    const std::size_t boxesBefore = boxes->Requests().size();
    const std::set<fs::path> filesBefore = FilesBelow(m_work);

    Pinger pinger;
    QTest::qWait(500);
    pinger.Take();
    m_sim->Pause();
    if (c.saidSilent) {
        ASSERT_TRUE(Until([&] { return ControlStatus() == QStringLiteral("Master not answering"); }, 60000))
            << ControlStatus().toStdString();
    } else {
        QTest::qWait(500);
    }
    // What the frame promises, and so what a person or a service manager that stops it may count on.
    constexpr std::int64_t kReleaseMs = 3000;
    constexpr std::int64_t kPingMs = 1000;
    QElapsedTimer since;
    since.start();
    if (c.bySignal)
        std::thread([] { QMetaObject::invokeMethod(qApp, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection); }).join();
    else
        m_window->close();
    // Waited for longer than promised, so that a slow close is measured rather than cut short.
    const bool shutDown = Until([&] { return m_window->ShutDown(); }, 30000);
    const std::int64_t released = since.elapsed();
    const bool portClosed = Until([&] { return !FrameHoldsLine(*m_sim); }, 30000);
    const std::int64_t closed = since.elapsed();
    const auto [longest, answered] = pinger.Take();
    std::printf("%s: released in %lld ms, the port closed in %lld ms; the longest ping waited %lld ms (%d answered)\n",
                c.name, static_cast<long long>(released), static_cast<long long>(closed),
                static_cast<long long>(longest), answered);
    m_control = nullptr;
    ASSERT_TRUE(shutDown) << "the window never released the DTM";
    EXPECT_LT(released, kReleaseMs);
    EXPECT_TRUE(portClosed) << "the master's port stayed open";
    EXPECT_LT(closed, kReleaseMs);
    EXPECT_LT(longest, kPingMs);
    EXPECT_GT(answered, 0);
    EXPECT_EQ(boxes->Requests().size(), boxesBefore)
        << plat::Utf16ToUtf8(boxes->Requests().back().text) << " (a box of the closed control)";
    // The project's data set, which the frame stores as it releases the DTM, is the one file
    // the close is there to write.
    const fs::path dataSet = m_work / "frame" / "dataset.bin";
    std::vector<std::string> strays;
    for (const fs::path& file : FilesBelow(m_work))
        if (!filesBefore.contains(file) && file != dataSet) strays.push_back(file.string());
    EXPECT_EQ(strays, std::vector<std::string>{});
    // Every step of the release was made: the DTM's communication and the DTM itself.
    const QString frameLog = m_window->LogText();
    EXPECT_TRUE(frameLog.contains(QStringLiteral("IDtm::ReleaseCommunication -> true"))) << frameLog.toStdString();
    EXPECT_TRUE(Until([&] { return m_window->LogText().contains(QStringLiteral("OnPreparedToRelease")); }));
    EXPECT_FALSE(frameLog.contains(QStringLiteral("FAILED"))) << frameLog.toStdString();
    if (c.withLog) {
        const QString said = QStringLiteral("The log was not stopped: ") + Q(log.string());
        EXPECT_TRUE(m_window->LogText().contains(said)) << m_window->LogText().toStdString();
        EXPECT_GE(LogRows(log).size(), 3u) << "the log lost its rows";
    }
    m_sim->Resume();
}

INSTANTIATE_TEST_SUITE_P(
    Close, FrameWindowOnRealTimeClose,
    ::testing::Values(RealTimeClose{"SignalAtOnce", true, false, false},
                      RealTimeClose{"SignalOnceSaidSilent", true, false, true},
                      RealTimeClose{"SignalWithALogAtOnce", true, true, false},
                      RealTimeClose{"SignalWithALogOnceSaidSilent", true, true, true},
                      RealTimeClose{"WindowAtOnce", false, false, false},
                      RealTimeClose{"WindowOnceSaidSilent", false, false, true},
                      RealTimeClose{"WindowWithALogAtOnce", false, true, false},
                      RealTimeClose{"WindowWithALogOnceSaidSilent", false, true, true}),
    [](const ::testing::TestParamInfo<RealTimeClose>& info) { return std::string(info.param.name); });

// The user switches the language in the frame's menu while a control is open: the frame hands it
// to the DTM, and the control's pages and tree follow on their next round.
TEST_F(FrameWindowTest, TheLanguageMenuSwitchesTheOpenControl)
{
    OpenFunction(QStringLiteral("ExpertMode"));
    EXPECT_TRUE(Until([&] { return NodeText(u"K1") == QStringLiteral("General"); })) << NodeText(u"K1").toStdString();
    ShowPageOf(u"K3");
    QMenu* menu = m_window->menuBar()->findChild<QMenu*>(QStringLiteral("LanguageMenu"));
    ASSERT_NE(menu, nullptr);
    for (const auto& [language, closeText, titleText] :
         {std::tuple{kLanguageGerman, "Schlie\u00DFen", "IO-Link-Daten"}, std::tuple{kLanguageEnglish, "Close", "IO-Link Data"}}) {
        const char* close = closeText; // lambdas take variables, not bindings
        const char* title = titleText;
        // Through the menu as a person opens it: the bar's title, then the entry.
        QTest::mouseClick(m_window->menuBar(), Qt::LeftButton, {}, m_window->menuBar()->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(Until([&] { return menu->isVisible(); }));
        QAction* entry = m_window->LanguageAction(language);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        EXPECT_TRUE(entry->isChecked());
        EXPECT_EQ(m_window->Language(), language);
        EXPECT_TRUE(Until([&] { return plat::uiview::ShownText(Widget(u"cmdClose")) == QString::fromUtf8(close); })) << plat::uiview::ShownText(Widget(u"cmdClose")).toStdString();
        EXPECT_TRUE(Until([&] { return NodeText(u"K3") == QString::fromUtf8(title); })) << NodeText(u"K3").toStdString();
        // The page's own title, and what the tree shows.
        auto* tree = Widget<QTreeWidget>(u"TreeMenu");
        EXPECT_TRUE(Until([&] { return !tree->findItems(QString::fromUtf8(title), Qt::MatchExactly).isEmpty(); }));
        EXPECT_TRUE(m_window->LogText().contains(QStringLiteral("IDtm::SetLanguage(%1) -> true").arg(language)));
        EXPECT_EQ(DialogCancel(language), "") << "Qt's dialogs did not follow the menu";
    }
}

// The user picks German while the device DTM is online. The DTM takes no language then: it answers
// false and its pages keep speaking English, and the menu and the status bar say so rather than
// show German. When the device DTM goes offline the frame hands the choice over again, and the
// pages, the menu and the dialogs follow.
TEST_F(FrameWindowTest, ALanguageChosenWhileOnlineIsTakenWhenOffline)
{
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return NodeText(u"K3") == QStringLiteral("IO-Link Data"); })) << NodeText(u"K3").toStdString();
    QToolBar* toolbar = m_window->findChild<QToolBar*>(QStringLiteral("FrameToolbar"));
    QTest::mouseClick(toolbar->widgetForAction(m_window->OnlineAction()), Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return m_window->DeviceConnected(); })) << m_window->LogText().toStdString();

    QMenu* menu = m_window->menuBar()->findChild<QMenu*>(QStringLiteral("LanguageMenu"));
    ASSERT_NE(menu, nullptr);
    QTest::mouseClick(m_window->menuBar(), Qt::LeftButton, {}, m_window->menuBar()->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(Until([&] { return menu->isVisible(); }));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(m_window->LanguageAction(kLanguageGerman)).center());
    EXPECT_TRUE(Until([&] { return m_window->LogText().contains(QStringLiteral("FAILED: IDtm::SetLanguage(%1)").arg(kLanguageGerman)); }))
        << m_window->LogText().toStdString();
    EXPECT_TRUE(m_window->LanguageAction(kLanguageEnglish)->isChecked()) << "the menu shows a language the pages do not speak";
    EXPECT_EQ(m_window->Language(), kLanguageEnglish);
    EXPECT_TRUE(m_window->statusBar()->currentMessage().contains(QStringLiteral("keeps its language")))
        << m_window->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(DialogCancel(kLanguageEnglish), "") << "Qt's dialogs speak another language than the pages";
    Picture("language-refused-online");

    QTest::mouseClick(toolbar->widgetForAction(m_window->OfflineAction()), Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return !m_window->DeviceConnected() && m_window->Language() == kLanguageGerman; }))
        << m_window->LogText().toStdString();
    EXPECT_TRUE(m_window->LanguageAction(kLanguageGerman)->isChecked());
    EXPECT_TRUE(Until([&] { return NodeText(u"K3") == QStringLiteral("IO-Link-Daten"); })) << NodeText(u"K3").toStdString();
    EXPECT_TRUE(Until([&] { return m_window->LogText().contains(QStringLiteral("IDtm::SetLanguage(%1) -> true").arg(kLanguageGerman)); }));
    EXPECT_EQ(DialogCancel(kLanguageGerman), "") << "Qt's dialogs did not follow";
}

// What the list of the DTM's functions offers: each function's label and whether it can be opened.
std::vector<std::pair<std::string, bool>> Offered(const QListWidget& list)
{
    std::vector<std::pair<std::string, bool>> offered;
    for (int row = 0; row < list.count(); ++row)
        offered.emplace_back(list.item(row)->text().toStdString(), (list.item(row)->flags() & Qt::ItemIsEnabled) != 0);
    return offered;
}

// The list of the DTM's functions follows the DTM: read again when the DTM says they changed and
// when the language changes. While a control is open the DTM reports all its functions disabled
// (they share one control); the frame offers them all the same, as it hosts several at once, and
// once the last one is closed they are the DTM's enabled ones again, also after the language menu
// was used with the device in SIO.
TEST_F(FrameWindowTest, TheFunctionListFollowsTheDtmAfterTheLanguageMenu)
{
    // Each function is named in the user's language.
    const std::map<LONG, std::vector<std::pair<std::string, bool>>> all{
        {kLanguageEnglish, {{"Configuration", true}, {"Expert Mode", true}, {"About", true}}},
        {kLanguageGerman, {{"Konfiguration", true}, {"Experten Modus", true}, {"Info \u00FCber", true}}}};
    ASSERT_EQ(Offered(*m_window->FunctionList()), all.at(Language()));
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    OpenFunction(QStringLiteral("ExpertMode"));
    ShowPageOf(u"K3");
    EXPECT_TRUE(ClickUntil(Widget(u"BTFallback", u"IOLinkData1"),
                           [&] { return m_sim->GetPortState() == simmaster::PortState::Inactive; }, *boxes))
        << "the port is not in SIO";
    for (const auto& box : boxes->Requests()) EXPECT_TRUE(RefusedWhileBusy(box.text)) << plat::Utf16ToUtf8(box.text);
    const auto functionsRead = [&] { return m_window->Road().Frame().CallsOf("OnFunctionChanged").size(); };
    for (const LONG language : {kLanguageGerman, kLanguageEnglish}) {
        const std::size_t before = functionsRead();
        m_window->LanguageAction(language)->trigger();
        ASSERT_TRUE(Until([&] { return functionsRead() > before; }));
        EXPECT_TRUE(Until([&] { return Offered(*m_window->FunctionList()) == all.at(language); }))
            << "a control open, language " << language;
    }
    // The same function again shows its tab; another one opens beside it.
    OpenFunction(QStringLiteral("About"));
    EXPECT_EQ(m_window->OpenCount(), 2);
    const std::size_t before = functionsRead();
    while (m_window->OpenCount() > 0) m_window->CloseTab(0);
    ASSERT_TRUE(Until([&] { return functionsRead() >= before + 2; }));
    EXPECT_TRUE(Until([&] { return Offered(*m_window->FunctionList()) == all.at(kLanguageEnglish); }))
        << "every control closed";
}

// A content the master hands out slowly, in short chunks, with a pause of the master's mid-way:
// the data-storage page's status bar says that the master does not answer while the save still
// waits for it, and what is true again once the chunks come again; the content is saved whole.
// A slower clock than the window's other tests, so that the pause is seen well inside the master
// library's bound for a chunk.
class FrameWindowSlowContent : public FrameWindowTest {
protected:
    void Adjust(simmaster::Options& options) const override
    {
        // The device's content (some 18 bytes) a byte at a time.
        options.dsMaxChunk = 1;
        options.dsChunkPauseMs = 100;
    }
    plat::ScopedClock m_slower{std::make_shared<plat::ScaledClock>(4.0)};
};

TEST_F(FrameWindowSlowContent, ASaveFromAMasterThatPausesMidWayShowsItNotAnsweringMeanwhile)
{
    plat::uiview::InstallProviders();
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    QWidget* save = nullptr;
    ASSERT_NO_FATAL_FAILURE(save = UploadToSave());
    const simmaster::Bytes held = m_sim->DsContent();
    ASSERT_GE(held.size(), 12u) << "too short a content to pause in";
    const fs::path file = m_work / "content.ds";
    auto dialogs = std::make_shared<plat::ui::ScriptedFileDialogs>();
    const plat::ui::ScopedFileDialogProvider dialogScope(dialogs);
    dialogs->Choose(plat::Utf8ToUtf16(file.string()));
    constexpr std::uint64_t kChunkFrame = 5 + 3 + 1;
    std::uint64_t linedAtStart = 0;
    bool hung = false;
    bool shownSilent = false;
    bool shownBack = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!plat::HostLoopWaiting()) return;
        if (linedAtStart == 0) linedAtStart = m_sim->BytesOnLine();
        if (!hung) {
            if (m_sim->BytesOnLine() < linedAtStart + 4 * kChunkFrame) return;
            m_sim->Hang();
            hung = true;
            return;
        }
        if (!shownSilent && ControlStatus() == QStringLiteral("Master not answering")) {
            shownSilent = true;
            QDir().mkpath(QStringLiteral(FRAME_WINDOW_PICTURES));
            m_window->grab().save(QStringLiteral(FRAME_WINDOW_PICTURES "/data-storage-save-master-paused.png"));
            m_sim->Resume();
            return;
        }
        if (shownSilent && !shownBack && ControlStatus() != QStringLiteral("Master not answering")) shownBack = true;
    });
    watch.start(10);
    Click(save);
    watch.stop();
    m_sim->Resume();
    // The chunks held back come at once: the save may end before a turn of the wait shows them,
    // and its end shows what is true, before any tick of the page.
    if (!shownBack) shownBack = ControlStatus() != QStringLiteral("Master not answering");
    ASSERT_TRUE(hung) << "the save ended before the master paused";
    EXPECT_TRUE(shownSilent) << "the status bar never said that the master does not answer";
    EXPECT_TRUE(shownBack) << "the status bar kept the silence once the chunks came again";
    EXPECT_EQ(FileBytes(file), held);
    EXPECT_TRUE(Until([&] { return ShowsConnected(m_control); })) << ControlStatus().toStdString();
    Picture("data-storage-save-after-a-pause");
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

// A request the master refuses is said in the user's language, in a message and in the page's
// log, as not done; the line of a done request is not written. The same on the process-data page
// (the valid mark) and on the SIO page (a channel's mode).
TEST_P(FrameWindowInLanguage, ARequestTheMasterRefusesIsSaidAndLoggedAsNotDone)
{
    plat::uiview::InstallProviders();
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    ShowPageOf(u"K5");
    auto* log = Widget(u"TextLog", u"UCDataStorage1");
    auto* enable = Widget<QCheckBox>(u"CheckEnable", u"UCDataStorage1");
    auto* upload = Widget(u"Command1", u"UCDataStorage1");
    ASSERT_TRUE(Until([&] { return enable->isEnabled(); })) << "the page does not follow the device";
    Click(enable);
    ASSERT_TRUE(Until([&] { return upload->isEnabled(); })) << "upload stays disabled";
    m_sim->SetStatus(simmaster::cmd::kDsCommand, 2);
    const bool german = Language() == kLanguageGerman;
    // The message is answered as a person does, and its picture kept.
    const auto answerAndKeep = [this](const std::string& picture, QString& text) {
        QDir().mkpath(QStringLiteral(FRAME_WINDOW_PICTURES));
        AnswerWhenShown<QMessageBox>([this, picture, &text](QMessageBox& box) {
            box.grab().save(QStringLiteral(FRAME_WINDOW_PICTURES "/") + Q(picture + Suffix()) + QStringLiteral(".png"));
            text = box.text();
            box.accept();
        });
    };
    QString shown;
    answerAndKeep("data-storage-not-done-message", shown);
    Click(upload);
    ASSERT_TRUE(Until([&] { return !shown.isEmpty(); })) << "the refused upload said nothing";
    const QString heading = german ? QStringLiteral("Nicht ausgef\u00FChrt: Upload vom Ger\u00E4t")
                                   : QStringLiteral("Not carried out: Upload from Device");
    EXPECT_TRUE(shown.startsWith(heading)) << shown.toStdString();
    EXPECT_TRUE(Until([&] { return TextOf(log).contains(heading); })) << TextOf(log).toStdString();
    EXPECT_FALSE(TextOf(log).contains(german ? QStringLiteral("Upload vom Ger\u00E4t angefordert")
                                             : QStringLiteral("Upload from the device requested")));
    Picture("data-storage-not-done" + Suffix());

    // The process-data page: a valid mark the master refuses goes off again, and is said.
    ShowPageOf(u"K3");
    auto* valid = Widget<QCheckBox>(u"CheckValid", u"UCProcessData1");
    ASSERT_TRUE(Until([&] { return valid->isEnabled(); })) << "the valid mark stays disabled";
    m_sim->SetStatus(simmaster::cmd::kSetCommand, 2);
    QString validText;
    answerAndKeep("process-data-valid-refused-message", validText);
    Click(valid);
    ASSERT_TRUE(Until([&] { return !validText.isEmpty(); })) << "the refused valid mark said nothing";
    EXPECT_TRUE(validText.startsWith(german ? QStringLiteral("Die G\u00FCltigkeit der Ausgangsdaten wurde nicht ge\u00E4ndert:")
                                            : QStringLiteral("The validity of the output data was not changed:")))
        << validText.toStdString();
    EXPECT_TRUE(Until([&] { return !valid->isChecked(); }));
    m_sim->SetStatus(simmaster::cmd::kSetCommand, 0);

    // The SIO page: a mode the master refuses is said with the channel and the choice.
    ShowPageOf(u"K6");
    Control* output = FindIn(FindIn(m_control, u"UCSIOConfig1"), u"OptionModeP2", 1);
    ASSERT_NE(output, nullptr);
    QWidget* outputButton = plat::uiview::WidgetOf(*output);
    ASSERT_TRUE(Until([&] { return outputButton != nullptr && outputButton->isEnabled(); })) << "channel 2 stays disabled";
    m_sim->SetStatus(simmaster::cmd::kSetPortConfig, 1);
    QString sioText;
    answerAndKeep("sio-configuration-refused-message", sioText);
    Click(outputButton);
    ASSERT_TRUE(Until([&] { return !sioText.isEmpty(); })) << "the refused mode said nothing";
    EXPECT_TRUE(sioText.startsWith(german ? QStringLiteral("Nicht ausgef\u00FChrt: Port-Modus Kanal 2: Digitalausgang")
                                          : QStringLiteral("Not carried out: Port Mode Channel 2: Digital Output")))
        << sioText.toStdString();
    m_sim->SetStatus(simmaster::cmd::kSetPortConfig, 0);
}

// The master in use is unplugged as a write is clicked on the parameter page: the control switches
// to the other master, the write never reaches it, and the page says why in the user's language.
TEST_P(FrameWindowInLanguage, WhenTheMasterInUseIsUnpluggedTheControlConnectsToTheNextOne)
{
    simmaster::Options options = simmaster::PublishedUnder(m_work.string());
    options.usbSerial = "00012346";
    m_next = std::make_unique<simmaster::SimMaster>(options);
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the first master never showed connected";
    EXPECT_EQ(m_window->MasterLabel()->text(), QStringLiteral("Master: ") + QString::fromStdString(m_sim->ComName()));

    // A write typed on the parameter page, clicked in the same turn of the frame's thread as the
    // master goes: the page's next tick finds no device and keeps the write for the master it was
    // asked on.
    ShowPageOf(u"K4");
    QWidget* write = TypeTagWrite(QStringLiteral("meant-for-the-first"));
    ASSERT_TRUE(Until([&] { return write->isVisible() && write->isEnabled(); })) << "the page never offered Write";
    m_sim->Unplug();
    QTest::mouseClick(write, Qt::LeftButton);
    const std::uint64_t unplugged = plat::CurrentClock().NowMs();
    const std::u16string next = plat::Utf8ToUtf16(m_next->ComName());
    EXPECT_TRUE(Until([&] { return ShowsConnected(m_control) && m_window->Road().TextCommand(u"USBDevice") == next; }))
        << "the control did not connect to the next master; the DTM holds "
        << plat::Utf16ToUtf8(m_window->Road().TextCommand(u"USBDevice"));
    EXPECT_LE(plat::CurrentClock().NowMs() - unplugged, 60000u) << "ms of the layer's clock";
    // The write is dropped unsent, and the page's result says why, naming the master that went by
    // its COM name, its master name and its serial number.
    auto* result = Widget<QLabel>(u"LabelError", u"UCParameter1");
    const QString why = QString::fromUtf8(Language() == kLanguageGerman ? "Nicht ausgef\u00FChrt: Der verwendete Master ist nicht mehr "
                                                                         : "Not carried out: the master in use is no longer ") +
                        Q(m_sim->ComName()) + QStringLiteral(" (USB200201, ") +
                        QString::fromUtf8(Language() == kLanguageGerman ? "Seriennummer" : "serial number") +
                        QStringLiteral(" 00012345).");
    EXPECT_TRUE(Until([&] { return plat::uiview::ShownText(result) == why; }))
        << plat::uiview::ShownText(result).toStdString();
    EXPECT_EQ(IsduRequestsFor(*m_next, 24).writes, 0u) << "the write reached the other master";
    // The status bar names the master in use.
    const QString shown = QStringLiteral("Master: ") + QString::fromStdString(m_next->ComName());
    EXPECT_TRUE(Until([&] { return m_window->MasterLabel()->text() == shown; }))
        << m_window->MasterLabel()->text().toStdString();
    Picture("master-changed" + Suffix());
    // The page's event list marks where the unit now in use begins, naming it below the earlier
    // unit's rows.
    auto* events = Widget<QTreeWidget>(u"ListView1", u"IOLinkParam1");
    const QString mark = QString::fromUtf8(Language() == kLanguageGerman ? "Der verwendete Master ist jetzt " : "The master in use is now ") +
                         Q(m_next->ComName()) + QStringLiteral(" (USB200201, ") +
                         QString::fromUtf8(Language() == kLanguageGerman ? "Seriennummer" : "serial number") +
                         QStringLiteral(" 00012346).");
    EXPECT_TRUE(Until([&] { return !events->findItems(mark, Qt::MatchExactly, 3).isEmpty(); }))
        << "no row names the unit now in use";
    Picture("event-list-after-a-unit-change" + Suffix());

    // The General page follows the switch at once: the new master's port, its caption and
    // revision, and nothing "not found".
    ShowPageOf(u"K1");
    auto* port = Widget<QComboBox>(u"CBComPorts", u"UCGeneral1");
    const auto entries = [port] {
        QStringList all;
        for (int i = 0; i < port->count(); ++i) all << port->itemText(i);
        return all;
    };
    const QString nextPort = QString::fromStdString(m_next->ComName());
    auto* master = Widget<QLabel>(u"Label15", u"UCGeneral1");
    auto* revision = Widget<QLabel>(u"Label13", u"UCGeneral1");
    EXPECT_TRUE(Until([&] {
        return port->currentText() == nextPort && entries() == QStringList{nextPort} &&
               master->text().startsWith(QStringLiteral("USB IO-Link Master")) && !revision->text().isEmpty();
    }, 5000)) << "the General page shows " << port->currentText().toStdString() << " of "
              << entries().join(QStringLiteral(", ")).toStdString() << ", master \"" << master->text().toStdString()
              << "\", revision \"" << revision->text().toStdString() << "\"";
    EXPECT_EQ(m_window->MasterLabel()->text(), shown);
    Picture("next-master" + Suffix());

    // The device DTM goes online on the master now in use, and its next read succeeds there.
    QToolBar* toolbar = m_window->findChild<QToolBar*>(QStringLiteral("FrameToolbar"));
    QWidget* online = toolbar->widgetForAction(m_window->OnlineAction());
    ASSERT_TRUE(Until([&] { return online->isEnabled(); }));
    QTest::mouseClick(online, Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return m_window->DeviceConnected(); })) << m_window->LogText().toStdString();
    m_next->ClearRequests();
    CFrameRoad& road = m_window->Road();
    std::future<void> read = std::async(std::launch::async, [&road] { road.ReadParameters(); });
    ASSERT_TRUE(Until([&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_NO_THROW(read.get());
    std::size_t reads = 0;
    for (const simmaster::Frame& frame : m_next->Requests()) reads += frame.command == simmaster::cmd::kIsduRead;
    EXPECT_GT(reads, 0u);
}

class FrameWindowOnAWrongDevice : public FrameWindowTest {
protected:
    bool WrongDevice() const override { return true; }
};

// A wrong device with a second control open: "Fallback to SIO Mode" takes the port out of IO-Link
// for both, and the panel shows SIO mode.
TEST_F(FrameWindowOnAWrongDevice, FallbackToSioModeWorksWithASecondControlOpen)
{
    OpenFunction(QStringLiteral("ExpertMode"));
    Control* expert = m_control;
    ShowPage(QStringLiteral("Device Info"));
    OpenFunction(QStringLiteral("Configuration"));
    ASSERT_EQ(m_window->OpenCount(), 2);
    QTabBar* tabs = m_window->Tabs()->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    ASSERT_TRUE(Until([&] { return m_window->Tabs()->currentIndex() == 0; }));
    m_control = expert;

    auto* state = Widget<QLabel>(u"Label4", u"UCDeviceInfo1");
    QWidget* fallback = Widget(u"BTFallback", u"UCDeviceInfo1");
    ASSERT_TRUE(Until([&] { return TextOf(state) == QStringLiteral("Wrong device") && fallback->isEnabled(); }))
        << TextOf(state).toStdString();
    ASSERT_EQ(m_sim->GetPortState(), simmaster::PortState::Fault);
    Picture("wrong-device");

    Click(fallback);
    QWidget* sio = Widget(u"ShapeSIO", u"UCDeviceInfo1");
    EXPECT_TRUE(Until([&] { return ShownColor(sio) == QColor(0, 255, 0); })) << "the SIO mode lamp stays dark";
    EXPECT_NE(TextOf(state), QStringLiteral("Wrong device"));
    EXPECT_FALSE(fallback->isEnabled());
    EXPECT_TRUE(Until([&] { return Widget(u"BTStart", u"UCDeviceInfo1")->isEnabled(); })) << "no way back to IO-Link";
    EXPECT_EQ(m_sim->ReportedMode(0), 0) << "the port left IO-Link";
    EXPECT_EQ(m_sim->PortCommands(0), (std::vector<std::uint8_t>{simmaster::portcmd::kDeactivate}));
    Picture("wrong-device-fallback");
}

TEST_F(FrameWindowTest, ClosingTheControlAndTheWindowReleasesEverything)
{
    OpenFunction(QStringLiteral("ExpertMode"));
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
    OpenFunction(QStringLiteral("ExpertMode"));
    EXPECT_TRUE(m_window->Tabs()->tabToolTip(0).startsWith(QStringLiteral("Orvandi.DTMGUI")))
        << m_window->Tabs()->tabToolTip(0).toStdString();
    Click(Widget(u"cmdClose"));
    EXPECT_TRUE(Until([&] { return m_window->OpenCount() == 0; })) << "the Close button left the control open";
    EXPECT_TRUE(plat::ui::StandAloneControls().empty());

    // Open again, and close the window with the control open: everything goes.
    OpenFunction(QStringLiteral("ExpertMode"));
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

// Two controls of the DTM open, the device DTM offline, a process-data log running on one of them:
// closing the other leaves the device communicating and the log writing the device's data; closing
// the last one ends its log, and the function opened again starts a new one.
TEST_F(FrameWindowTest, ClosingAControlLeavesTheDeviceToTheOthersAndEndsOnlyItsOwnLog)
{
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    // The device's inputs held still, so that every row and reading can be compared with them.
    m_sim->SetInputs(m_device.inputs);
    OpenFunction(QStringLiteral("ExpertMode"));
    Control* expert = m_control;
    ShowPage(QStringLiteral("IO-Link Data"));
    auto* inputs = Widget(u"TextInputs", u"UCProcessData1");
    ASSERT_TRUE(Until([&] { return TextOf(inputs) == Q(HexBytes(m_device.inputs)); })) << TextOf(inputs).toStdString();
    const fs::path log = m_work / "process data.csv";
    const auto startLog = [&](const fs::path& file) {
        Type(Widget(u"TBLogFile", u"UCProcessData1"), Q(file.string()));
        Type(Widget(u"TBInterval", u"UCProcessData1"), QStringLiteral("100"));
        Click(Widget(u"CheckLogging", u"UCProcessData1"));
    };
    startLog(log);
    auto* logging = Widget<QCheckBox>(u"CheckLogging", u"UCProcessData1");
    ASSERT_TRUE(Until([&] { return logging->isChecked() && LogRows(log).size() >= 3; })) << "no log rows";
    const simmaster::PortState running = m_sim->GetPortState();
    ASSERT_EQ(running, simmaster::PortState::Operate);

    auto* events = Widget<QTreeWidget>(u"ListView1", u"IOLinkData1");
    const auto lostRows = [&] { return events->findItems(QStringLiteral("0x0010"), Qt::MatchEndsWith, 4).size(); };
    const auto lostBefore = lostRows();

    OpenFunction(QStringLiteral("About"));
    ASSERT_EQ(m_window->OpenCount(), 2);
    QWidget* closeAbout = m_window->Tabs()->tabBar()->tabButton(1, QTabBar::RightSide);
    ASSERT_NE(closeAbout, nullptr);
    ASSERT_TRUE(Until([&] { return closeAbout->isVisible(); })) << "the tab shows no close button";
    QTest::mouseClick(closeAbout, Qt::LeftButton);
    ASSERT_EQ(m_window->OpenCount(), 1);
    m_control = expert;
    const std::size_t rowsAtClose = LogRows(log).size();
    // Ten of the page's ticks on the layer's clock, and the log writing on meanwhile.
    const std::uint64_t closedAt = plat::CurrentClock().NowMs();
    EXPECT_TRUE(Until([&] {
        return plat::CurrentClock().NowMs() - closedAt >= 10 * 300 && LogRows(log).size() > rowsAtClose + 10;
    })) << "the log stopped";
    EXPECT_EQ(m_sim->GetPortState(), running) << "closing one control took the device from the other";
    EXPECT_TRUE(m_sim->Logging());
    const auto rows = LogRows(log);
    ASSERT_GT(rows.size(), rowsAtClose + 3) << "the log stopped";
    // Every row since the close holds the device's inputs, valid.
    const auto empty = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(rowsAtClose), rows.end(), [&](const auto& row) {
        return row.size() < 4 || row[2] != std::to_string(m_device.inputs.size()) || row[3] != "1";
    });
    EXPECT_TRUE(empty == rows.end()) << "row " << (empty - rows.begin()) << " holds no valid inputs: input length "
                                     << (empty->size() > 2 ? (*empty)[2] : "?");
    EXPECT_EQ(lostRows(), lostBefore) << "the event list shows the device lost";
    EXPECT_TRUE(logging->isChecked());
    EXPECT_TRUE(logging->isEnabled());
    EXPECT_EQ(TextOf(inputs), Q(HexBytes(m_device.inputs)));
    Picture("process-data-log-after-a-closed-tab");

    // The last control closes: its log ends with it, and nothing writes the file any more.
    QTest::mouseClick(m_window->Tabs()->tabBar()->tabButton(0, QTabBar::RightSide), Qt::LeftButton);
    ASSERT_EQ(m_window->OpenCount(), 0);
    EXPECT_TRUE(Until([&] { return !m_sim->Logging(); })) << "the closed control left its log running";
    // The goodbye of the last control lets go of the port, on a thread of its own: done once the
    // device is told to leave.
    EXPECT_TRUE(Until([&] { return m_sim->GetPortState() == simmaster::PortState::Inactive; }))
        << "the last control's goodbye left the port up";
    const auto size = fs::file_size(log);
    // Twenty of the log's intervals on the layer's clock.
    const std::uint64_t stoppedAt = plat::CurrentClock().NowMs();
    ASSERT_TRUE(Until([&] { return plat::CurrentClock().NowMs() - stoppedAt >= 20 * 100; }));
    EXPECT_EQ(fs::file_size(log), size) << "a log no page shows goes on growing";

    // The function opened again shows no log, and the first tick starts one.
    OpenFunction(QStringLiteral("ExpertMode"));
    ShowPage(QStringLiteral("IO-Link Data"));
    logging = Widget<QCheckBox>(u"CheckLogging", u"UCProcessData1");
    inputs = Widget(u"TextInputs", u"UCProcessData1");
    ASSERT_TRUE(Until([&] { return logging->isEnabled() && TextOf(inputs) == Q(HexBytes(m_device.inputs)); }));
    EXPECT_FALSE(logging->isChecked());
    EXPECT_TRUE(boxes->Requests().empty()) << plat::Utf16ToUtf8(boxes->Requests().front().text);
    const fs::path again = m_work / "again.csv";
    Type(Widget(u"TBLogFile", u"UCProcessData1"), Q(again.string()));
    Type(Widget(u"TBInterval", u"UCProcessData1"), QStringLiteral("100"));
    // The port's bring-up may still be under way: a start refused meanwhile is said, and the box
    // ticked again.
    EXPECT_TRUE(ClickUntil(
        logging, [&] { return logging->isChecked() && m_sim->Logging() && LogRows(again).size() >= 3; }, *boxes,
        [&] { return !logging->isChecked(); }))
        << "the log did not start again";
    for (const auto& box : boxes->Requests()) EXPECT_TRUE(RefusedWhileBusy(box.text)) << plat::Utf16ToUtf8(box.text);
}

// What could not be done is said, with the file: a log file that cannot be written, an event list
// saved where it cannot be, and a file whose content the master refused.
TEST_F(FrameWindowTest, FailuresSayWhatWasNotDoneNamingTheFile)
{
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    auto dialogs = std::make_shared<plat::ui::ScriptedFileDialogs>();
    const plat::ui::ScopedFileDialogProvider dialogScope(dialogs);
    const auto lastBox = [&] { return boxes->Requests().empty() ? std::u16string() : boxes->Requests().back().text; };
    m_sim->SetInputs(m_device.inputs);
    OpenFunction(QStringLiteral("ExpertMode"));
    ShowPage(QStringLiteral("IO-Link Data"));
    auto* inputs = Widget(u"TextInputs", u"UCProcessData1");
    ASSERT_TRUE(Until([&] { return TextOf(inputs) == Q(HexBytes(m_device.inputs)); }));

    const std::string unwritable = (m_work / "no such folder" / "pd.csv").string();
    Type(Widget(u"TBLogFile", u"UCProcessData1"), Q(unwritable));
    auto* logging = Widget<QCheckBox>(u"CheckLogging", u"UCProcessData1");
    Click(logging);
    ASSERT_TRUE(Until([&] { return !boxes->Requests().empty(); })) << "the refused log said nothing";
    EXPECT_EQ(lastBox(), u"The log was not started:\r\n" + plat::Utf8ToUtf16(unwritable) +
                             u"\r\nThe file cannot be created or written.");
    EXPECT_TRUE(Until([&] { return !logging->isChecked(); }));
    EXPECT_FALSE(m_sim->Logging());

    const std::u16string eventLog = plat::Utf8ToUtf16((m_work / "no such folder" / "EventLog.txt").string());
    dialogs->Choose(eventLog);
    Click(Widget(u"Command2", u"UCEventData1"));
    EXPECT_TRUE(Until([&] { return boxes->Requests().size() == 2; })) << "the failed save said nothing";
    EXPECT_EQ(lastBox(), u"Run-time error '75':\r\n\r\nPath/File access error\r\n" + eventLog + u"\r\nThe folder does not exist.");

    ShowPage(QStringLiteral("IO-Link Parameter Exchange"));
    const fs::path notes = m_work / "notes.txt";
    std::ofstream(notes, std::ios::binary) << "These are notes, not a data-storage file.\r\n";
    dialogs->Choose(plat::Utf8ToUtf16(notes.string()));
    Click(Widget(u"Command3", u"UCDataStorage1"));
    EXPECT_TRUE(Until([&] { return boxes->Requests().size() == 3; })) << "the refused file said nothing";
    EXPECT_EQ(lastBox(), u"The content was not loaded:\r\n" + plat::Utf8ToUtf16(notes.string()) +
                             u"\r\nRefused by the master, status 2");
    auto* log = Widget(u"TextLog", u"UCDataStorage1");
    EXPECT_TRUE(Until([&] { return TextOf(log).contains(QStringLiteral("The content was not loaded: ") + Q(notes.string())); }))
        << TextOf(log).toStdString();
    EXPECT_FALSE(TextOf(log).contains(QStringLiteral("Content loaded from")));
    Picture("data-storage-refused-file");
    EXPECT_TRUE(m_sim->DsContent().empty()) << "the master took the notes for content";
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
    OpenFunction(QStringLiteral("ExpertMode"));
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
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    ShowPage(QStringLiteral("IO-Link Parameter Exchange"));
    auto* log = Widget(u"TextLog", u"UCDataStorage1");
    auto* enable = Widget<QCheckBox>(u"CheckEnable", u"UCDataStorage1");
    auto* upload = Widget(u"Command1", u"UCDataStorage1");
    auto* download = Widget(u"Command5", u"UCDataStorage1");
    auto* erase = Widget(u"Command6", u"UCDataStorage1");
    auto* save = Widget(u"Command2", u"UCDataStorage1");
    auto* load = Widget(u"Command3", u"UCDataStorage1");
    // The dialog gets the name typed into its name field, as the dialog shows it.
    const auto typeIntoDialog = [](const QString& typed) {
        AnswerWhenShown<QFileDialog>([typed](QFileDialog& dialog) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name == nullptr) {
                ADD_FAILURE() << "the dialog has no file name field";
                dialog.reject();
                return;
            }
            name->setText(typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
    };
    const auto answerWith = [&](const fs::path& file) { typeIntoDialog(QString::fromStdString(file.string())); };
    // A device request the DTM refused while the page's poll held the master is said in a box:
    // the person closes it and clicks again (`before`: what the click needs first, a dialog's
    // answer).
    int refused = 0;
    QTimer refusals;
    QObject::connect(&refusals, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !RefusedWhileBusy(box->text().replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                                    .replace(QLatin1Char('\n'), QStringLiteral("\r\n"))
                                                    .toStdU16String()))
            return;
        ++refused;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        else box->reject();
    });
    refusals.start(10);
    const auto clickUntil = [&](QWidget* button, const std::function<bool()>& done,
                                const std::function<void()>& before = {}) {
        int seen = refused;
        if (before) before();
        Click(button);
        return Until([&] {
            if (done()) return true;
            if (refused == seen) return false;
            seen = refused;
            if (before) before();
            Click(button);
            return false;
        }, 60000);
    };

    // Until data storage is on, nothing can be uploaded or saved: once the page follows the
    // device, its buttons say so.
    ASSERT_TRUE(Until([&] { return enable->isEnabled() && !upload->isEnabled(); })) << "the page does not follow the device";
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(download->isEnabled());
    Click(enable);
    EXPECT_TRUE(enable->isChecked());

    // Upload: the master's event follows and the content can be saved and sent back.
    EXPECT_TRUE(clickUntil(upload, [&] { return LogShows(TextOf(log), "Data storage: upload done", "Datenhaltung: Upload ausgeführt"); }))
        << TextOf(log).toStdString();
    EXPECT_TRUE(Until([&] { return save->isEnabled() && download->isEnabled(); })) << "save and download stay disabled";
    const simmaster::Bytes held = m_sim->DsContent();
    ASSERT_FALSE(held.empty()) << "the master holds nothing after the upload";
    const simmaster::Bytes switchPoint = *m_sim->GetParameter(0x40, 0);

    // Save to a file: the file holds the master's content. Its name, typed into the dialog, holds
    // a "#" and letters the 8-bit code page lacks; the file whose name has a blank for the "#"
    // keeps what it held.
    const fs::path file = m_work / "Sensor#2 \u0436\u0443\u0440\u043D\u0430\u043B.ds";
    const fs::path other = m_work / "Sensor 2 \u0436\u0443\u0440\u043D\u0430\u043B.ds";
    const std::string kept = "the other file";
    std::ofstream(other, std::ios::binary) << kept;
    answerWith(file);
    Click(save);
    EXPECT_TRUE(Until([&] { return fs::exists(file) && FileBytes(file) == held; })) << "the file does not hold the content";
    EXPECT_EQ(FileBytes(other), simmaster::Bytes(kept.begin(), kept.end())) << "the other file was replaced";
    EXPECT_TRUE(Until([&] { return TextOf(log).contains(QString::fromStdString(file.string())); })) << TextOf(log).toStdString();

    // A file whose name on the disk is no UTF-8 shows in the dialog with "\uFFFD" in place of its
    // byte; chosen so, it is not the file's name: nothing is saved, the page says why, and the
    // file keeps what it held.
    const fs::path latin = m_work / "caf\xE9.ds";
    std::ofstream(latin, std::ios::binary) << kept;
    const QString shown = Q((m_work / "caf").string()) + QChar(0xFFFD) + QStringLiteral(".ds");
    typeIntoDialog(shown);
    QString said;
    AnswerWhenShown<QMessageBox>([&said](QMessageBox& box) {
        said = box.text();
        QDir().mkpath(QStringLiteral(FRAME_WINDOW_PICTURES));
        box.grab().save(QStringLiteral(FRAME_WINDOW_PICTURES "/file-name-unusable-message.png"));
        if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->click();
        else box.reject();
    }, 60000);
    const QString logBefore = TextOf(log);
    Click(save);
    EXPECT_TRUE(Until([&] { return !said.isEmpty(); })) << "the unusable name was not said";
    EXPECT_TRUE(said == QStringLiteral("This file name cannot be used:\n") + shown +
                            QStringLiteral("\nPart of the name could not be read (shown as \uFFFD). Rename the file or choose another name.") ||
                said == QStringLiteral("Dieser Dateiname kann nicht verwendet werden:\n") + shown +
                            QStringLiteral("\nEin Teil des Namens lie\u00DF sich nicht lesen (als \uFFFD gezeigt). Benennen Sie die "
                                           "Datei um oder w\u00E4hlen Sie einen anderen Namen."))
        << said.toStdString();
    EXPECT_EQ(FileBytes(latin), simmaster::Bytes(kept.begin(), kept.end())) << "the file chosen changed";
    EXPECT_EQ(TextOf(log), logBefore) << "the page logged a save";

    // The device's switch point changes, and the master's content is deleted.
    m_sim->SetParameter(0x40, 0, {0x03, 0x20}, true);
    EXPECT_TRUE(clickUntil(erase, [&] { return m_sim->DsContent().empty(); })) << "the content was not deleted";

    // Load the file back into the master, and download it into the device.
    EXPECT_TRUE(clickUntil(load, [&] { return m_sim->DsContent() == held; }, [&] { answerWith(file); }))
        << "the master did not get the file's content";
    EXPECT_TRUE(Until([&] { return LogShows(TextOf(log), "Content loaded from ", "Inhalt geladen aus "); })) << TextOf(log).toStdString();
    EXPECT_EQ(FileBytes(file), held) << "loading changed the file";
    EXPECT_TRUE(clickUntil(download,
                           [&] { return LogShows(TextOf(log), "Data storage: download done", "Datenhaltung: Download ausgeführt"); }))
        << TextOf(log).toStdString();
    EXPECT_TRUE(Until([&] { return m_sim->GetParameter(0x40, 0) == switchPoint; })) << "the device does not hold the content";
    Picture("data-storage");
}

// Where a scroll bar's thumb is drawn, from the picture a person sees: the rows of its groove
// drawn darker than the groove, from the first to the last.
struct DrawnThumb {
    int top = -1, bottom = -1;       // in the bar, -1 when no thumb is drawn
    int grooveTop = 0, grooveBottom = 0;
};

DrawnThumb ThumbOf(QScrollBar* bar)
{
    plat::uiview::FlushViews();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    const QImage picture = bar->grab().toImage();
    DrawnThumb thumb{-1, -1, groove.top(), groove.bottom()};
    for (int y = groove.top(); y <= groove.bottom(); ++y) {
        if (qGray(picture.pixel(groove.center().x(), y)) >= 205) continue;
        if (thumb.top < 0) thumb.top = y;
        thumb.bottom = y;
    }
    return thumb;
}

// The event list and the data-storage log show their newest rows, and their scroll bars' thumbs
// are drawn at the bottom; scrolled up by the user to their first rows, the thumbs are drawn at
// the top.
TEST_F(FrameWindowTest, TheScrollBarsOfTheListsShowWhereTheShownRowsStand)
{
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    // Scrolls up with the mouse, a click on the bar's upper arrow at a time, to the first row.
    const auto scrollToTheTop = [&](QScrollBar* bar) {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        const QPoint arrow =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, bar).center();
        for (int i = 0; i < 200 && bar->value() > bar->minimum(); ++i) QTest::mouseClick(bar, Qt::LeftButton, {}, arrow);
        EXPECT_EQ(bar->value(), bar->minimum());
    };
    const auto expectAtTheBottom = [](const DrawnThumb& thumb, const char* what) {
        ASSERT_GE(thumb.top, 0) << what << ": no thumb is drawn";
        EXPECT_GE(thumb.bottom, thumb.grooveBottom - 3) << what << ": the thumb is not drawn at the bottom";
        EXPECT_GT(thumb.top, thumb.grooveTop + 3) << what << ": the thumb reaches the top";
    };
    const auto expectAtTheTop = [](const DrawnThumb& thumb, const char* what) {
        ASSERT_GE(thumb.top, 0) << what << ": no thumb is drawn";
        EXPECT_LE(thumb.top, thumb.grooveTop + 3) << what << ": the thumb is not drawn at the top";
        EXPECT_LT(thumb.bottom, thumb.grooveBottom - 3) << what << ": the thumb reaches the bottom";
    };

    // The event list: more events than it has room for.
    ShowPageOf(u"K4");
    auto* events = Widget<QTreeWidget>(u"ListView1", u"IOLinkParam1");
    const int before = events->topLevelItemCount();
    for (int i = 0; i < 20; ++i) {
        simmaster::Event event;
        event.code = static_cast<std::uint16_t>(0x8CA0 + i);
        event.qualifier = simmaster::evt::kComing;
        m_sim->SendEvent(event);
        // One at a time: the master passes events on one by one.
        ASSERT_TRUE(Until([&] { return events->topLevelItemCount() > before + i; })) << "event " << i << " is not listed";
    }
    const auto rowShown = [&](int row) {
        plat::uiview::FlushViews();
        return events->viewport()->rect().contains(events->visualItemRect(events->topLevelItem(row)));
    };
    ASSERT_FALSE(rowShown(0)) << "the list has room for every row";
    EXPECT_TRUE(rowShown(events->topLevelItemCount() - 1)) << "the newest row is not shown";
    expectAtTheBottom(ThumbOf(events->verticalScrollBar()), "event list, newest rows");
    scrollToTheTop(events->verticalScrollBar());
    EXPECT_TRUE(rowShown(0));
    expectAtTheTop(ThumbOf(events->verticalScrollBar()), "event list, scrolled up");

    // The data-storage log: more lines than its box shows.
    ShowPageOf(u"K5");
    auto* log = Widget<QPlainTextEdit>(u"TextLog", u"UCDataStorage1");
    auto* enable = Widget<QCheckBox>(u"CheckEnable", u"UCDataStorage1");
    for (int line = 1; line <= 14; ++line) {
        Click(enable);
        ASSERT_TRUE(Until([&] { return TextOf(log).count(QLatin1Char('\n')) >= line; })) << "line " << line;
    }
    const auto blockShown = [&](const QTextBlock& block) {
        plat::uiview::FlushViews();
        return log->viewport()->rect().contains(log->cursorRect(QTextCursor(block)));
    };
    ASSERT_FALSE(blockShown(log->document()->firstBlock().next())) << "the box has room for every line";
    EXPECT_TRUE(blockShown(log->document()->lastBlock())) << "the newest line is not shown";
    expectAtTheBottom(ThumbOf(log->verticalScrollBar()), "data-storage log, newest lines");
    scrollToTheTop(log->verticalScrollBar());
    EXPECT_TRUE(blockShown(log->document()->firstBlock()));
    expectAtTheTop(ThumbOf(log->verticalScrollBar()), "data-storage log, scrolled up");
    Picture("data-storage-scrolled-up");
}

// A burst of 300 events, far past the event list's hundred rows, fed as fast as the master passes
// them on (its ring holds ten unread), while the mode buttons are clicked now and then: "Fallback
// to SIO Mode" takes events into the control's store as well. The list holds the store's newest
// hundred rows, each once and in order, with the newest in view and the thumb drawn at the bottom;
// another page's list, built anew from the store when its page is shown, stands at its newest rows
// too.
TEST_P(FrameWindowInLanguage, AnEventBurstShowsTheNewestRowsInOrderEachOnceAtTheBottom)
{
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); })) << "the status bar never showed the connection";
    ShowPageOf(u"K3");
    auto* events = Widget<QTreeWidget>(u"ListView1", u"IOLinkData1");
    constexpr int kBurst = 300, kRound = 8;
    const auto hex = [](int code) { return QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0')).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x")); };
    for (int sent = 0, round = 0; sent < kBurst; ++round) {
        const int first = sent;
        for (; sent < std::min(kBurst, first + kRound); ++sent) {
            simmaster::Event event;
            event.code = static_cast<std::uint16_t>(0x8C00 + sent);
            event.qualifier = simmaster::evt::kComing;
            m_sim->SendEvent(event);
        }
        // The mode buttons in turn: out of IO-Link (taking events) and back. A mode change the
        // DTM refused while the page's poll held the master is clicked again, as a person does.
        if (round % 5 == 2) {
            ASSERT_TRUE(ClickUntil(Widget(u"BTFallback", u"IOLinkData1"),
                                   [&] { return m_sim->GetPortState() == simmaster::PortState::Inactive; }, *boxes))
                << "the port did not fall back to SIO";
        }
        if (round % 5 == 4) {
            ASSERT_TRUE(ClickUntil(Widget(u"BTStart", u"IOLinkData1"),
                                   [&] { return m_sim->GetPortState() == simmaster::PortState::Operate; }, *boxes))
                << "the port did not start IO-Link";
        }
        const QString last = hex(0x8C00 + sent - 1);
        ASSERT_TRUE(Until([&] { return !events->findItems(last, Qt::MatchEndsWith, 4).isEmpty(); }))
            << "event " << sent << " (" << last.toStdString() << ") is not listed";
    }

    // What the list shows, as numbers, and whether it is the model's list: consecutive, each once.
    const auto expectTheNewestInOrder = [&](QTreeWidget* list, std::u16string_view host) {
        plat::uiview::FlushViews();
        const auto* model = dynamic_cast<const plat::ui::ListView*>(FindIn(FindIn(m_control, host), u"ListView1"));
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(list->topLevelItemCount(), 100);
        ASSERT_EQ(model->ItemCount(), 100);
        for (int row = 0; row < 100; ++row) {
            EXPECT_EQ(list->topLevelItem(row)->text(0).toStdU16String(), model->Item(row + 1).Text()) << "row " << row;
            if (row > 0) {
                EXPECT_EQ(list->topLevelItem(row)->text(0).toInt(), list->topLevelItem(row - 1)->text(0).toInt() + 1)
                    << "row " << row << " does not follow the one before";
            }
        }
        const QRect newest = list->visualItemRect(list->topLevelItem(99));
        EXPECT_TRUE(list->viewport()->rect().contains(newest)) << "the newest row is not shown";
        const DrawnThumb thumb = ThumbOf(list->verticalScrollBar());
        ASSERT_GE(thumb.top, 0) << "no thumb is drawn";
        EXPECT_GE(thumb.bottom, thumb.grooveBottom - 3) << "the thumb is not drawn at the bottom";
        EXPECT_GT(thumb.top, thumb.grooveTop + 3) << "the thumb reaches the top";
    };
    for (const auto& box : boxes->Requests()) EXPECT_TRUE(RefusedWhileBusy(box.text)) << plat::Utf16ToUtf8(box.text);
    EXPECT_TRUE(events->findItems(hex(0x8C00 + kBurst - 1), Qt::MatchEndsWith, 4).size() == 1);
    expectTheNewestInOrder(events, u"IOLinkData1");
    Picture("event-burst" + Suffix());

    ShowPageOf(u"K4");
    auto* other = Widget<QTreeWidget>(u"ListView1", u"IOLinkParam1");
    ASSERT_TRUE(Until([&] { return other->isVisible() && other->topLevelItemCount() == 100; }));
    const auto newestShown = [other] {
        plat::uiview::FlushViews();
        return other->viewport()->rect().contains(other->visualItemRect(other->topLevelItem(99)));
    };
    EXPECT_TRUE(Until(newestShown, 5000)) << "the list shown anew stands elsewhere than at its newest rows";
    expectTheNewestInOrder(other, u"IOLinkParam1");
    Picture("event-burst-other-page" + Suffix());
}

// The layer's clock at real time, which a test can make stand still at a moment of its choosing:
// once it reaches the fence it stays there, and lifted, it goes on from there. What the waits do
// meanwhile they do in real time, re-checking it often. Its pace can change as it runs.
class FencedClock final : public plat::Clock {
public:
    explicit FencedClock(double factor) : m_factor(factor) {}
    std::uint64_t NowMs() override
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return std::min(RunningMs(), m_fence);
    }
    void SleepMs(std::uint64_t ms) override
    {
        const std::uint64_t until = NowMs() + ms;
        for (std::uint64_t now = NowMs(); now < until; now = NowMs()) std::this_thread::sleep_for(RealSlice(until - now));
    }
    std::chrono::nanoseconds RealSlice(std::uint64_t ms) override
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (RunningMs() >= m_fence) return std::chrono::milliseconds(2);
        return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(ms) * 1e6 / m_factor) + 1);
    }
    // The clock stands once it reaches `ms`.
    void SetFence(std::uint64_t ms)
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_fence = ms;
    }
    bool Standing()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return RunningMs() >= m_fence;
    }
    // It goes on from where it stood.
    void Lift()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        const std::uint64_t running = RunningMs();
        if (running > m_fence) m_lostMs += running - m_fence;
        m_fence = UINT64_MAX;
    }
    // From now on it runs `factor` times as fast as real time.
    void SetPace(double factor)
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        m_baseMs = RunningMs() + m_lostMs;
        m_baseReal = now;
        m_factor = factor;
    }

private:
    std::uint64_t RunningMs() const
    {
        const auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_baseReal).count();
        return m_baseMs + static_cast<std::uint64_t>(real * m_factor) - m_lostMs;
    }
    std::mutex m_mutex;
    double m_factor;
    std::chrono::steady_clock::time_point m_baseReal = std::chrono::steady_clock::now();
    std::uint64_t m_baseMs = 1000;
    std::uint64_t m_fence = UINT64_MAX;
    std::uint64_t m_lostMs = 0;
};

// What a person does in a silence, step by step: a click on a control, then the keys typed (if any);
// or a click on the node of the page tree with `page` (another page, or this one again).
struct PersonsStep {
    std::u16string_view control;
    int index = -1; // of a control array
    QString keys;
    std::u16string_view page;
};
PersonsStep PageTab(std::u16string_view key) { return {{}, -1, {}, key}; }

class FrameWindowInputInASilence;
struct SilentInput {
    const char* name;
    std::u16string_view page;
    std::u16string_view body; // the page's own part, where the steps' controls are
    // Makes the page ready for the steps.
    std::function<void(FrameWindowInputInASilence&)> prepare;
    std::vector<PersonsStep> steps;
    // What the person made reached the master, once, in order, and the page shows its outcome;
    // or the page said what it did not carry out and why.
    std::function<bool(FrameWindowInputInASilence&)> done;
};

// Clicks and keys a person makes at a random moment after the master stopped answering, before
// the window can show that it did (the layer's clock stands at that moment while they are made,
// so that the page could not have greyed in between): the plain start of a wait for the master,
// its later part, the time between the pages' rounds. Every one reaches the control it was aimed
// at, as the control showed then, in order and once; the page carries out each request once the
// master answers again, in the order asked, or says which it did not carry out and why.
class FrameWindowInputInASilence : public FrameWindowTest, public ::testing::WithParamInterface<SilentInput> {
public:
    using FrameWindowTest::Click;
    using FrameWindowTest::TextOf;
    using FrameWindowTest::Type;
    using FrameWindowTest::Until;
    using FrameWindowTest::Widget;
    simmaster::SimMaster& Sim() { return *m_sim; }
    const fs::path& Work() const { return m_work; }
    // The control named so on the page's body.
    Control* Named(std::u16string_view name, int index = -1) const
    {
        return FindIn(FindIn(m_control, GetParam().body), name, index);
    }
    QWidget* WidgetOfNamed(std::u16string_view name, int index = -1) const
    {
        Control* control = Named(name, index);
        return control != nullptr ? plat::uiview::WidgetOf(*control) : nullptr;
    }
    // Whether a message box said a text that starts so since the silence began.
    bool Said(const char* start) const
    {
        const std::u16string wanted = plat::Utf8ToUtf16(start);
        const auto shown = m_boxes->Requests();
        for (std::size_t i = saidBefore; i < shown.size(); ++i)
            if (shown[i].text.starts_with(wanted)) return true;
        return false;
    }
    std::size_t SaidCount() const { return m_boxes->Requests().size(); }
    // Requests the master had received, and the messages said, when the silence began.
    IsduRequests isduBefore;
    std::size_t dsBefore = 0;
    std::size_t saidBefore = 0;
    std::size_t framesBefore = 0;
    // The frames of `command` the master received since the silence began, in order.
    std::vector<simmaster::Frame> ReceivedSince(std::uint8_t command) const
    {
        const std::vector<simmaster::Frame> all = m_sim->Requests();
        std::vector<simmaster::Frame> since;
        for (std::size_t i = framesBefore; i < all.size(); ++i)
            if (all[i].command == command) since.push_back(all[i]);
        return since;
    }

protected:
    // Twice as fast as real time: the window's patience with a silent master, 3 s of it, leaves
    // the person's steps made before the clock stood a good margin of real time to come in.
    std::shared_ptr<FencedClock> m_fenced = std::make_shared<FencedClock>(2.0);
    plat::ScopedClock m_fencedScope{m_fenced};
    std::shared_ptr<plat::ui::ScriptedMessageBoxes> m_boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    plat::ui::ScopedMessageBoxProvider m_boxScope{m_boxes};
};

TEST_P(FrameWindowInputInASilence, EveryClickAndKeyIsTakenAsMadeAndEveryRequestCarriedOutOrSaid)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "clicking and typing as a person does needs an X server and xdotool";
    const SilentInput& c = GetParam();
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    ShowPageOf(c.page);
    c.prepare(*this);
    if (HasFatalFailure()) return;
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    // Where the person clicks, as the page shows it now.
    std::vector<QPoint> at;
    for (const PersonsStep& step : c.steps) {
        if (!step.page.empty()) {
            auto* tree = Widget<QTreeWidget>(u"TreeMenu");
            const QList<QTreeWidgetItem*> items = tree->findItems(NodeText(step.page), Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(items.size(), 1) << plat::Utf16ToUtf8(step.page);
            at.push_back(tree->viewport()->mapToGlobal(tree->visualItemRect(items.front()).center()));
            continue;
        }
        QWidget* widget = WidgetOfNamed(step.control, step.index);
        ASSERT_NE(widget, nullptr) << plat::Utf16ToUtf8(step.control);
        ASSERT_TRUE(Until([&] { return widget->isVisible() && widget->isEnabled(); })) << plat::Utf16ToUtf8(step.control);
        at.push_back(widget->mapToGlobal(widget->rect().center()));
    }
    plat::uiview::FlushViews();
    isduBefore = IsduRequestsFor(*m_sim, 24);
    dsBefore = m_sim->DsCommands().size();
    saidBefore = SaidCount();
    framesBefore = m_sim->RequestCount();
    // A moment of the silence before the window's patience with it (3 s) is up.
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    const std::uint64_t moment = std::uniform_int_distribution<std::uint64_t>(0, 2400)(random);
    std::printf("%s: the person's steps %llu ms into the silence (seed %u)\n", c.name,
                static_cast<unsigned long long>(moment), seed);
    m_sim->Pause();
    m_fenced->SetFence(plat::CurrentClock().NowMs() + moment);
    std::atomic<bool> made{false};
    std::atomic<int> failed{0};
    std::thread person([&] {
        while (!m_fenced->Standing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto xdotool = [&](const QStringList& arguments) {
            if (QProcess::execute(QStringLiteral("xdotool"), arguments) != 0) ++failed;
        };
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            xdotool({QStringLiteral("mousemove"), QString::number(at[i].x()), QString::number(at[i].y()), QStringLiteral("click"),
                     QStringLiteral("1")});
            if (!c.steps[i].keys.isEmpty())
                xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), c.steps[i].keys});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A request answered after the steps': the X server has sent the window every event of them.
        xdotool({QStringLiteral("getmouselocation")});
        // From here (the window's thread may stand in a wait on the clock).
        m_fenced->Lift();
        made = true;
    });
    const bool stepsMade = Until([&] { return made.load(); }, 60000);
    person.join();
    ASSERT_TRUE(stepsMade);
    ASSERT_EQ(failed.load(), 0) << "xdotool failed";
    auto* bar = dynamic_cast<plat::ui::StatusBar*>(FindIn(m_control, u"StatusBar1"));
    ASSERT_NE(bar, nullptr);
    const auto status = [bar] { return QString::fromStdU16String(bar->Panel(1).text).toStdString(); };
    ASSERT_TRUE(Until([&] { return status() == "Master not answering"; }, 60000)) << status();
    // The steps were taken while the window waited; what follows (the library's bound for the
    // silent master's reply, the reconnect) needs no margin of real time.
    m_fenced->SetPace(20.0);
    Picture(std::string("silent-input-") + c.name);
    m_sim->Resume();
    EXPECT_TRUE(Until([&] { return c.done(*this); }, 90000)) << "what the person made did not reach the master as made";
    Picture(std::string("silent-input-") + c.name + "-answered");
}

// The tag (index 24) holds "before"; the read side reads it, the write side writes `written`.
void TagReadAndWrite(FrameWindowInputInASilence& t, const QString& written)
{
    t.Sim().SetParameter(24, 0, simmaster::Bytes{'b', 'e', 'f', 'o', 'r', 'e'}, true);
    t.Type(t.Widget(u"TextRdIndex", u"UCParameter1"), QStringLiteral("24"));
    t.Type(t.Widget(u"TextRdSubIndex", u"UCParameter1"), QStringLiteral("0"));
    t.Type(t.Widget(u"TextWrIndex", u"UCParameter1"), QStringLiteral("24"));
    t.Type(t.Widget(u"TextWrSubIndex", u"UCParameter1"), QStringLiteral("0"));
    t.Type(t.Widget(u"TextWr", u"UCParameter1"), written);
}

simmaster::Bytes Ascii(const char* text) { return simmaster::Bytes(text, text + std::strlen(text)); }

// The tag holds `written` and the read field `read`, each request made once, and the result says ok.
std::function<bool(FrameWindowInputInASilence&)> TagShows(const char* written, const char* read)
{
    return [written, read](FrameWindowInputInASilence& t) {
        const IsduRequests now = IsduRequestsFor(t.Sim(), 24);
        return t.Sim().GetParameter(24, 0) == Ascii(written) &&
               FrameWindowInputInASilence::TextOf(t.Widget(u"TextRd", u"UCParameter1")) == QString::fromUtf8(read) &&
               FrameWindowInputInASilence::TextOf(t.Widget(u"TextWr", u"UCParameter1")) == QString::fromUtf8(written) &&
               FrameWindowInputInASilence::TextOf(t.Widget(u"LabelError", u"UCParameter1")) == QStringLiteral("ok") &&
               now.reads == t.isduBefore.reads + 1 && now.writes == t.isduBefore.writes + 1;
    };
}

// A write clicked, the page left for another and shown again, then a read clicked, all in the
// silence: the write never reached the master (the page was left before it answered) and the page
// says so beside the read's outcome; the read reached it once and shows the tag.
bool WriteDroppedByThePageChangeReadTaken(FrameWindowInputInASilence& t)
{
    const IsduRequests now = IsduRequestsFor(t.Sim(), 24);
    return t.Sim().GetParameter(24, 0) == Ascii("before") && now.writes == t.isduBefore.writes &&
           now.reads == t.isduBefore.reads + 1 &&
           FrameWindowInputInASilence::TextOf(t.Widget(u"TextRd", u"UCParameter1")) == QStringLiteral("before") &&
           FrameWindowInputInASilence::TextOf(t.Widget(u"LabelError", u"UCParameter1")) ==
               QStringLiteral("Not carried out: the page was left before the master answered.; Read: ok");
}

void DataStorageEnabled(FrameWindowInputInASilence& t)
{
    auto* enable = t.Widget<QCheckBox>(u"CheckEnable", u"UCDataStorage1");
    t.Click(enable);
    QWidget* upload = t.Widget(u"Command1", u"UCDataStorage1");
    ASSERT_TRUE(FrameWindowInputInASilence::Until([&] { return upload->isEnabled(); })) << "upload never offered";
}

std::function<bool(FrameWindowInputInASilence&)> DsCommandsAfter(std::vector<std::uint8_t> expected)
{
    return [expected](FrameWindowInputInASilence& t) {
        const std::vector<std::uint8_t> all = t.Sim().DsCommands();
        return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(t.dsBefore), all.end()) == expected;
    };
}

// Channel 2 as a digital output, which the master has. A choice made before the page's first
// round knew the port is dropped, and said: the person chooses again.
void SioOutput(FrameWindowInputInASilence& t)
{
    const auto output = [&] {
        const auto config = t.Sim().LastPortConfig(1);
        QWidget* highSide = t.WidgetOfNamed(u"OptionOutputP2", 1);
        return config && config->at(1) == 4 && highSide != nullptr && highSide->isEnabled();
    };
    for (int tries = 0; tries < 5 && !output(); ++tries) {
        const std::size_t said = t.SaidCount();
        t.Click(t.WidgetOfNamed(u"OptionModeP2", 1));
        FrameWindowInputInASilence::Until([&] { return output() || t.SaidCount() != said; });
    }
    ASSERT_TRUE(output()) << "channel 2 never became an output";
}

// High-side and active chosen for channel 2, on the page as it showed the port answering: both
// reached the master once it answered again (the output's configuration with the high-side cycle,
// and the level exchange with channel 2 active), nothing was said as not carried out, and the
// page shows the choices and the level.
bool SioChoicesTaken(FrameWindowInputInASilence& t)
{
    constexpr std::uint8_t kHighSide = 128;
    const auto config = t.Sim().LastPortConfig(1);
    auto* highSide = qobject_cast<QRadioButton*>(t.WidgetOfNamed(u"OptionOutputP2", 1));
    auto* active = qobject_cast<QRadioButton*>(t.WidgetOfNamed(u"OptionSetP2", 0));
    auto* value = t.Widget(u"TextSIO2", u"UCSIOConfig1");
    plat::uiview::FlushViews();
    if (highSide == nullptr || active == nullptr || !config || config->at(1) != 4 || config->at(0) != kHighSide) return false;
    const std::vector<simmaster::Frame> frames = t.Sim().Requests();
    const auto exchange = std::find_if(frames.rbegin(), frames.rend(), [](const simmaster::Frame& f) {
        return f.command == simmaster::cmd::kTransferProcessData && f.port == 255 && f.payload.size() >= 4;
    });
    if (exchange == frames.rend() || exchange->payload[3] != 1) return false;
    // None of them was dropped.
    return !t.Said("Not carried out") && highSide->isChecked() && active->isChecked() && FrameWindowInputInASilence::TextOf(value) == QStringLiteral("1");
}

std::string SilentInputName(const ::testing::TestParamInfo<SilentInput>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Page, FrameWindowInputInASilence,
    ::testing::Values(
        SilentInput{"ParameterReadThenWrite", u"K4", u"UCParameter1",
                    [](FrameWindowInputInASilence& t) { TagReadAndWrite(t, QStringLiteral("after")); },
                    {{u"Command1"}, {u"Command2"}}, TagShows("after", "before")},
        SilentInput{"ParameterWriteThenRead", u"K4", u"UCParameter1",
                    [](FrameWindowInputInASilence& t) { TagReadAndWrite(t, QStringLiteral("after")); },
                    {{u"Command2"}, {u"Command1"}}, TagShows("after", "after")},
        // Keys typed into the emptied write field, then Write and Read.
        SilentInput{"ParameterKeysThenWriteAndRead", u"K4", u"UCParameter1",
                    [](FrameWindowInputInASilence& t) { TagReadAndWrite(t, QString()); },
                    {{u"TextWr", -1, QStringLiteral("23131")}, {u"Command2"}, {u"Command1"}}, TagShows("23131", "23131")},
        // Write, another page's tab and this page's again, then Read.
        SilentInput{"ParameterWriteThenPageChangeThenRead", u"K4", u"UCParameter1",
                    [](FrameWindowInputInASilence& t) { TagReadAndWrite(t, QStringLiteral("after")); },
                    {{u"Command2"}, PageTab(u"K1"), PageTab(u"K4"), {u"Command1"}}, WriteDroppedByThePageChangeReadTaken},
        SilentInput{"DataStorageUploadThenClear", u"K5", u"UCDataStorage1", DataStorageEnabled, {{u"Command1"}, {u"Command6"}},
                    DsCommandsAfter({1, 3})},
        SilentInput{"DataStorageClearThenUpload", u"K5", u"UCDataStorage1", DataStorageEnabled, {{u"Command6"}, {u"Command1"}},
                    DsCommandsAfter({3, 1})},
        SilentInput{"SioCircuitThenValue", u"K6", u"UCSIOConfig1", SioOutput, {{u"OptionOutputP2", 1}, {u"OptionSetP2", 0}}, SioChoicesTaken},
        SilentInput{"SioValueThenCircuit", u"K6", u"UCSIOConfig1", SioOutput, {{u"OptionSetP2", 0}, {u"OptionOutputP2", 1}}, SioChoicesTaken}),
    SilentInputName);

// A request carries the page as it showed when the request was made: what the person chose or
// typed after the click, in the same silence, changes the page's fields, not what reaches the
// master, which is checked on the master's line. (These cases are about what the pages take from
// their fields, which the page suites check under the sanitizers too: they run in the optimised
// build only.)

// The ISDU writes the master received since the silence began: index and data.
std::vector<std::pair<std::uint16_t, simmaster::Bytes>> IsduWritesSince(const FrameWindowInputInASilence& t)
{
    std::vector<std::pair<std::uint16_t, simmaster::Bytes>> writes;
    // Index (little-endian), subindex, length, data.
    for (const simmaster::Frame& f : t.ReceivedSince(simmaster::cmd::kIsduWrite))
        if (f.payload.size() >= 4u + f.payload[3])
            writes.emplace_back(static_cast<std::uint16_t>(f.payload[0] | f.payload[1] << 8),
                                simmaster::Bytes(f.payload.begin() + 4, f.payload.begin() + 4 + f.payload[3]));
    return writes;
}

// The values of one byte of the port configurations the master received for `port` since the
// silence began, a value repeated at once counted once.
std::vector<std::uint8_t> PortConfigsSince(const FrameWindowInputInASilence& t, std::uint8_t port, std::size_t byte)
{
    std::vector<std::uint8_t> values;
    for (const simmaster::Frame& f : t.ReceivedSince(simmaster::cmd::kSetPortConfig))
        if (f.port == port && f.payload.size() > byte && (values.empty() || values.back() != f.payload[byte]))
            values.push_back(f.payload[byte]);
    return values;
}

bool EndsWith(const std::vector<std::uint8_t>& values, const std::vector<std::uint8_t>& end)
{
    return values.size() >= end.size() && std::equal(end.begin(), end.end(), values.end() - static_cast<std::ptrdiff_t>(end.size()));
}

// The write of index 24 went out once, with `written`, and nothing else was written; the page
// says ok.
bool TagWrittenOnce(FrameWindowInputInASilence& t, const char* written)
{
    const auto writes = IsduWritesSince(t);
    return writes.size() == 1 && writes.front().first == 24 && writes.front().second == Ascii(written) &&
           t.Sim().GetParameter(24, 0) == Ascii(written) &&
           FrameWindowInputInASilence::TextOf(t.Widget(u"LabelError", u"UCParameter1")) == QStringLiteral("ok");
}

// Write "stop-2" in characters, then the decimal format chosen: the text as it showed goes out.
bool StopTwoWrittenAsCharacters(FrameWindowInputInASilence& t)
{
    auto* decimal = qobject_cast<QRadioButton*>(t.WidgetOfNamed(u"Option1", 0));
    return TagWrittenOnce(t, "stop-2") && decimal != nullptr && decimal->isChecked();
}

// Write and Read of index 24, then keys typed into the write's text and index and the read's
// index: the write of "after" and the read of index 24 went out, each once, and the fields hold
// what was typed.
bool TagWrittenAndReadAsShown(FrameWindowInputInASilence& t)
{
    const QString readIndex = FrameWindowInputInASilence::TextOf(t.Widget(u"TextRdIndex", u"UCParameter1"));
    const IsduRequests now = IsduRequestsFor(t.Sim(), 24);
    return TagWrittenOnce(t, "after") && now.reads == t.isduBefore.reads + 1 && readIndex != QStringLiteral("24") &&
           IsduRequestsFor(t.Sim(), static_cast<std::uint16_t>(readIndex.toUInt())).reads == 0 &&
           FrameWindowInputInASilence::TextOf(t.Widget(u"TextRd", u"UCParameter1")) == QStringLiteral("after") &&
           FrameWindowInputInASilence::TextOf(t.Widget(u"TextWr", u"UCParameter1")) != QStringLiteral("after") &&
           FrameWindowInputInASilence::TextOf(t.Widget(u"TextWrIndex", u"UCParameter1")) != QStringLiteral("24");
}

// The read side shows index 24; the write side writes "after" to it.
void TagFieldsForAfter(FrameWindowInputInASilence& t) { TagReadAndWrite(t, QStringLiteral("after")); }

// Data storage off, on (while the upload showed manual) and automatic: the master was told off,
// on with manual upload, and automatic upload, in that order.
bool DataStorageSetAsShown(FrameWindowInputInASilence& t)
{
    constexpr std::size_t kDataStorage = 3;
    return EndsWith(PortConfigsSince(t, 0, kDataStorage), {0, 128, 129}) && !t.Said("Not carried out");
}

// Channel 2's circuit high-side, then low-side: both went out, in that order.
bool SioCircuitsAsShown(FrameWindowInputInASilence& t)
{
    constexpr std::uint8_t kHighSide = 128, kLowSide = 64;
    auto* lowSide = qobject_cast<QRadioButton*>(t.WidgetOfNamed(u"OptionOutputP2", 2));
    const auto config = t.Sim().LastPortConfig(1);
    return EndsWith(PortConfigsSince(t, 1, 0), {kHighSide, kLowSide}) && config && config->at(1) == 4 &&
           lowSide != nullptr && lowSide->isChecked() && !t.Said("Not carried out");
}

// Outputs other than the device's own, one byte after another.
simmaster::Bytes NewOutputs(FrameWindowInputInASilence& t)
{
    simmaster::Bytes bytes(t.Sim().Outputs(0).size());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x5A + i);
    return bytes;
}

fs::path ShownLogFile(const FrameWindowInputInASilence& t) { return t.Work() / "shown.csv"; }

// "Logging" ticked, then the file's name changed: the log the master started writes the file the
// page showed, or the page says that the log of the file it showed was not started.
bool LogOfTheShownFile(FrameWindowInputInASilence& t)
{
    const std::string shown = ShownLogFile(t).string();
    const QString typed = FrameWindowInputInASilence::TextOf(t.Widget(u"TBLogFile", u"UCProcessData1"));
    const bool ticked = t.Widget<QCheckBox>(u"CheckLogging", u"UCProcessData1")->isChecked();
    if (typed == Q(shown)) return false;
    const bool started = t.Sim().Logging() && ticked && fs::exists(ShownLogFile(t)) && !fs::exists(typed.toStdString());
    const bool refused = t.Said(("The log was not started:\r\n" + shown + "\r\n").c_str()) && !ticked && !t.Sim().Logging();
    return started || refused;
}

// The process-data page once it follows the device, with new outputs typed in hexadecimal and a
// log's file and interval.
void ProcessDataTyped(FrameWindowInputInASilence& t)
{
    auto* logging = t.Widget(u"CheckLogging", u"UCProcessData1");
    QWidget* write = t.Widget(u"BTWrite", u"UCProcessData1");
    auto* inputs = t.Widget(u"TextInputs", u"UCProcessData1");
    ASSERT_TRUE(FrameWindowInputInASilence::Until([&] {
        return logging->isEnabled() && write->isEnabled() && !FrameWindowInputInASilence::TextOf(inputs).isEmpty();
    })) << "the page never followed the device";
    t.Type(t.Widget(u"TextOutputs", u"UCProcessData1"), Q(HexBytes(NewOutputs(t))));
    t.Type(t.Widget(u"TBLogFile", u"UCProcessData1"), Q(ShownLogFile(t).string()));
    t.Type(t.Widget(u"TBInterval", u"UCProcessData1"), QStringLiteral("100"));
}

INSTANTIATE_TEST_SUITE_P(
    AsShown, FrameWindowInputInASilence,
    ::testing::Values(
        SilentInput{"ParameterWriteThenDecimal", u"K4", u"UCParameter1",
                    [](FrameWindowInputInASilence& t) { TagReadAndWrite(t, QStringLiteral("stop-2")); },
                    {{u"Command2"}, {u"Option1", 0}}, StopTwoWrittenAsCharacters},
        SilentInput{"ParameterWriteAndReadThenKeys", u"K4", u"UCParameter1", TagFieldsForAfter,
                    {{u"Command2"},
                     {u"Command1"},
                     {u"TextWr", -1, QStringLiteral("X")},
                     {u"TextWrIndex", -1, QStringLiteral("5")},
                     {u"TextRdIndex", -1, QStringLiteral("5")}},
                    TagWrittenAndReadAsShown},
        SilentInput{"DataStorageOffOnThenAutomatic", u"K5", u"UCDataStorage1", DataStorageEnabled,
                    {{u"CheckEnable"}, {u"CheckEnable"}, {u"CheckAutoMode"}}, DataStorageSetAsShown},
        SilentInput{"SioHighSideThenLowSide", u"K6", u"UCSIOConfig1", SioOutput,
                    {{u"OptionOutputP2", 1}, {u"OptionOutputP2", 2}}, SioCircuitsAsShown},
        SilentInput{"ProcessDataWriteThenKeysAndDecimal", u"K3", u"UCProcessData1", ProcessDataTyped,
                    {{u"BTWrite"}, {u"TextOutputs", -1, QStringLiteral("1")}, {u"OptionAnzeige", 0}},
                    [](FrameWindowInputInASilence& t) { return t.Sim().Outputs(0) == NewOutputs(t); }},
        SilentInput{"ProcessDataLogThenFileName", u"K3", u"UCProcessData1", ProcessDataTyped,
                    {{u"CheckLogging"}, {u"TBLogFile", -1, QStringLiteral("x")}}, LogOfTheShownFile}),
    SilentInputName);

// Work a person clicks that the master takes in and does not answer - a log's start, a log's
// stop - is said not carried out, and the control says that the master does not answer, once the
// patience has passed: long before the master library's bound for the answer, which the layer's
// clock never reaches here (it stands 9 s after the click). The log's page says which log it did
// not start or stop.
struct WorkInASilence {
    const char* name;
    std::uint8_t command;  // the master's command that goes unanswered
    bool logRunsFirst;     // the click stops a running log; else it starts one
    const char* saidStart; // the start of what the page says
};

void PrintTo(const WorkInASilence& c, std::ostream* out) { *out << c.name; }

class FrameWindowWorkInASilence : public FrameWindowTest, public ::testing::WithParamInterface<WorkInASilence> {
protected:
    std::shared_ptr<FencedClock> m_fenced = std::make_shared<FencedClock>(20.0);
    plat::ScopedClock m_fencedScope{m_fenced};
};

TEST_P(FrameWindowWorkInASilence, IsSaidNotAnsweredOnceThePatienceHasPassed)
{
    const WorkInASilence& c = GetParam();
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    const fs::path log = m_work / "process data.csv";
    auto* logging = TypeProcessDataLog(log);
    if (c.logRunsFirst)
        ASSERT_TRUE(ClickUntil(logging, [&] { return logging->isChecked() && LogRows(log).size() >= 3; }, *boxes,
                               [&] { return logging->isEnabled() && !logging->isChecked(); }))
            << "no log rows";
    ASSERT_TRUE(Until([&] { return logging->isEnabled() && ShowsConnected(m_control); }, 60000))
        << ControlStatus().toStdString();
    const std::size_t said = boxes->Requests().size();
    simmaster::Fault unanswered;
    unanswered.kind = simmaster::FaultKind::NoReply;
    unanswered.command = c.command;
    unanswered.count = 0;
    m_sim->InjectFault(unanswered);
    m_fenced->SetFence(plat::CurrentClock().NowMs() + 9000);
    // A click that waited for the master's answer would never return while the clock stands: far
    // later than the patience costs on a loaded machine, the clock goes on, so that it does.
    bool liftedForTheClick = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        liftedForTheClick = true;
        m_fenced->Lift();
    });
    guard.start(30000);
    QTest::mouseClick(logging, Qt::LeftButton);
    guard.stop();
    EXPECT_FALSE(liftedForTheClick) << "the click waited for the master library's bound";
    EXPECT_TRUE(Until([&] { return ControlStatus() == QStringLiteral("Master not answering"); }, 60000))
        << "the control still says \"" << ControlStatus().toStdString() << "\"";
    const auto saidAfter = [&] {
        const auto shown = boxes->Requests();
        for (std::size_t i = said; i < shown.size(); ++i)
            if (shown[i].text.starts_with(plat::Utf8ToUtf16(c.saidStart))) return plat::Utf16ToUtf8(shown[i].text);
        return std::string();
    };
    EXPECT_TRUE(Until([&] { return !saidAfter().empty(); })) << "the page did not say what it did not carry out";
    EXPECT_NE(saidAfter().find(log.string()), std::string::npos) << saidAfter();
    Picture(std::string("work-in-a-silence-") + c.name);
    m_sim->ClearFaults();
    m_fenced->Lift();
    EXPECT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the master back never showed; "
                                                                         << ControlStatus().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Log, FrameWindowWorkInASilence,
    ::testing::Values(WorkInASilence{"Start", simmaster::cmd::kStartLogging, false, "The log was not started"},
                      WorkInASilence{"Stop", simmaster::cmd::kStopLogging, true, "The log was not stopped"}),
    [](const ::testing::TestParamInfo<WorkInASilence>& info) { return std::string(info.param.name); });

// Whether the frame (it runs in the test's process) holds the simulated master's line open: a
// descriptor of this process refers to it besides the one the simulated master keeps itself, so
// that its line never reports a hang-up. The simulated master sees its port closed once none does.
bool FrameHoldsLine(const simmaster::SimMaster& sim)
{
    const fs::path line = sim.SlavePath();
    int open = 0;
    std::error_code error;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unread;
        open += fs::read_symlink(fd.path(), unread) == line;
    }
    return open > 1;
}

// The frame closed, by the window's close or as a stop signal asks (its watcher asks the
// application, from its own thread, to close its windows), while a Write the person clicked waits
// for a master that took it in and never answers: the frame ends at once, with nobody there. The
// write's wait is given up (the write is not carried out), no box is shown, and the master's
// connection is closed: nothing waits out the master library's bound. From the moment the write
// waits, the layer's clock runs at a fifth of real time: the rest of that bound is then near a
// minute of real time, far beyond what the test allows the close.
struct CloseInWork {
    const char* name;
    bool bySignal; // else the window's close
};

void PrintTo(const CloseInWork& c, std::ostream* out) { *out << c.name; }

class FrameWindowCloseInWork : public FrameWindowTest, public ::testing::WithParamInterface<CloseInWork> {
protected:
    std::shared_ptr<FencedClock> m_fenced = std::make_shared<FencedClock>(2.0);
    plat::ScopedClock m_fencedScope{m_fenced};
};

TEST_P(FrameWindowCloseInWork, EndsAtOnceGivingTheWorkUp)
{
    const CloseInWork& c = GetParam();
    auto boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    const plat::ui::ScopedMessageBoxProvider boxScope(boxes);
    OpenFunction(QStringLiteral("ExpertMode"));
    ASSERT_TRUE(Until([&] { return ShowsConnected(m_control); }, 60000)) << "the status bar never showed the connection";
    ShowPageOf(u"K4");
    QWidget* write = TypeTagWrite(QStringLiteral("given-up"));
    ASSERT_TRUE(FrameHoldsLine(*m_sim)) << "the frame never opened the master's port";
    const std::size_t boxesBefore = boxes->Requests().size();
    const std::size_t writesBefore = IsduRequestsFor(*m_sim, 24).writes;
    simmaster::Fault silent;
    silent.kind = simmaster::FaultKind::NoReply;
    silent.command = simmaster::cmd::kIsduWrite;
    silent.count = 0;
    m_sim->InjectFault(silent);

    // Far above what the release costs on a loaded machine, far below the rest of the write's own
    // bound. Once it has passed, the clock runs fast again, so that a frame that waits for the write
    // ends soon at the master library's bound (the click that started it may not return before).
    constexpr int kBoundMs = 10000;
    QElapsedTimer since;
    bool asked = false;
    bool judged = false;
    bool shutDown = false;
    std::int64_t released = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!asked) {
            if (!plat::HostLoopWaiting() || IsduRequestsFor(*m_sim, 24).writes == writesBefore) return;
            asked = true;
            m_fenced->SetPace(0.2);
            since.start();
            if (c.bySignal)
                std::thread([] { QMetaObject::invokeMethod(qApp, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection); })
                    .join();
            else
                m_window->close();
            return;
        }
        if (judged || (!m_window->ShutDown() && since.elapsed() < kBoundMs)) return;
        shutDown = m_window->ShutDown();
        released = since.elapsed();
        judged = true;
        m_fenced->SetPace(2.0);
    });
    watch.start(20);
    Click(write);
    const bool ended = Until([&] { return judged; }, 90000);
    const bool portClosed = shutDown && Until([&] { return !FrameHoldsLine(*m_sim); }, kBoundMs);
    watch.stop();
    m_fenced->SetPace(2.0);
    m_sim->ClearFaults();
    ASSERT_TRUE(asked) << "the write never waited for the master";
    ASSERT_TRUE(ended);
    std::printf("closed while a write waited for a silent master: %s in %lld ms\n", shutDown ? "released" : "still there",
                static_cast<long long>(released));
    EXPECT_TRUE(shutDown) << "the frame waited for the write";
    EXPECT_TRUE(portClosed) << "the master's port stayed open";
    m_control = nullptr;
    EXPECT_EQ(boxes->Requests().size(), boxesBefore)
        << plat::Utf16ToUtf8(boxes->Requests().back().text) << " (a box as the frame closed)";
}

INSTANTIATE_TEST_SUITE_P(Close, FrameWindowCloseInWork,
                         ::testing::Values(CloseInWork{"Window", false}, CloseInWork{"Signal", true}),
                         [](const ::testing::TestParamInfo<CloseInWork>& info) { return std::string(info.param.name); });

} // namespace
