/*
 * Shows a DTM in a Qt main window: its functions in a list and a project tree, its controls in
 * tabs, its state and printed lines below. Long calls go through RunInBackground, which works on
 * one worker thread while the GUI thread keeps serving events, and come back through EndStep;
 * m_busy marks the time between. Calls from the DTM are queued to the GUI thread and handled in
 * OnFrameCall. Start comes first, and the window closes only after Shutdown has released the
 * controls, the connection and the road, in that order.
 */
#include "CFrameWindow.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <utility>
#include <QtGui/QActionGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <streambuf>
#include "control.h"
#include "hostloop.h"
#include "wtext.h"
#include "xmldom.h"
#ifdef FRAME_HAS_VIEW
#include "uiview.h"
#endif

namespace {

// How long the window's close waits for the device DTM's disconnect: a master that answers has
// the port switched off in far less; one that does not is not waited for (the whole close keeps
// within a few seconds whatever the master does).
constexpr std::chrono::milliseconds kGoodbyeDisconnectLimit{1000};

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// The first attribute of that local name on an element of that local name (any element when
// `element` is empty), in document order; "" when there is none or the text is no XML.
std::u16string FindAttribute(const plat::xml::IXMLDOMNodePtr& node, std::u16string_view element, std::u16string_view name,
                             int depth = 0)
{
    // The depth limit ends the recursion on deeply nested documents: the node passed in counts as
    // 0, and nodes below level 32 are not looked at.
    if (!node || depth > 32) return {};
    if (node->nodeType() == plat::xml::NODE_ELEMENT && (element.empty() || node->baseName() == element)) {
        if (const plat::xml::IXMLDOMNamedNodeMapPtr attributes = node->attributes())
            for (LONG i = 0; i < attributes->length(); ++i)
                if (const plat::xml::IXMLDOMNodePtr attribute = attributes->item(i); attribute && attribute->baseName() == name)
                    return attribute->nodeValue().value_or(u"");
    }
    const plat::xml::IXMLDOMNodeListPtr children = node->childNodes();
    if (!children) return {};
    for (const plat::xml::IXMLDOMNodePtr& child : *children) {
        std::u16string found = FindAttribute(child, element, name, depth + 1);
        // An attribute that is present but empty looks the same as none here, so the search goes
        // on with the next sibling.
        if (!found.empty()) return found;
    }
    return {};
}

// Parses the text anew on each call. A document that does not load and an attribute that is not
// there both give "", so callers test for empty only.
std::u16string AttributeIn(const std::u16string& document, std::u16string_view element, std::u16string_view name)
{
    plat::xml::IXMLDOMDocumentPtr dom;
    if (FAILED(plat::xml::CreateDOMDocument(dom)) || !dom) return {};
    try {
        if (!dom->loadXML(document)) return {};
        return FindAttribute(dom, element, name);
    } catch (const plat::xml::XmlError&) {
        return {};
    }
}

// "goingOnline" reads "going online".
QString Readable(std::u16string_view state)
{
    QString text;
    for (char16_t c : state) {
        if (c >= u'A' && c <= u'Z') {
            text += QLatin1Char(' ');
            text += QChar(c).toLower();
        } else {
            text += QChar(c);
        }
    }
    return text;
}

// What the pages were designed for: the host never makes a control smaller than its design.
constexpr int kTwipsPerInch = 1440;

// Holds the view of one control and keeps the control's size that of the tab, as a frame's
// container does: the control lays itself out when it is resized.
class ControlHost : public QWidget {
public:
    ControlHost(plat::ui::Control& model, QWidget* parent) : QWidget(parent)
    {
        const double perPixel = TwipsPerPixel();
        // The design size is in twips: at 96 dpi one pixel is 1440 / 96 = 15 twips, so a control
        // 9000 twips wide asks for at least 600 pixels. As a minimum size it makes the surrounding
        // scroll area show scroll bars instead of squeezing the control.
        setMinimumSize(static_cast<int>(model.Width() / perPixel), static_cast<int>(model.Height() / perPixel));
#ifdef FRAME_HAS_VIEW
        m_view = plat::uiview::CreateView(model, this);
#else
        auto* placeholder = new QLabel(QStringLiteral("%1\n(this build has no view of the controls)").arg(Q(model.Name())), this);
        placeholder->setAlignment(Qt::AlignCenter);
        m_view = placeholder;
#endif
        if (m_view != nullptr) m_view->move(0, 0);
    }
    QWidget* View() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The view resizes its control to match, and the control lays itself out.
        if (m_view != nullptr) m_view->resize(size());
    }

private:
    // The fallback of 15 is the value for 96 dpi; it also keeps the divisor above from being zero
    // when no resolution is reported.
    double TwipsPerPixel() const
    {
        const int dpi = logicalDpiX();
        return dpi > 0 ? static_cast<double>(kTwipsPerInch) / dpi : 15.0;
    }

    QWidget* m_view = nullptr;
};

} // namespace

