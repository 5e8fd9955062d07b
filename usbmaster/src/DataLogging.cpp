#include "DataLogging.h"
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include "ConnectionTable.h"
#include "Exchange.h"
#include "MasterConnection.h"
#include "clock.h"
#include "process.h"
#include "tessivo.h"
#include "tessivo_logfile.h"
#include "wholefile.h"

namespace tessivo {
namespace {

constexpr const char kLineEnd[] = "\r\n"; // as text mode writes it on the original platform
constexpr DWORD kStopPauseMs = 500;
// How long a close waits for the master to answer the stop of its log: the frame has gone out,
// nobody needs the answer, and a master that does not answer must not hold the close (nor a
// program's end, which closes what is still open) for a reply's whole bound.
constexpr std::uint32_t kCloseStopReplyMs = 500;
constexpr int kHeaderColumns = 32;

bool WriteLine(std::FILE* file, const std::string& line)
{
    const std::string text = line + kLineEnd;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && ok;
}

} // namespace

const char* LogHeader() { return logfile::kHeader.data(); }

std::string FormatLogRow(const std::uint8_t* p, int payloadLength, int language, std::int64_t utcMs)
{
    // port, n, n - 1 inputs, status, m, m outputs
    if (payloadLength < 2) return {};
    const int n = p[1];
    if (n < 1 || n + 3 > payloadLength) return {};
    const int m = p[n + 2];
    if (n + 3 + m > payloadLength) return {};

    std::int64_t secs = utcMs / 1000, ms = utcMs % 1000;
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char field[64];
    if (language == kLanguageGerman)
        std::snprintf(field, sizeof field, "\"%02d.%02d.%d %02d:%02d:%02d.%03d\";", tm.tm_mday, tm.tm_mon + 1,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    else
        std::snprintf(field, sizeof field, "\"%d/%02d/%02d %02d:%02d:%02d.%03d\";", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    std::string row = field;
    auto add = [&row](int value) {
        row += ';';
        row += std::to_string(value);
    };
    row += std::to_string(p[0]);
    add(n - 1);
    row += p[n + 1] == 0 ? ";1" : ";0";
    for (int i = 0; i < n - 1; ++i) add(p[2 + i]);
    if (m != 0) {
        for (int i = n - 1; i < kHeaderColumns; ++i) row += ';';
        add(m);
        for (int i = 0; i < m; ++i) add(p[n + 3 + i]);
    }
    return row;
}

void WriteLogSample(MasterConnection& c, const std::uint8_t* payload, int payloadLength)
{
    const std::int64_t now = plat::CurrentClock().UnixTimeMs();
    std::lock_guard guard(c.logMutex);
    if (!c.logging || !c.logFile) return;
    const std::string row = FormatLogRow(payload, payloadLength, c.logLanguage, now);
    if (!row.empty()) WriteLine(c.logFile, row); // write errors are not reported; rows go on
}

bool CloseLog(MasterConnection& c)
{
    std::FILE* file = nullptr;
    {
        std::lock_guard guard(c.logMutex);
        if (!c.logFile) return false;
        file = c.logFile;
        c.logging = false;
    }
    Sleep(kStopPauseMs);
    std::lock_guard guard(c.logMutex);
    if (c.logFile == file) { // not taken meanwhile by another stop or a failed start
        std::fclose(file);
        c.logFile = nullptr;
    }
    return true;
}

bool StopOwed(MasterConnection& c)
{
    std::lock_guard guard(c.logMutex);
    return c.stopOwed;
}

void StopLogForClose(const std::shared_ptr<MasterConnection>& c, bool tellMaster)
{
    CloseLog(*c);
    // Whether or not a file was open: an IOL_StopDataLogging that closed it may have been
    // refused by this close before its frame went out.
    if (!tellMaster || !StopOwed(*c)) return;
    // Not from the receiver thread, which could not receive the answer, not to a device that has
    // gone or a port that failed a write, and not by a request that holds the turn the stop
    // would wait for.
    if (c->OnReceiverThread() || !c->connected.load() || c->WriteFailed() || c->HoldsTurn()) return;
    Exchange exchange(c, Exchange::kForClose);
    if (exchange.AwaitDue(kStopLogging) != 0) return; // the turn, once the request on the wire left
    if (!StopOwed(*c)) return; // a stop's frame went out while that request held the turn
    RequestFrame frame(kStopLogging);
    if (exchange.Send(frame, 0, kHeaderSize) != 0) return;
    {
        std::lock_guard guard(c->logMutex);
        c->stopOwed = false;
    }
    exchange.Wait(kCloseStopReplyMs);
}

int UserInterfaceLanguage()
{
    // The first of LANGUAGE, LC_ALL, LC_MESSAGES, LANG that is set names the language.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = plat::GetEnv(name);
        if (!value || value->empty()) continue;
        return value->compare(0, 2, "de") == 0 ? kLanguageGerman : 9; // 9: English, the default
    }
    return 9;
}

} // namespace tessivo

using namespace tessivo;

extern "C" {

TESSIVO_API int IOL_StartDataLogging(int handle, int port, const char* fileName, std::uint32_t* interval)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (!fileName || !interval || *interval == 0) return -10;
    {
        std::lock_guard guard(c->logMutex);
        if (c->logFile) return -12;
    }
    // The log is written under a name of its own beside the chosen one, which it takes only once
    // the master started logging: a start refused, unanswered or cut off by an unplug leaves the
    // file that was there as it was, and nothing beside it.
    plat::PendingFile pending(fileName);
    std::FILE* file = nullptr;
    if (pending.Made().Saved()) {
        const int own = ::fcntl(pending.FileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (own >= 0 && !(file = ::fdopen(own, "wb"))) ::close(own);
    }
    if (!file) return -10;
    if (!WriteLine(file, LogHeader())) {
        std::fclose(file);
        return -10;
    }
    {
        std::lock_guard guard(c->logMutex);
        if (c->logFile) { // another thread's start came first
            std::fclose(file);
            return -12;
        }
        c->logFile = file;
        c->logging = false;
        c->stopOwed = true; // from here the master may log, until a stop or its refusal
    }
    // A close meanwhile takes the file with it: only a file still this start's own is closed here.
    auto fail = [&](int code) {
        std::lock_guard guard(c->logMutex);
        if (c->logFile == file) {
            std::fclose(file);
            c->logFile = nullptr;
            c->logging = false;
        }
        return code;
    };
    Exchange exchange(c);
    RequestFrame frame(kStartLogging);
    for (int b = 0; b < 4; ++b) frame.Payload()[b] = static_cast<std::uint8_t>(*interval >> (8 * b));
    if (int r = exchange.Send(frame, port, kHeaderSize + 4)) return fail(r);
    // The master may log from here on, also when a stop of another thread went out before this
    // frame, overtaking it while it waited for a late reply: the stop is owed again.
    bool overtaken = false;
    {
        std::lock_guard guard(c->logMutex);
        overtaken = !c->stopOwed;
        c->stopOwed = true;
    }
    if (int r = exchange.Wait()) return fail(r);
    const std::uint8_t* p = exchange.ReplyPayload();
    if (exchange.ReplyCommand() != kStartLogging || exchange.ReplyPayloadLength() < 5) return fail(-11);
    if (p[0] != 0) {
        {
            std::lock_guard guard(c->logMutex);
            c->stopOwed = false; // the master refused to start
        }
        return fail(p[0]);
    }
    const std::uint32_t inUse =
        static_cast<std::uint32_t>(p[1] | (p[2] << 8) | (p[3] << 16) | (static_cast<std::uint32_t>(p[4]) << 24));
    // Asks the master to stop, in this exchange's turn, so that it does not log for nobody.
    const auto stopMaster = [&] {
        RequestFrame stop(kStopLogging);
        if (exchange.Send(stop, 0, kHeaderSize) != 0) return;
        {
            std::lock_guard guard(c->logMutex);
            c->stopOwed = false;
        }
        exchange.Wait();
    };
    bool ours = false;
    {
        std::lock_guard guard(c->logMutex);
        ours = c->logFile == file;
    }
    // The master took the start: now the log takes the chosen name, also where a stop of another
    // thread ended it at once (its file holds the header); a close ends it as every request, and
    // the file there stays. Where the folder refuses the name, the file there stays too, and so
    // the log does not run.
    if ((ours || !c->Closing()) && !pending.PutInPlace().Saved()) {
        fail(-10);
        stopMaster();
        return -10;
    }
    {
        std::lock_guard guard(c->logMutex);
        *interval = inUse;
        if (c->logFile == file) {
            c->logLanguage = UserInterfaceLanguage();
            c->logging = true;
            return 0;
        }
    }
    // A close or a stop took the file while the master answered: the log started and was stopped.
    // A close stops the master (the stop is owed) and the handle is gone; so does a stop still to
    // go out. A stop that went out before this frame is sent again, in this exchange's turn, so
    // that the master does not log for nobody.
    if (c->Closing()) return c->connected.load() ? -7 : -5; // the device gone first, as every request
    if (overtaken) stopMaster();
    return 0;
}

TESSIVO_API int IOL_StopDataLogging(int handle)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    {
        std::lock_guard guard(c->logMutex);
        if (!c->logFile) return -12;
    }
    CloseLog(*c);
    Exchange exchange(c);
    RequestFrame frame(kStopLogging);
    if (int r = exchange.Send(frame, 0, kHeaderSize)) return r; // a close refusing it sends the stop
    {
        std::lock_guard guard(c->logMutex);
        c->stopOwed = false;
    }
    if (int r = exchange.Wait()) return r;
    return exchange.ReplyCommand() == kStopLogging && exchange.ReplyPayloadLength() >= 1 ? exchange.ReplyPayload()[0] : -11;
}

} // extern "C"
