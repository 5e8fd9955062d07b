// Qt's event loop serving the threads layer's queue of the GUI thread. The queue's wake-up
// descriptor wakes the loop the moment anything is posted, from any thread; a precise single-shot
// timer wakes it when the earliest window timer is due on the layer's clock. Each wake-up takes a
// bounded batch of messages, so that a handler that keeps posting cannot starve the user's input.
//
// It is also the thread's host loop (hostloop.h): while the thread waits for long work the window
// keeps painting and answering the window manager, shows the wait cursor, and holds the user's
// input, the queue and what the host hands over (RunOutsideHostWaits) until the wait ends.
//
// The input is held here, not left in the window system's queue: once the wait has ended, the
// code that waited changes the model (a page greys as its master went silent), and the views
// show nothing of that before the held input has reached the widgets as the user saw them.
#include <cstdint>
#include <unistd.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include "clock.h"
#include "heldinput.h"
#include "hostloop.h"
#include "uiview.h"
#include "winmsg.h"

namespace plat::uiview {
namespace {

constexpr int kBatch = 200;

class ApartmentServer : public QObject, public HostLoop {
public:
    explicit ApartmentServer(int fd)
        : QObject(QCoreApplication::instance()), m_fd(fd), m_notifier(fd, QSocketNotifier::Read, this),
          m_dispatcher(QAbstractEventDispatcher::instance())
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { ServeQueue(); });
        connect(&m_timer, &QTimer::timeout, this, [this] { ServeQueue(); });
        // What was posted before the loop started is served on its first turn.
        QMetaObject::invokeMethod(this, [this] { ServeQueue(); }, Qt::QueuedConnection);
        QCoreApplication::instance()->installEventFilter(this);
    }

    ~ApartmentServer() override { SetHostLoop(nullptr); }

    void BeginWait() override
    {
        m_holding = true;
        m_woken = false;
        m_notifier.setEnabled(false);
        m_timer.stop();
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    void EndWait() override
    {
        QGuiApplication::restoreOverrideCursor();
        m_holding = false;
        // Before anything else that was posted, the views' updates among it.
        if (!m_held.empty()) {
            m_toDeliver = true;
            QCoreApplication::postEvent(this, new QEvent(kDeliverHeld), Qt::HighEventPriority);
        }
        m_notifier.setEnabled(true);
        // What came meanwhile, and the timers that fell due.
        QMetaObject::invokeMethod(this, [this] { ServeQueue(); }, Qt::QueuedConnection);
    }
    void Serve(int realMs) override
    {
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        deadline.start(realMs);
        while (!m_woken.exchange(false) && elapsed.elapsed() < realMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    void Wake() override
    {
        m_woken = true;
        m_dispatcher->wakeUp();
    }
    void Defer(std::function<void()> work) override { m_deferred.push_back(std::move(work)); }

    bool HoldsInput() const { return m_toDeliver; }

    void DeliverHeld()
    {
        if (!m_toDeliver || m_holding) return;
        // Not into a window that a dialog opened since blocks: it waits for the dialog to close.
        if (QGuiApplication::modalWindow() != nullptr) {
            QTimer::singleShot(20, this, [this] { DeliverHeld(); });
            return;
        }
        m_toDeliver = false;
        std::vector<Held> held;
        held.swap(m_held);
        // A handler may wait itself: what follows it is held again, for after that wait.
        for (Held& one : held)
            if (one.receiver) QCoreApplication::sendEvent(one.receiver, one.event.get());
        ShowHeldChanges();
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != kDeliverHeld) return QObject::event(event);
        DeliverHeld();
        return true;
    }

    // Input for a window (and the shortcuts that keys make) is taken and kept while the thread waits.
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!m_holding || !IsHeld(*receiver, event->type())) return false;
        m_held.push_back({receiver, std::unique_ptr<QEvent>(event->clone())});
        event->accept();
        return true;
    }

private:
    static inline const QEvent::Type kDeliverHeld = static_cast<QEvent::Type>(QEvent::registerEventType());

    static bool IsHeld(const QObject& receiver, QEvent::Type type)
    {
        switch (type) {
        case QEvent::Shortcut: return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease: return receiver.isWindowType();
        default: return false;
        }
    }

    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    void ServeQueue()
    {
        // The thread waits in this loop: the queue is served once the wait has ended.
        if (HostLoopWaiting()) return;
        // What the host kept from inside a wait comes first; it may wait itself, and what it
        // keeps then waits for the next turn.
        std::vector<std::function<void()>> deferred;
        deferred.swap(m_deferred);
        for (std::function<void()>& work : deferred) RunOutsideHostWaits(std::move(work));
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(m_fd, &count, sizeof count);
        int served = 0;
        MSG msg;
        while (served < kBatch && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                QCoreApplication::exit(static_cast<int>(msg.wParam));
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            ++served;
        }
        // A handler may have run a nested loop that already served the rest and re-armed.
        if (served == kBatch) QMetaObject::invokeMethod(this, [this] { ServeQueue(); }, Qt::QueuedConnection);
        Arm();
    }

    void Arm()
    {
        const std::uint64_t due = NextTimerDueMs();
        if (due == UINT64_MAX) {
            m_timer.stop();
            return;
        }
        const std::uint64_t now = CurrentClock().NowMs();
        m_timer.start(due <= now ? 0 : RealPollTimeoutMs(due - now));
    }

    int m_fd;
    QSocketNotifier m_notifier;
    QTimer m_timer;
    QAbstractEventDispatcher* const m_dispatcher;
    std::atomic<bool> m_woken{false};
    std::vector<std::function<void()>> m_deferred;
    bool m_holding = false;
    bool m_toDeliver = false;
    std::vector<Held> m_held;
};

QPointer<ApartmentServer> g_server;

} // namespace

bool HoldsInput() { return g_server && g_server->HoldsInput(); }

void DeliverHeldInput()
{
    if (g_server) g_server->DeliverHeld();
}

void ServeApartment()
{
    if (g_server) return;
    const int fd = QueueWakeDescriptor();
    if (fd < 0) qFatal("the message queue has no wake-up descriptor");
    g_server = new ApartmentServer(fd);
    SetHostLoop(g_server);
}

} // namespace plat::uiview