// The road's printed lines, handed to the window's log on the GUI thread.
class CFrameWindow::LogBuffer : public std::streambuf {
public:
    // No put area is set up, so the stream passes each character to overflow, where lines are
    // gathered.
    explicit LogBuffer(CFrameWindow* window) : m_window(window) {}

protected:
    int overflow(int c) override
    {
        // An eof argument carries no character. Any result other than eof means success, so 0 is
        // right here.
        if (c == traits_type::eof()) return 0;
        // The worker and the GUI thread print through the same stream; the lock guards m_line
        // while a character is added or a line is handed on. It does not keep two threads'
        // characters from mixing within one line.
        std::lock_guard lock(m_mutex);
        if (c == '\n') {
            Hand(std::move(m_line));
            // A moved-from string has no defined content, so it is emptied before the next line
            // starts. Text without a closing newline stays here and is not shown yet.
            m_line.clear();
        } else {
            m_line += static_cast<char>(c);
        }
        return c;
    }

private:
    // Decodes a whole line at once, so a UTF-8 character of several bytes is not cut apart. The
    // queued call lets any thread print, since widgets may be touched on the GUI thread only.
    void Hand(std::string line)
    {
        QPointer<CFrameWindow> window(m_window);
        QMetaObject::invokeMethod(
            m_window, [window, line = QString::fromUtf8(line)] {
                if (window) window->AppendLog(line);
            },
            Qt::QueuedConnection);
    }

    CFrameWindow* m_window;
    std::mutex m_mutex;
    std::string m_line;
};

