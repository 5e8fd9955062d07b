/*
 * Runs the frame window as a Qt application and turns the way it ended into an exit code.
 * RunFrameWindow sets up the application, starts the window and serves the event loop; what
 * follows start-up happens in the callback given to Start. When a screenshot is asked for, that
 * callback hands over to the Photographer, which opens a function, polls its control until the
 * connection state has settled, saves the picture and closes the window. A close asked from
 * another thread meets the running application through a pointer and a flag that share one mutex.
 */
#include "FrameWindowApp.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QTabWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include "CFrameWindow.h"
#include "WorkFolder.h"
#include "control.h"
#include "hostloop.h"
#include "imagelist.h"
#include "statusbar.h"
#include "treeview.h"
#include "winmsg.h"
#include "wtext.h"
#ifdef FRAME_HAS_VIEW
#include "uiview.h"
#endif

namespace {

// Searches depth first and tests the root before its children, so the first match in tree order
// wins. A null root gives null, which lets callers pass a control that may be absent.
template <class T>
T* FindKind(plat::ui::Control* root)
{
    if (root == nullptr) return nullptr;
    if (auto* found = dynamic_cast<T*>(root)) return found;
    for (plat::ui::Control* child : root->Children())
        if (T* found = FindKind<T>(child)) return found;
    return nullptr;
}

// The node of the control's tree whose text or key is `name`, ignoring case; the texts of all
// nodes in `known`.
plat::ui::TreeNode* FindPage(plat::ui::Control* control, const std::string& name, std::string& known)
{
    auto* tree = FindKind<plat::ui::TreeView>(control);
    if (tree == nullptr) return nullptr;
    const QString wanted = QString::fromStdString(name);
    plat::ui::TreeNode* found = nullptr;
    for (plat::ui::TreeNode& node : tree->Nodes()) {
        const QString text = QString::fromStdU16String(node.Text());
        known += (known.empty() ? "" : ", ") + ("\"" + text.toStdString() + "\"");
        // The first match is kept, but the walk goes on so that `known` is complete for the error
        // message.
        if (found == nullptr && (text.compare(wanted, Qt::CaseInsensitive) == 0 ||
                                 QString::fromStdU16String(node.Key()).compare(wanted, Qt::CaseInsensitive) == 0))
            found = &node;
    }
    // Clicked only after the loop, so what the click sets off in the control cannot disturb the
    // walk over the nodes.
    if (found != nullptr) tree->ClickNodeByUser(*found);
    return found;
}

// Takes the window's picture once the control has settled on the master, then closes it.
class Photographer {
public:
    // Keeps references only: the window, the options and the exit code must outlive this object.
    Photographer(CFrameWindow& window, const WindowOptions& options, int& exitCode)
        : m_window(window), m_options(options), m_exitCode(exitCode)
    {
    }

