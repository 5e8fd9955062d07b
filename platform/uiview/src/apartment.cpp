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
#include <deque>
#include <utility>
#include <functional>
#include <memory>
#include <vector>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include "clock.h"
#include "heldinput.h"
#include "hostloop.h"
#include "uiview.h"
#include "winmsg.h"

// Qt's own entry for mouse events of the window system (its test library's too): the held ones
// come in again through it.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global, Qt::MouseButtons state,
                                      Qt::MouseButton button, QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);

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
        ++m_holding;
        m_woken = false;
        m_notifier.setEnabled(false);
        m_timer.stop();
    }
    void ShowBusy() override
    {
        if (m_busy) return;
        m_busy = true;
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    void EndWait() override
    {
        // What the window system has taken by now was made in the wait.
        TakeWindowInput();
        if (std::exchange(m_busy, false)) QGuiApplication::restoreOverrideCursor();
        --m_holding;
        // Whatever the waiting code changes next is drawn only once the input made before it
        // reached the widgets (also input that comes in before the loop turns again): that goes
        // before anything else that was posted, the views' updates among it.
        m_toDeliver = true;
        if (!std::exchange(m_deliveryPosted, true))
            QCoreApplication::postEvent(this, new QEvent(kDeliverHeld), Qt::HighEventPriority);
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

    // Input waits to reach the widgets: held in a wait, or taken after one and not yet delivered.
    // While a dialog opened by delivered input blocks the window, the views show what it changed.
    bool HoldsInput() const
    {
        if (m_delivering && QGuiApplication::modalWindow() != nullptr) return false;
        return m_toDeliver || m_delivering || !m_held.empty();
    }

    void DeliverHeld()
    {
        if (!m_toDeliver || m_holding > 0 || m_delivering) return;
        // Not into a window that a dialog opened since blocks: it waits for the dialog to close.
        if (QGuiApplication::modalWindow() != nullptr) {
            QTimer::singleShot(20, this, [this] { DeliverHeld(); });
            return;
        }
        // Input that came in after the wait, while the waiting code went on, was made on the
        // window as it showed then, too: it joins the held input, behind it.
        ++m_holding;
        TakeWindowInput();
        --m_holding;
        m_toDeliver = false;
        m_delivering = true;
        // One at a time from the front: a handler may wait itself, and what came in during that
        // wait queues behind what is still to come here, which is delivered next, in order.
        while (!m_held.empty() && m_holding == 0) {
            Held one = std::move(m_held.front());
            m_held.pop_front();
            if (one.receiver) Replay(*one.receiver, *one.event);
        }
        m_delivering = false;
        // A wait that ended in a handler asks for the next delivery, which shows them.
        if (m_toDeliver) {
            if (!std::exchange(m_deliveryPosted, true))
                QCoreApplication::postEvent(this, new QEvent(kDeliverHeld), Qt::HighEventPriority);
            return;
        }
        ShowHeldChanges();
        if (std::exchange(m_serveAfterDelivery, false))
            QMetaObject::invokeMethod(this, [this] { ServeQueue(); }, Qt::QueuedConnection);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != kDeliverHeld) return QObject::event(event);
        m_deliveryPosted = false;
        DeliverHeld();
        return true;
    }

    // Input for a window (and the shortcuts that keys make) is taken and kept while the thread waits.
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (m_holding == 0 || !IsHeld(*receiver, event->type())) return false;
        m_held.push_back({receiver, Kept(*event)});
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

    // A copy of the event that keeps what it says when the next ones come. A mouse's events share
    // the device's point, which the window system moves with each event: a plain copy of two held
    // clicks would both land where the second was made.
    static std::unique_ptr<QEvent> Kept(const QEvent& event)
    {
        switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            const auto& mouse = static_cast<const QMouseEvent&>(event);
            auto kept = std::make_unique<QMouseEvent>(mouse.type(), mouse.position(), mouse.scenePosition(),
                                                      mouse.globalPosition(), mouse.button(), mouse.buttons(),
                                                      mouse.modifiers(), mouse.pointingDevice());
            kept->setTimestamp(mouse.timestamp());
            return kept;
        }
        case QEvent::Wheel: {
            const auto& wheel = static_cast<const QWheelEvent&>(event);
            auto kept = std::make_unique<QWheelEvent>(wheel.position(), wheel.globalPosition(), wheel.pixelDelta(),
                                                      wheel.angleDelta(), wheel.buttons(), wheel.modifiers(), wheel.phase(),
                                                      wheel.inverted(), wheel.source(), wheel.pointingDevice());
            kept->setTimestamp(wheel.timestamp());
            return kept;
        }
        default: return std::unique_ptr<QEvent>(event.clone());
        }
    }

    // Held input comes in again as the window system brought it: a mouse's through the
    // application's own handling of the window system's mouse events (which of the window's
    // widgets it goes to, the button held down, double clicks), the rest sent to the window.
    static void Replay(QObject& receiver, QEvent& event)
    {
        auto* window = qobject_cast<QWindow*>(&receiver);
        switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            if (window != nullptr) {
                const auto& mouse = static_cast<const QMouseEvent&>(event);
                qt_handleMouseEvent(window, mouse.position(), mouse.globalPosition(), mouse.buttons(), mouse.button(),
                                    mouse.type(), mouse.modifiers(), static_cast<int>(mouse.timestamp()));
                return;
            }
            break;
        // The application makes these again from the presses.
        case QEvent::MouseButtonDblClick:
            if (window != nullptr) return;
            break;
        default: break;
        }
        QCoreApplication::sendEvent(&receiver, &event);
    }

    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    // While holding: the input the window system has taken by now comes in and is held. Nothing
    // of the thread's own queue runs meanwhile.
    void TakeWindowInput()
    {
        const bool notifier = m_notifier.isEnabled();
        m_notifier.setEnabled(false);
        const bool outer = std::exchange(m_taking, true);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        m_taking = outer;
        m_notifier.setEnabled(notifier);
        if (!outer && std::exchange(m_serveAfterTaking, false))
            QMetaObject::invokeMethod(this, [this] { ServeQueue(); }, Qt::QueuedConnection);
    }

    void ServeQueue()
    {
        // The thread waits in this loop, or takes the window's input: the queue is served once
        // that has ended.
        if (HostLoopWaiting()) return;
        if (m_taking) {
            m_serveAfterTaking = true;
            return;
        }
        // Input made before the wait's end reaches the widgets before the queue's handlers change
        // the model again; a dialog that blocks the window meanwhile leaves the queue served.
        if (m_toDeliver && QGuiApplication::modalWindow() == nullptr) {
            m_serveAfterDelivery = true;
            return;
        }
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
    int m_holding = 0;        // waits and takings under way, which hold input
    bool m_busy = false;      // the wait cursor shows
    bool m_taking = false;    // TakeWindowInput runs
    bool m_toDeliver = false; // a delivery is posted
    bool m_delivering = false;
    bool m_deliveryPosted = false;
    bool m_serveAfterTaking = false;
    bool m_serveAfterDelivery = false;
    std::deque<Held> m_held;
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