CFrameWindow::CFrameWindow(FrameOptions options, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("IO-Link frame"));
    // The stream writes into the buffer and the road is given a reference to the stream, so both
    // are made before the road and have to outlive it.
    m_logBuffer = std::make_unique<LogBuffer>(this);
    m_logStream = std::make_unique<std::ostream>(m_logBuffer.get());

    auto* toolbar = addToolBar(QStringLiteral("Frame"));
    toolbar->setObjectName(QStringLiteral("FrameToolbar"));
    toolbar->setMovable(false);
    // m_open_ is the toolbar action; m_open, without the trailing underscore, is the list of open
    // controls.
    m_open_ = toolbar->addAction(QStringLiteral("Open function"));
    m_open_->setObjectName(QStringLiteral("OpenFunction"));
    toolbar->addSeparator();
    m_online = toolbar->addAction(QStringLiteral("Go online"));
    m_online->setObjectName(QStringLiteral("GoOnline"));
    m_online->setToolTip(QStringLiteral("The device DTM below the channel connects through the DTM"));
    m_offline = toolbar->addAction(QStringLiteral("Go offline"));
    m_offline->setObjectName(QStringLiteral("GoOffline"));
    m_offline->setToolTip(QStringLiteral("The device DTM disconnects"));

    // The user's language, which the frame hands to the DTM.
    QMenu* languages = menuBar()->addMenu(QStringLiteral("&Language"));
    languages->setObjectName(QStringLiteral("LanguageMenu"));
    // An action group is exclusive by default, so checking one language unchecks the other.
    auto* languageGroup = new QActionGroup(this);
    m_german = languages->addAction(QStringLiteral("Deutsch"));
    m_german->setObjectName(QStringLiteral("LanguageGerman"));
    m_english = languages->addAction(QStringLiteral("English"));
    m_english->setObjectName(QStringLiteral("LanguageEnglish"));
    for (QAction* action : {m_german, m_english}) {
        action->setCheckable(true);
        languageGroup->addAction(action);
    }
    m_language = options.language.value_or(kLanguageEnglish);
    // setChecked does not raise triggered, so neither this nor the later calls that put the check
    // mark back lead into SetLanguage.
    LanguageAction(m_language)->setChecked(true);
    SpeakInDialogs(m_language);
    connect(m_german, &QAction::triggered, this, [this] { SetLanguage(kLanguageGerman); });
    connect(m_english, &QAction::triggered, this, [this] { SetLanguage(kLanguageEnglish); });

    auto* side = new QSplitter(Qt::Vertical);
    m_project = new QTreeWidget;
    m_project->setObjectName(QStringLiteral("ProjectTree"));
    m_project->setHeaderLabel(QStringLiteral("Project"));
    m_functionList = new QListWidget;
    m_functionList->setObjectName(QStringLiteral("FunctionList"));
    auto* functions = new QWidget;
    auto* functionsLayout = new QVBoxLayout(functions);
    functionsLayout->setContentsMargins(0, 0, 0, 0);
    auto* functionsTitle = new QLabel(QStringLiteral("Functions of the DTM"));
    functionsTitle->setContentsMargins(4, 4, 4, 0);
    functionsLayout->addWidget(functionsTitle);
    functionsLayout->addWidget(m_functionList);
    side->addWidget(m_project);
    side->addWidget(functions);

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("Controls"));
    m_tabs->setTabsClosable(true);
    m_tabs->setDocumentMode(true);

    auto* main = new QSplitter(Qt::Horizontal);
    main->addWidget(side);
    main->addWidget(m_tabs);
    main->setStretchFactor(0, 0);
    main->setStretchFactor(1, 1);
    main->setSizes({230, 1050});
    setCentralWidget(main);

    m_log = new QPlainTextEdit;
    m_log->setObjectName(QStringLiteral("FrameLog"));
    m_log->setReadOnly(true);
    // Beyond 3000 lines the oldest ones are dropped, which bounds the memory of a long session.
    m_log->setMaximumBlockCount(3000);
    m_log->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 8));
    connect(m_log->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Within two steps of the end still counts as following: with a maximum of 100, 98 follows
        // and 97 counts as scrolled back. Moves caused by AppendLog itself are left out, or a
        // growing log would look like a user scrolling up.
        if (!m_appendingLog) m_logScrolledBack = value < m_log->verticalScrollBar()->maximum() - 2;
    });
    auto* logDock = new QDockWidget(QStringLiteral("Frame log"));
    logDock->setObjectName(QStringLiteral("FrameLogDock"));
    logDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    logDock->setWidget(m_log);
    addDockWidget(Qt::BottomDockWidgetArea, logDock);
    // The controls come first; the log shows its last lines.
    resizeDocks({logDock}, {150}, Qt::Vertical);

    m_stateLabel = new QLabel(QStringLiteral("DTM: starting"));
    m_stateLabel->setObjectName(QStringLiteral("DtmState"));
    m_deviceLabel = new QLabel(QStringLiteral("Device DTM: offline"));
    m_deviceLabel->setObjectName(QStringLiteral("DeviceState"));
    m_masterLabel = new QLabel;
    m_masterLabel->setObjectName(QStringLiteral("Master"));
    statusBar()->addWidget(m_stateLabel);
    statusBar()->addWidget(m_deviceLabel);
    statusBar()->addPermanentWidget(m_masterLabel);
    // Only set up here; Start sets it going once communication is set, because before that there
    // is no master to ask for.
    m_masterRefresh = new QTimer(this);
    m_masterRefresh->setInterval(1000);
    connect(m_masterRefresh, &QTimer::timeout, this, &CFrameWindow::RefreshMaster);

    connect(m_online, &QAction::triggered, this, &CFrameWindow::GoOnline);
    connect(m_offline, &QAction::triggered, this, &CFrameWindow::GoOffline);
    connect(m_open_, &QAction::triggered, this, [this] {
        // The list's rows and m_functions share their order, so the row is the index. The bounds
        // check covers -1, which means no current row.
        const int row = m_functionList->currentRow();
        if (row >= 0 && row < static_cast<int>(m_functions.size())) OpenFunction(m_functions[static_cast<std::size_t>(row)]);
    });
    connect(m_functionList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const int row = m_functionList->row(item);
        if (row >= 0 && row < static_cast<int>(m_functions.size())) OpenFunction(m_functions[static_cast<std::size_t>(row)]);
    });
    connect(m_functionList, &QListWidget::currentRowChanged, this, [this] { UpdateActions(); });
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, &CFrameWindow::CloseTab);
    connect(m_project, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        // Only the function rows carry an index in this role, so activating the DTM, the channel
        // or the device does nothing.
        const QVariant row = item->data(0, Qt::UserRole);
        if (row.isValid() && row.toInt() < static_cast<int>(m_functions.size()))
            OpenFunction(m_functions[static_cast<std::size_t>(row.toInt())]);
    });

    // The GUI thread becomes the DTM's apartment: a worker's calls are served here, so this thread
    // must keep handling events and must not block on a running step. Set before the options are
    // moved into the road.
    options.apartmentOnCallingThread = true;
    m_road = std::make_unique<CFrameRoad>(std::move(options), *m_logStream);
    QPointer<CFrameWindow> self(this);
    // The observer may be called on another thread, so the call is copied and queued to this one.
    // RunOutsideHostWaits then keeps the handler, which may call the DTM itself, out of a host
    // wait that is still going on.
    m_road->SetFrameCallObserver([self](const FrameCall& call) {
        QMetaObject::invokeMethod(
            self.data(), [self, call] {
                plat::RunOutsideHostWaits([self, call] {
                    if (self) self->OnFrameCall(call);
                });
            },
            Qt::QueuedConnection);
    });
    BuildProjectTree();
    // Reads the actions, the function list and the device label, so it comes after they have been
    // created.
    UpdateActions();
    // Room for the main control at its design size beside the project, and for its pages.
    resize(1280, 900);
}