    void Begin()
    {
        // Each way out on failure goes through Fail, which also closes the window, so a screenshot
        // run ends without a user.
        if (!m_window.Failure().empty()) return Fail("the DTM did not start: " + m_window.Failure());
        const DtmFunction* function = nullptr;
        if (!m_options.function.empty()) {
            function = m_window.FindFunction(m_options.function);
            if (function == nullptr) {
                std::string known;
                for (const DtmFunction& f : m_window.Functions())
                    known += (known.empty() ? "" : ", ") + plat::Utf16ToUtf8(f.name);
                return Fail("the DTM has no function \"" + m_options.function + "\" (it has " + known + ")");
            }
        } else {
            for (const DtmFunction& f : m_window.Functions())
                if (f.hasGui && function == nullptr) function = &f;
        }
        if (function == nullptr) return Fail("the DTM offers no function with a user interface");
        if (!m_window.OpenFunction(*function)) return Fail("the function did not open: " + m_window.Failure());
        m_control = m_window.ControlOf(m_window.Tabs()->currentIndex());
        m_clock.start();
        m_steady.start();
        Wait();
    }

private:
    // Settled: the control shows a working connection, or its connection state has stayed the
    // same for a while (a function whose control does not connect, or a master that does not answer).
    void Wait()
    {
        // A changed state restarts the steady clock. For example, a control that last changed at 3
        // s without showing a connection counts as settled just after 7 s, while one that shows a
        // connection settles at once. A control without a status bar keeps the initial state and
        // settles after 4 s.
        if (NoteShownState()) m_steady.restart();
        const bool settled = ShowsConnected(m_control) || (m_clock.elapsed() > kSteadyMs && m_steady.elapsed() > kSteadyMs);
        if (!settled) {
            if (m_clock.elapsed() > kSettleLimitMs) return Fail("the control did not settle on the master in time");
            QTimer::singleShot(100, &m_window, [this] { Later([this] { Wait(); }); });
            return;
        }
        // Take can return to Wait, so the flag keeps the page from being clicked a second time.
        if (!m_options.page.empty() && !m_pageShown) {
            std::string known;
            if (FindPage(m_control, m_options.page, known) == nullptr)
                return Fail("the control has no page \"" + m_options.page + "\" (it has " + known + ")");
            m_pageShown = true;
        }
        // The pages poll on their timers: a few rounds fill what they show.
        QTimer::singleShot(kSettleMs, &m_window, [this] { Later([this] { Take(); }); });
    }

    // Notes the connection state the status bar shows (its text and picture); true when it
    // changed since the last look.
    bool NoteShownState()
    {
        auto* bar = FindKind<plat::ui::StatusBar>(m_control);
        std::pair<int, std::u16string> shown{-1, {}};
        // Panels count from 1, hence the check for at least one panel before the first is read.
        if (bar != nullptr && bar->PanelCount() >= 1) shown = {bar->Panel(1).picture, bar->Panel(1).text};
        if (shown == m_lastState) return false;
        m_lastState = std::move(shown);
        return true;
    }

    void Take()
    {
        // A state that changed while the pages polled (a master that stopped answering is shown
        // connected for a few seconds, while the DTM waits for it, before it is "Master not
        // answering") is no settled picture: it waits for the state to hold again.
        if (NoteShownState()) {
            // NoteShownState has already stored the new state, so Wait would see no change and go
            // on counting from the old one; the clock has to be restarted here.
            m_steady.restart();
            return Wait();
        }
        const QPixmap picture = m_window.grab();
        if (picture.isNull() || !picture.save(QString::fromStdString(m_options.screenshot), "PNG"))
            return Fail("the picture could not be written to " + m_options.screenshot);
        std::printf("Picture written to %s\n", m_options.screenshot.c_str());
        m_exitCode = 0;
        m_window.close();
    }

    void Fail(const std::string& reason)
    {
        std::fprintf(stderr, "iolink_frame: %s\n", reason.c_str());
        m_exitCode = 1;
        m_window.close();
    }

    static constexpr qint64 kSettleLimitMs = 60000;
    static constexpr qint64 kSteadyMs = 4000;
    static constexpr int kSettleMs = 2500;
    // Runs a step outside the control's waits for the master, while this photographer is there.
    void Later(std::function<void()> step)
    {
        // The step may be held back until a host wait ends. It captures a raw `this`, so the weak
        // pointer is tested first and the step is dropped once the photographer is gone.
        plat::RunOutsideHostWaits([alive = std::weak_ptr<int>(m_alive), step = std::move(step)] {
            if (!alive.expired()) step();
        });
    }

    CFrameWindow& m_window;
    const WindowOptions& m_options;
    int& m_exitCode;
    // Only the lifetime of this pointer matters, not the number it holds.
    const std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    plat::ui::Control* m_control = nullptr;
    QElapsedTimer m_clock;
    QElapsedTimer m_steady;
    std::pair<int, std::u16string> m_lastState{-1, {}};
    bool m_pageShown = false;
};

// The running application, for a close asked from another thread.
std::mutex g_applicationMutex;
QApplication* g_application = nullptr;
// Remembers a close that was asked for before there was an application to receive it.
bool g_closeAsked = false;

void CloseAllWindowsSoon(QApplication* application)
{
    // Queued, so the windows are closed by the application's own thread in its event loop and the
    // caller does not wait.
    QMetaObject::invokeMethod(application, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection);
}

} // namespace

