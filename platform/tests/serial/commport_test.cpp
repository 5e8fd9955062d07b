#include "commport.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <sstream>
#include <thread>
#include "clock.h"
#include "serial_test_support.h"

namespace {

HANDLE OpenPort(const std::string& name)
{
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A port whose reads return at once with what is there, as the master library reads.
HANDLE OpenReadingAtOnce(const std::string& name)
{
    HANDLE h = OpenPort(name);
    COMMTIMEOUTS to{MAXDWORD, 0, 0, 0, 0};
    if (h != INVALID_HANDLE_VALUE) SetCommTimeouts(h, &to);
    return h;
}

std::string ReadMaster(int fd, std::size_t want)
{
    std::string out;
    while (out.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// What /proc tells of one of this process's threads: its state letter, the system call it sleeps
// in, and how often it has gone to sleep.
struct ThreadLook {
    char state = '?';
    long syscall = -1;
    long sleeps = -1;
};
ThreadLook LookAt(pid_t tid)
{
    ThreadLook look;
    const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
    std::ifstream stat(dir + "stat");
    std::string line;
    std::getline(stat, line);
    if (const auto close = line.rfind(')'); close != std::string::npos && close + 2 < line.size()) look.state = line[close + 2];
    std::ifstream call(dir + "syscall");
    if (!(call >> look.syscall)) look.syscall = -1; // "running"
    std::ifstream status(dir + "status");
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) look.sleeps = std::stol(line.substr(24));
    return look;
}
// Until the thread sleeps in epoll_wait.
ThreadLook AsleepInEpoll(pid_t tid)
{
    while (true) {
        const ThreadLook look = LookAt(tid);
        if (look.state == 'S' && look.syscall == SYS_epoll_wait) return look;
        std::this_thread::yield();
    }
}

class CommPortTest : public ::testing::Test {
protected:
    void TearDown() override { plat::ClearSerialFaults(); }
    serialtest::FakeSysfs sys;
    serialtest::Pty pty;
};

// Two ports, `h` on the fixture's terminal and `g` on another, with the layer's clock standing
// still until a test moves it.
struct TwoPortsOnAManualClock {
    explicit TwoPortsOnAManualClock(serialtest::Pty& pty) : h(OpenPort(pty.SlavePath())), g(OpenPort(other.SlavePath())) {}
    bool Opened() const { return h != INVALID_HANDLE_VALUE && g != INVALID_HANDLE_VALUE; }
    serialtest::Pty other;
    HANDLE h;
    HANDLE g;
    std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>();
    plat::ScopedClock scoped{clock};
};

} // namespace

TEST_F(CommPortTest, OpensByMappedNameExclusivelyInRawMode)
{
    sys.MapPort("COM7", pty.SlavePath());
    HANDLE h = OpenPort("\\\\.\\com7");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(plat::CommDevicePath(h), pty.SlavePath());
    // Not shared: a second open fails while the first is open.
    EXPECT_EQ(OpenPort("\\\\.\\COM7"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Raw from the start: nothing is echoed and no byte is translated.
    const std::string sent = "\r\n\x03\x11\x7f";
    ASSERT_EQ(::write(pty.Master(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::string got;
    for (int i = 0; i < 200 && got.size() < sent.size(); ++i) {
        BYTE b;
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(h, &b, 1, &n, nullptr));
        if (n == 1)
            got.push_back(static_cast<char>(b));
        else
            plat::WaitForCommInput(h, 100);
    }
    EXPECT_EQ(got, sent);
    pollfd p{pty.Master(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 20), 0) << "the port echoed";
    EXPECT_TRUE(CloseHandle(h));
    h = OpenPort("\\\\.\\COM7");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(CommPortTest, LineSettingsAndTimeouts)
{
    HANDLE h = OpenPort(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetupComm(h, 1000, 1000));
    DCB dcb{};
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 921600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    ASSERT_TRUE(SetCommState(h, &dcb));
    DCB back{};
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.BaudRate, 921600u);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, ONESTOPBIT);
    EXPECT_EQ(back.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(back.fRtsControl, RTS_CONTROL_DISABLE);
    EXPECT_EQ(back.fOutxCtsFlow, 0u);

    // Another process's view of the line: raw, 921600, 8N1.
    const int fd = ::open(pty.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B921600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);

    // (A pseudo-terminal keeps no parity setting, so only the stop bits can be read back.)
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(h, &dcb));
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    dcb.BaudRate = 12345;
    EXPECT_FALSE(SetCommState(h, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    COMMTIMEOUTS to{MAXDWORD, 0, 0, 0, 0};
    EXPECT_TRUE(SetCommTimeouts(h, &to));
    COMMTIMEOUTS tb{};
    EXPECT_TRUE(GetCommTimeouts(h, &tb));
    EXPECT_EQ(tb.ReadIntervalTimeout, MAXDWORD);
    CloseHandle(h);
}

TEST_F(CommPortTest, ReadsWithoutBlockingAndWritesWholeFrames)
{
    HANDLE h = OpenReadingAtOnce(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BYTE b = 0;
    DWORD n = 99;
    EXPECT_TRUE(ReadFile(h, &b, 1, &n, nullptr));
    EXPECT_EQ(n, 0u);

    const std::string frame("\x07\x00\x02\x01\x00\x00\x05", 7);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr));
    EXPECT_EQ(written, frame.size());
    EXPECT_EQ(ReadMaster(pty.Master(), frame.size()), frame);

    // A blocking read with a total time-out, on the test clock.
    plat::ScopedClock clock(std::make_shared<plat::ScaledClock>(1000));
    COMMTIMEOUTS blocking{0, 0, 500, 0, 0};
    SetCommTimeouts(h, &blocking);
    BYTE buf[4];
    EXPECT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(::write(pty.Master(), "abcd", 4), 4);
    EXPECT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 4u);
    CloseHandle(h);
}

TEST_F(CommPortTest, WaitWakesOnDataCancelAndTimeout)
{
    plat::ScopedClock clock(std::make_shared<plat::ScaledClock>(1000));
    HANDLE h = OpenPort(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::WaitForCommInput(h, 200), plat::CommWait::Timeout);
    EXPECT_TRUE(plat::CancelCommWait(h));
    EXPECT_EQ(plat::WaitForCommInput(h, INFINITE), plat::CommWait::Cancelled);
    std::thread canceller([&] { plat::CancelCommWait(h); });
    EXPECT_EQ(plat::WaitForCommInput(h, INFINITE), plat::CommWait::Cancelled);
    canceller.join();
    // A reading thread's wait has a cancel of its own, which leaves the watcher asleep, and is
    // left alone by the watcher's.
    EXPECT_TRUE(plat::CancelCommBytesWait(h));
    EXPECT_EQ(plat::WaitForCommInput(h, 200), plat::CommWait::Timeout);
    EXPECT_TRUE(plat::CancelCommWait(h));
    EXPECT_EQ(plat::WaitForCommBytes(h, INFINITE), plat::CommWait::Cancelled);
    EXPECT_EQ(plat::WaitForCommBytes(h, 200), plat::CommWait::Timeout);
    EXPECT_EQ(plat::WaitForCommInput(h, INFINITE), plat::CommWait::Cancelled);
    ASSERT_EQ(::write(pty.Master(), "x", 1), 1);
    EXPECT_EQ(plat::WaitForCommInput(h, INFINITE), plat::CommWait::Data);
    CloseHandle(h);
    EXPECT_EQ(plat::WaitForCommInput(h, 0), plat::CommWait::Failed);
    EXPECT_FALSE(plat::CancelCommBytesWait(h));
}

// A cancel from another thread may meet the port's close: it must not write to the descriptor the
// close let go of (a race the thread sanitizer reports, and a write to whatever file took it).
TEST_F(CommPortTest, ACancelMeetingTheCloseWritesToNoClosedDescriptor)
{
    HANDLE h = OpenPort(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::atomic<int> cancels{0};
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        while (!stop.load()) {
            plat::CancelCommWait(h);
            cancels.fetch_add(1);
        }
    });
    while (cancels.load() < 100) std::this_thread::yield();
    CloseHandle(h);
    const int after = cancels.load();
    while (cancels.load() < after + 100) std::this_thread::yield();
    stop = true;
    canceller.join();
    EXPECT_FALSE(plat::CancelCommWait(h));
}

TEST_F(CommPortTest, AnUnwatchedPortLetsItsWatcherSleepWhileAnotherThreadReads)
{
    plat::ScopedClock clock(std::make_shared<plat::ScaledClock>(1000));
    // A wait that must end by what comes (bytes, a cancel, the hang-up) is bounded only against a
    // hang: the bytes written reach the port when the terminal layer's worker runs, which a loaded
    // machine may delay well past a short wait on this fast clock (a second of it is a real
    // millisecond). Only the waits that must time out are short.
    constexpr DWORD kUntilItComes = 60'000'000; // a real minute
    HANDLE h = OpenReadingAtOnce(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(plat::WatchCommInput(h, FALSE));
    ASSERT_EQ(::write(pty.Master(), "ab", 2), 2);
    EXPECT_EQ(plat::WaitForCommInput(h, 200), plat::CommWait::Timeout) << "bytes woke the watcher";
    // The reader's wait sees them, and leaves a cancel meant for the watcher where it is.
    EXPECT_TRUE(plat::CancelCommWait(h));
    EXPECT_EQ(plat::WaitForCommBytes(h, kUntilItComes), plat::CommWait::Data);
    EXPECT_EQ(plat::WaitForCommInput(h, kUntilItComes), plat::CommWait::Cancelled);
    // Watched again with bytes still waiting: the watcher wakes at once.
    ASSERT_TRUE(plat::WatchCommInput(h, TRUE));
    EXPECT_EQ(plat::WaitForCommInput(h, kUntilItComes), plat::CommWait::Data);
    BYTE buf[4];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(plat::WaitForCommBytes(h, 200), plat::CommWait::Timeout);
    // A hang-up reaches the watcher even while it does not watch.
    ASSERT_TRUE(plat::WatchCommInput(h, FALSE));
    pty.Close();
    EXPECT_EQ(plat::WaitForCommInput(h, kUntilItComes), plat::CommWait::Gone);
    EXPECT_EQ(plat::WaitForCommBytes(h, kUntilItComes), plat::CommWait::Gone);
    CloseHandle(h);
    EXPECT_FALSE(plat::WatchCommInput(h, TRUE));
    EXPECT_EQ(plat::WaitForCommBytes(h, 0), plat::CommWait::Failed);
}

// Bytes that a reading thread waits for wake that thread alone: the watcher sleeps through them
// with its watch on, so a request that reads its own answer costs the watcher nothing. Bytes that
// come while nobody waits for them wake the watcher.
TEST_F(CommPortTest, BytesWakeTheThreadWaitingForThemAndNotTheWatcher)
{
    HANDLE h = OpenReadingAtOnce(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::atomic<pid_t> watcherTid{0}, readerTid{0};
    std::atomic<int> watcherWoke{-1};
    std::thread watcher([&] {
        watcherTid = static_cast<pid_t>(::syscall(SYS_gettid));
        watcherWoke = static_cast<int>(plat::WaitForCommInput(h, INFINITE));
    });
    while (watcherTid.load() == 0) std::this_thread::yield();
    const ThreadLook before = AsleepInEpoll(watcherTid);
    std::thread reader([&] {
        readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        EXPECT_EQ(plat::WaitForCommBytes(h, INFINITE), plat::CommWait::Data);
    });
    while (readerTid.load() == 0) std::this_thread::yield();
    AsleepInEpoll(readerTid);
    ASSERT_EQ(::write(pty.Master(), "ab", 2), 2);
    reader.join();
    BYTE buf[4];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 2u);
    // A read that finds nothing waits until the terminal layer has handed over what came, the
    // wake-ups of those bytes included: whoever they woke has been woken by now.
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    const ThreadLook after = LookAt(watcherTid);
    EXPECT_EQ(watcherWoke.load(), -1);
    EXPECT_EQ(after.state, 'S');
    EXPECT_EQ(after.sleeps, before.sleeps) << "the reader's bytes woke the watcher";

    ASSERT_EQ(::write(pty.Master(), "c", 1), 1);
    watcher.join();
    EXPECT_EQ(watcherWoke.load(), static_cast<int>(plat::CommWait::Data));
    CloseHandle(h);
}

// The port's object, held past the handle's close, answers as the closed handle does: the caller
// holding it must not take a close for an unplug.
TEST_F(CommPortTest, APortsObjectAnswersAsItsHandleAlsoOnceClosed)
{
    HANDLE h = OpenReadingAtOnce(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::shared_ptr<plat::CommPortObject> port = plat::CommPortOf(h);
    ASSERT_TRUE(port);
    EXPECT_FALSE(plat::CommPortOf(nullptr));
    ASSERT_EQ(::write(pty.Master(), "xyz", 3), 3);
    EXPECT_EQ(port->WaitForBytes(INFINITE), plat::CommWait::Data);
    EXPECT_EQ(port->InputSeen(), plat::CommInputSeen(h));
    BYTE buf[8];
    DWORD n = 0;
    ASSERT_TRUE(port->Read(buf, sizeof buf, &n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "xyz");
    ASSERT_TRUE(port->Write("ok", 2, &n));
    EXPECT_EQ(ReadMaster(pty.Master(), 2), "ok");

    ASSERT_TRUE(CloseHandle(h));
    n = 7;
    EXPECT_FALSE(port->Read(buf, sizeof buf, &n));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(port->Write("ok", 2, &n));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(port->WaitForBytes(0), plat::CommWait::Failed);
    EXPECT_EQ(port->WaitForInput(0), plat::CommWait::Failed);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(port->InputSeen(), 0u);
}

TEST_F(CommPortTest, HangUpIsAccessDenied)
{
    HANDLE h = OpenReadingAtOnce(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(::write(pty.Master(), "z", 1), 1);
    ASSERT_EQ(plat::WaitForCommInput(h, 1000), plat::CommWait::Data);
    BYTE b = 0;
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, &b, 1, &n, nullptr));
    EXPECT_EQ(n, 1u);
    pty.Close();
    EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr)); // stays gone
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(plat::WaitForCommInput(h, 1000), plat::CommWait::Gone);
    EXPECT_FALSE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(CommPortTest, HangUpEndsABlockingRead)
{
    HANDLE h = OpenPort(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread closer([&] { pty.Close(); });
    BYTE b = 0;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr)); // no time-outs set: waits for a byte
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    closer.join();
    CloseHandle(h);
}

TEST_F(CommPortTest, UnknownNamesAndNonTerminals)
{
    EXPECT_EQ(OpenPort("\\\\.\\COM4321"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenPort("\\\\.\\LPT1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenPort("/dev/null"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(pty.SlavePath().c_str(), GENERIC_READ, 0, nullptr, 1 /*CREATE_NEW*/, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CommPortTest, InjectedFaults)
{
    plat::InjectSerialFault(plat::SerialCall::Open, ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenPort(pty.SlavePath()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE h = OpenPort(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    DCB dcb{};
    plat::InjectSerialFault(plat::SerialCall::SetupComm, ERROR_GEN_FAILURE);
    EXPECT_FALSE(SetupComm(h, 1000, 1000));
    plat::InjectSerialFault(plat::SerialCall::GetCommState, ERROR_GEN_FAILURE);
    EXPECT_FALSE(GetCommState(h, &dcb));
    ASSERT_TRUE(GetCommState(h, &dcb));
    plat::InjectSerialFault(plat::SerialCall::SetCommState, ERROR_GEN_FAILURE);
    EXPECT_FALSE(SetCommState(h, &dcb));
    EXPECT_TRUE(SetCommState(h, &dcb));

    COMMTIMEOUTS to{MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(h, &to);
    BYTE b;
    DWORD n;
    plat::InjectSerialFault(plat::SerialCall::Read, ERROR_INVALID_PARAMETER, 2);
    EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
    EXPECT_TRUE(ReadFile(h, &b, 1, &n, nullptr));

    plat::InjectSerialFault(plat::SerialCall::Write, ERROR_GEN_FAILURE, 1, 0, 3);
    EXPECT_TRUE(WriteFile(h, "abcdef", 6, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(ReadMaster(pty.Master(), 3), "abc");

    plat::InjectSerialFault(plat::SerialCall::Close, ERROR_GEN_FAILURE);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_NE(plat::CommDevicePath(h), ""); // still open
    EXPECT_TRUE(CloseHandle(h));
}

// A port names the device node it has open: the same node keeps its name whatever the port does and
// however often it is opened again, and a pseudo-terminal made anew at the path of one that went
// (a master unplugged and another plugged in) is another node. Ptys of other processes may take
// the freed number first: the test makes new ones until one has it.
TEST_F(CommPortTest, APortNamesTheNodeItHasOpenAndANewNodeOnTheSamePathIsAnother)
{
    const std::string path = pty.SlavePath();
    HANDLE h = OpenPort(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string first = plat::CommDeviceInstance(h);
    EXPECT_NE(first, "");
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    ASSERT_EQ(::write(pty.Master(), "xy", 2), 2);
    EXPECT_EQ(ReadMaster(pty.Master(), 3), "abc");
    ASSERT_TRUE(CloseHandle(h));
    h = OpenPort(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(plat::CommDeviceInstance(h), first) << "the same node, reopened";
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(plat::CommDeviceInstance(h), "") << "closed";

    // A node's name holds the time it was made, which the terminals' file system counts in ticks
    // of a few milliseconds: a node made within the old one's tick is let go and made again.
    struct stat old {};
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    pty.Close();
    std::vector<std::unique_ptr<serialtest::Pty>> others; // kept, so that the next takes another number
    std::unique_ptr<serialtest::Pty> again;
    while (!again && others.size() < 256) {
        auto next = std::make_unique<serialtest::Pty>();
        struct stat made {};
        if (next->SlavePath() != path)
            others.push_back(std::move(next));
        else if (::stat(path.c_str(), &made) == 0 &&
                 (made.st_ctim.tv_sec != old.st_ctim.tv_sec || made.st_ctim.tv_nsec != old.st_ctim.tv_nsec))
            again = std::move(next);
    }
    ASSERT_TRUE(again) << "no new pseudo-terminal took the path";
    h = OpenPort(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_NE(plat::CommDeviceInstance(h), first) << "a new node on the same path";
    EXPECT_TRUE(CloseHandle(h));
}

// A thread asks for the node's name while another closes the port (a request that finds its master
// gone while the connection closes): it gets the node's name or none, never that of whatever the
// freed descriptor number was given to next.
TEST_F(CommPortTest, ANodeNameAskedWhileThePortClosesIsTheNodesOrNone)
{
    HANDLE h = OpenPort(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string first = plat::CommDeviceInstance(h);
    ASSERT_NE(first, "");
    std::atomic<int> asked{0};
    std::vector<std::string> wrong;
    std::thread asker([&] {
        for (std::string name = first; !name.empty(); ++asked) {
            name = plat::CommDeviceInstance(h);
            if (!name.empty() && name != first) wrong.push_back(name);
        }
    });
    while (asked.load() < 10) std::this_thread::yield();
    ASSERT_TRUE(CloseHandle(h));
    // Descriptors opened now may take the port's old number.
    std::vector<int> others;
    for (int i = 0; i < 8; ++i) others.push_back(::open("/dev/null", O_RDONLY));
    asker.join();
    for (const int fd : others) ::close(fd);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
}

// A port names the device it has open by number, whatever path led to its node: the node itself,
// a link of its own, a link of /proc; the number is the node's, not the path's.
TEST_F(CommPortTest, APortNamesItsDeviceByNumberWhicheverPathLedThere)
{
    const std::string link = sys.Root() + "/master-link";
    ASSERT_EQ(::symlink(pty.SlavePath().c_str(), link.c_str()), 0);
    serialtest::Pty other;
    const int held = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string paths[] = {pty.SlavePath(), link, "/proc/self/fd/" + std::to_string(held)};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        HANDLE h = OpenPort(path);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(plat::CommDevicePath(h), path);
        EXPECT_EQ(plat::CommDeviceNumber(h), static_cast<std::uint64_t>(pty.SlaveRdev()));
        ASSERT_TRUE(CloseHandle(h));
        EXPECT_EQ(plat::CommDeviceNumber(h), 0u) << "closed";
    }
    HANDLE g = OpenPort(other.SlavePath());
    ASSERT_NE(g, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(plat::CommDeviceNumber(g), static_cast<std::uint64_t>(other.SlaveRdev())) << "another device";
    EXPECT_NE(plat::CommDeviceNumber(g), static_cast<std::uint64_t>(pty.SlaveRdev()));
    EXPECT_TRUE(CloseHandle(g));
    ::close(held);
}

// A hang-up is seen without a read or a wait, by a thread that leaves those to another.
TEST_F(CommPortTest, AHangUpIsSeenWithoutReadingOrWaiting)
{
    HANDLE h = OpenPort(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(plat::CommHungUp(h));
    ASSERT_EQ(::write(pty.Master(), "x", 1), 1);
    EXPECT_FALSE(plat::CommHungUp(h)) << "a byte waiting";
    pty.Close();
    EXPECT_TRUE(plat::CommHungUp(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(plat::CommHungUp(h)) << "closed";
}

// A write fault of one device stalls on the layer's clock and fails only that device's writes.
TEST_F(CommPortTest, AWriteFaultOfOneDeviceStallsAndFailsOnlyItsWrites)
{
    TwoPortsOnAManualClock ports(pty);
    ASSERT_TRUE(ports.Opened());
    HANDLE h = ports.h, g = ports.g;
    serialtest::Pty& other = ports.other;
    auto& clock = ports.clock;
    DWORD n = 0;
    plat::InjectSerialWriteFault(plat::CommDevicePath(h), ERROR_TIMEOUT, 5000, 2);
    EXPECT_TRUE(WriteFile(g, "xy", 2, &n, nullptr)); // another device
    EXPECT_EQ(ReadMaster(other.Master(), 2), "xy");
    const std::uint64_t before = clock->NowMs();
    EXPECT_FALSE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(clock->NowMs() - before, 5000u);
    EXPECT_FALSE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_EQ(plat::SerialWriteFaultsTaken(plat::CommDevicePath(h)), 2);
    EXPECT_EQ(plat::SerialWriteFaultsTaken(plat::CommDevicePath(g)), 0);
    EXPECT_EQ(plat::SerialWriteFaultsTaken(), 2);
    EXPECT_TRUE(WriteFile(h, "cd", 2, &n, nullptr));
    EXPECT_EQ(ReadMaster(pty.Master(), 2), "cd"); // the failed writes sent nothing

    // With no error the write goes through after its stall.
    plat::InjectSerialWriteFault(plat::CommDevicePath(h), 0, 300);
    const std::uint64_t stalled = clock->NowMs();
    EXPECT_TRUE(WriteFile(h, "ef", 2, &n, nullptr));
    EXPECT_EQ(clock->NowMs() - stalled, 300u);
    EXPECT_EQ(ReadMaster(pty.Master(), 2), "ef");
    CloseHandle(h);
    CloseHandle(g);
}

// The record of writes notes each write as it begins: after its stall, just before its first
// byte goes to the device, with the bytes, the device, the thread, the moment by the layer's clock
// and what the port had received by then (bytes the device sent during the stall among them), the
// count WriteTelling tells, in the order the writes began. A write that an injected fault fails
// first sent nothing and is not noted; nothing is noted while the record is off.
TEST_F(CommPortTest, TheWriteRecordNotesEachWriteAsItBegins)
{
    // The terminal hands what the device sent to the port's input a moment later: each send waits
    // until the port counts it, as the record's counts are the port's.
    const auto send = [](int device, HANDLE port, const char* bytes) {
        const std::uint64_t before = plat::CommInputSeen(port);
        const std::size_t size = std::strlen(bytes);
        EXPECT_EQ(::write(device, bytes, size), static_cast<ssize_t>(size));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (plat::CommInputSeen(port) < before + size && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    TwoPortsOnAManualClock ports(pty);
    ASSERT_TRUE(ports.Opened());
    HANDLE h = ports.h, g = ports.g;
    auto& clock = ports.clock;
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "--", 2, &n, nullptr)); // before the record is on
    plat::RecordSerialWrites(true);
    EXPECT_EQ(plat::SerialWritesBegun(), 0u);
    const std::uint64_t start = clock->NowMs();
    ASSERT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    plat::InjectSerialWriteFault(plat::CommDevicePath(g), ERROR_TIMEOUT, 5000);
    std::thread([&] { EXPECT_FALSE(WriteFile(g, "xyz", 3, &n, nullptr)); }).join(); // stalls, then fails
    EXPECT_EQ(plat::SerialWritesBegun(), 1u);
    // The device sends while the next write stalls: as the write begins, the port has it.
    plat::InjectSerialWriteFault(plat::CommDevicePath(g), 0, 2000);
    plat::BeforeNextSerialWrite(plat::CommDevicePath(g), [&] { send(ports.other.Master(), g, "uv"); });
    std::thread([&] { EXPECT_TRUE(WriteFile(g, "xyz", 3, &n, nullptr)); }).join(); // stalls, then goes through
    // What the device sent counts as the port's before the next write, read or not: what came
    // before the call, and what came in the call before the write began.
    send(pty.Master(), h, "ijk");
    plat::BeforeNextSerialWrite(plat::CommDevicePath(h), [&] { send(pty.Master(), h, "lm"); });
    std::uint64_t took = 0, seen = 0;
    ASSERT_TRUE(plat::CommPortOf(h)->WriteTelling("c", 1, &n, &took, &seen));
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(plat::SerialWritesBegun(), 3u);
    const auto all = plat::SerialWritesRecorded();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].number, 1u);
    EXPECT_EQ(all[0].devicePath, plat::CommDevicePath(h));
    EXPECT_EQ(all[0].bytes, (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(all[0].thread, std::this_thread::get_id());
    EXPECT_EQ(all[0].startMs, start);
    EXPECT_EQ(all[1].devicePath, plat::CommDevicePath(g));
    EXPECT_EQ(all[1].bytes, (std::vector<std::uint8_t>{'x', 'y', 'z'}));
    EXPECT_NE(all[1].thread, std::this_thread::get_id());
    EXPECT_EQ(all[1].startMs, start + 7000); // noted after its stall
    EXPECT_EQ(all[2].startMs, start + 7000);
    // Which port wrote, by a number no later port takes, and what it had received by then.
    EXPECT_NE(plat::CommOpenNumber(h), 0u);
    EXPECT_NE(plat::CommOpenNumber(h), plat::CommOpenNumber(g));
    EXPECT_EQ(all[0].port, plat::CommOpenNumber(h));
    EXPECT_EQ(all[1].port, plat::CommOpenNumber(g));
    EXPECT_EQ(all[2].port, plat::CommOpenNumber(h));
    EXPECT_EQ(all[0].inputSeen, 0u);
    EXPECT_EQ(all[1].inputSeen, 2u);
    EXPECT_EQ(all[2].inputSeen, 5u);
    const auto later = plat::SerialWritesRecorded(3);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].bytes, std::vector<std::uint8_t>{'c'});
    plat::RecordSerialWrites(false);
    ASSERT_TRUE(WriteFile(h, "d", 1, &n, nullptr));
    EXPECT_EQ(plat::SerialWritesBegun(), 0u);
    EXPECT_TRUE(plat::SerialWritesRecorded().empty());
    EXPECT_EQ(ReadMaster(pty.Master(), 6), "--abcd");
    CloseHandle(h);
    CloseHandle(g);
    EXPECT_EQ(plat::CommOpenNumber(h), 0u);
}

// Bytes the device has sent count as queued at once: the terminal layer hands them to the port's
// input a moment later, on a kernel worker, and a look that does not wait for that hand-over
// misses bytes that came before it (a request looks before its frame goes out).
TEST_F(CommPortTest, BytesTheDeviceSentAreQueuedAtOnce)
{
    HANDLE h = OpenReadingAtOnce(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int missed = 0;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(::write(pty.Master(), "abcdefgh", 8), 8);
        if (plat::CommInputQueued(h) < 8) ++missed;
        char buf[64];
        DWORD n = 0;
        for (DWORD got = 0; got < 8; got += n) ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    }
    EXPECT_EQ(missed, 0);
    CloseHandle(h);
}

// A test's look for the moment the port has every byte the device sent: while bytes wait to be
// read it cannot tell (more may still be handed over behind them), and once everything is read it
// counts every byte that came, those written just before it too.
TEST_F(CommPortTest, AllSeenOnlyWhenNothingWaitsToBeRead)
{
    HANDLE h = OpenReadingAtOnce(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint64_t seen = 0;
    ASSERT_TRUE(plat::CommInputAllSeen(h, &seen));
    EXPECT_EQ(seen, 0u);
    for (std::uint64_t i = 1; i <= 500; ++i) {
        ASSERT_EQ(::write(pty.Master(), "abcdefgh", 8), 8);
        ASSERT_FALSE(plat::CommInputAllSeen(h, &seen)) << "with bytes unread, round " << i;
        char buf[64];
        DWORD n = 0;
        for (DWORD got = 0; got < 8; got += n) ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
        ASSERT_TRUE(plat::CommInputAllSeen(h, &seen)) << "round " << i;
        ASSERT_EQ(seen, 8 * i);
        ASSERT_EQ(plat::CommInputSeen(h), 8 * i);
    }
    CloseHandle(h);
    EXPECT_FALSE(plat::CommInputAllSeen(h, &seen));
}