// Covers a window destroyed without a finished Shutdown; after one, the worker is joined, m_open
// is empty and the road is gone, so little is left to do. The loop also delivers the queued
// EndStep that clears m_busy. If EndStep starts a pending shutdown, m_busy is set again and the
// loop goes on.
CFrameWindow::~CFrameWindow()
{
    // A step under way calls into the apartment, which is this thread: serve it until the step ends.
    while (m_busy) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (m_worker.joinable()) m_worker.join();
    // Nothing of the DTM may outlive the window: what a shutdown did not release goes here.
    for (auto& open : m_open) {
        // The page goes first, because its view shows the control that is released next. A failed
        // release is swallowed, so the other controls still get their turn and no exception leaves
        // the destructor.
        delete open->page;
        open->page = nullptr;
        try {
            if (m_road) m_road->ReleaseControl(open->control);
        } catch (const std::exception&) {
        }
    }
    m_open.clear();
    // Taken off before the road goes, so that calls made while it is torn down are not queued to a
    // window that is being destroyed.
    if (m_road) m_road->SetFrameCallObserver(nullptr);
    m_road.reset();
}

void CFrameWindow::AppendLog(const QString& text)
{
    // The log follows its end unless the user scrolled back to read.
    QScrollBar* bar = m_log->verticalScrollBar();
    // Marks the scroll changes below as the log's own, so the scroll bar's handler does not take
    // them for the user's.
    m_appendingLog = true;
    m_log->appendPlainText(text);
    if (!m_logScrolledBack) bar->setValue(bar->maximum());
    m_appendingLog = false;
}

QString CFrameWindow::LogText() const { return m_log->toPlainText(); }

void CFrameWindow::ShowMaster(const std::u16string& name)
{
    // Remembered so that RefreshMaster touches the label only when the name has changed.
    m_masterName = name;
    m_masterLabel->setText(QStringLiteral("Master: ") + (name.empty() ? QStringLiteral("none found") : Q(name)));
}

void CFrameWindow::RefreshMaster()
{
    if (plat::HostLoopWaiting()) return; // the next round looks
    // This asks the DTM on the GUI thread, so it keeps out of the way of a running step and of a
    // shutdown.
    if (!m_communicationSet || m_busy || m_shuttingDown || !m_failure.empty()) return;
    std::u16string name;
    try {
        name = m_road->ItemText(u"USBDevice");
    } catch (const std::exception&) {
        return; // the next round tries again
    }
    if (name != m_masterName) ShowMaster(name);
}

// ShowFunctions relies on this shape: the DTM is the first top-level item, and the channel is its
// last child.
void CFrameWindow::BuildProjectTree()
{
    m_project->clear();
    auto* dtm = new QTreeWidgetItem(m_project, {Q(CFrameRoad::kSystemTag)});
    dtm->setToolTip(0, QStringLiteral("The IO-Link master DTM, ") + Q(CFrameRoad::kProgId));
    auto* channel = new QTreeWidgetItem(dtm, {QStringLiteral("IO-Link channel")});
    channel->setToolTip(0, QStringLiteral("The DTM's communication channel"));
    auto* device = new QTreeWidgetItem(channel, {Q(CFrameContainer::kChildTag)});
    device->setToolTip(0, QStringLiteral("The device DTM placed below the DTM's IO-Link channel"));
    m_project->expandAll();
}

// Derives the enabled state afresh from the flags and the selected row, so it has to be called
// after a change to one of them. "Go online" and "Go offline" exclude each other through
// m_connected.
void CFrameWindow::UpdateActions()
{
    const bool idle = m_started && !m_busy && !m_shuttingDown;
    m_online->setEnabled(idle && m_communicationSet && !m_connected);
    m_offline->setEnabled(idle && m_connected);
    const int row = m_functionList->currentRow();
    m_open_->setEnabled(idle && row >= 0 && row < static_cast<int>(m_functions.size()) &&
                        m_functions[static_cast<std::size_t>(row)].hasGui);
    m_deviceLabel->setText(m_connected ? QStringLiteral("Device DTM: online") : QStringLiteral("Device DTM: offline"));
}

// Runs work on the worker thread and then on the GUI thread, with the error text or "" for
// success. Holds one step at a time: GoOnline, GoOffline and Shutdown check m_busy before they
// come here. What work touches must not be used by the GUI thread until then runs.
void CFrameWindow::RunInBackground(const QString& what, std::function<void()> work, std::function<void(std::string)> then)
{
    // The earlier step has already posted its end by the time m_busy is false, so this join only
    // collects a finishing thread. Joining a step still at work would deadlock, as its calls need
    // this thread.
    if (m_worker.joinable()) m_worker.join();
    m_busy = true;
    UpdateActions();
    statusBar()->showMessage(what);
    QPointer<CFrameWindow> self(this);
    m_worker = std::thread([self, this, work = std::move(work), then = std::move(then)] {
        std::string failure;
        try {
            work();
        } catch (const std::exception& error) {
            failure = error.what();
            // An empty text means success to then, so an exception without a message is given one.
            if (failure.empty()) failure = "failed";
        }
        QMetaObject::invokeMethod(
            this, [self, this, failure, then] {
                plat::RunOutsideHostWaits([self, failure, then] {
                    if (self) self->EndStep(failure, then);
                });
            },
            Qt::QueuedConnection);
    });
}