void CloseFrameWindowFromAnyThread()
{
    // The lock is held while the call is posted: RunFrameWindow needs the same lock to clear the
    // pointer, so the application cannot be destroyed in between.
    std::lock_guard lock(g_applicationMutex);
    g_closeAsked = true;
    if (g_application != nullptr) CloseAllWindowsSoon(g_application);
}

bool ShowsConnected(plat::ui::Control* control)
{
    auto* bar = FindKind<plat::ui::StatusBar>(control);
    auto* pictures = FindKind<plat::ui::ImageList>(control);
    if (bar == nullptr || pictures == nullptr || bar->PanelCount() < 1) return false;
    // The panel's picture is an index into the image list that counts from 1: with five images, 1
    // to 5 are looked up, while 0 or 6 means not connected. The image is recognised by its name,
    // not its position.
    const int shown = bar->Panel(1).picture;
    return shown >= 1 && shown <= pictures->Count() && pictures->Image(shown).picture == u"status_connected";
}

std::string PicturesBeside(const std::string& controlModule)
{
    // "bin/control.dll" gives "bin/pictures"; a bare file name gives the relative path "pictures".
    return (std::filesystem::path(controlModule).parent_path() / "pictures").string();
}

// `argc` is a reference because QApplication keeps referring to it for as long as it lives.
int RunFrameWindow(int& argc, char** argv, FrameOptions frame, const WindowOptions& options)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("iolink_frame"));
#ifdef FRAME_HAS_VIEW
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Must come before `frame` is moved into the window, which leaves its strings unspecified.
    plat::uiview::AddPictureDirectory(QString::fromStdString(PicturesBeside(frame.controlModule)));
    plat::uiview::ServeApartment();
    plat::uiview::InstallProviders();
#else
    // Without the view, this timer serves the platform layer's queue every 5 ms from inside Qt's
    // event loop.
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [] { plat::PumpUntilIdle(); });
    pump.start(5);
#endif
    int exitCode = 0;
    {
        // The inner scope destroys the photographer first, then the window, and both before the
        // application they depend on.
        CFrameWindow window(std::move(frame));
        Photographer photographer(window, options, exitCode);
        window.show();
        window.Start([&] {
            frame::ReachStage("window");
            // The photographer opens the function itself, so the ordinary opening below is
            // skipped.
            if (!options.screenshot.empty()) {
                photographer.Begin();
                return;
            }
            if (!window.Failure().empty()) {
                std::fprintf(stderr, "iolink_frame: the DTM did not start: %s\n", window.Failure().c_str());
                return;
            }
            if (!options.function.empty()) {
                const DtmFunction* function = window.FindFunction(options.function);
                if (function == nullptr || !window.OpenFunction(*function))
                    std::fprintf(stderr, "iolink_frame: the function \"%s\" did not open\n", options.function.c_str());
            }
        });
        QObject::connect(&application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
        {
            std::lock_guard lock(g_applicationMutex);
            g_application = &application;
            // The pointer is published and the flag read under one lock, so no close is lost: an
            // earlier one is found in the flag, a later one finds the pointer. The posted call
            // runs once exec serves the loop.
            if (g_closeAsked) CloseAllWindowsSoon(&application);
        }
        application.exec();
        {
            std::lock_guard lock(g_applicationMutex);
            g_application = nullptr;
        }
        // A window that closed without releasing everything makes a successful run fail with 1; an
        // earlier failure code is kept.
        if (!window.ShutDown()) exitCode = exitCode == 0 ? 1 : exitCode;
    }
    return exitCode;
}
