#include "commport.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#include "clock.h"
#include "comnames.h"
#include "counters.h"
#include "faulttable.h"

namespace plat {
namespace {

// ---- failure injection ------------------------------------------------------------------------

// Process-wide state is constant-initialised and has nothing to destroy, so ports may still be
// opened and closed by other static objects' constructors and destructors.
constinit FaultTable<static_cast<std::size_t>(SerialCall::Close) + 1> g_faults;

std::optional<InjectedFault> TakeFault(SerialCall call) { return g_faults.Take(static_cast<std::size_t>(call)); }

// Write faults of single devices (InjectSerialWriteFault), a few devices at a time.
struct DeviceWriteFault {
    char path[64] = {};
    DWORD error = 0;
    DWORD stallMs = 0;
    int times = 0;
    int taken = 0;
    std::uint64_t made = 0; // when it was made (a running count): the oldest goes first
};
constinit std::mutex g_deviceFaultsMutex;
constinit std::array<DeviceWriteFault, 64> g_deviceFaults{};
constinit std::uint64_t g_deviceFaultsMade = 0;
constinit int g_deviceFaultsTaken = 0;
// Set once a test injects a device's write fault: until then a write looks no further, so the
// ports of a program that never injects pay nothing for the table.
constinit std::atomic<bool> g_deviceFaultsUsed{false};
// What the next write to one device runs as it begins (BeforeNextSerialWrite), under the mutex.
struct WriteHook {
    std::string path;
    std::function<void()> run;
};
constinit WriteHook* g_writeHook = nullptr;

DeviceWriteFault* DeviceFaultLocked(const std::string& path, bool make)
{
    for (DeviceWriteFault& f : g_deviceFaults)
        if (path == f.path) return &f;
    if (!make || path.size() >= sizeof DeviceWriteFault{}.path) return nullptr;
    // A free entry, else the oldest whose faults are all taken.
    DeviceWriteFault* free = nullptr;
    for (DeviceWriteFault& f : g_deviceFaults)
        if (!f.path[0] || (f.times == 0 && (!free || (free->path[0] && f.made < free->made)))) free = &f;
    if (!free) return nullptr;
    *free = {};
    std::memcpy(free->path, path.c_str(), path.size() + 1);
    free->made = ++g_deviceFaultsMade;
    return free;
}

std::optional<DeviceWriteFault> TakeDeviceWriteFault(const std::string& path)
{
    if (!g_deviceFaultsUsed.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(g_deviceFaultsMutex);
    DeviceWriteFault* f = DeviceFaultLocked(path, false);
    if (!f || f->times == 0) return std::nullopt;
    --f->times;
    ++f->taken;
    ++g_deviceFaultsTaken;
    return *f;
}

// Runs, on the writing thread, the hook the next write to the device at `path` was given.
void RunWriteHook(const std::string& path)
{
    if (!g_deviceFaultsUsed.load(std::memory_order_acquire)) return;
    std::unique_ptr<WriteHook> hook;
    {
        std::lock_guard lock(g_deviceFaultsMutex);
        if (!g_writeHook || g_writeHook->path != path) return;
        hook.reset(std::exchange(g_writeHook, nullptr));
    }
    hook->run();
}

// The record of writes (RecordSerialWrites), made when a test turns it on and dropped when it
// turns it off, so that nothing is left to destroy at exit.
struct WriteRecord {
    std::uint64_t begun = 0;
    std::vector<SerialWriteRecord> writes;
};
constinit std::mutex g_writeRecordMutex;
constinit WriteRecord* g_writeRecord = nullptr; // under the mutex
constinit std::atomic<bool> g_recordingWrites{false};
// The ports opened in this process, counted (CommOpenNumber).
constinit std::atomic<std::uint64_t> g_portsOpened{0};

bool RecordingWrites() { return g_recordingWrites.load(std::memory_order_acquire); }

void RecordWriteStart(const std::string& path, std::uint64_t port, std::uint64_t inputSeen, const void* buffer, DWORD size)
{
    std::lock_guard lock(g_writeRecordMutex);
    if (!g_writeRecord) return;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // The moment is read under the lock, so that the numbers and the moments go in one order.
    g_writeRecord->writes.push_back(SerialWriteRecord{++g_writeRecord->begun, CurrentClock().NowMs(),
                                                      std::this_thread::get_id(), path, {bytes, bytes + size}, port,
                                                      inputSeen});
}

// ---- exclusive ownership within the process ---------------------------------------------------

// The devices this process has open exclusively.
class OwnedDevices {
public:
    // false when the device is taken already (or too many are).
    bool Take(dev_t device)
    {
        std::lock_guard lock(mutex_);
        if (count_ == kMax || std::find(devices_, devices_ + count_, device) != devices_ + count_) return false;
        devices_[count_++] = device;
        return true;
    }
    void Release(dev_t device)
    {
        std::lock_guard lock(mutex_);
        auto* end = std::remove(devices_, devices_ + count_, device);
        count_ = static_cast<std::size_t>(end - devices_);
    }

private:
    static constexpr std::size_t kMax = 256;
    std::mutex mutex_;
    dev_t devices_[kMax] = {};
    std::size_t count_ = 0;
};
constinit OwnedDevices g_owned;

// The calls every exchange makes on the port, without the C library's wrappers: those are
// cancellation points, whose bookkeeping costs a good part of a call that finds the port quiet,
// and no thread that uses a port is ever cancelled.
ssize_t CallRead(int fd, void* buffer, std::size_t size) { return ::syscall(SYS_read, fd, buffer, size); }
ssize_t CallWrite(int fd, const void* buffer, std::size_t size) { return ::syscall(SYS_write, fd, buffer, size); }
int CallPoll(pollfd* fds, nfds_t count, int timeoutMs)
{
    return static_cast<int>(::syscall(SYS_poll, fds, count, timeoutMs));
}
int CallEpollWait(int epoll, epoll_event* events, int count, int timeoutMs)
{
    return static_cast<int>(::syscall(SYS_epoll_wait, epoll, events, count, timeoutMs));
}

bool IsGoneErrno(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EBADF; }

speed_t SpeedFor(DWORD baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 3000000: return B3000000;
    case 4000000: return B4000000;
    default: return B0;
    }
}

DWORD BaudFor(speed_t speed)
{
    static constexpr DWORD kRates[] = {50,     75,     110,    134,    150,     200,     300,     600,     1200,    1800,
                                       2400,   4800,   9600,   19200,  38400,   57600,   115200,  230400,  460800,  500000,
                                       576000, 921600, 1000000, 1152000, 1500000, 2000000, 3000000, 4000000};
    for (DWORD r : kRates)
        if (SpeedFor(r) == speed) return r;
    return 0;
}

void MakeRaw(termios& t)
{
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

class CommPort final : public CommPortObject {
public:
    CommPort(int fd, int wakeFd, int watchFd, int readWakeFd, int readFd, std::string path, dev_t rdev, bool exclusive)
        : fd_(fd), wakeFd_(wakeFd), watchFd_(watchFd), readWakeFd_(readWakeFd), readFd_(readFd), path_(std::move(path)),
          rdev_(rdev), exclusive_(exclusive), openNumber_(++g_portsOpened)
    {
        CountUp(Counter::OpenSerialPorts);
        int lines = 0;
        if (ioctl(fd_, TIOCMGET, &lines) == 0) {
            dtr_ = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
            rts_ = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        }
    }
    ~CommPort() override { Release(); }

    const std::string& Path() const { return path_; }
    dev_t DeviceNumber() const { return rdev_; }
    std::uint64_t OpenNumber() const { return openNumber_; }
    std::size_t Queued()
    {
        std::lock_guard lock(mutex_);
        return QueuedLocked();
    }
    // Every byte received so far: those reads returned and those still queued, in one look.
    std::uint64_t InputSeen() override
    {
        std::lock_guard lock(mutex_);
        return fd_ < 0 ? 0 : taken_ + QueuedLocked(); // as for a handle no longer in the table
    }
    std::uint64_t Taken()
    {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    bool AllSeen(std::uint64_t* seen)
    {
        std::lock_guard lock(mutex_);
        if (gone_ || fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) return false;
        *seen = taken_;
        return true;
    }
    bool HungUp()
    {
        std::lock_guard lock(mutex_);
        if (gone_ || fd_ < 0) return gone_;
        pollfd p{fd_, 0, 0}; // a hang-up is reported whatever is asked
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
    }
    int Fd() const { return fd_; }
    // The node's status, read under the lock that a close takes: a thread that asks while another
    // closes the port reads the node or finds it closed, never a descriptor number given back.
    bool Stat(struct stat& st)
    {
        std::lock_guard lock(mutex_);
        return fd_ >= 0 && fstat(fd_, &st) == 0;
    }

    bool Close() override
    {
        if (auto f = TakeFault(SerialCall::Close)) {
            SetLastError(f->error);
            return false;
        }
        Release();
        return true;
    }

    bool Read(void* buffer, DWORD size, DWORD* done) override
    {
        if (auto f = TakeFault(SerialCall::Read)) {
            SetLastError(f->error);
            return false;
        }
        std::unique_lock lock(mutex_);
        if (fd_ < 0) return Closed(done);
        auto* out = static_cast<BYTE*>(buffer);
        const COMMTIMEOUTS t = timeouts_;
        const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                               t.ReadTotalTimeoutConstant == 0;
        const std::uint64_t total = static_cast<std::uint64_t>(t.ReadTotalTimeoutMultiplier) * size +
                                    t.ReadTotalTimeoutConstant;
        // A read that returns at once never looks at the clock (a connection reads once per answer).
        Clock* clock = immediate ? nullptr : &CurrentClock();
        const std::uint64_t start = clock ? clock->NowMs() : 0;
        std::uint64_t lastByte = start;
        DWORD got = 0;
        bool filled = false;
        while (true) {
            if (got > 0 && clock) lastByte = clock->NowMs();
            if (got == size) break;
            // What the device held when asked is what "at once" returns; asking again would
            // only cost a call that finds nothing.
            if (immediate && filled) break;
            DWORD came = 0;
            const Fill fill = FillLocked(out + got, size - got, came);
            if (fill == Fill::Failed) {
                *done = got;
                if (got > 0) return true; // the error shows at the next read
                return false;
            }
            if (fill == Fill::Data) {
                got += came;
                filled = true;
                continue;
            }
            if (immediate) break;
            // Nothing buffered: wait according to the time-outs.
            const std::uint64_t now = clock->NowMs();
            std::uint64_t wait = INFINITE;
            if (total > 0) {
                if (now - start >= total) break;
                wait = total - (now - start);
            }
            if (got > 0 && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD) {
                if (now - lastByte >= t.ReadIntervalTimeout) break;
                wait = std::min<std::uint64_t>(wait, t.ReadIntervalTimeout - (now - lastByte));
            }
            if (got > 0 && t.ReadIntervalTimeout == MAXDWORD) break;
            lock.unlock();
            const CommWait w = WaitForBytes(wait == INFINITE ? INFINITE : static_cast<DWORD>(wait));
            lock.lock();
            if (w == CommWait::Gone || w == CommWait::Failed) {
                if (w == CommWait::Gone) gone_ = true;
                if (got > 0) break;
                *done = 0;
                SetLastError(w == CommWait::Gone ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
                return false;
            }
        }
        *done = got;
        return true;
    }

    bool Write(const void* buffer, DWORD size, DWORD* done) override
    {
        return WriteTelling(buffer, size, done, nullptr, nullptr);
    }

    bool WriteTelling(const void* buffer, DWORD size, DWORD* done, std::uint64_t* tookAtMs,
                      std::uint64_t* inputSeen) override
    {
        if (tookAtMs) *tookAtMs = 0;
        if (inputSeen) *inputSeen = 0;
        if (closed_.load()) return Closed(done);
        bool waited = false;
        if (auto f = TakeDeviceWriteFault(path_)) {
            waited = f->stallMs != 0;
            if (f->stallMs) CurrentClock().SleepMs(f->stallMs);
            if (f->error) {
                *done = 0;
                SetLastError(f->error);
                return false;
            }
        }
        DWORD limit = size;
        if (auto f = TakeFault(SerialCall::Write)) {
            if (f->shortBytes < 0) {
                SetLastError(f->error);
                return false;
            }
            limit = std::min<DWORD>(size, static_cast<DWORD>(f->shortBytes));
        }
        std::lock_guard lock(writeMutex_);
        RunWriteHook(path_);
        // What the port had received as the write began, counted as the reads count it, as late as
        // can be: every byte counted here was sent before the device had any of the write, so it
        // answers nothing written now (an earlier look, before the write lock or a stall, would
        // leave the bytes that came meanwhile looking like an answer).
        const std::uint64_t seen = InputSeen();
        if (inputSeen) *inputSeen = seen;
        if (RecordingWrites()) RecordWriteStart(path_, openNumber_, seen, buffer, size);
        const auto* in = static_cast<const BYTE*>(buffer);
        Clock& clock = CurrentClock();
        const std::uint64_t deadline = clock.NowMs() + kWriteStallMs;
        DWORD sent = 0;
        while (sent < limit) {
            const ssize_t n = CallWrite(fd_, in + sent, limit - sent);
            if (n > 0) {
                sent += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                *done = sent;
                SetLastError(IsGoneErrno(errno) ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
                return false;
            }
            const std::uint64_t now = clock.NowMs();
            if (now >= deadline) {
                *done = sent;
                SetLastError(ERROR_TIMEOUT);
                return false;
            }
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, RealPollTimeoutMs(std::min<std::uint64_t>(deadline - now, 100)));
            waited = true;
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                *done = sent;
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
        }
        *done = sent;
        if (waited && tookAtMs) *tookAtMs = clock.NowMs();
        return true;
    }

    bool SetQueue(DWORD inQueue)
    {
        std::lock_guard lock(mutex_);
        capacity_ = std::clamp<DWORD>(inQueue, 16, 1u << 20);
        return true;
    }
    void SetTimeouts(const COMMTIMEOUTS& t)
    {
        std::lock_guard lock(mutex_);
        timeouts_ = t;
    }
    COMMTIMEOUTS Timeouts()
    {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }
    void SetLines(DWORD dtr, DWORD rts)
    {
        // A pseudo-terminal has no modem lines; refusing them is no failure of the port.
        int dtrBit = TIOCM_DTR, rtsBit = TIOCM_RTS;
        ioctl(fd_, dtr == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtrBit);
        ioctl(fd_, rts == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rtsBit);
        std::lock_guard lock(mutex_);
        dtr_ = dtr;
        rts_ = rts;
    }
    std::pair<DWORD, DWORD> Lines()
    {
        std::lock_guard lock(mutex_);
        return {dtr_, rts_};
    }

    // The watcher's wait: the port's bytes (while watched), a cancel or a hang-up.
    CommWait WaitForInput(DWORD timeoutMs) override
    {
        return Wait(timeoutMs, [this](int waitMs) {
            epoll_event events[2];
            const int r = CallEpollWait(watchFd_, events, 2, waitMs);
            if (r <= 0) return r < 0 ? Polled::Error : Polled::Nothing;
            bool data = false, hangUp = false, cancel = false;
            for (int i = 0; i < r; ++i) {
                if (events[i].data.fd == wakeFd_) {
                    cancel = true;
                    continue;
                }
                data = data || (events[i].events & EPOLLIN);
                hangUp = hangUp || (events[i].events & (EPOLLHUP | EPOLLERR));
            }
            if (cancel) {
                std::uint64_t v;
                [[maybe_unused]] ssize_t n = ::read(wakeFd_, &v, sizeof v);
                return Polled::Cancel;
            }
            return data ? Polled::Data : hangUp ? Polled::HangUp : Polled::Nothing;
        });
    }

    // Any other thread's wait: the port's bytes, a hang-up or its own cancel. Its set is the first
    // the terminal wakes, and, both sets being exclusive, the only one while this thread sleeps in
    // it: bytes it waits for do not wake the watcher as well (see CreateFileA).
    CommWait WaitForBytes(DWORD timeoutMs) override
    {
        return Wait(timeoutMs, [this](int waitMs) {
            epoll_event events[2];
            const int r = CallEpollWait(readFd_, events, 2, waitMs);
            if (r <= 0) return r < 0 ? Polled::Error : Polled::Nothing;
            std::uint32_t port = 0;
            bool cancel = false;
            for (int i = 0; i < r; ++i) {
                if (events[i].data.fd == readWakeFd_)
                    cancel = true;
                else
                    port |= events[i].events;
            }
            if (cancel) {
                std::uint64_t v;
                [[maybe_unused]] ssize_t n = ::read(readWakeFd_, &v, sizeof v);
                return Polled::Cancel;
            }
            if (port & EPOLLIN) return Polled::Data;
            return (port & (EPOLLHUP | EPOLLERR)) ? Polled::HangUp : Polled::Nothing;
        });
    }

    bool CancelBytesWait() override { return Signal(readWakeFd_); }

    bool Watch(bool on)
    {
        // An exclusive entry cannot be changed, only taken out and put back: watched, behind the
        // reader's again; unwatched, as an entry for nothing but a hang-up (always reported).
        std::lock_guard lock(mutex_);
        if (on == watched_) return true;
        epoll_event e{};
        e.events = on ? EPOLLIN | EPOLLEXCLUSIVE : 0u;
        e.data.fd = fd_;
        if (::epoll_ctl(watchFd_, EPOLL_CTL_DEL, fd_, nullptr) != 0 || ::epoll_ctl(watchFd_, EPOLL_CTL_ADD, fd_, &e) != 0)
            return false;
        watched_ = on;
        return true;
    }

    bool Cancel() { return Signal(wakeFd_); }

private:
    static constexpr std::uint64_t kWriteStallMs = 5000;

    bool Signal(const int& eventFd)
    {
        // Under the lock that closes it: a cancel from another thread while the port is closed
        // must not write to a descriptor that is gone, or by then another file's.
        std::lock_guard lock(mutex_);
        if (eventFd < 0) return false;
        const std::uint64_t one = 1;
        return ::write(eventFd, &one, sizeof one) == sizeof one;
    }
    enum class Fill { Data, Empty, Failed };
    enum class Polled { Nothing, Data, Cancel, HangUp, Error };

    // Waits on the layer's clock: `poll` blocks at most the real milliseconds it is given (-1: no
    // limit) and tells what ended it.
    template <class Poll>
    CommWait Wait(DWORD timeoutMs, Poll poll)
    {
        if (closed_.load()) {
            Closed(nullptr);
            return CommWait::Failed;
        }
        if (gone_.load()) return CommWait::Gone;
        Clock& clock = CurrentClock();
        std::uint64_t now = timeoutMs == INFINITE ? 0 : clock.NowMs();
        const std::uint64_t deadline = now + timeoutMs;
        while (true) {
            int wait = -1;
            if (timeoutMs != INFINITE) {
                if (now >= deadline) return CommWait::Timeout;
                wait = RealPollTimeoutMs(deadline - now);
            }
            // The clock is read again only when the wait goes on: a wait that ends with bytes reads
            // it once.
            switch (poll(wait)) {
            case Polled::Nothing:
                if (timeoutMs != INFINITE) now = clock.NowMs();
                break;
            case Polled::Data: return CommWait::Data;
            case Polled::Cancel: return CommWait::Cancelled;
            case Polled::HangUp: {
                std::lock_guard lock(mutex_);
                gone_ = true;
                SetLastError(ERROR_ACCESS_DENIED);
                return CommWait::Gone;
            }
            case Polled::Error:
                if (errno != EINTR) {
                    SetLastError(Win32ErrorFromErrno(errno));
                    return CommWait::Failed;
                }
                if (timeoutMs != INFINITE) now = clock.NowMs();
                break;
            }
        }
    }

    std::size_t QueuedLocked()
    {
        // The terminal layer hands received bytes to the port's input on a kernel worker, a moment
        // after they came; FIONREAD counts only what was handed over, while a poll first waits for
        // the hand-over. Without it a look right after bytes came would find none.
        // A poll that finds nothing readable leaves FIONREAD nothing to count, and the look before
        // every request is then one call.
        pollfd p{fd_, POLLIN, 0};
        int pending = 0;
        if (CallPoll(&p, 1, 0) > 0 && (p.revents & POLLIN) &&
            (::ioctl(fd_, FIONREAD, &pending) != 0 || pending < 0))
            pending = 0;
        return static_cast<std::size_t>(pending);
    }

    // Reads what the device holds, at most the input queue's size and `size`, into `out` (`came`
    // bytes).
    Fill FillLocked(BYTE* out, DWORD size, DWORD& came)
    {
        if (gone_) {
            SetLastError(ERROR_ACCESS_DENIED);
            return Fill::Failed;
        }
        const std::size_t room = std::min<std::size_t>(size, capacity_);
        ssize_t n;
        do {
            n = CallRead(fd_, out, room);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            came = static_cast<DWORD>(n);
            taken_ += came;
            return Fill::Data;
        }
        if (n < 0 && errno == EAGAIN) return Fill::Empty;
        if (n == 0) {
            // With VMIN 0 an empty read is either "nothing yet" or a hang-up: ask poll.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                gone_ = true;
                SetLastError(ERROR_ACCESS_DENIED);
                return Fill::Failed;
            }
            return Fill::Empty;
        }
        if (IsGoneErrno(errno)) {
            gone_ = true;
            SetLastError(ERROR_ACCESS_DENIED);
        } else {
            SetLastError(Win32ErrorFromErrno(errno));
        }
        return Fill::Failed;
    }

    // A call on the object after its handle was closed fails as one on the handle would.
    static bool Closed(DWORD* done)
    {
        if (done) *done = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }

    void Release()
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        closed_ = true;
        if (exclusive_) {
            ioctl(fd_, TIOCNXCL);
            g_owned.Release(rdev_);
        }
        ::close(fd_);
        ::close(wakeFd_);
        ::close(watchFd_);
        ::close(readFd_);
        ::close(readWakeFd_);
        fd_ = -1;
        wakeFd_ = -1;
        watchFd_ = -1;
        readFd_ = -1;
        readWakeFd_ = -1;
        CountDown(Counter::OpenSerialPorts);
    }

    std::mutex mutex_; // the count of bytes read, settings, the descriptors' closing
    std::mutex writeMutex_;
    int fd_;
    int wakeFd_;
    int watchFd_; // epoll set of the port and the wake-up, for WaitForCommInput
    int readWakeFd_; // the cancel of a WaitForCommBytes
    int readFd_;  // epoll set of the port and its own wake-up, for WaitForCommBytes
    bool watched_ = true;
    std::uint64_t taken_ = 0; // bytes reads have returned, all told
    std::string path_;
    dev_t rdev_;
    bool exclusive_;
    std::uint64_t openNumber_;
    std::atomic<bool> gone_{false}; // also read without mutex_ (a wait's first look)
    std::atomic<bool> closed_{false}; // fd_ was closed (Write reads it without mutex_)
    std::size_t capacity_ = 4096;
    COMMTIMEOUTS timeouts_{};
    DWORD dtr_ = DTR_CONTROL_ENABLE;
    DWORD rts_ = RTS_CONTROL_ENABLE;
};

std::shared_ptr<CommPort> PortFor(HANDLE h)
{
    auto port = LookupHandleAs<CommPort>(h);
    if (!port) SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

bool Injected(SerialCall call)
{
    if (auto f = TakeFault(call)) {
        SetLastError(f->error);
        return true;
    }
    return false;
}

} // namespace

std::shared_ptr<CommPortObject> CommPortOf(HANDLE port) { return PortFor(port); }

CommWait WaitForCommInput(HANDLE port, DWORD timeoutMs)
{
    auto p = PortFor(port);
    if (!p) return CommWait::Failed;
    return p->WaitForInput(timeoutMs);
}

CommWait WaitForCommBytes(HANDLE port, DWORD timeoutMs)
{
    auto p = PortFor(port);
    if (!p) return CommWait::Failed;
    return p->WaitForBytes(timeoutMs);
}

BOOL WatchCommInput(HANDLE port, BOOL on)
{
    auto p = PortFor(port);
    if (!p) return FALSE;
    if (!p->Watch(on != FALSE)) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CancelCommWait(HANDLE port)
{
    auto p = PortFor(port);
    return p && p->Cancel() ? TRUE : FALSE;
}

BOOL CancelCommBytesWait(HANDLE port)
{
    auto p = PortFor(port);
    return p && p->CancelBytesWait() ? TRUE : FALSE;
}

std::size_t CommInputQueued(HANDLE port)
{
    auto p = PortFor(port);
    return p ? p->Queued() : 0;
}

std::uint64_t CommInputSeen(HANDLE port)
{
    auto p = PortFor(port);
    return p ? p->InputSeen() : 0;
}

std::uint64_t CommInputTaken(HANDLE port)
{
    auto p = PortFor(port);
    return p ? p->Taken() : 0;
}

bool CommInputAllSeen(HANDLE port, std::uint64_t* seen)
{
    auto p = PortFor(port);
    return p && p->AllSeen(seen);
}

bool CommHungUp(HANDLE port)
{
    auto p = PortFor(port);
    return p && p->HungUp();
}

std::string CommDevicePath(HANDLE port)
{
    auto p = PortFor(port);
    return p ? p->Path() : std::string();
}

std::uint64_t CommDeviceNumber(HANDLE port)
{
    auto p = PortFor(port);
    return p ? static_cast<std::uint64_t>(p->DeviceNumber()) : 0;
}

std::uint64_t CommOpenNumber(HANDLE port)
{
    auto p = PortFor(port);
    return p ? p->OpenNumber() : 0;
}

std::string CommDeviceInstance(HANDLE port)
{
    auto p = PortFor(port);
    struct stat st {};
    if (!p || !p->Stat(st)) return {};
    // Nothing the port does to the node (its settings, its reads and writes) changes its change
    // time; a chmod, chown or access list does.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

void InjectSerialFault(SerialCall call, DWORD error, int times, int skip, int shortBytes)
{
    g_faults.Set(static_cast<std::size_t>(call), InjectedFault{error, times, skip, shortBytes});
}

void ClearSerialFaults()
{
    g_faults.Clear();
    std::lock_guard lock(g_deviceFaultsMutex);
    g_deviceFaults = {};
    g_deviceFaultsTaken = 0;
    delete std::exchange(g_writeHook, nullptr);
}

void BeforeNextSerialWrite(const std::string& devicePath, std::function<void()> hook)
{
    std::lock_guard lock(g_deviceFaultsMutex);
    g_deviceFaultsUsed.store(true, std::memory_order_release);
    delete std::exchange(g_writeHook, hook ? new WriteHook{devicePath, std::move(hook)} : nullptr);
}

void InjectSerialWriteFault(const std::string& devicePath, DWORD error, DWORD stallMs, int times)
{
    std::lock_guard lock(g_deviceFaultsMutex);
    g_deviceFaultsUsed.store(true, std::memory_order_release);
    if (DeviceWriteFault* f = DeviceFaultLocked(devicePath, true)) {
        f->error = error;
        f->stallMs = stallMs;
        f->times = times;
    }
}

int SerialWriteFaultsTaken(const std::string& devicePath)
{
    std::lock_guard lock(g_deviceFaultsMutex);
    if (devicePath.empty()) return g_deviceFaultsTaken;
    const DeviceWriteFault* f = DeviceFaultLocked(devicePath, false);
    return f ? f->taken : 0;
}

int RemainingSerialFaults(SerialCall call) { return g_faults.Remaining(static_cast<std::size_t>(call)); }

void RecordSerialWrites(bool on)
{
    std::lock_guard lock(g_writeRecordMutex);
    delete g_writeRecord;
    g_writeRecord = on ? new WriteRecord : nullptr;
    g_recordingWrites.store(on, std::memory_order_release);
}

std::uint64_t SerialWritesBegun()
{
    std::lock_guard lock(g_writeRecordMutex);
    return g_writeRecord ? g_writeRecord->begun : 0;
}

std::vector<SerialWriteRecord> SerialWritesRecorded(std::uint64_t from)
{
    std::lock_guard lock(g_writeRecordMutex);
    if (!g_writeRecord) return {};
    const auto& w = g_writeRecord->writes;
    const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(from > 0 ? from - 1 : 0, w.size()));
    return {w.begin() + static_cast<std::ptrdiff_t>(skip), w.end()};
}

} // namespace plat

using plat::CommPort;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD,
                   HANDLE)
{
    if (!name || (access & (GENERIC_READ | GENERIC_WRITE)) == 0 || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (plat::Injected(plat::SerialCall::Open)) return INVALID_HANDLE_VALUE;
    std::string text = name;
    if (text.rfind("\\\\.\\", 0) == 0) text = text.substr(4);
    std::string path;
    if (!text.empty() && text[0] == '/') {
        path = text;
    } else if (auto resolved = plat::ResolveComName(text)) {
        path = *resolved;
    } else {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    flags |= (access & GENERIC_READ) && (access & GENERIC_WRITE) ? O_RDWR : (access & GENERIC_READ) ? O_RDONLY : O_WRONLY;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        SetLastError(errno == EBUSY ? ERROR_ACCESS_DENIED : plat::Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool exclusive = shareMode == 0;
    if (exclusive) {
        // TIOCEXCL keeps other processes out (except privileged ones, hence the lock as well);
        // the set keeps this process from opening the port twice.
        if (!plat::g_owned.Take(st.st_rdev)) {
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            plat::g_owned.Release(st.st_rdev);
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        ioctl(fd, TIOCEXCL);
    }
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        plat::MakeRaw(t); // never echo or translate, whatever the next settings are
        tcsetattr(fd, TCSANOW, &t);
    }
    // Two sets wait for the port's bytes: the reader's (WaitForCommBytes) and the watcher's
    // (WaitForCommInput). Both enter the terminal's wait as exclusive waiters, the reader's first,
    // and the terminal wakes the first whose thread sleeps in it: bytes that a reading thread waits
    // for wake that thread alone, and the watcher sleeps on, with no call to turn its watch off and
    // on around every read; bytes that come while nobody waits for them wake the watcher.
    // Each set has a wake-up of its own, so that a cancel meant for the one wakes nobody in the
    // other.
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int readWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int watchFd = epoll_create1(EPOLL_CLOEXEC);
    const int readFd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event port{}, wake{}, readWake{};
    port.events = EPOLLIN | EPOLLEXCLUSIVE;
    port.data.fd = fd;
    wake.events = EPOLLIN;
    wake.data.fd = wakeFd;
    readWake.events = EPOLLIN;
    readWake.data.fd = readWakeFd;
    if (wakeFd < 0 || readWakeFd < 0 || watchFd < 0 || readFd < 0 || epoll_ctl(readFd, EPOLL_CTL_ADD, fd, &port) != 0 ||
        epoll_ctl(readFd, EPOLL_CTL_ADD, readWakeFd, &readWake) != 0 ||
        epoll_ctl(watchFd, EPOLL_CTL_ADD, fd, &port) != 0 || epoll_ctl(watchFd, EPOLL_CTL_ADD, wakeFd, &wake) != 0) {
        const int err = errno;
        if (wakeFd >= 0) ::close(wakeFd);
        if (readWakeFd >= 0) ::close(readWakeFd);
        if (watchFd >= 0) ::close(watchFd);
        if (readFd >= 0) ::close(readFd);
        if (exclusive) plat::g_owned.Release(st.st_rdev);
        ::close(fd);
        SetLastError(plat::Win32ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    return plat::RegisterHandle(std::make_shared<CommPort>(fd, wakeFd, watchFd, readWakeFd, readFd, path, st.st_rdev, exclusive));
}

BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD)
{
    auto p = plat::PortFor(port);
    if (!p || plat::Injected(plat::SerialCall::SetupComm)) return FALSE;
    return p->SetQueue(inQueue) ? TRUE : FALSE;
}

BOOL GetCommState(HANDLE port, DCB* dcb)
{
    auto p = plat::PortFor(port);
    if (!p) return FALSE;
    if (!dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (plat::Injected(plat::SerialCall::GetCommState)) return FALSE;
    termios t{};
    if (tcgetattr(p->Fd(), &t) != 0) {
        SetLastError(plat::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    std::memset(dcb, 0, sizeof *dcb);
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = plat::BaudFor(cfgetospeed(&t));
    dcb->fBinary = 1;
    dcb->fParity = (t.c_iflag & INPCK) ? 1 : 0;
    dcb->fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    const auto [dtr, rts] = p->Lines();
    dcb->fDtrControl = dtr;
    dcb->fRtsControl = (t.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : rts;
    dcb->fOutX = (t.c_iflag & IXON) ? 1 : 0;
    dcb->fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    switch (t.c_cflag & CSIZE) {
    case CS5: dcb->ByteSize = 5; break;
    case CS6: dcb->ByteSize = 6; break;
    case CS7: dcb->ByteSize = 7; break;
    default: dcb->ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        dcb->Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        dcb->Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    dcb->StopBits = (t.c_cflag & CSTOPB) ? (dcb->ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
    dcb->XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    dcb->EofChar = static_cast<char>(t.c_cc[VEOF]);
    return TRUE;
}

BOOL SetCommState(HANDLE port, const DCB* dcb)
{
    auto p = plat::PortFor(port);
    if (!p) return FALSE;
    const speed_t speed = dcb ? plat::SpeedFor(dcb->BaudRate) : B0;
    if (!dcb || speed == B0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY ||
        dcb->StopBits > TWOSTOPBITS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (plat::Injected(plat::SerialCall::SetCommState)) return FALSE;
    termios t{};
    if (tcgetattr(p->Fd(), &t) != 0) {
        SetLastError(plat::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    plat::MakeRaw(t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[dcb->ByteSize - 5];
    switch (dcb->Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (dcb->Parity != NOPARITY && dcb->fParity) t.c_iflag |= INPCK;
    if (dcb->StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    if (dcb->fOutxCtsFlow || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    if (dcb->fOutX) t.c_iflag |= IXON;
    if (dcb->fInX) t.c_iflag |= IXOFF;
    if (dcb->XonChar) t.c_cc[VSTART] = static_cast<cc_t>(dcb->XonChar);
    if (dcb->XoffChar) t.c_cc[VSTOP] = static_cast<cc_t>(dcb->XoffChar);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(p->Fd(), TCSANOW, &t) != 0) {
        SetLastError(plat::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    p->SetLines(dcb->fDtrControl, dcb->fRtsControl);
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts)
{
    auto p = plat::PortFor(port);
    if (!p) return FALSE;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *timeouts = p->Timeouts();
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts)
{
    auto p = plat::PortFor(port);
    if (!p) return FALSE;
    if (!timeouts) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (plat::Injected(plat::SerialCall::SetCommTimeouts)) return FALSE;
    p->SetTimeouts(*timeouts);
    return TRUE;
}