// Clears m_busy before then runs, so that then may call the DTM or start another step. The actions
// are updated afterwards, when then has set its flags.
void CFrameWindow::EndStep(const std::string& failure, const std::function<void(std::string)>& then)
{
    m_busy = false;
    statusBar()->clearMessage();
    if (!failure.empty()) AppendLog(QStringLiteral("FAILED: ") + QString::fromStdString(failure));
    if (then) then(failure);
    UpdateActions();
    // If then has started a new step, the waiting shutdown stays where it is and that step's end
    // picks it up.
    if (m_pendingShutdown && !m_busy) {
        std::function<void()> pending = std::move(m_pendingShutdown);
        // A moved-from function may still count as set; the reset keeps the shutdown from being
        // started twice.
        m_pendingShutdown = nullptr;
        Shutdown(std::move(pending));
    }
}

// The road's steps build on each other in this order, and the first one to throw skips the rest.
// started is called in either case, after the state label has been set.
void CFrameWindow::Start(std::function<void()> started)
{
    CFrameRoad* road = m_road.get();
    // Results travel in shared objects: the worker fills them, and the GUI thread reads them only
    // after the step has ended, so they need no lock.
    auto functions = std::make_shared<std::vector<DtmFunction>>();
    auto master = std::make_shared<std::u16string>();
    RunInBackground(
        QStringLiteral("Starting the DTM ..."),
        [road, functions, master] {
            road->RegisterDtm();
            road->CreateDtm();
            road->StartUp();
            road->PlaceDeviceBelowChannel();
            road->SetCommunication();
            *master = road->TextCommand(u"USBDevice");
            *functions = road->Functions();
        },
        [this, functions, master, started](const std::string& failure) {
            // Set on failure too: it says that the start-up is over, while m_failure says how it
            // went.
            m_started = true;
            m_failure = failure;
            if (!failure.empty()) {
                m_stateLabel->setText(QStringLiteral("DTM: failed to start"));
                statusBar()->showMessage(QStringLiteral("The DTM did not start: ") + QString::fromStdString(failure));
                if (started) started();
                return;
            }
            m_communicationSet = true;
            m_stateLabel->setText(QStringLiteral("DTM: communication set"));
            m_functions = *functions;
            // A language chosen during the start-up is handed over now. SetLanguage reads the
            // functions again, so the worker's list has to be stored before it, or it would
            // replace the newly read labels.
            if (std::exchange(m_languagePending, false)) SetLanguage(m_language);
            ShowMaster(*master);
            m_masterRefresh->start();
            ShowFunctions();
            if (started) started();
        });
}

QAction* CFrameWindow::LanguageAction(LONG languageId) const
{
    // An id other than German selects English, so there is always an action to check.
    return languageId == kLanguageGerman ? m_german : m_english;
}

// Qt's own dialogs (file dialogs, message boxes' buttons) speak the pages' language.
void CFrameWindow::SpeakInDialogs(LONG languageId)
{
#ifdef FRAME_HAS_VIEW
    plat::uiview::InstallQtTranslations(LocaleOfLanguage(languageId));
#else
    (void)languageId;
#endif
}

// What happens depends on the time. Before the start the road keeps the choice; during the
// start-up it waits for the step's end; afterwards the DTM is asked directly. If the DTM refuses
// while the device is online, the choice waits for GoOffline.
void CFrameWindow::SetLanguage(LONG languageId)
{
    LanguageAction(languageId)->setChecked(true);
    SpeakInDialogs(languageId);
    if (!m_started) {
        m_language = languageId;
        // Not running yet: the start-up hands it over, or, once under way, its end.
        if (m_busy)
            m_languagePending = true;
        else
            m_road->SetStartLanguage(languageId);
        return;
    }
    if (!m_failure.empty() || m_shuttingDown) return;
    // A newer choice replaces one still waiting, so going offline does not bring back an older
    // language.
    m_languageWhenOffline.reset();
    try {
        m_road->SetLanguage(languageId);
    } catch (const std::exception& error) {
        AppendLog(QStringLiteral("FAILED: ") + QString::fromStdString(error.what()));
        // The DTM kept the language its pages speak: the menu and the dialogs speak it again.
        LanguageAction(m_language)->setChecked(true);
        SpeakInDialogs(m_language);
        if (m_connected) {
            // The DTM takes no language while the device DTM is online through it.
            m_languageWhenOffline = languageId;
            statusBar()->showMessage(
                QStringLiteral("The DTM keeps its language while the device DTM is online; it takes the one chosen "
                               "when the device DTM goes offline."),
                15000);
        }
        return;
    }
    // While the DTM runs, this changes only after the DTM has accepted, because the failure branch
    // above goes back to it.
    m_language = languageId;
    ReadFunctions();
    // The tabs carry their functions' labels in the new language.
    for (const auto& open : m_open)
        for (const DtmFunction& function : m_functions)
            if (function.id == open->function.id) {
                // Matched by id, since the label is what has just changed. The open entry keeps
                // its own copy, so m_functions may be replaced while the tab stays open.
                open->function = function;
                m_tabs->setTabText(TabOf(*open), Q(function.label));
            }
}

