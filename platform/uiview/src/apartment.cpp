// Qt's event loop serving the threads layer's queue of the GUI thread. The queue's wake-up
// descriptor wakes the loop the moment anything is posted, from any thread; a precise single-shot
// timer wakes it when the earliest window timer is due on the layer's clock. Each wake-up takes a
// bounded batch of messages, so that a handler that keeps posting cannot starve the user's input.
#include <cstdint>
#include <unistd.h>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include "clock.h"
#include "uiview.h"
#include "winmsg.h"

namespace plat::uiview {
namespace {

constexpr int kBatch = 200;

class ApartmentServer : public QObject {
public:
    explicit ApartmentServer(int fd)
        : QObject(QCoreApplication::instance()), m_fd(fd), m_notifier(fd, QSocketNotifier::Read, this)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { Serve(); });
        connect(&m_timer, &QTimer::timeout, this, [this] { Serve(); });
        // What was posted before the loop started is served on its first turn.
        QMetaObject::invokeMethod(this, [this] { Serve(); }, Qt::QueuedConnection);
    }

private:
    void Serve()
    {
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
        if (served == kBatch) QMetaObject::invokeMethod(this, [this] { Serve(); }, Qt::QueuedConnection);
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
};

QPointer<ApartmentServer> g_server;

} // namespace

void ServeApartment()
{
    if (g_server) return;
    const int fd = QueueWakeDescriptor();
    if (fd < 0) qFatal("the message queue has no wake-up descriptor");
    g_server = new ApartmentServer(fd);
}

} // namespace plat::uiview