void CFrameWindow::ReadFunctions()
{
    if (!m_started || !m_failure.empty() || m_shuttingDown || m_shutDown) return;
    try {
        m_functions = m_road->Functions();
    } catch (const std::exception& error) {
        // On failure the earlier list stays on display.
        AppendLog(QStringLiteral("FAILED: ") + QString::fromStdString(error.what()));
        return;
    }
    ShowFunctions();
}

void CFrameWindow::ShowFunctions()
{
    // Clearing the list loses the selection, so the row is kept and set again if the new list
    // still reaches that far.
    const int row = m_functionList->currentRow();
    m_functionList->clear();
    for (const DtmFunction& function : m_functions) {
        auto* item = new QListWidgetItem(Q(function.label), m_functionList);
        item->setToolTip(QStringLiteral("%1 (function %2)%3")
                             .arg(Q(function.name))
                             .arg(function.id)
                             .arg(function.hasGui ? QString() : QStringLiteral(": no user interface")));
        // The DTM's functions share one control, so while one of them is open it reports them all
        // disabled; this frame hosts several controls of one DTM at once and offers them all the
        // same (an open one shows its tab).
        if (!function.hasGui || (!function.enabled && m_open.empty())) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
    if (row < m_functionList->count()) m_functionList->setCurrentRow(row);
    // The functions belong to the DTM in the project tree too, as a frame's context menu shows them.
    QTreeWidgetItem* dtm = m_project->topLevelItem(0);
    // Runs backwards, because removing a child moves up those behind it. The channel has no index
    // in this role and stays. takeChild hands over the item, so it is deleted here.
    for (int i = dtm->childCount() - 1; i >= 0; --i)
        if (dtm->child(i)->data(0, Qt::UserRole).isValid()) delete dtm->takeChild(i);
    for (std::size_t i = 0; i < m_functions.size(); ++i) {
        auto* item = new QTreeWidgetItem({Q(m_functions[i].label)});
        // An index into the present m_functions. It holds because the rows are rebuilt whenever a
        // newly read list is shown.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        item->setToolTip(0, QStringLiteral("A function of the DTM: double-click opens it"));
        // Inserts just before the channel: with the channel alone the first function goes to 0,
        // the second to 1, and the channel stays last.
        dtm->insertChild(dtm->childCount() - 1, item);
    }
    m_project->expandAll();
}

// Ignores case and returns the first match in list order: "configuration" also finds the
// application id "fdtConfiguration". The pointer leads into m_functions, so it is good only until
// the functions are read again.
const DtmFunction* CFrameWindow::FindFunction(const std::string& name) const
{
    const QString wanted = QString::fromStdString(name);
    // A standard function is named in the user's language: its application id ("fdtConfiguration")
    // finds it in every language.
    for (const DtmFunction& function : m_functions)
        if (Q(function.name).compare(wanted, Qt::CaseInsensitive) == 0 ||
            Q(function.label).compare(wanted, Qt::CaseInsensitive) == 0 ||
            (!function.applicationId.empty() &&
             Q(function.applicationId).compare(QStringLiteral("fdt") + wanted, Qt::CaseInsensitive) == 0))
            return &function;
    return nullptr;
}

// Looked up each time instead of stored, because closing a tab shifts the numbers of those behind
// it.
int CFrameWindow::TabOf(const OpenControl& open) const { return m_tabs->indexOf(open.page); }

int CFrameWindow::OpenCount() const { return static_cast<int>(m_open.size()); }

plat::ui::Control* CFrameWindow::ControlOf(int tab) const
{
    for (const auto& open : m_open)
        if (TabOf(*open) == tab) return open->model;
    return nullptr;
}

QWidget* CFrameWindow::ViewOf(int tab) const
{
    for (const auto& open : m_open)
        if (TabOf(*open) == tab) return open->view;
    return nullptr;
}

bool CFrameWindow::OpenFunction(const DtmFunction& function)
{
    if (!m_started || !m_failure.empty() || m_shuttingDown) return false;
    for (std::size_t i = 0; i < m_functions.size(); ++i)
        if (m_functions[i].id == function.id) m_functionList->setCurrentRow(static_cast<int>(i));
    // One function has at most one tab: opening it again brings that tab to the front and counts
    // as success.
    for (const auto& open : m_open)
        if (open->function.id == function.id) {
            m_tabs->setCurrentIndex(TabOf(*open));
            return true;
        }
    if (!function.hasGui) {
        m_failure = "the function " + plat::Utf16ToUtf8(function.label) + " has no user interface";
        return false;
    }
    auto open = std::make_unique<OpenControl>();
    open->function = function;
    open->invokeId = m_road->NewInvokeId();
    // The frame knows its controls only as the toolkit's controls: the new one is the control
    // without a container that was not there before.
    const std::vector<plat::ui::Control*> before = plat::ui::StandAloneControls();
    std::u16string progId;
    try {
        open->control = m_road->CreateControl(CFunctionDocument::FunctionCall(function), open->invokeId, &progId);
    } catch (const std::exception& error) {
        m_failure = error.what();
        AppendLog(QStringLiteral("FAILED: ") + QString::fromStdString(m_failure));
        return false;
    }
    // If more than one new control turns up, the last one in the list is taken.
    for (plat::ui::Control* control : plat::ui::StandAloneControls())
        if (std::find(before.begin(), before.end(), control) == before.end()) open->model = control;
    if (open->model == nullptr) {
        m_failure = "the control " + plat::Utf16ToUtf8(progId) + " shows nothing the frame can host";
        // Nothing has been put into m_open yet, so neither CloseTab nor the destructor would
        // release this control later.
        m_road->ReleaseControl(open->control);
        return false;
    }
    open->model->SetVisible(true);
    open->page = new QScrollArea;
    open->page->setObjectName(Q(open->invokeId));
    // Lets the host grow with the tab. Below the host's minimum size the page scrolls instead.
    open->page->setWidgetResizable(true);
    open->page->setFrameShape(QFrame::NoFrame);
    auto* host = new ControlHost(*open->model, open->page);
    open->page->setWidget(host);
    open->view = host->View();
    const int tab = m_tabs->addTab(open->page, Q(function.label));
    m_tabs->setTabToolTip(tab, Q(progId) + QStringLiteral(" for function ") + QString::number(function.id));
    m_tabs->setCurrentIndex(tab);
    // Entered only when tab, view and control are all there; from here on CloseTab or the
    // destructor takes them down.
    m_open.push_back(std::move(open));
    return true;
}

void CFrameWindow::CloseTab(int tab)
{
    auto found = std::find_if(m_open.begin(), m_open.end(), [&](const auto& open) { return TabOf(*open) == tab; });
    if (found == m_open.end()) return;
    // Taken out of m_open before anything is released, so that code run by the release does not
    // find a half-closed entry.
    std::unique_ptr<OpenControl> open = std::move(*found);
    m_open.erase(found);
    // removeTab only takes the page out of the tabs and does not delete it, hence the delete that
    // follows.
    m_tabs->removeTab(tab);
    // The view goes before the control it shows.
    delete open->page;
    try {
        m_road->ReleaseControl(open->control);
    } catch (const std::exception& error) {
        AppendLog(QStringLiteral("FAILED: ") + QString::fromUtf8(error.what()));
    }
}

void CFrameWindow::CloseInvokeId(const std::u16string& invokeId)
{
    for (const auto& open : m_open)
        if (plat::EqualsIgnoreCaseW(open->invokeId, invokeId)) {
            // CloseTab erases from m_open, which ends the validity of this loop's iterator, so the
            // method returns right after it.
            CloseTab(TabOf(*open));
            return;
        }
}

// Turns a call of the DTM into a change of the window, chosen by method name; other names are
// ignored. An argument that was not sent reads as "", so a short call does no harm.
void CFrameWindow::OnFrameCall(const FrameCall& call)
{
    const auto argument = [&](std::size_t i) { return i < call.arguments.size() ? call.arguments[i] : std::u16string(); };
    // What the DTM reported just before it went offline says why, for as long as it stays so.
    const QString why = std::exchange(m_dtmReport, QString());
    if (call.method == "OnStateTransition") {
        const std::u16string state = AttributeIn(argument(1), u"CurrentState", u"dtmStateMachine");
        // A document without a readable state leaves the label as it was.
        if (!state.empty()) m_stateLabel->setText(QStringLiteral("DTM: ") + Readable(state));
    } else if (call.method == "OnOnlineStateChanged") {
        const bool online = argument(1) == u"true";
        m_stateLabel->setText(online           ? QStringLiteral("DTM: online")
                              : why.isEmpty() ? QStringLiteral("DTM: offline")
                                              : QStringLiteral("DTM: offline - ") + why);
    } else if (call.method == "OnErrorMessage") {
        // Kept for the very next frame call only, since the exchange above empties it on each
        // call. An error followed at once by the change to offline reads "DTM: offline - " and the
        // text; with another call in between the reason is dropped.
        m_dtmReport = Q(argument(1));
        statusBar()->showMessage(QStringLiteral("The DTM reports: ") + Q(argument(1)), 10000);
    } else if (call.method == "OnProgress") {
        statusBar()->showMessage(Q(argument(1)) + QStringLiteral(" ") + Q(argument(2)) + QStringLiteral(" %"), 3000);
    } else if (call.method == "OnFunctionChanged") {
        // What the DTM offers changed (a control opened or closed, another language): the frame
        // asks for its functions again, as a frame does.
        ReadFunctions();
    } else if (call.method == "CloseActiveXControlRequest") {
        CloseInvokeId(argument(0));
    } else if (call.method == "OpenActiveXControlRequest") {
        // Ids are compared as text, so "7" finds function 7 and an unknown or missing id opens
        // nothing.
        const std::u16string id = AttributeIn(argument(1), u"FDTFunctionCall", u"functionId");
        for (const DtmFunction& function : m_functions)
            if (plat::Utf8ToUtf16(std::to_string(function.id)) == id) OpenFunction(function);
    }
}

void CFrameWindow::GoOnline()
{
    // Checked here as well as through the disabled action, because a second step must not start
    // while one is running.
    if (m_busy || m_connected || !m_communicationSet) return;
    CFrameRoad* road = m_road.get();
    RunInBackground(QStringLiteral("The device DTM connects ..."), [road] { road->Connect(); },
                    [this](const std::string& failure) { m_connected = failure.empty(); });
}

void CFrameWindow::GoOffline()
{
    if (m_busy || !m_connected) return;
    CFrameRoad* road = m_road.get();
    RunInBackground(QStringLiteral("The device DTM disconnects ..."), [road] { road->Disconnect(); },
                    [this](const std::string&) {
                        // The device counts as offline even if the disconnect failed; EndStep has
                        // then logged the error. The flag is cleared before SetLanguage, which
                        // would otherwise put a refused language back to wait for the next time
                        // offline.
                        m_connected = false;
                        if (const std::optional<LONG> language = std::exchange(m_languageWhenOffline, std::nullopt))
                            SetLanguage(*language);
                    });
}

void CFrameWindow::ReleaseControls()
{
    while (!m_open.empty()) CloseTab(TabOf(*m_open.front()));
}

// Releases on the GUI thread what has views, then lets the worker take down the connection, the
// communication and the DTM, the reverse of how they were set up. Once a shutdown is under way or
// over, a further call returns without calling its done.
void CFrameWindow::Shutdown(std::function<void()> done)
{
    if (m_shuttingDown || m_shutDown) return;
    // An empty done is stored as a function that does nothing, because EndStep takes an unset
    // m_pendingShutdown to mean that no shutdown waits. A later request replaces an earlier one.
    if (m_busy) {
        // A step under way finishes first; the shutdown follows it.
        m_pendingShutdown = done ? std::move(done) : [] {};
        return;
    }
    m_shuttingDown = true;
    // Controls belong to the running DTM, so they go before the DTM is released.
    ReleaseControls();
    CFrameRoad* road = m_road.get();
    // The flags are copied here, so the worker reads no member of the window.
    const bool connected = m_connected;
    const bool communicationSet = m_communicationSet;
    const bool started = m_started && m_failure.empty();
    RunInBackground(
        QStringLiteral("Releasing the DTM ..."),
        [road, connected, communicationSet, started] {
            std::string first;
            const auto step = [&](const std::function<void()>& body) {
                try {
                    body();
                } catch (const std::exception& error) {
                    // A failed step does not stop the ones after it, so the rest is still
                    // released. The first error is kept and thrown at the end, which brings it
                    // into the log.
                    if (first.empty()) first = error.what();
                }
            };
            // A goodbye waits for no master: an unanswered disconnect is the release's to give up.
            if (connected) step([road] { road->DisconnectForGoodbye(kGoodbyeDisconnectLimit); });
            if (communicationSet) step([road] { road->ReleaseCommunication(); });
            if (started) step([road] { road->ReleaseDtm(); });
            if (!first.empty()) throw StepFailure(first);
        },
        [this, done](const std::string&) {
            m_connected = false;
            m_communicationSet = false;
            // The worker has used the road through a plain pointer, so its thread is joined before
            // the road is destroyed here on the GUI thread.
            if (m_worker.joinable()) m_worker.join();
            m_road->SetFrameCallObserver(nullptr);
            m_road.reset();
            // Set before done runs: done may close the window, and closeEvent accepts only when
            // this is true.
            m_shutDown = true;
            m_stateLabel->setText(QStringLiteral("DTM: released"));
            if (done) done();
        });
}

// Closing takes two passes. The first is refused and starts the shutdown, whose end calls close
// again; the second finds m_shutDown set and is accepted. Closing once more in between changes
// nothing, as Shutdown returns at once.
void CFrameWindow::closeEvent(QCloseEvent* event)
{
    if (m_shutDown) {
        event->accept();
        return;
    }
    event->ignore();
    if (plat::HostLoopWaiting()) {
        // A close asked for by a person or a stop signal waits for no master: the request under
        // way is given up (not carried out), and the close follows at once, outside it.
        plat::GiveUpHostWaits();
        // The new close comes back into this method, now with no wait under way, and goes on to
        // the shutdown.
        plat::RunOutsideHostWaits([self = QPointer<CFrameWindow>(this)] {
            if (self) self->close();
        });
        return;
    }
    // The shutdown ends later, through the event queue, so the window is held by a pointer that
    // turns null if it is deleted first.
    QPointer<CFrameWindow> self(this);
    Shutdown([self] {
        if (self) self->close();
    });
}
