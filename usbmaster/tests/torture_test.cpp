// Many threads make every kind of request on one and on two connections at once, while callbacks
// make asynchronous requests and change the callbacks, connections are closed and opened again,
// a caller goes on using the number of a closed connection while a new one takes it, a master is
// unplugged and plugged back, the port's writes fail or stall, and the simulated master answers
// late, never, cut short, under a wrong code, sends an upload's chunks far apart (a stream of up
// to 40 s) or never ends it, hands out uploads of 4096 bytes in short chunks,
// and puts stray frames on the line: behind an event while no request is under way, and while
// requests run, held by a holder of the connection's lock (another caller's write, an event
// callback); and an event callback runs longer than a request's bound. In a case of its own,
// completion callbacks run long while the other threads go on and the master is unplugged.
//
// The master stamps its answers with the request they answer (its own id and the running number of
// the request frame) or echoes what the request brought, and records what it put on the line in
// answer to which frame. The oracle then says of every answer whether it is the master's answer to
// that very request: the stamped frame must be one this request sent, while it waited, answered by
// the frame it got, before it returned, and no two requests may take the same answer; a status, a
// mode or an identification must be the answer to a frame of its own; -11 needs an answer the
// master spoilt (wrong code, cut, endless), -6 of a tagged request an answer that did not come at
// once, -1 a write the layer was made to fail, -7 a close of its handle; a request on the wire
// when its master went answers -5. A stray a request took must have gone out after the request's
// frame began to, as the serial layer's record of writes tells. Every request must end within its
// own bound, derived from what the library's header promises, also behind a long event callback;
// nothing may crash; afterwards every kind of request must work again, on the connections that
// survived and on fresh ones.
//
// Two modes. TESSIVO_TORTURE_STRICT=1 makes only faults a library can tell apart, and excuses no
// answer but one that no library could tell from its own: a stray frame that the serial layer's
// record of writes shows went out after a frame of the request's own began to (counted in the
// summary). A stray on the line before all of the request's frames, or one that went out while
// one of them was written, fails the run, as does every other finding. Without it, the master
// also repeats answers and sends another command's answer in place of one (and makes no late or
// lost answers, which these would be taken for): no library can tell such a frame from the answer
// it waits for, so an answer is excused when, and only when, the master's record shows that the
// very frame it carries was a second copy or a foreign frame put on the line after the master had
// received the request's own frame.
//
// What varies from run to run comes from one seed: TESSIVO_TORTURE_SEED=<number> repeats a run's
// choices (the threads' interleaving still varies), and every failure names it.
// TESSIVO_TORTURE_SECONDS=<real seconds> runs each case longer (default 3).
// TESSIVO_TORTURE_WITHOUT=<export>,<export>... leaves those request kinds out of the workers'
// choice (e.g. IOL_StartDataLogging), to look past a fault that ends every run early.
// TESSIVO_TORTURE_WORKERS=<n> sets the threads making requests on each connection (default 3);
// with 1 and IOL_SetCallbacks left out, no two requests of a connection meet.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "MasterConnection.h"
#include "ConnectionTable.h"
#include "commport.h"
#include "ScratchDirectory.h"
#include "device_test.h"

using namespace tessivotest;
using simmaster::Answered;
using simmaster::Bytes;
using simmaster::FaultKind;

namespace {

constexpr std::uint8_t kRawCommand = 0x78;
// What the masters' uploads hand out, in chunks of what length: a short content in long chunks,
// or as much as a master holds in short ones, whose rest a connection passes over for many chunks
// after the caller took the first or the library's own upload ended early. One for a whole case.
struct UploadShape {
    std::uint16_t size;
    std::uint16_t chunk;
};
constexpr UploadShape kUploadShapes[] = {{600, 128}, {IOL_DS_CONTENT_MAX, 16}, {IOL_DS_CONTENT_MAX, 64}};
UploadShape g_upload = kUploadShapes[0];
std::size_t UploadChunks() { return (g_upload.size + g_upload.chunk - 1u) / g_upload.chunk; }
constexpr int kDownloadSize = 300;           // three chunks
constexpr int kTagSize = 8;

constexpr std::uint16_t kEchoIndex = 0x5000;
// A stray reply: a code no request sends, and a first byte no status of the master has.
constexpr std::uint8_t kStrayCommand = 0x55;
constexpr std::uint8_t kStrayMark = 0xEE;

// Each request's bound, on the test clock, from what the library's header promises: before its
// frame goes out it waits while a late reply that could be taken for its answer is due (at most
// until an upload's rest is no longer due: kStreamBoundMs after the request began) and then for
// its turn, at most kTurnWaitMs more (else it answers -6 with nothing sent); each frame's write
// takes at most the layer's write stall (a device that takes nothing fails the write after 5 s);
// each answer, and each chunk of an upload, comes within the reply wait (kReplyTimeoutMs) or the
// request answers -6. A close waits for the write on the wire, and asks a logging master to stop
// (a pause, then one exchange). Every bound has a margin for a stalled machine: at the clock's 20
// times, 20 s of the clock are 1 s of real time, so only a request that is stuck passes it.
constexpr std::uint64_t kTurnMs = tessivo::kTurnWaitMs;
constexpr std::uint64_t kWriteStallMs = 5'000;
constexpr std::uint64_t kStopPauseMs = 500;
constexpr std::uint64_t kMarginMs = 20'000;
constexpr std::uint64_t kBeforeSendMs = tessivo::kStreamBoundMs + kTurnMs;
constexpr std::uint64_t kExchangeMs = kBeforeSendMs + kWriteStallMs + tessivo::kReplyTimeoutMs;
constexpr std::uint64_t kCloseMs = kWriteStallMs + kStopPauseMs + kExchangeMs;
std::uint64_t CloseBoundMs() { return kCloseMs + kMarginMs; }
std::uint64_t g_requestBoundMs = 0; // the longest of them, for a request that is stuck

// The strict mode (TESSIVO_TORTURE_STRICT=1): only faults a library can tell apart, no repeated
// or foreign frames, and no excuse but a stray that crossed a frame of the request's own (above).
bool g_strict = false;
bool StrictFromEnvironment()
{
    const char* s = std::getenv("TESSIVO_TORTURE_STRICT");
    return s && *s == '1';
}

// A moment with no request of the workers in flight: a frame the master puts on the line then
// reaches the library before any request's frame goes out (callbacks make only asynchronous
// requests, which never take it).
class Quiet {
public:
    void Enter()
    {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return !pausing_; });
        ++inFlight_;
    }
    void Leave()
    {
        std::lock_guard l(mu_);
        --inFlight_;
        cv_.notify_all();
    }
    void Pause()
    {
        std::unique_lock l(mu_);
        pausing_ = true;
        cv_.wait(l, [&] { return inFlight_ == 0; });
    }
    void Resume()
    {
        std::lock_guard l(mu_);
        pausing_ = false;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int inFlight_ = 0;
    bool pausing_ = false;
};

std::uint64_t NowMs() { return plat::CurrentClock().NowMs(); }

std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

std::uint64_t SeedFromEnvironment()
{
    if (const char* s = std::getenv("TESSIVO_TORTURE_SEED"); s && *s) return std::strtoull(s, nullptr, 0);
    return std::random_device{}() * 0x100000000ull + std::random_device{}();
}

int WorkersFromEnvironment()
{
    if (const char* s = std::getenv("TESSIVO_TORTURE_WORKERS"); s && *s) return std::clamp(std::atoi(s), 1, 8);
    return 3;
}

double SecondsFromEnvironment()
{
    if (const char* s = std::getenv("TESSIVO_TORTURE_SECONDS"); s && *s) return std::max(0.1, std::atof(s));
    return 3;
}

// The request kinds.
enum class Op {
    IsduRead, IsduWrite, Inputs, Transfer, ReadOutputs, WriteOutputs, Raw, GetMode, GetModeEx, SetCommand,
    PortConfig, DsCommand, Upload, Download, StartLog, StopLog, SetCallbacks, MasterInfo, SensorStatus,
    ReadEvent, Count
};
const char* Name(Op op)
{
    static const char* const names[] = {"IOL_ReadReq", "IOL_WriteReq", "IOL_ReadInputs", "IOL_TransferProcessData",
                                        "IOL_ReadOutputs", "IOL_WriteOutputs", "IOL_Command", "IOL_GetMode",
                                        "IOL_GetModeEx", "IOL_SetCommand", "IOL_SetPortConfig", "IOL_DS_Command",
                                        "IOL_DS_ContentGet", "IOL_DS_ContentSet", "IOL_StartDataLogging",
                                        "IOL_StopDataLogging", "IOL_SetCallbacks", "IOL_GetMasterInfo",
                                        "IOL_GetSensorStatus", "IOL_ReadEvent"};
    return names[static_cast<int>(op)];
}

// An upload that never ends: the library gives it up a reply wait after its last chunk. No more
// chunks than the library passes over when the upload ended before the first came (a close): the
// rest of a stream is due only until IOL_DS_CONTENT_MAX bytes of content more have come.
int EndlessChunks() { return IOL_DS_CONTENT_MAX / g_upload.chunk; }
// A download goes in chunks of the length the master announces, the one of its uploads.
int DownloadChunks() { return (kDownloadSize + g_upload.chunk - 1) / g_upload.chunk; }

// The bound of one request of kind `op` (see the bounds above). A request that finds its
// device gone closes the connection instead of its exchange.
std::uint64_t BoundMs(Op op)
{
    std::uint64_t b = kExchangeMs;
    switch (op) {
    case Op::GetMode: case Op::GetModeEx: b = 2 * kExchangeMs; break; // the mode, then the device's page
    case Op::Upload:
        b = kBeforeSendMs + kWriteStallMs + (IOL_DS_CONTENT_MAX / g_upload.chunk + 1) * std::uint64_t{tessivo::kReplyTimeoutMs};
        break;
    case Op::Download: b = kExchangeMs + DownloadChunks() * (kWriteStallMs + 50) + tessivo::kReplyTimeoutMs; break;
    case Op::StopLog: b = kStopPauseMs + kExchangeMs; break;
    default: break;
    }
    return std::max(b, kCloseMs) + kMarginMs;
}

// An event callback that runs this long keeps a request that waits for the connection's lock
// behind it past its bound, unless the request gives up waiting.
std::uint64_t LongCallbackMs() { return BoundMs(Op::IsduRead) + 20'000; }

// One request as the oracle sees it: what it asked, what it got, and the window of request frames
// (per master) and of the clock within which its own frame went out and its answer came.
struct Call {
    std::string who;
    Op op = Op::Count;
    bool async = false;      // completed through a callback
    int handle = 0;
    int port = 0;
    std::array<std::uint64_t, 2> from{}; // the last request number of each master before it began
    std::array<std::uint64_t, 2> to{};   // ... after it ended
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 0;
    int result = 0;
    Bytes request;           // the payload its frame carries (for a download: the tag in its last chunk)
    Bytes got;               // what it handed back
    std::uint32_t interval = 0;
    std::uint8_t rawCommand = kRawCommand; // a built frame's command (IOL_Command)
    // Whether a write to the connection its handle named when it began, or when it ended, was
    // made to fail or stall since that connection was opened; unplugs (of either master) before
    // it began and after it ended; whether a master was unplugged when it began.
    bool writeFaulted = false;
    std::array<int, 2> unplugs{};
    bool unpluggedAtStart = false;
    // A -6 from a callback: its port's memory of due replies was full as it returned.
    bool memoryFull = false;
    // The thread that made it and the serial layer's write numbers before it began and after it
    // ended: its frames are among the writes of its thread in between (an asynchronous request's,
    // whose end is its completion, are told by their tag).
    std::thread::id thread;
    std::uint64_t writesFrom = 0;
    std::uint64_t writesTo = 0;
    // Whether its handle was open when it began, the closes and opens of its number before it
    // began and after it ended, and every master's unplugs when that connection opened.
    bool handleOpen = false;
    std::uint64_t handleChanges[2] = {};
    int unplugsAtOpen = 0;
    std::array<std::array<int, 2>, 2> unplugsOf{}; // [begin, end][master]

    std::string Describe() const
    {
        std::ostringstream o;
        o << who << ": " << Name(op) << (async ? " (asynchronous)" : "");
        if (op == Op::Raw) o << " command " << int(rawCommand);
        o << " on handle " << handle << " port " << port
          << " asking [" << Hex(request) << "] answered " << result;
        if (!got.empty()) o << " with [" << Hex(got) << "]";
        if (op == Op::StartLog) o << " interval " << interval;
        o << "; request frames A " << from[0] + 1 << ".." << to[0] << ", B " << from[1] + 1 << ".." << to[1];
        return o.str();
    }
};

std::string Describe(const Answered& a, char master)
{
    std::ostringstream o;
    o << "master " << master << " request " << a.request << " (cmd " << int(a.frame.command) << " port "
      << int(a.frame.port) << " [" << Hex(a.frame.payload) << "] at " << a.receivedMs << " ms)";
    if (a.fault) o << " fault " << static_cast<int>(*a.fault);
    if (a.sent.empty()) o << " answered nothing";
    for (std::size_t i = 0; i < a.sent.size(); ++i) o << " sent at " << a.sentMs[i] << " ms [" << Hex(a.sent[i]) << "]";
    return o.str();
}

struct Master {
    char name = 'A';
    std::uint8_t id = 0;
    std::unique_ptr<simmaster::SimMaster> master;
    std::atomic<int> handle{0};
    std::atomic<bool> closedByCallback{false};
    std::atomic<int> lastClosed{0}; // the handle number of its last connection that was closed
    // The device its connection has open, and the writes to it made to fail or stall before that
    // connection was opened.
    std::mutex openMutex;
    std::string openPath;
    int unplugsAtLineOpen = 0; // the master's unplugs before it opened: later ones left its line
    int faultsAtOpen = 0;
    // The master's last request number and the serial layer's last write number when that
    // connection was opened: what came after belongs to it.
    std::uint64_t requestsAtOpen = 0;
    std::uint64_t writesAtOpen = 0;
    // How far the master's record and the serial layer's were found settled for that connection
    // (see Settled): a stray's sender looks only at what came after.
    std::uint64_t settledRequests = 0;
    std::uint64_t settledWrites = 0;
    // The closer asks for a stray frame, which the next event callback on its connection sends.
    std::atomic<bool> strayWanted{false};
    // The port of its connection whose count of bytes received, with `lineOffset` added, is the
    // master's count of bytes written to the line that reached it (see LineReady), and the
    // master's unplugs then: a line plugged in later may reuse the node's name, but that port
    // never sees its bytes.
    std::mutex lineMutex;
    HANDLE linePort = nullptr;
    std::uint64_t lineOffset = 0;
    int lineUnplugs = 0;
    // ... and once for an event callback that runs longer than a request's bound.
    std::atomic<bool> longCallbackWanted{false};
    bool longCallbackAsked = false; // the closer's
    // The closer asks for a completion callback that runs long (see LongCompletion), and for an
    // unplug while it runs.
    std::atomic<bool> longCompletionWanted{false};
    std::atomic<bool> longCompletionHalf{false};
    std::atomic<bool> unplugBesideCompletion{false};
    simmaster::SimMaster& sim() { return *master; }
};

struct Torture;
Torture* g_torture = nullptr; // the callbacks are plain functions

void ReadCompleted(int handle, int port, IsduRequest* request);
void WriteCompleted(int handle, int port, IsduRequest* request);
void EventArrived(int handle, int port, EventRecord* event);

struct Torture {
    std::uint64_t seed;
    bool twoMasters;
    bool unplugs;
    bool longCompletions = false; // completion callbacks run long now and then
    serialtest::FakeSysfs sys; // both masters in the tree the library sees
    std::vector<std::unique_ptr<Master>> masters;
    testsupport::ScratchDirectory scratch{"tessivo-torture-"};
    std::atomic<bool> stop{false};
    std::atomic<int> owner[IOL_MAX_HANDLES + 1]; // handle -> master index, -1 none

    // What LineReady found of each port (by its CommOpenNumber): its master, that master's line
    // and the difference between the master's count of bytes written and the port's of bytes
    // received. The oracle places a frame of the master's record on that port's count by it.
    struct LineOffset {
        int master = 0;
        int line = 0;
        std::uint64_t offset = 0;
    };
    std::mutex lineOffsetsMutex;
    std::map<std::uint64_t, LineOffset> lineOffsets;
    std::atomic<int> placesUnknown{0}; // ports whose place was not found as they opened

    std::mutex mu; // guards everything below
    // Both grow by a million calls in a long run, under mu, which a completion callback takes on
    // the receiver: a vector's regrowth moved them all and held that receiver, and the answer
    // behind its callback, for seconds.
    std::deque<Call> checks;             // requests whose answers the oracle checks at the end
    std::deque<Call> ended;              // every request that was made, to name whose answer was taken
    std::vector<std::string> failures;
    std::map<std::string, int> findings; // kind of failure -> how often
    std::map<std::string, int> ambiguous;
    std::vector<std::string> notes;
    std::deque<IsduRequest> records;     // records of asynchronous requests, alive to the end
    std::map<const IsduRequest*, Call> pending;
    std::uint32_t nextTag = 1;
    std::map<Op, std::map<int, int>> results; // request kind -> result -> count
    Quiet quiet;
    std::uint32_t strays = 0;             // stray frames sent
    // A stray frame the master put on the line: a frame that answers no request. The serial
    // layer's write numbers read before it went out and after it was on the line place it against
    // every write: one numbered up to `before` began before it, one above `after` began after it.
    struct Stray {
        int master = 0;
        std::string path;     // the device the library reads it from
        std::uint32_t n = 0;
        bool isdu = false;    // an ISDU read's answer (else a code no request sends)
        bool quiet = false;   // sent while no worker's request was in flight
        std::uint64_t before = 0;
        std::uint64_t after = 0;
        std::uint64_t startMs = 0; // the clock before it went out
        Bytes frame;
    };
    std::vector<Stray> strayRecord;       // under mu
    // Each handle number's closes (counted as they begin) and opens (once done), whether it is
    // open, and every master's unplugs when it opened.
    std::atomic<std::uint64_t> handleChanges[IOL_MAX_HANDLES + 1]{};
    std::atomic<bool> handleOpen[IOL_MAX_HANDLES + 1]{};
    std::atomic<int> unplugsAtOpen[IOL_MAX_HANDLES + 1]{};
    void Closing(int h)
    {
        if (h < 1 || h > IOL_MAX_HANDLES) return;
        handleOpen[h] = false;
        ++handleChanges[h];
    }
    // The closer's unplugs: the serial layer's write number before it, and the master's count
    // after it (an unplug the master makes itself, as a fault, is not among them).
    struct Unplug {
        int master = 0;
        std::string path;
        std::uint64_t writesBefore = 0;
        int count = 0;
    };
    std::vector<Unplug> unplugRecord; // under mu
    // Event callbacks that ran longer than a request's bound, on the clock: requests waiting
    // behind them must still end within their bounds; a close waits for a callback (under mu).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> longCallbacks;
    void LongEventCallback(int handle)
    {
        const int id = handle >= 1 && handle <= IOL_MAX_HANDLES ? owner[handle].load() : -1;
        if (stop || id < 0 || id >= static_cast<int>(masters.size())) return;
        Master& m = *masters[static_cast<std::size_t>(id)];
        if (m.handle != handle || !m.longCallbackWanted.exchange(false)) return;
        const std::uint64_t start = NowMs();
        while (!stop && NowMs() - start < LongCallbackMs()) plat::CurrentClock().SleepMs(100);
        std::lock_guard l(mu);
        longCallbacks.emplace_back(start, NowMs());
    }
    // How much of [start, end] long callbacks took.
    std::uint64_t LongCallbacksWithin(std::uint64_t start, std::uint64_t end)
    {
        std::lock_guard l(mu);
        std::uint64_t sum = 0;
        for (const auto& [from, to] : longCallbacks)
            if (from <= end && to >= start) sum += to - from;
        return sum;
    }
    // ---- Completion callbacks that run long ------------------------------------------------
    // A completion callback holds neither the connection's lock nor its port: while one runs, as
    // long as a request's turn, the other threads' requests on its connection go out and are
    // answered, and an unplug in its second half ends them at once. Each such callback's first
    // half (on the clock) is noted with its connection (handle number and its closes and opens);
    // the oracle counts the requests answered within it (CheckBesideLongCompletions). A close
    // waits for the callback, and a reading that meets an event with its callback set waits for
    // the receiver, which runs the callbacks in order: both count as behind a long callback.
    struct LongCompletionRun {
        int handle = 0;
        std::uint64_t changes = 0; // the handle's closes and opens when it began
        std::uint64_t startMs = 0;
        std::uint64_t halfMs = 0;  // its first half, in which neither a close began nor an unplug came
        bool quietHalf = false;
    };
    std::vector<LongCompletionRun> longCompletionRuns; // under mu
    static constexpr std::uint64_t kLongCompletionMs = tessivo::kTurnWaitMs;
    // Runs from the completion callback: long when the closer asked for it. false when the
    // connection changed meanwhile (closed, unplugged), so that the callback makes no request on
    // whatever took its number since.
    bool LongCompletion(int handle)
    {
        const int id = handle >= 1 && handle <= IOL_MAX_HANDLES ? owner[handle].load() : -1;
        if (!longCompletions || stop || id < 0 || id >= static_cast<int>(masters.size())) return true;
        Master& m = *masters[static_cast<std::size_t>(id)];
        if (m.handle != handle || !m.longCompletionWanted.exchange(false)) return true;
        LongCompletionRun run{handle, handleChanges[handle].load(), NowMs(), 0, false};
        const int unplugs = m.sim().UnplugCount();
        const auto same = [&] { return handleChanges[handle].load() == run.changes && m.sim().UnplugCount() == unplugs; };
        while (!stop && NowMs() - run.startMs < kLongCompletionMs) {
            if (run.halfMs == 0 && NowMs() - run.startMs >= kLongCompletionMs / 2) {
                run.halfMs = NowMs();
                run.quietHalf = same();
                m.longCompletionHalf = true; // the unplug may come
            }
            plat::CurrentClock().SleepMs(100);
        }
        m.longCompletionHalf = false;
        m.unplugBesideCompletion = false;
        const bool stayed = same() && tessivo::ConnectionTable::ValidateHandle(handle) == 0;
        std::lock_guard l(mu);
        if (run.halfMs) longCompletionRuns.push_back(run);
        longCallbacks.emplace_back(run.startMs, NowMs());
        return stayed;
    }
    // The closer's part: asks for a completion that runs long, now and then for an unplug in its
    // second half, and makes that unplug then.
    void AskForLongCompletion(Master& m, std::mt19937_64& rng)
    {
        m.longCompletionWanted = true;
        if (unplugs && rng() % 2) m.unplugBesideCompletion = true;
    }
    void UnplugBesideLongCompletion(Master& m)
    {
        if (m.longCompletionHalf && m.unplugBesideCompletion.exchange(false) && !m.sim().Unplugged()) UnplugMaster(m);
    }
    // Requests of other threads were answered while completion callbacks ran long on their
    // connection: at least one, once eight such callbacks ran a first half undisturbed (a reading
    // that meets an event with its callback set waits for the receiver, so now and then a first
    // half goes by with none, more often on a slow machine). Answered: the master's answer came
    // (0, a status, a wrong reply), not an ISDU request refused busy.
    void CheckBesideLongCompletions()
    {
        if (!longCompletions) return;
        std::vector<LongCompletionRun> runs;
        std::vector<Call> all;
        {
            std::lock_guard l(mu);
            runs = longCompletionRuns;
            all.assign(ended.begin(), ended.end());
        }
        int quiet = 0, answered = 0;
        std::string each;
        for (const LongCompletionRun& run : runs) {
            if (!run.quietHalf) continue;
            ++quiet;
            int here = 0;
            std::map<std::string, int> others; // what the other requests of the connection answered then
            for (const Call& c : all) {
                if (c.async || c.handle != run.handle || c.handleChanges[0] != run.changes || c.handleChanges[1] != run.changes ||
                    c.endMs < run.startMs || c.startMs > run.halfMs)
                    continue;
                const bool busy = c.result == IOL_BUSY && (c.op == Op::IsduRead || c.op == Op::IsduWrite ||
                                                           c.op == Op::GetMode || c.op == Op::GetModeEx);
                if ((c.result >= 0 || c.result == IOL_E_UNEXPECTED_REPLY) && !busy && c.startMs >= run.startMs &&
                    c.endMs <= run.halfMs && c.op != Op::SetCallbacks && c.op != Op::SensorStatus && c.op != Op::ReadEvent)
                    ++here;
                else
                    ++others[std::string(Name(c.op)) + " " + std::to_string(c.result)];
            }
            answered += here;
            each += " " + std::to_string(here);
            if (here == 0)
                for (const auto& [what, n] : others) each += " [" + what + " x" + std::to_string(n) + "]";
        }
        std::lock_guard l(mu);
        notes.push_back(std::to_string(runs.size()) + " completion callbacks ran long (" + std::to_string(quiet) +
                        " undisturbed in their first half); " + std::to_string(answered) + " requests answered meanwhile:" + each);
        if (quiet >= 8 && answered == 0) {
            ++findings["held up by a completion callback"];
            failures.push_back("seed " + std::to_string(seed) + ": held up by a completion callback: no request of another thread was answered while " +
                               std::to_string(quiet) + " completion callbacks ran long");
        }
    }

    void UnplugMaster(Master& m)
    {
        std::string path;
        {
            std::lock_guard l(m.openMutex);
            path = m.openPath;
        }
        const std::uint64_t before = plat::SerialWritesBegun();
        m.sim().Unplug();
        std::lock_guard l(mu);
        unplugRecord.push_back({m.id, path, before, m.sim().UnplugCount()});
    }
    std::array<int, 2> UnplugsOf()
    {
        std::array<int, 2> n{};
        for (std::size_t i = 0; i < masters.size(); ++i) n[i] = masters[i]->sim().UnplugCount();
        return n;
    }
    std::map<std::string, int> strayCounts; // what became of the strays asked for
    std::uint8_t nextBuilt = 0; // tests of the oracle: the next built frame's command, of the table

    Torture(std::uint64_t s, bool two, bool unplug) : seed(s), twoMasters(two), unplugs(unplug)
    {
        for (auto& o : owner) o = -1;
        for (int i = 0; i < (two ? 2 : 1); ++i) {
            auto m = std::make_unique<Master>();
            m->name = static_cast<char>('A' + i);
            m->id = static_cast<std::uint8_t>(i);
            simmaster::Options options;
            options.echo.on = true;
            options.echo.masterId = m->id;
            options.echo.rawCommand = kRawCommand;
            options.echo.uploadSize = g_upload.size;
            options.dsMaxChunk = g_upload.chunk;
            options.dsTakesAnyContent = true;
            options.minLogIntervalMs = 1;
            options.portCount = 2;
            options.usbSerial = "0001234" + std::to_string(i);
            options.sysfsRoot = sys.Root();
            options.portMapDir = sys.PortMap();
            m->master = std::make_unique<simmaster::SimMaster>(options);
            masters.push_back(std::move(m));
        }
    }

    void Fail(const std::string& kind, const std::string& detail)
    {
        std::lock_guard l(mu);
        ++findings[kind];
        if (failures.size() < 40) failures.push_back("seed " + std::to_string(seed) + ": " + kind + ": " + detail);
    }

    std::uint32_t Tag()
    {
        std::lock_guard l(mu);
        return nextTag++;
    }

    // Whether a write to the device of the connection that handle `h` names now was made to fail
    // or stall since that connection was opened, asked when the returned function is called.
    std::function<bool()> WriteFaulted(int h)
    {
        const int id = h >= 1 && h <= IOL_MAX_HANDLES ? owner[h].load() : -1;
        if (id < 0 || id >= static_cast<int>(masters.size())) return [] { return false; };
        Master& m = *masters[static_cast<std::size_t>(id)];
        std::lock_guard l(m.openMutex);
        return [path = m.openPath, before = m.faultsAtOpen] { return plat::SerialWriteFaultsTaken(path) > before; };
    }

    // How often the masters were unplugged so far; `now` tells whether one is unplugged now.
    int Unplugs(bool* now = nullptr)
    {
        int n = 0;
        for (auto& m : masters) {
            n += m->sim().UnplugCount();
            if (now && m->sim().Unplugged()) *now = true;
        }
        return n;
    }

    std::array<std::uint64_t, 2> Numbers()
    {
        std::array<std::uint64_t, 2> n{};
        for (std::size_t i = 0; i < masters.size(); ++i) n[i] = masters[i]->sim().LastRequestNumber();
        return n;
    }

    // ---- Opening and closing ----------------------------------------------------------------
    // Opens the master; `result` receives what IOL_Create answered.
    bool Open(Master& m, int* result = nullptr)
    {
        const std::uint64_t start = NowMs();
        const int unplugs = m.sim().UnplugCount(); // the port opens on this line or a later one
        const int h = IOL_Create(m.sim().ComName().c_str());
        CheckBound(std::string("master ") + m.name + " opener", "IOL_Create", start, BoundMs(Op::MasterInfo));
        if (result) *result = h;
        if (h < 1) return false;
        {
            std::lock_guard l(m.openMutex);
            m.openPath = m.sim().SlavePath();
            m.unplugsAtLineOpen = unplugs;
            m.faultsAtOpen = plat::SerialWriteFaultsTaken(m.openPath);
            // In this order: a frame written after the write number was read reached the master
            // after its request number was.
            m.requestsAtOpen = m.settledRequests = m.sim().LastRequestNumber();
            m.writesAtOpen = m.settledWrites = plat::SerialWritesBegun();
        }
        owner[h] = m.id;
        unplugsAtOpen[h] = Unplugs();
        ++handleChanges[h];
        handleOpen[h] = true;
        m.closedByCallback = false;
        // The port's place on the master's line, found before the workers have the connection,
        // with no request in flight (the stale caller may have its number already): the oracle
        // then knows which frames had reached the port when a write of it began.
        quiet.Pause();
        if (!LineReady(m, h)) ++placesUnknown;
        quiet.Resume();
        m.handle = h;
        return true;
    }

    void Close(Master& m, const char* who)
    {
        const int h = m.handle.exchange(0);
        if (h <= 0) return;
        m.lastClosed = h;
        Closing(h);
        const std::uint64_t start = NowMs();
        const int r = IOL_Destroy(h);
        // A close waits for a callback that runs (the event callback's, however long).
        CheckBound(who, "IOL_Destroy", start, CloseBoundMs() + LongCallbacksWithin(start, NowMs()));
        if (r != 0 && r != -7 && r != -5) Fail("unexpected result", std::string(who) + ": IOL_Destroy answered " + std::to_string(r));
    }

    void CheckBound(const std::string& who, const char* what, std::uint64_t start, std::uint64_t bound)
    {
        const std::uint64_t took = NowMs() - start;
        if (took > bound)
            Fail("past its bound", who + ": " + what + " took " + std::to_string(took) + " ms of the clock, bound " +
                                       std::to_string(bound));
    }

    // ---- Stray frames -------------------------------------------------------------------------
    // Puts a stray frame on the master's line behind `lead` (an event, or nothing) and notes it.
    // Its first payload byte is the stray mark, which no status of the master has, then its
    // number; an ISDU read's answer announces that many bytes (0xEE), more than it holds, so that
    // a request that takes it answers an error no answer of the master's gives.
    // With `port` the stray counts as on the line only once that port has it (OnThePort); false
    // when it did not come to be.
    bool SendStray(Master& m, const std::string& path, bool isdu, bool quiet, HANDLE port, Bytes lead = {})
    {
        std::uint32_t n;
        {
            std::lock_guard l(mu);
            n = ++strays;
        }
        Stray st;
        st.master = m.id;
        st.path = path;
        st.n = n;
        st.isdu = isdu;
        st.quiet = quiet;
        st.frame = Frame(isdu ? simmaster::cmd::kIsduReadOk : kStrayCommand, 0,
                         {kStrayMark, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), kStrayMark, kStrayMark});
        lead.insert(lead.end(), st.frame.begin(), st.frame.end());
        st.startMs = NowMs();
        st.before = plat::SerialWritesBegun();
        int onLineOf = -1;
        if (port) {
            std::lock_guard l(m.lineMutex);
            onLineOf = m.linePort == port ? m.lineUnplugs : -2; // -2: none is that line
        }
        const bool sent = onLineOf != -2 && m.sim().SendRawAndWait(lead, onLineOf);
        const bool seen = sent && (!port || OnThePort(m, port));
        st.after = plat::SerialWritesBegun();
        std::lock_guard l(mu);
        ++strayCounts[!sent ? "not sent (the master was unplugged)" : !seen ? "sent, not seen on the port (its line went)"
                      : quiet ? "sent while no request was in flight"
                      : isdu ? "sent as an ISDU answer while requests ran" : "sent while requests ran"];
        if (sent) strayRecord.push_back(std::move(st));
        return seen;
    }

    // The library looks at the line through its port, and the pseudo-terminal hands that port the
    // master's bytes a moment after the master's write returned: a real line has such bytes on
    // their way too, and nobody can tell a stray among them from an answer to a frame written
    // meanwhile. So a stray is on the line only once the port has it. The master's count of bytes
    // written and the port's count of bytes received differ by what went before the port opened,
    // found (once per port) at a moment the port had every byte the master wrote and the master
    // wrote none meanwhile. Returns the port of the connection `handle` names, or null when it has
    // none or no such moment came.
    HANDLE LineReady(Master& m, int handle)
    {
        const auto connection = handle > 0 ? tessivo::ConnectionTable::Lookup(handle) : nullptr;
        if (!connection) return nullptr;
        const HANDLE port = connection->port;
        // The number may name the other master's connection (the library closed this master's
        // and the other one's open took the number), or a connection to a line the master has
        // left: the stray would never reach that port, and its sender would wait for it holding
        // the lock that the port's reader needs.
        // A line plugged in since the port opened may have its node's name: the port is on it only
        // when the master was not unplugged meanwhile (noted before the name is looked at).
        const int unplugs = m.sim().UnplugCount();
        if (handle > IOL_MAX_HANDLES || owner[handle] != m.id || m.sim().Unplugged() ||
            plat::CommDevicePath(port) != m.sim().SlavePath())
            return nullptr;
        {
            std::lock_guard l(m.lineMutex);
            if (m.linePort == port) return m.lineUnplugs == unplugs ? port : nullptr;
        }
        {
            std::lock_guard l(m.openMutex);
            if (m.unplugsAtLineOpen != unplugs) return nullptr; // the connection opened on an earlier line
        }
        // The library reads what it has at once (unless it runs a callback): a little of the clock.
        const std::uint64_t until = NowMs() + 200;
        while (!stop && NowMs() < until) {
            const std::uint64_t written = m.sim().BytesOnLine();
            std::uint64_t seen = 0;
            if (plat::CommInputAllSeen(port, &seen) && m.sim().BytesOnLine() == written && written >= seen &&
                m.sim().UnplugCount() == unplugs) {
                std::lock_guard l(m.lineMutex);
                m.linePort = port;
                m.lineOffset = written - seen;
                m.lineUnplugs = unplugs;
                std::lock_guard lo(lineOffsetsMutex);
                lineOffsets[plat::CommOpenNumber(port)] = {m.id, unplugs, written - seen};
                return port;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return nullptr;
    }

    // Where `port` (made ready by LineReady) stands on its master's line: the bytes the master wrote
    // before it opened and the unplugs seen then; false when it is not on that line.
    static bool PlaceOnLine(Master& m, HANDLE port, std::uint64_t& offset, int& unplugs)
    {
        std::lock_guard l(m.lineMutex);
        if (m.linePort != port) return false;
        offset = m.lineOffset;
        unplugs = m.lineUnplugs;
        return true;
    }

    // Waits until `port` (made ready by LineReady) has every byte the master wrote so far; false
    // when the port closed or the master was unplugged first.
    bool OnThePort(Master& m, HANDLE port)
    {
        std::uint64_t offset = 0;
        int unplugs = 0;
        if (!PlaceOnLine(m, port, offset, unplugs)) return false;
        const std::uint64_t written = m.sim().BytesOnLine();
        if (plat::CommInputSeen(port) + offset < written) {
            std::lock_guard l(mu);
            ++strayCounts["of them not yet on the port when the master's write returned"];
        }
        while (plat::CommInputSeen(port) + offset < written) {
            if (stop || m.sim().Unplugged() || m.sim().UnplugCount() != unplugs || plat::CommDevicePath(port).empty()) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }

    // Whether `port` (made ready by LineReady) can take a stray while its sender keeps the port's
    // reader from the line (it holds the connection's lock, which the reading of a reply takes, or
    // runs as the event callback): a terminal takes only so much that nobody read, and what the
    // master writes beyond that waits outside the port, which would then never see the stray (the
    // rest of an upload, a few kilobytes, fills it), nor its sender let go. So: once the port has
    // every byte the master wrote (a little of the clock for the hand-over), with so little of it
    // unread that the stray and what the master sends meanwhile (samples, events) fit besides.
    static constexpr std::uint64_t kUnreadRoomBytes = 1024; // a pseudo-terminal holds 4095
    bool RoomOnThePort(Master& m, HANDLE port)
    {
        std::uint64_t offset = 0;
        int unplugs = 0;
        if (!PlaceOnLine(m, port, offset, unplugs)) return false;
        const std::uint64_t until = NowMs() + 200;
        while (!stop && NowMs() < until && !m.sim().Unplugged() && m.sim().UnplugCount() == unplugs) {
            const std::uint64_t taken = plat::CommInputTaken(port);
            const std::uint64_t seen = plat::CommInputSeen(port);
            if (seen + offset >= m.sim().BytesOnLine()) return seen - taken <= kUnreadRoomBytes;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }

    // Whether the master has every frame the connection wrote to `path` after write `writes`, and
    // answered each or never will (no answer it holds back, none it has still to make), among the
    // frames it received after request `requests`; when so, both move on to the last ones looked
    // at. Its caller holds the connection's lock or runs as its event callback, keeping the port's
    // reader from every answer: a look at all records since the connection opened (copied, the
    // master's under the lock it answers with) took seconds of the clock on a long-lived
    // connection under the thread sanitizer, and a request on the wire timed out though answered.
    bool Settled(Master& m, const std::string& path, std::uint64_t& requests, std::uint64_t& writes)
    {
        if (m.sim().LateFramesPending() != 0) return false;
        const std::vector<Answered> answers = m.sim().AnswerRecord(requests + 1);
        const std::vector<plat::SerialWriteRecord> written = plat::SerialWritesRecorded(writes + 1);
        std::map<Bytes, int> received;
        for (const Answered& a : answers) ++received[a.frame.Raw()];
        for (const auto& w : written)
            if (w.devicePath == path && received[w.bytes]-- <= 0) return false;
        if (m.sim().LateFramesPending() != 0) return false;
        if (!answers.empty()) requests = answers.back().request;
        if (!written.empty()) writes = written.back().number;
        return true;
    }

    // A stray while requests run, sent by a holder of the connection's lock: an event callback
    // (which runs holding it), or the closer, which takes it as another caller's write does while
    // the port takes its bytes. No frame of the connection is written meanwhile, so every write
    // began either before the stray went out or after it was on the line, and the serial layer's
    // record tells which. A request whose frame went out after it must not take it (also one that
    // looked at the line before, and waited for the lock meanwhile); one whose frame went out
    // before it may (nobody can tell it from an answer). It goes out only once the master has
    // answered every frame the connection wrote and holds back none: no answer can come behind
    // it, so a request that takes it leaves no answer of its own on the line for a later request
    // to take. And only where the port can take it meanwhile (RoomOnThePort): else its sender
    // would wait for ever, and a request for the reading it holds up. Half of those from the event
    // callback are ISDU answers, with the completion callbacks set, and an asynchronous read then
    // goes out behind it: it must not complete it.
    void StrayHoldingTheLock(Master& m, int handle, bool fromCallback)
    {
        thread_local std::mt19937_64 rng(seed ^ 0x57A7 ^ std::hash<std::thread::id>{}(std::this_thread::get_id()));
        std::string path;
        std::uint64_t writesAtOpen = 0, requests = 0, writes = 0;
        {
            std::lock_guard l(m.openMutex);
            path = m.openPath;
            writesAtOpen = m.writesAtOpen;
            requests = m.settledRequests;
            writes = m.settledWrites;
        }
        auto skipped = [&](const char* why) {
            std::lock_guard l(mu);
            ++strayCounts[why];
        };
        if (WriteFaulted(handle)()) return skipped("not sent (a write of its connection was made to fail or stall)");
        // The master answers at once what it does not hold back; a little of the clock for that.
        const std::uint64_t until = NowMs() + 200;
        while (!Settled(m, path, requests, writes)) {
            if (stop || NowMs() >= until) return skipped("not sent (the master held back an answer)");
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        {
            std::lock_guard l(m.openMutex);
            if (m.writesAtOpen == writesAtOpen) { // still that connection
                m.settledRequests = std::max(m.settledRequests, requests);
                m.settledWrites = std::max(m.settledWrites, writes);
            }
        }
        const HANDLE port = LineReady(m, handle);
        if (!port || !RoomOnThePort(m, port))
            return skipped("not sent (its port had bytes it did not read, or is not on the master's line)");
        const bool isdu = fromCallback && rng() % 2;
        if (isdu) {
            CallbackTable table{ReadCompleted, WriteCompleted, EventArrived};
            if (IOL_SetCallbacks(handle, &table) != 0) return;
        }
        if (!SendStray(m, path, isdu, false, port) || !isdu) return;
        Request(m, Op::IsduRead, rng, std::string("master ") + m.name + " event callback, behind an ISDU stray", true);
    }

    // The event callback's part: a stray when the closer asked for one.
    void StrayFromEventCallback(int handle)
    {
        const int id = handle >= 1 && handle <= IOL_MAX_HANDLES ? owner[handle].load() : -1;
        if (stop || id < 0 || id >= static_cast<int>(masters.size())) return;
        Master& m = *masters[static_cast<std::size_t>(id)];
        if (m.handle == handle && m.strayWanted.exchange(false)) StrayHoldingTheLock(m, handle, true);
    }

    // The closer's part: it holds the lock of the master's connection as a caller's write does.
    // Its hold is noted: while it waits for the stray to go out and reach the port, the port's
    // reader may be a callback that waits for this very lock, so the hold can outlast the lock's
    // bound on a machine that never stalled (see CheckCallbackTimeouts).
    void StrayFromAnotherWriter(Master& m)
    {
        const int h = m.handle;
        const auto connection = h > 0 ? tessivo::ConnectionTable::Lookup(h) : nullptr;
        if (!connection) return;
        std::lock_guard hold(connection->lock);
        const std::uint64_t from = NowMs();
        if (m.handle == h) StrayHoldingTheLock(m, h, false);
        std::lock_guard l(mu);
        lockHolds.push_back({h, from, NowMs()});
    }

    // ---- One request, checked ---------------------------------------------------------------
    // Makes request `op` on the master's current connection and notes what the oracle needs.
    // Returns the result (or 1000 when there was no connection).
    // With `plain` every choice is the first one (port 0, the first command, ...), which the
    // master accepts; `recordOut` receives an ISDU request's record.
    int Request(Master& m, Op op, std::mt19937_64& rng, const std::string& who, bool fromCallback = false,
                bool plain = false, IsduRequest** recordOut = nullptr, int handle = 0)
    {
        const int h = handle ? handle : m.handle.load();
        if (h <= 0) return 1000;
        // Callbacks make only asynchronous requests (or ones refused at once).
        struct InFlight {
            Quiet* q;
            ~InFlight() { if (q) q->Leave(); }
        } inFlight{fromCallback ? nullptr : &quiet};
        if (!fromCallback) quiet.Enter();
        Call c;
        c.who = who;
        c.op = op;
        c.handle = h;
        c.port = 0;
        const std::uint32_t tag = Tag();
        Bytes tagBytes(kTagSize);
        for (int i = 0; i < kTagSize; ++i) tagBytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i < 4 ? tag >> (8 * (3 - i)) : 0xC0 + m.id);
        auto pick = [&](int n) { return plain ? 0 : static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
        std::uint8_t data[IOL_DS_CONTENT_MAX];
        int length = 0;
        int status = 0;
        c.from = Numbers();
        c.thread = std::this_thread::get_id();
        if (h >= 1 && h <= IOL_MAX_HANDLES) {
            c.handleChanges[0] = handleChanges[h];
            c.handleOpen = handleOpen[h];
            c.unplugsAtOpen = unplugsAtOpen[h];
        }
        c.unplugsOf[0] = UnplugsOf();
        c.writesFrom = plat::SerialWritesBegun();
        const auto faultedAtStart = WriteFaulted(h);
        c.unplugs[0] = Unplugs(&c.unpluggedAtStart);
        const std::uint64_t start = NowMs();
        c.startMs = start;
        int r = 0;
        switch (op) {
        case Op::IsduRead:
        case Op::IsduWrite: {
            IsduRequest* record;
            {
                std::lock_guard l(mu);
                records.emplace_back();
                record = &records.back();
            }
            // Index and subindex from the tag: no two requests at once ask the same.
            record->index = static_cast<std::uint16_t>(kEchoIndex + ((tag >> 8) & 0x7FF));
            record->subindex = static_cast<std::uint8_t>(tag);
            if (recordOut) *recordOut = record;
            if (op == Op::IsduWrite) {
                std::memcpy(record->data, tagBytes.data(), kTagSize);
                record->length = kTagSize;
            }
            c.request = {static_cast<std::uint8_t>(record->index & 0xFF), static_cast<std::uint8_t>(record->index >> 8),
                         record->subindex};
            if (op == Op::IsduWrite) {
                c.request.push_back(kTagSize);
                c.request.insert(c.request.end(), tagBytes.begin(), tagBytes.end());
            }
            {
                // Noted before the request goes out: its completion may come before it returns.
                std::lock_guard l(mu);
                Call pendingCall = c;
                pendingCall.async = true;
                pending[record] = pendingCall;
            }
            r = op == Op::IsduRead ? IOL_ReadReq(h, 0, record) : IOL_WriteReq(h, 0, record);
            if (r != IOL_ASYNC_SENT) {
                std::lock_guard l(mu);
                pending.erase(record);
            }
            if (r == 0 && op == Op::IsduRead) c.got.assign(record->data, record->data + record->length);
            break;
        }
        case Op::Inputs:
            c.port = pick(2);
            r = IOL_ReadInputs(h, c.port, data, &length, &status);
            if (r == 0) c.got.assign(data, data + length);
            break;
        case Op::Transfer:
            c.port = pick(2);
            c.request = tagBytes;
            r = IOL_TransferProcessData(h, c.port, tagBytes.data(), kTagSize, data, &length, &status);
            if (r == 0) c.got.assign(data, data + length);
            break;
        case Op::ReadOutputs:
            c.port = pick(2);
            r = IOL_ReadOutputs(h, c.port, data, &length, &status);
            if (r == 0) c.got.assign(data, data + length);
            break;
        case Op::WriteOutputs:
            c.port = pick(2);
            c.request = tagBytes;
            r = IOL_WriteOutputs(h, c.port, tagBytes.data(), kTagSize);
            break;
        case Op::Raw: {
            // The master's own raw command, which it echoes, or an ISDU read or write built as
            // IOL_ReadReq and IOL_WriteReq build theirs (index and subindex from the tag), which
            // the library orders with the asynchronous requests of their kind; or, half of the
            // time, any command of the library's command table.
            static const std::uint8_t commands[] = {kRawCommand, kRawCommand, simmaster::cmd::kIsduRead,
                                                    simmaster::cmd::kIsduWrite};
            c.rawCommand = commands[pick(4)];
            c.request = tagBytes;
            if (nextBuilt != 0)
                c.rawCommand = std::exchange(nextBuilt, std::uint8_t{0});
            else if (pick(2) == 1)
                c.rawCommand = FromTable(pick);
            if (c.rawCommand != simmaster::cmd::kIsduRead && c.rawCommand != simmaster::cmd::kIsduWrite) {
                if (c.rawCommand != kRawCommand) BuildFromTable(c, tagBytes, pick);
            } else {
                const auto index = static_cast<std::uint16_t>(kEchoIndex + ((tag >> 8) & 0x7FF));
                c.request = {static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8),
                             static_cast<std::uint8_t>(tag)};
                if (c.rawCommand == simmaster::cmd::kIsduWrite) {
                    c.request.push_back(kTagSize);
                    c.request.insert(c.request.end(), tagBytes.begin(), tagBytes.end());
                }
            }
            const int frameLength = 5 + static_cast<int>(c.request.size());
            std::uint8_t frame[512] = {static_cast<std::uint8_t>(frameLength), 0, 0x02, c.rawCommand, 0};
            std::memcpy(frame + 5, c.request.data(), c.request.size());
            int replyLength = sizeof frame;
            r = IOL_Command(h, c.port, frame, frameLength, &replyLength);
            if (r == 0) c.got.assign(frame, frame + replyLength);
            break;
        }
        case Op::GetMode: {
            ModeInfo info{};
            c.port = pick(2);
            r = IOL_GetMode(h, c.port, &info);
            if (r == 0) c.got = {info.portMode, info.modeByte2, info.modeByte3, info.identity};
            break;
        }
        case Op::GetModeEx: {
            ModeInfoEx info{};
            c.port = pick(2);
            r = IOL_GetModeEx(h, c.port, &info, pick(2));
            if (r == 0) c.got = {info.portMode, info.baudRate};
            break;
        }
        case Op::SetCommand:
            c.port = pick(2);
            c.request = {0, static_cast<std::uint8_t>(5 + pick(4))};
            r = IOL_SetCommand(h, c.port, c.request[1]);
            break;
        case Op::PortConfig: {
            // The device port only ever gets operate (a repeat leaves it running); the empty port
            // any mode.
            c.port = pick(2);
            static const std::uint8_t modes[] = {0, 3, 4, 11};
            PortConfig config = IoLinkConfig(c.port == 0 ? 11 : modes[pick(4)]);
            c.request.assign(reinterpret_cast<const std::uint8_t*>(&config), reinterpret_cast<const std::uint8_t*>(&config) + sizeof config);
            r = IOL_SetPortConfig(h, c.port, &config);
            break;
        }
        case Op::DsCommand:
            c.request = {static_cast<std::uint8_t>(1 + pick(2))};
            r = IOL_DS_Command(h, 0, c.request[0]);
            break;
        case Op::Upload:
            length = 0;
            r = IOL_DS_ContentGet(h, 0, data, &length);
            if (r == 0) c.got.assign(data, data + length);
            break;
        case Op::Download: {
            Bytes content(kDownloadSize, static_cast<std::uint8_t>(0x30 + m.id));
            std::copy(tagBytes.begin(), tagBytes.end(), content.end() - kTagSize);
            c.request = tagBytes;
            r = IOL_DS_ContentSet(h, 0, content.data(), kDownloadSize);
            break;
        }
        case Op::StartLog: {
            c.interval = 1000 + tag % 100000;
            std::uint32_t interval = c.interval;
            c.request = {static_cast<std::uint8_t>(interval), static_cast<std::uint8_t>(interval >> 8),
                         static_cast<std::uint8_t>(interval >> 16), static_cast<std::uint8_t>(interval >> 24)};
            const auto file = scratch / ("log-" + std::to_string(m.id) + "-" + std::to_string(tag) + ".csv");
            r = IOL_StartDataLogging(h, 0, file.c_str(), &interval);
            if (r == 0) c.got = {static_cast<std::uint8_t>(interval), static_cast<std::uint8_t>(interval >> 8),
                                 static_cast<std::uint8_t>(interval >> 16), static_cast<std::uint8_t>(interval >> 24)};
            break;
        }
        case Op::StopLog: r = IOL_StopDataLogging(h); break;
        case Op::SetCallbacks: {
            CallbackTable table{};
            const int which = pick(8);
            if (which & 1) table.readCompleted = ReadCompleted;
            if (which & 2) table.writeCompleted = WriteCompleted;
            if (which & 4) table.event = EventArrived;
            r = IOL_SetCallbacks(h, which == 0 && pick(2) ? nullptr : &table);
            break;
        }
        case Op::MasterInfo: {
            MasterInfo info{};
            r = IOL_GetMasterInfo(h, &info);
            if (r == 0) c.got.assign(info.firstVersion, info.firstVersion + 3), c.got.insert(c.got.end(), info.secondVersion, info.secondVersion + 3);
            break;
        }
        case Op::SensorStatus: r = IOL_GetSensorStatus(h, pick(2), &status); break;
        case Op::ReadEvent: {
            EventRecord event{};
            r = IOL_ReadEvent(h, &event, &status);
            break;
        }
        case Op::Count: break;
        }
        c.result = r;
        c.endMs = NowMs();
        c.to = Numbers();
        c.writesTo = plat::SerialWritesBegun();
        if (h >= 1 && h <= IOL_MAX_HANDLES) c.handleChanges[1] = handleChanges[h];
        c.unplugsOf[1] = UnplugsOf();
        c.writeFaulted = faultedAtStart() || WriteFaulted(h)();
        c.unplugs[1] = Unplugs();
        if (c.endMs - start > BoundMs(op)) {
            CheckBound(who, Name(op), start, BoundMs(op));
            std::lock_guard l(mu);
            overran.push_back(c);
        }
        if (fromCallback && r == IOL_E_TIMEOUT) {
            // Judged once the run's stalls are known (CheckCallbackTimeouts). An asynchronous
            // request from a callback answers -6 at once while its port's memory of due replies
            // is full, which may be looked at only now.
            const tessivo::ConnectionPtr conn = tessivo::ConnectionTable::Lookup(h);
            c.memoryFull = conn && tessivo::DueReplies::ForPort(conn->port)->FullUntil(NowMs()) != 0;
            std::lock_guard l(mu);
            callbackTimeouts.push_back(c);
        } else if (fromCallback && r != IOL_E_IN_CALLBACK && r != IOL_E_INVALID_HANDLE && r != IOL_ASYNC_SENT &&
                   r != IOL_BUSY && r != IOL_OK && r != IOL_E_WRITE && r != IOL_E_CONNECTION_LOST) {
            Fail("unexpected result", c.Describe() + " from a callback");
        }
        std::lock_guard l(mu);
        ++results[op][r];
        if (NeedsOracle(c)) checks.push_back(c);
        ended.push_back(std::move(c));
        return r;
    }

    // Every answer of a request that reaches the master is checked: what it got, and a wrong
    // reply (-11) or a time-out (-6) against what the master did with its frames.
    static bool NeedsOracle(const Call& c)
    {
        if (c.op == Op::SetCallbacks || c.op == Op::SensorStatus || c.op == Op::ReadEvent) return false;
        if (RefusedBuilt(c)) return c.result != IOL_E_INVALID_HANDLE && c.result != IOL_E_CONNECTION_LOST;
        if (c.result == -11 || c.result == -6 || c.result == -1 || FromStray(c)) return true;
        switch (c.op) {
        case Op::SetCommand: case Op::DsCommand: case Op::StopLog: return c.result >= 0;
        case Op::GetMode: case Op::GetModeEx: return c.result >= 0 && c.result != IOL_BUSY; // busy: nothing sent
        default: return c.result == 0;
        }
    }

    // A synchronous request from a callback on its own connection: refused, nothing touched.
    void RequestFromCallback(int handle, const std::string& who)
    {
        std::uint8_t data[64];
        std::memset(data, 0xEE, sizeof data);
        int length = -1234;
        int status = -1234;
        const int r = IOL_ReadInputs(handle, 0, data, &length, &status);
        const bool untouched = length == -1234 && status == -1234 &&
                               std::all_of(data, data + sizeof data, [](std::uint8_t b) { return b == 0xEE; });
        if (r == IOL_E_INVALID_HANDLE || (r == IOL_E_IN_CALLBACK && untouched)) return;
        Fail("request from a callback", who + ": IOL_ReadInputs answered " + std::to_string(r) +
                                            (untouched ? "" : ", and the caller's record was changed"));
    }

    // What a callback does after it ran: asynchronous requests mostly, sometimes it changes the
    // callbacks, makes a request that must be refused, or closes its own connection.
    void FromCallback(int handle, const char* which)
    {
        thread_local std::mt19937_64 rng(seed ^ std::hash<std::thread::id>{}(std::this_thread::get_id()));
        if (stop) return;
        const int id = handle >= 1 && handle <= IOL_MAX_HANDLES ? owner[handle].load() : -1;
        if (id < 0 || id >= static_cast<int>(masters.size())) return;
        Master& m = *masters[static_cast<std::size_t>(id)];
        if (m.handle != handle) return;
        const std::string who = std::string("master ") + m.name + " " + which + " callback";
        switch (rng() % 20) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: Request(m, Op::IsduRead, rng, who, true); break;
        case 7: case 8: case 9: Request(m, Op::IsduWrite, rng, who, true); break;
        case 10: case 11: Request(m, Op::SetCallbacks, rng, who, true); break;
        case 12: RequestFromCallback(handle, who); break;
        case 13:
            if (rng() % 8 == 0) {
                m.closedByCallback = true;
                Closing(handle);
                const int r = IOL_Destroy(handle);
                if (r != 0 && r != -7) Fail("unexpected result", who + ": IOL_Destroy answered " + std::to_string(r));
            }
            break;
        default: break;
        }
    }

    // An asynchronous request's completion: the oracle checks it like a synchronous answer.
    void Completed(IsduRequest* record, bool read)
    {
        Call c;
        bool passed = true;
        {
            std::lock_guard l(mu);
            auto it = pending.find(record);
            if (it != pending.end()) {
                c = it->second;
                pending.erase(it);
            } else {
                passed = false;
            }
        }
        if (!passed) {
            // The library's own requests (the device page read of IOL_GetMode(Ex)) never reach
            // the caller's callbacks, and no request completes twice.
            Fail("completion of a record no pending request passed",
                 std::string(read ? "read" : "write") + " callback with index " + std::to_string(record->index) + " subindex " +
                     std::to_string(record->subindex));
            return;
        }
        if ((c.op == Op::IsduRead) != read)
            Fail("wrong callback", c.Describe() + ": completed through the " + (read ? "read" : "write") + " callback");
        c.result = record->error ? record->error * 256 + record->additional : 0;
        c.endMs = NowMs();
        c.to = Numbers();
        if (c.result == 0 && read) c.got.assign(record->data, record->data + record->length);
        std::lock_guard l(mu);
        ++results[c.op][c.result + 100000];
        if (c.result == 0 || FromStray(c)) checks.push_back(c);
        ended.push_back(std::move(c));
    }

    // ---- Frames built for the command table's every command (IOL_Command) ------------------
    // A command of the table; the upload, whose answer is a stream, three times as often.
    static std::uint8_t FromTable(const std::function<int(int)>& pick)
    {
        const auto known = tessivo::KnownCommands();
        const auto i = static_cast<std::size_t>(pick(static_cast<int>(known.size()) + 2));
        return i < known.size() ? known[i] : simmaster::cmd::kDsContentGet;
    }

    // The built frame of a command the table knows (but the ISDU read and write, built as the
    // library builds them): the payload the library's own request of it carries where the master
    // reads one, then the tag, so that the master's record names the frame's request. Where the
    // master's answer would change what the run does not follow, it is asked so that the master
    // refuses it: logging on a port it does not have, transparent mode in a frame of the wrong
    // length.
    static void BuildFromTable(Call& c, const Bytes& tag, const std::function<int(int)>& pick)
    {
        c.port = 0;
        Bytes head;
        switch (c.rawCommand) {
        case simmaster::cmd::kSetCommand:
            c.port = pick(2);
            head = {0, static_cast<std::uint8_t>(simmaster::portcmd::kOutputsValid + pick(2))};
            break;
        case simmaster::cmd::kReadInputs: case simmaster::cmd::kWriteOutputs: case simmaster::cmd::kTransferProcessData:
        case simmaster::cmd::kReadOutputs:
            c.port = pick(2);
            break;
        case simmaster::cmd::kGetMode:
            c.port = pick(2);
            head = {0, 0};
            break;
        case simmaster::cmd::kSetPortConfig: {
            c.port = pick(2);
            static const std::uint8_t modes[] = {0, 3, 4, 11};
            const PortConfig config = IoLinkConfig(c.port == 0 ? 11 : modes[pick(4)]);
            head.assign(reinterpret_cast<const std::uint8_t*>(&config), reinterpret_cast<const std::uint8_t*>(&config) + sizeof config);
            break;
        }
        case simmaster::cmd::kDsCommand: head = {static_cast<std::uint8_t>(1 + pick(2))}; break;
        case simmaster::cmd::kDsChunk: head = {0x80, kTagSize, 0}; break; // a whole download in one chunk
        case simmaster::cmd::kStartLogging: c.port = 7; break;
        case simmaster::cmd::kCpuPin: head = {2, 1}; break;
        default: break;
        }
        c.request = head;
        c.request.insert(c.request.end(), tag.begin(), tag.end());
    }

    // A built frame whose answer the receiver hands to the events or the log.
    static bool RefusedBuilt(const Call& c) { return c.op == Op::Raw && tessivo::TakenElsewhere(c.rawCommand); }

    // Refused (-10), and nothing of it went out: no write of its thread while it ran, and no
    // frame of its command reached a master in its window.
    void CheckRefusedBuilt(const Call& c)
    {
        if (c.result != IOL_E_INVALID_ARGUMENT) return Judge("built frame answered elsewhere not refused", c.Describe());
        std::string sent;
        for (const auto* w : OwnWrites(c)) sent += " write " + std::to_string(w->number) + " [" + Hex(w->bytes) + "];";
        for (const auto& [m, a] : Candidates(c, c.rawCommand, [](const Answered&) { return true; }))
            sent += " " + Describe(*a, static_cast<char>('A' + m)) + ";";
        if (!sent.empty()) Judge("refused built frame sent", c.Describe() + ":" + sent);
    }

    // A fault of the master that spoilt the first frame of an answer on the line (cut, stale
    // bytes before it, a header split too long, another frame in its place): the next one is the
    // first a reader can take. Only in the mode with repeated and foreign frames: the strict run's
    // faults leave every frame one a reader can tell (a cut frame has its length field cut too,
    // and a chunk under a wrong code is still a chunk), so there a frame missing is a fault.
    static bool SpoilsFirstFrame(const Answered& a)
    {
        using simmaster::FaultKind;
        return !g_strict && a.fault && (*a.fault == FaultKind::ShortReply || *a.fault == FaultKind::StaleBytes ||
                           *a.fault == FaultKind::SplitHeader || *a.fault == FaultKind::Foreign ||
                           *a.fault == FaultKind::Oversized || *a.fault == FaultKind::WrongCode);
    }

    // A built upload gets the first chunk of its own frame's answer (the second when the master
    // spoilt the first), as it went out before the call ended; its other chunks are checked by
    // every later request's answer (they must answer none).
    void CheckBuiltUpload(const Call& c)
    {
        const auto candidates = Candidates(c, c.rawCommand, [&](const Answered& a) { return OwnFrame(c, a); });
        for (const auto& [m, a] : candidates) {
            for (std::size_t i = 0; i < std::min<std::size_t>(2, a->sent.size()); ++i) {
                if (a->sentMs[i] > c.endMs || a->sent[i] != c.got || (i == 1 && !SpoilsFirstFrame(*a))) continue;
                if (!taken.insert({m, a->request}).second)
                    Fail("answer taken twice", c.Describe() + ": another request already took " + Describe(*a, static_cast<char>('A' + m)));
                return;
            }
        }
        const Bytes got = c.got;
        if (Excused(c, [got](const Bytes& f) { return f == got; })) return;
        std::string kind;
        const std::string where = SentTo(c, c.got, &kind);
        Judge((candidates.empty() ? "request not sent" : "built upload not given its first chunk") + kind,
              c.Describe() + ": the master answered it otherwise" + Sent(candidates, c, c.rawCommand) + where);
    }

    // ---- The oracle -------------------------------------------------------------------------
    // A result that only a stray frame gives: a status, or an asynchronous read's error, of the
    // stray's mark; a raw frame that is a stray.
    static bool FromStray(const Call& c)
    {
        if (c.async) return c.result == kStrayMark * 256 + simmaster::cmd::kIsduReadOk;
        switch (c.op) {
        case Op::Raw:
            return c.result == 0 && c.got.size() > 5 && c.got[5] == kStrayMark &&
                   (Code(c.got) == kStrayCommand || Code(c.got) == simmaster::cmd::kIsduReadOk);
        case Op::SetCommand: case Op::DsCommand: case Op::StopLog: case Op::PortConfig: case Op::Download:
            return c.result == kStrayMark;
        default: return false;
        }
    }

    std::vector<plat::SerialWriteRecord> writes; // the serial layer's record; number n at n - 1

    // The writes of the call's own frames: its thread's while it ran; an ISDU request's by its
    // tag (an asynchronous one ends at its completion, on another thread).
    std::vector<const plat::SerialWriteRecord*> OwnWrites(const Call& c) const
    {
        std::vector<const plat::SerialWriteRecord*> own;
        if (c.op == Op::IsduRead || c.op == Op::IsduWrite) {
            const std::uint8_t command = CommandOf(c);
            for (std::uint64_t k = c.writesFrom + 1; k <= writes.size(); ++k) {
                const auto& w = writes[k - 1];
                if (w.bytes.size() == 5 + c.request.size() && w.bytes[3] == command &&
                    std::equal(c.request.begin(), c.request.end(), w.bytes.begin() + 5))
                    own.push_back(&w);
            }
            return own;
        }
        for (std::uint64_t k = c.writesFrom + 1; k <= std::min<std::uint64_t>(c.writesTo, writes.size()); ++k)
            if (writes[k - 1].thread == c.thread) own.push_back(&writes[k - 1]);
        return own;
    }

    // Where a stray stands against the call's frames on its line: one of them went out before it
    // (the stray may have crossed it: nobody can tell it from the answer), all went out after it
    // was on the line (it must answer nobody), or the record cannot tell (a write began while it
    // went out, which the strict run does not make).
    enum class StrayOrder { Crossed, Before, Undecided };
    StrayOrder Order(const Call& c, const Stray& st) const
    {
        bool undecided = false;
        for (const auto* w : OwnWrites(c)) {
            if (w->devicePath != st.path) continue;
            if (w->number <= st.before) return StrayOrder::Crossed;
            if (w->number <= st.after) undecided = true;
        }
        return undecided ? StrayOrder::Undecided : StrayOrder::Before;
    }

    // The strays the call may have taken (begun before it ended, of a kind it could take), and
    // whether one of them crossed its frame. A stray that crossed excuses, as the record decides.
    bool CrossedStray(const Call& c, std::string* found)
    {
        bool crossed = false;
        for (const Stray& st : strayRecord) {
            if (st.startMs > c.endMs || (c.async && !st.isdu) || (c.op == Op::Raw && c.result == 0 && c.got != st.frame)) continue;
            const StrayOrder o = Order(c, st);
            if (o == StrayOrder::Crossed) crossed = true;
            else if (found && o == StrayOrder::Undecided) *found += "; stray " + std::to_string(st.n) + " went out while one of its frames was written";
            else if (found && st.startMs >= c.startMs)
                *found += "; stray " + std::to_string(st.n) + (st.isdu ? " (an ISDU answer)" : "") +
                          " was on the line before its frames went out (write numbers " + std::to_string(st.before) + ".." +
                          std::to_string(st.after) + " around it, at " + std::to_string(st.startMs) + " ms)";
        }
        if (crossed) {
            std::lock_guard l(mu);
            ++ambiguous["took a stray that its frame had gone out before (the record of writes tells)"];
        }
        return crossed;
    }

    void CheckStray(const Call& c)
    {
        std::string found;
        if (CrossedStray(c, &found)) return;
        std::string frames;
        const Stray* latest = nullptr; // the last stray on its line before it ended
        for (const auto* w : OwnWrites(c)) {
            frames += " " + std::to_string(w->number) + " at " + std::to_string(w->startMs) + " ms;";
            for (const Stray& st : strayRecord)
                if (st.path == w->devicePath && st.startMs <= c.endMs && (!latest || st.startMs > latest->startMs)) latest = &st;
        }
        if (found.empty() && latest)
            found = "; the last stray on its line before it ended: " + std::to_string(latest->n) + (latest->isdu ? " (an ISDU answer)" : "") +
                    ", write numbers " + std::to_string(latest->before) + ".." + std::to_string(latest->after) + " around it, at " +
                    std::to_string(latest->startMs) + " ms";
        Judge(found.find("while one of its frames") != std::string::npos ? "stray that may have crossed its frame"
                                                                        : "took a stray that was on the line before its frame went out",
              c.Describe() + ": its frames' write numbers:" + frames + found);
    }

    std::vector<std::vector<Answered>> answered;
    std::set<std::pair<int, std::uint64_t>> taken;

    const Answered* Entry(int master, std::uint64_t n) const
    {
        if (master < 0 || master >= static_cast<int>(answered.size())) return nullptr;
        const auto& rec = answered[static_cast<std::size_t>(master)];
        if (rec.empty() || n < rec.front().request || n > rec.back().request) return nullptr;
        return &rec[n - rec.front().request];
    }
    static bool InWindow(const Call& c, int master, std::uint64_t n)
    {
        return n > c.from[static_cast<std::size_t>(master)] && n <= c.to[static_cast<std::size_t>(master)];
    }
    static std::uint8_t Code(const Bytes& frame) { return frame.size() > 3 ? frame[3] : 0; }
    static Bytes PayloadOf(const Bytes& frame) { return frame.size() > 5 ? Bytes(frame.begin() + 5, frame.end()) : Bytes{}; }

    // Whether the frame `got` came from request `a` as it went out before the call ended.
    static bool SentBefore(const Answered& a, std::uint64_t endMs, const std::function<bool(const Bytes&)>& matches)
    {
        for (std::size_t i = 0; i < a.sent.size(); ++i)
            if (a.sentMs[i] <= endMs && matches(a.sent[i])) return true;
        return false;
    }

    static std::uint8_t CommandOf(const Call& c)
    {
        switch (c.op) {
        case Op::IsduRead: return simmaster::cmd::kIsduRead;
        case Op::IsduWrite: return simmaster::cmd::kIsduWrite;
        case Op::Inputs: return simmaster::cmd::kReadInputs;
        case Op::Transfer: return simmaster::cmd::kTransferProcessData;
        case Op::Raw: return c.rawCommand;
        case Op::SetCommand: return simmaster::cmd::kSetCommand;
        case Op::PortConfig: return simmaster::cmd::kSetPortConfig;
        case Op::DsCommand: return simmaster::cmd::kDsCommand;
        case Op::Upload: return simmaster::cmd::kDsContentGet;
        case Op::Download: return simmaster::cmd::kDsChunk;
        case Op::StartLog: return simmaster::cmd::kStartLogging;
        case Op::StopLog: return simmaster::cmd::kStopLogging;
        case Op::ReadOutputs: return simmaster::cmd::kReadOutputs;
        case Op::WriteOutputs: return simmaster::cmd::kWriteOutputs;
        case Op::GetMode: case Op::GetModeEx: return simmaster::cmd::kGetMode;
        case Op::MasterInfo: return simmaster::cmd::kMasterInfo;
        default: return 0;
        }
    }

    // The request that sent frame `a` of master m (the one whose window holds it and whose
    // frame it is), or nothing when it cannot be told.
    std::vector<const Call*> Owners(int m, const Answered& a) const
    {
        std::vector<const Call*> found;
        for (const Call& c : ended) {
            // A frame with a tag of its own names its request wherever that request's window lies
            // (a request that took another's answer may return before its own frame arrived).
            const bool tagged = c.op == Op::IsduRead || c.op == Op::IsduWrite || c.op == Op::Transfer || c.op == Op::Raw ||
                                c.op == Op::Download || c.op == Op::StartLog;
            if (CommandOf(c) != a.frame.command || (!tagged && !InWindow(c, m, a.request))) continue;
            const bool same = c.op == Op::Download ? a.frame.payload.size() >= kTagSize &&
                                                         std::equal(c.request.begin(), c.request.end(), a.frame.payload.end() - kTagSize)
                              : c.op == Op::SetCommand ? a.frame.payload.size() >= 2 && a.frame.payload[1] == c.request[1]
                              : c.op == Op::StopLog || c.op == Op::Upload || c.op == Op::Inputs || c.op == Op::GetMode ||
                                        c.op == Op::GetModeEx || c.op == Op::ReadOutputs || c.op == Op::MasterInfo
                                  ? true
                                  : a.frame.payload == c.request;
            if (same) found.push_back(&c);
        }
        return found;
    }
    const Call* Owner(int m, const Answered& a) const
    {
        const auto owners = Owners(m, a);
        return owners.size() == 1 ? owners.front() : nullptr; // two candidates: cannot be told
    }

    // Every crossing the oracle finds is a failure: the excuses of the mode with repeated and
    // foreign frames are taken before (Excused), from the master's record of the very frame.
    void Judge(const std::string& kind, const std::string& detail) { Fail(kind, detail); }

    // Whose answer a frame was, and what became of that request.
    std::string Whose(int m, const Answered& a, std::string* kind = nullptr) const
    {
        std::string s = Describe(a, static_cast<char>('A' + m));
        const Call* owner = Owner(m, a);
        if (!owner) return s + "; its caller cannot be told";
        s += "; its caller: " + owner->Describe();
        if (kind) {
            const int r = owner->result;
            *kind = r == -7 || r == -5 ? " (whose caller was ended by a close or an unplug)"
                    : r == -6          ? " (whose caller had timed out)"
                    : r == -11         ? " (whose caller had answered -11)"
                    : r == IOL_ASYNC_SENT ? " (of an asynchronous request)"
                                          : " (whose caller answered " + std::to_string(r) + ")";
        }
        return s;
    }

    // Where each piece of an upload's content came from: the chunk frames the masters sent whose
    // data is the content at that point, in order (a chunk's data is all an upload keeps of it).
    std::string ChunkSources(const Call& c) const
    {
        std::string s;
        for (std::size_t at = 0; at < c.got.size();) {
            std::size_t best = 0;
            std::string from;
            for (int m = 0; m < static_cast<int>(answered.size()); ++m)
                for (const Answered& a : answered[static_cast<std::size_t>(m)])
                    for (std::size_t i = 0; i < a.sent.size(); ++i) {
                        const Bytes& f = a.sent[i];
                        if (f.size() <= 8 || f.size() - 8 <= best || f.size() - 8 > c.got.size() - at ||
                            !std::equal(f.begin() + 8, f.end(), c.got.begin() + static_cast<std::ptrdiff_t>(at)))
                            continue;
                        best = f.size() - 8;
                        std::ostringstream o;
                        o << " [" << best << " bytes: " << static_cast<char>('A' + m) << " request " << a.request << " frame " << i
                          << ", sequence byte " << Hex(Bytes{f[5]}) << ", fault "
                          << (a.fault ? std::to_string(static_cast<int>(*a.fault)) : std::string("none")) << ", sent at "
                          << a.sentMs[i] << " ms]";
                        from = o.str();
                    }
            if (best == 0) return s + " [from " + std::to_string(at) + ": no frame sent holds it]";
            s += from;
            at += best;
        }
        return s;
    }

    // What the master put on the line in answer to any request while the call ran (a few).
    std::string SentWhile(const Call& c) const
    {
        std::string s;
        int shown = 0;
        for (int m = 0; m < static_cast<int>(answered.size()); ++m)
            for (const Answered& a : answered[static_cast<std::size_t>(m)])
                for (std::size_t i = 0; i < a.sent.size() && shown < 12; ++i)
                    if (a.sentMs[i] >= c.startMs && a.sentMs[i] <= c.endMs) {
                        s += shown++ ? "; " : "; while it ran the master sent: ";
                        const Bytes head(a.sent[i].begin(), a.sent[i].begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(a.sent[i].size(), 16)));
                        s += "[" + Hex(head) + (a.sent[i].size() > 16 ? " ..." : "") + "] at " + std::to_string(a.sentMs[i]) + " ms for " +
                             Describe(a, static_cast<char>('A' + m)).substr(0, 60);
                        if (const Call* owner = Owner(m, a))
                            s += " (its caller " + owner->who + ", " + Name(owner->op) + ", answered " + std::to_string(owner->result) +
                                 " at " + std::to_string(owner->endMs) + " ms)";
                    }
        return s;
    }

    // The requests to which the master sent exactly `frame`, described.
    std::string SentTo(const Call& c, const Bytes& frame, std::string* kind) const
    {
        // The latest request it went to before the call ended: the same bytes may have gone
        // out before, to requests long done.
        std::string s;
        for (int m = 0; m < static_cast<int>(answered.size()); ++m) {
            const auto& rec = answered[static_cast<std::size_t>(m)];
            for (auto a = rec.rbegin(); a != rec.rend(); ++a) {
                bool before = false;
                for (std::size_t i = 0; i < a->sent.size(); ++i) before = before || (a->sent[i] == frame && a->sentMs[i] <= c.endMs);
                if (!before) continue;
                s += "; that frame was the master's answer to " + Whose(m, *a, s.empty() ? kind : nullptr);
                break;
            }
        }
        return s.empty() ? "; the master sent that frame to no request" : s;
    }

    // The latest frame sent before the call ended whose payload holds what the call got (at its
    // start, or after a length byte).
    std::string SentContaining(const Call& c, std::string* kind) const
    {
        auto holds = [&](const Bytes& f) {
            const Bytes p = PayloadOf(f);
            for (std::size_t off : {std::size_t{0}, std::size_t{1}})
                if (p.size() >= off + c.got.size() && p.size() <= off + c.got.size() + 1 &&
                    std::equal(c.got.begin(), c.got.end(), p.begin() + static_cast<std::ptrdiff_t>(off)))
                    return true;
            return false;
        };
        for (int m = 0; m < static_cast<int>(answered.size()); ++m) {
            const auto& rec = answered[static_cast<std::size_t>(m)];
            for (auto a = rec.rbegin(); a != rec.rend(); ++a)
                for (std::size_t i = 0; i < a->sent.size(); ++i)
                    if (a->sentMs[i] <= c.endMs && holds(a->sent[i])) {
                        return "; the latest frame that carried it was the master's answer to " + Whose(m, *a, kind);
                    }
        }
        return "; the master sent no frame that carried it";
    }

    // The frames the master sent while the call waited whose first payload byte is `status`.
    std::string StatusFrom(const Call& c, int status, std::string* kind) const
    {
        std::string s;
        int shown = 0;
        for (int m = 0; m < static_cast<int>(answered.size()); ++m)
            for (const Answered& a : answered[static_cast<std::size_t>(m)])
                for (std::size_t i = 0; i < a.sent.size(); ++i)
                    if (a.sentMs[i] >= c.startMs && a.sentMs[i] <= c.endMs && a.sent[i].size() > 5 && a.sent[i][5] == status) {
                        if (shown++ < 3) s += "; the master sent a frame with that first byte while it waited, in answer to " +
                                              Whose(m, a, shown == 1 ? kind : nullptr);
                    }
        return s;
    }

    // A call that carries a stamp (n of master m) at `at` of what it got.
    void CheckStamped(const Call& c, std::size_t at, std::uint8_t command, const std::function<bool(const Bytes&)>& matches)
    {
        const auto stamp = simmaster::ReadStamp(std::span(c.got).subspan(std::min(at, c.got.size())));
        if (!stamp) {
            // An answer cut short carries no stamp: then it must be the cut answer to a frame of
            // its own.
            const auto candidates = Candidates(c, command, [&](const Answered& a) { return a.frame.payload == c.request && a.frame.port == c.port; });
            for (const auto& [cm, ca] : candidates) {
                auto cut = [&](const Bytes& f) {
                    // The bytes it got follow the payload's start, or an ISDU value's length byte.
                    const Bytes p = PayloadOf(f);
                    for (std::size_t off : {std::size_t{0}, std::size_t{1}})
                        if (p.size() >= off + c.got.size() && std::equal(c.got.begin(), c.got.end(), p.begin() + static_cast<std::ptrdiff_t>(off)))
                            return true;
                    return false;
                };
                if (ca->fault == FaultKind::ShortReply && SentBefore(*ca, c.endMs, cut) && taken.insert({cm, ca->request}).second)
                    return;
            }
            if (Excused(c, matches)) return;
            std::string kind;
            const std::string where = SentContaining(c, &kind);
            Judge("wrong answer" + kind, c.Describe() + ": no stamp of the master in it, and no cut answer of its own frame matches" +
                                     Sent(candidates, c, command) + where);
            return;
        }
        const int m = stamp->masterId;
        const Answered* a = Entry(m, stamp->request);
        const char mn = static_cast<char>('A' + m);
        if (!a) {
            if (Excused(c, matches)) return;
            std::string kind;
            const std::string where = SentContaining(c, &kind);
            Judge("wrong answer" + kind, c.Describe() + ": the stamp names no request the master received" + where);
            return;
        }
        const bool mine = a->frame.command == command && a->frame.payload == c.request && a->frame.port == c.port;
        if (mine && InWindow(c, m, a->request) && SentBefore(*a, c.endMs, matches)) {
            if (!taken.insert({m, a->request}).second)
                Fail("answer taken twice", c.Describe() + ": another request already took the answer to " + Describe(*a, mn));
            return;
        }
        if (Excused(c, matches)) return;
        std::string why = !mine ? "the answer to another request" :
                          !InWindow(c, m, a->request) ? "the answer to an earlier request of its kind" :
                                                        "an answer the master had not sent (yet) when it returned";
        std::string kind;
        const std::string whose = Whose(m, *a, &kind);
        (void)mn;
        Judge((!mine ? "crossed answer" : !InWindow(c, m, a->request) ? "stale answer" : "wrong answer") + kind,
              c.Describe() + ": it carries " + why + ": " + whose);
    }

    // A call whose request frame carries a tag: its own frame must be in its window and the
    // master's answer to it must match what it got.
    std::vector<std::pair<int, const Answered*>> Candidates(const Call& c, std::uint8_t command,
                                                           const std::function<bool(const Answered&)>& own)
    {
        std::vector<std::pair<int, const Answered*>> found;
        for (int m = 0; m < static_cast<int>(answered.size()); ++m) {
            for (std::uint64_t n = c.from[static_cast<std::size_t>(m)] + 1; n <= c.to[static_cast<std::size_t>(m)]; ++n) {
                const Answered* a = Entry(m, n);
                if (a && a->frame.command == command && own(*a)) found.emplace_back(m, a);
            }
        }
        return found;
    }

    std::string Sent(const std::vector<std::pair<int, const Answered*>>& candidates, const Call& c, std::uint8_t command)
    {
        std::string s;
        for (const auto& [m, a] : candidates) s += "; " + Describe(*a, static_cast<char>('A' + m));
        if (candidates.empty()) {
            s = "; none of its frames reached the master in its window; under command " + std::to_string(command) + " there came:";
            int shown = 0;
            for (int m = 0; m < static_cast<int>(answered.size()); ++m)
                for (std::uint64_t n = c.from[static_cast<std::size_t>(m)] + 1; n <= c.to[static_cast<std::size_t>(m)] && shown < 4; ++n)
                    if (const Answered* a = Entry(m, n); a && a->frame.command == command) {
                        s += " " + Describe(*a, static_cast<char>('A' + m));
                        ++shown;
                    }
        }
        return s;
    }

    void CheckTagged(const Call& c, std::uint8_t command, const std::function<bool(const Answered&)>& own,
                     const std::function<bool(const Bytes&)>& matches)
    {
        const auto candidates = Candidates(c, command, own);
        for (const auto& [m, a] : candidates) {
            if (!SentBefore(*a, c.endMs, matches)) continue;
            if (!taken.insert({m, a->request}).second)
                Fail("answer taken twice", c.Describe() + ": another request already took " + Describe(*a, static_cast<char>('A' + m)));
            return;
        }
        if (Excused(c, matches)) return;
        std::string kind, where;
        if (c.op == Op::Raw) where = SentTo(c, c.got, &kind);
        if (c.op == Op::Download) where = StatusFrom(c, c.result, &kind);
        Judge((candidates.empty() ? "request not sent" : "crossed answer") + kind,
              c.Describe() + ": the master answered it otherwise" + Sent(candidates, c, command) + where);
    }

    // The one excuse, and only in the mode with repeated and foreign frames: what the call got is
    // a frame the master's record names as the second copy of a repeated answer or as a foreign
    // frame (another command's answer in place of one), that reached the call's port after a
    // frame of the call's own began to go out (or, where the port's place on the line is unknown,
    // was put on the line after that or after the master received it). Without sequence numbers
    // no library can tell such a frame from the answer it waits for. The records decide, never
    // nearness in time, and never what became of the request whose answer it copies.
    bool Excused(const Call& c, const std::function<bool(const Bytes&)>& matches)
    {
        if (g_strict) return false;
        if (repeats.empty()) return false;
        // From when its own frame began to go out (the serial layer's record), or else reached
        // the master: a frame the master sent in the same millisecond may have crossed it.
        std::uint64_t ownSince = OwnFrameReceived(c);
        const plat::SerialWriteRecord* first = nullptr;
        for (const auto* w : OwnWrites(c)) {
            ownSince = std::min(ownSince, w->startMs);
            if (!first || w->number < first->number) first = w;
        }
        if (ownSince == UINT64_MAX) return false;
        // Where the port of its first frame stood on the line: what the master wrote reaches the
        // port a while after its write (a pseudo-terminal holds kilobytes on their way, an
        // upload's rest among them), and only what the port had received when the frame began to
        // go out can a library tell from its answer.
        std::optional<LineOffset> place;
        if (first) {
            std::lock_guard l(lineOffsetsMutex);
            if (const auto it = lineOffsets.find(first->port); it != lineOffsets.end()) place = it->second;
        }
        for (const auto& [m, r] : repeats) {
            const Answered& a = *r;
            // A repeated answer's second copy (the second half of what went out); a foreign
            // answer's first frame, the one sent in place of the answer's.
            const bool repeated = *a.fault == FaultKind::Duplicate;
            for (std::size_t i = repeated ? a.sent.size() / 2 : 0; i < (repeated ? a.sent.size() : std::min<std::size_t>(1, a.sent.size())); ++i) {
                if (a.sentMs[i] > c.endMs || !matches(a.sent[i])) continue;
                // Not wholly on that port when its frame began to go out: on its line, it ended
                // beyond what the port had received then.
                const auto& at = a.sentLine[i];
                const bool onPortAfter = place && m == place->master && at.line == place->line &&
                                         at.end > place->offset + first->inputSeen;
                if (!onPortAfter && a.sentMs[i] < ownSince) continue;
                std::lock_guard l(mu);
                ++ambiguous[std::string(repeated ? "took the second copy of a repeated answer" : "took a foreign frame") +
                            (a.sentMs[i] >= ownSince ? ", sent after its own frame"
                                                     : ", sent before its own frame and on its port after it began to go out")];
                return true;
            }
        }
        return false;
    }

    // In the mode with repeated and foreign frames: an upload whose first chunk the master
    // replaced by a foreign frame, which it took as a chunk (an upload takes any frame), followed
    // by the rest of its own chunks, whole and in order. Excused by the master's record of that
    // very frame.
    bool ForeignFirstChunk(const Call& c)
    {
        if (g_strict) return false;
        for (int m = 0; m < static_cast<int>(answered.size()); ++m)
            for (std::uint64_t n = c.from[static_cast<std::size_t>(m)] + 1; n <= c.to[static_cast<std::size_t>(m)]; ++n) {
                const Answered* a = Entry(m, n);
                if (!a || a->fault != FaultKind::Foreign || !OwnFrame(c, *a) || a->sent.empty() || a->sentMs[0] > c.endMs) continue;
                const Bytes p = PayloadOf(a->sent[0]);
                if (p.size() < 3) continue;
                const std::size_t first = static_cast<std::size_t>(p[1] | (p[2] << 8));
                if (3 + first > p.size() || c.got.size() != first + g_upload.size - g_upload.chunk ||
                    !std::equal(p.begin() + 3, p.begin() + 3 + static_cast<std::ptrdiff_t>(first), c.got.begin()))
                    continue;
                bool whole = true;
                for (std::size_t at = first, i = 1; at < c.got.size(); at += g_upload.chunk, ++i) {
                    const auto stamp = simmaster::ReadStamp(std::span(c.got).subspan(at));
                    whole = whole && stamp && stamp->masterId == m && stamp->request == a->request &&
                            at + simmaster::kStampSize < c.got.size() && c.got[at + simmaster::kStampSize] == i;
                }
                if (!whole) continue;
                std::lock_guard l(mu);
                ++ambiguous["took a foreign frame, sent after its own frame"];
                return true;
            }
        return false;
    }

    // When the master received the earliest frame of the call's own in its window (UINT64_MAX:
    // none reached it).
    std::uint64_t OwnFrameReceived(const Call& c) const
    {
        std::uint64_t first = UINT64_MAX;
        for (int m = 0; m < static_cast<int>(answered.size()); ++m)
            for (std::uint64_t n = c.from[static_cast<std::size_t>(m)] + 1; n <= c.to[static_cast<std::size_t>(m)]; ++n)
                if (const Answered* a = Entry(m, n); a && OfCall(c, *a)) first = std::min(first, a->receivedMs);
        return first;
    }

    // Whether frame `a` may be one the call sent: its own (OwnFrame), a download's opening, or
    // the device page's read of IOL_GetMode(Ex).
    static bool OfCall(const Call& c, const Answered& a)
    {
        const bool pageRead = (c.op == Op::GetMode || c.op == Op::GetModeEx) && a.frame.command == simmaster::cmd::kIsduRead &&
                              a.frame.port == c.port && a.frame.payload == Bytes{0, 0, 0};
        const bool opening = c.op == Op::Download && a.frame.command == simmaster::cmd::kDsContentSetOpen;
        return pageRead || opening || OwnFrame(c, a);
    }

    // Whether frame `a` may be the call's own: the same command, port and payload where its
    // request carries a tag, the same port otherwise.
    static bool OwnFrame(const Call& c, const Answered& a)
    {
        if (a.frame.command != CommandOf(c)) return false;
        switch (c.op) {
        case Op::IsduRead: case Op::IsduWrite: case Op::Transfer: case Op::Raw: case Op::StartLog: case Op::WriteOutputs:
        case Op::PortConfig:
            return a.frame.payload == c.request && a.frame.port == c.port;
        case Op::Download:
            return a.frame.payload.size() >= kTagSize && std::equal(c.request.begin(), c.request.end(), a.frame.payload.end() - kTagSize);
        case Op::SetCommand: return a.frame.port == c.port && a.frame.payload.size() >= 2 && a.frame.payload[1] == c.request[1];
        case Op::DsCommand: return a.frame.payload == c.request;
        case Op::StopLog: case Op::Upload: case Op::MasterInfo: return true;
        default: return a.frame.port == c.port;
        }
    }

    std::vector<std::pair<int, const Answered*>> repeats; // the record's repeated and foreign answers, by master
    std::vector<Call> overran;            // requests past their bound (under mu)

    void RunOracle()
    {
        LoadRecords();
        std::vector<Call> calls;
        {
            std::lock_guard l(mu);
            calls.assign(checks.begin(), checks.end());
        }
        for (const Call& c : calls) Check(c);
        SettleClaims();
        CheckClosedAndUnplugged();
        CheckBesideLongCompletions();
        CheckCallbackTimeouts();
        for (const Call& c : overran) ExplainOverrun(c);
    }

    // The masters' records and the serial layer's, as the oracle reads them.
    void LoadRecords()
    {
        answered.clear();
        for (auto& m : masters) answered.push_back(m->sim().AnswerRecord());
        writes = plat::SerialWritesRecorded();
        repeats.clear();
        for (std::size_t m = 0; m < answered.size(); ++m)
            for (const Answered& a : answered[m])
                if (a.fault && (*a.fault == FaultKind::Duplicate || *a.fault == FaultKind::Foreign))
                    repeats.emplace_back(static_cast<int>(m), &a);
    }

    // Spans of the clock in which the machine kept the stall probe's thread from running, each
    // past kStallNoteUs of real time (under mu).
    static constexpr std::int64_t kStallNoteUs = 50'000;
    // A callback's request waits for the lock a moment after it began: at most this much of the
    // clock (50 ms of real time at the tests' 20 times clock).
    static constexpr std::uint64_t kLockWaitBeginsWithinMs = 1000;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stalls;
    // The closer's holds of a connection's lock while it sent a stray (under mu).
    struct LockHold {
        int handle = 0;
        std::uint64_t fromMs = 0;
        std::uint64_t toMs = 0;
    };
    std::vector<LockHold> lockHolds;
    // Requests from callbacks that answered -6 (under mu).
    std::vector<Call> callbackTimeouts;

    // A request from a callback answers -6 by one of two roads the header allows: at once, while
    // its port's memory of due replies is full (an asynchronous request), or when the connection's
    // lock did not come within its bound. The library's other holders hold the lock only briefly
    // (at most a write the layer stalls); the closer, sending a stray, holds it until the port has
    // the stray, which a port whose reader is that very callback gets only once the callback's
    // wait ended. So only a machine that stalls a holder, or such a hold, makes the second.
    // Which road it was is told by the clock: the lock's ends no sooner than its bound after the
    // call began. A -6 sooner is excused only with the memory found full as it returned; the
    // lock's road only where the probe measured a stall longer than that bound while the call ran,
    // or the closer held the lock of the call's connection for the whole of its wait.
    void CheckCallbackTimeouts()
    {
        std::vector<Call> timeouts;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> measured;
        std::vector<LockHold> holds;
        {
            std::lock_guard l(mu);
            timeouts = callbackTimeouts;
            measured = stalls;
            holds = lockHolds;
        }
        for (const Call& c : timeouts) {
            const std::uint64_t waited = c.endMs - c.startMs;
            if (waited < tessivo::kTurnWaitMs && c.memoryFull) {
                std::lock_guard l(mu);
                ++ambiguous["-6 from a callback at once, its port's memory of due replies full"];
                continue;
            }
            if (waited < tessivo::kTurnWaitMs) {
                Judge("-6 from a callback before the lock's bound",
                      c.Describe() + " from a callback, after " + std::to_string(waited) + " ms");
                continue;
            }
            std::uint64_t longest = 0;
            for (const auto& [from, to] : measured)
                if (from <= c.endMs && to >= c.startMs) longest = std::max(longest, to - from);
            if (longest > tessivo::kTurnWaitMs) {
                std::lock_guard l(mu);
                ++ambiguous["-6 from a callback whose wait for the lock a stall of the machine outlasted"];
                continue;
            }
            // The wait began a moment after the call did, and ended at its bound: a hold that
            // covered all but that moment of the call kept the lock from it.
            const auto held = [&](const LockHold& h) {
                return h.handle == c.handle && h.fromMs <= c.startMs + kLockWaitBeginsWithinMs &&
                       h.toMs + kLockWaitBeginsWithinMs >= c.startMs + tessivo::kTurnWaitMs;
            };
            if (std::any_of(holds.begin(), holds.end(), held)) {
                std::lock_guard l(mu);
                ++ambiguous["-6 from a callback whose wait for the lock the closer's hold (sending a stray) outlasted"];
                continue;
            }
            Judge("-6 from a callback with no stall past the lock's bound",
                  c.Describe() + " from a callback, after " + std::to_string(waited) + " ms; the longest stall measured meanwhile " +
                      std::to_string(longest) + " ms of the clock");
        }
    }

    // -7 only once its handle was closed: it was not open when the request began, a close of it
    // began while the request ran, or the connection closed itself (its master went, its port
    // failed a write). And every request that was on the wire when the closer unplugged its
    // master (its frame had begun to go out, and it ended after) answers -5, unless its handle
    // was closed meanwhile (-7) or a write of its was made to fail (-1): never -7 or -1 else (its
    // answer may have come before, or its wait ended; such codes are checked as every answer).
    void CheckClosedAndUnplugged()
    {
        std::vector<Call> all;
        std::vector<Unplug> unplugged;
        {
            std::lock_guard l(mu);
            all.assign(ended.begin(), ended.end());
            unplugged = unplugRecord;
        }
        for (const Call& c : all) {
            if (c.async) continue;
            const bool closedMeanwhile = c.handleChanges[1] != c.handleChanges[0];
            if (c.result == IOL_E_INVALID_HANDLE && c.handleOpen && !closedMeanwhile && !c.writeFaulted &&
                c.unplugs[1] <= c.unplugsAtOpen)
                Judge("-7 on an open handle", c.Describe() + ": its handle was open, no close of it began while it ran, and its connection's master was never unplugged nor its port failed since it opened");
            for (const Unplug& u : unplugged) {
                const auto master = static_cast<std::size_t>(u.master);
                if (c.unplugsOf[0][master] >= u.count || c.unplugsOf[1][master] < u.count) continue; // not while it ran
                bool onTheWire = false;
                for (const auto* w : OwnWrites(c)) onTheWire = onTheWire || (w->devicePath == u.path && w->number <= u.writesBefore);
                // Other codes are checked as every answer (an asynchronous request's -14 only
                // says that its frame went out).
                const bool wrong = (c.result == IOL_E_INVALID_HANDLE && !closedMeanwhile) || (c.result == IOL_E_WRITE && !c.writeFaulted);
                if (!onTheWire || !wrong) continue;
                Judge("unplug answered " + std::to_string(c.result), c.Describe() + ": its frame was on the wire when master " +
                                                                        static_cast<char>('A' + u.master) + " was unplugged (write numbers up to " +
                                                                        std::to_string(u.writesBefore) + " before it), and its handle was not closed meanwhile");
            }
        }
    }

    // What the masters got of a request's kind while a request past its bound ran, so that the
    // finding shows where its time went: before its frame reached the master, or after.
    void ExplainOverrun(const Call& c)
    {
        std::string s = c.Describe() + ", from " + std::to_string(c.startMs) + " to " + std::to_string(c.endMs) + " ms;";
        for (int m = 0; m < static_cast<int>(answered.size()); ++m)
            for (const Answered& a : answered[static_cast<std::size_t>(m)])
                if (InWindow(c, m, a.request) && a.frame.command == CommandOf(c)) s += " " + Describe(a, static_cast<char>('A' + m)) + ";";
        std::lock_guard l(mu);
        if (failures.size() < 40) failures.push_back("seed " + std::to_string(seed) + ": past its bound, explained: " + s);
    }

    // A frame of the call's own in its window, not yet claimed, whose answer the master sent
    // before the call ended and `answer` accepts: claimed for the call, or a failure.
    // The claim is settled after every other check (SettleClaims), for all claims at once.
    struct PendingClaim {
        Call call;
        std::uint8_t command;
        std::function<bool(const Bytes&)> answer;
        std::string what;
        std::vector<std::pair<int, std::uint64_t>> frames; // the frames it may have been answered by
        std::function<bool(const Answered&)> own;
    };
    std::vector<PendingClaim> claims;
    void Claim(const Call& c, std::uint8_t command, const std::function<bool(const Answered&)>& own,
               const std::function<bool(const Bytes&)>& answer, const std::string& what)
    {
        PendingClaim p{c, command, answer, what, {}, own};
        const auto candidates = Candidates(c, command, own);
        for (const auto& [m, a] : candidates)
            if (SentBefore(*a, c.endMs, answer)) p.frames.emplace_back(m, a->request);
        if (candidates.empty()) p.what = "request not sent";
        claims.push_back(std::move(p));
    }

    // Gives each claim a frame of its own, no frame to two claims, as many claims as can be given
    // one (a matching: requests of one kind on one port may each have been answered by several of
    // the frames in their windows). A claim left without one is excused in the mode with repeated
    // and foreign frames when its answer was such a frame, else a failure.
    void SettleClaims()
    {
        std::map<std::pair<int, std::uint64_t>, std::size_t> holder;
        std::function<bool(std::size_t, std::set<std::pair<int, std::uint64_t>>&)> give =
            [&](std::size_t i, std::set<std::pair<int, std::uint64_t>>& seen) {
                for (const auto& f : claims[i].frames) {
                    if (taken.count(f) || !seen.insert(f).second) continue;
                    auto h = holder.find(f);
                    if (h == holder.end() || give(h->second, seen)) {
                        holder[f] = i;
                        return true;
                    }
                }
                return false;
            };
        std::vector<bool> given(claims.size());
        for (std::size_t i = 0; i < claims.size(); ++i) {
            std::set<std::pair<int, std::uint64_t>> seen;
            give(i, seen);
        }
        for (const auto& [f, i] : holder) given[i] = true;
        for (const auto& [f, i] : holder) taken.insert(f);
        for (std::size_t i = 0; i < claims.size(); ++i) {
            PendingClaim& p = claims[i];
            if (given[i] || Excused(p.call, p.answer)) continue;
            std::string kind;
            const std::string from = p.call.result >= 0 && p.call.op != Op::GetMode && p.call.op != Op::GetModeEx && p.call.op != Op::MasterInfo
                                         ? StatusFrom(p.call, p.call.result, &kind)
                                         : "";
            Judge(p.what + kind, p.call.Describe() + ": no frame of its own was answered so" +
                                     Sent(Candidates(p.call, p.command, p.own), p.call, p.command) + from);
        }
        claims.clear();
    }

    // Whether the master spoilt an answer to a frame of the call's own: sent it under another code,
    // cut it short, or never ended it (the frames of a device page read of IOL_GetMode(Ex), and a
    // download's opening, count as the call's own).
    bool SpoiltOwnAnswer(const Call& c) const
    {
        for (int m = 0; m < static_cast<int>(answered.size()); ++m)
            for (std::uint64_t n = c.from[static_cast<std::size_t>(m)] + 1; n <= c.to[static_cast<std::size_t>(m)]; ++n) {
                const Answered* a = Entry(m, n);
                if (!a || !a->fault || !OfCall(c, *a)) continue;
                if (*a->fault == FaultKind::WrongCode || *a->fault == FaultKind::ShortReply || *a->fault == FaultKind::Endless)
                    return true;
            }
        return false;
    }

    // -11: the master spoilt an answer to the call's own frame, or, in the mode with repeated and
    // foreign frames, one of those came while it waited.
    void CheckRefused(const Call& c)
    {
        if (SpoiltOwnAnswer(c) || Excused(c, [](const Bytes&) { return true; })) return;
        std::string strays;
        if (CrossedStray(c, &strays)) return;
        const auto candidates = Candidates(c, CommandOf(c), [&](const Answered& a) { return OwnFrame(c, a); });
        Judge(strays.empty() ? "wrong reply" : "wrong reply (a stray was on the line before its frame went out)",
              c.Describe() + ": the master answered every frame of its own whole and under its own code" +
                  Sent(candidates, c, CommandOf(c)) + SentWhile(c) + strays);
    }

    // -6 of a request whose frame carries a tag: the master must not have answered that frame at
    // once and whole, long enough before the call ended for the answer to be read (a stalled
    // machine aside: half a reply wait).
    void CheckTimedOut(const Call& c)
    {
        switch (c.op) {
        case Op::IsduRead: case Op::IsduWrite: case Op::Transfer: case Op::Raw: case Op::StartLog: case Op::WriteOutputs:
        case Op::Download: break;
        default: return;
        }
        const auto candidates = Candidates(c, CommandOf(c), [&](const Answered& a) { return OwnFrame(c, a); });
        for (const auto& [m, a] : candidates) {
            if (a->fault || a->sent.empty() || a->sentMs.front() > c.endMs || a->sentMs.front() + tessivo::kReplyTimeoutMs / 2 > c.endMs)
                continue;
            // An event callback that ran long held up the reading of the answer: the receiver
            // hands frames on in order, and it ran the callback.
            if (LongCallbacksWithin(a->sentMs.front(), c.endMs) != 0) continue;
            // The answer went unread for half a reply wait (a quarter of a second of real time
            // at the tests' clock): whether the library missed it or was kept from running cannot
            // be told where the probe measured the machine stalling meanwhile, or where the closer
            // held the connection's lock (the reading of an answer routes it under that lock).
            if (const char* why = HeldUpWithin(c.handle, a->sentMs.front(), c.endMs)) {
                std::lock_guard l(mu);
                ++ambiguous[std::string("-6 though answered, ") + why];
                continue;
            }
            Judge("timed out though answered", c.Describe() + ": the master answered its frame at once: " + Describe(*a, static_cast<char>('A' + m)));
            return;
        }
    }

    // What kept the reading of connection `handle` from running within [from, to], as the run
    // measured it: a stall of the machine, or the closer's hold of its lock; null for neither.
    const char* HeldUpWithin(int handle, std::uint64_t from, std::uint64_t to)
    {
        std::lock_guard l(mu);
        for (const auto& [begin, end] : stalls)
            if (begin <= to && end >= from) return "a stall of the machine measured meanwhile";
        for (const LockHold& h : lockHolds)
            if (h.handle == handle && h.fromMs <= to && h.toMs >= from) return "the closer held its connection's lock meanwhile";
        return nullptr;
    }

    void Check(const Call& c)
    {
        if (RefusedBuilt(c)) return CheckRefusedBuilt(c);
        if (FromStray(c)) return CheckStray(c);
        if (c.op == Op::Raw && c.rawCommand == simmaster::cmd::kDsContentGet && c.result == 0) return CheckBuiltUpload(c);
        if (c.result == -11) return CheckRefused(c);
        if (c.result == -1) {
            // A write fails where the layer was made to fail or stall one on its connection (the
            // connection then closes, and later requests on it answer -1 too); one that fails
            // because the device went answers -5.
            if (!c.writeFaulted)
                Judge(c.unplugs[1] != c.unplugs[0] || c.unpluggedAtStart ? "-1 for a device that went" : "write failed",
                      c.Describe() + ": no write on its connection was made to fail or stall while it ran");
            return;
        }
        if (c.result == -6) return CheckTimedOut(c);
        auto frameWithPayload = [](std::uint8_t code, const Bytes& payload) {
            return [code, payload](const Bytes& f) { return Code(f) == code && PayloadOf(f) == payload; };
        };
        auto ownPayload = [&](const Answered& a) { return a.frame.payload == c.request && a.frame.port == c.port; };
        auto statusIs = [&](std::uint8_t code) {
            // The status waits take any frame: its first payload byte is the status.
            (void)code;
            const int want = c.result;
            return [want](const Bytes& f) { return f.size() > 5 && f[5] == want; };
        };
        switch (c.op) {
        case Op::IsduRead: {
            // Length byte, stamp, index, subindex.
            Bytes expected{static_cast<std::uint8_t>(c.got.size())};
            expected.insert(expected.end(), c.got.begin(), c.got.end());
            CheckStamped(c, 0, simmaster::cmd::kIsduRead, frameWithPayload(simmaster::cmd::kIsduReadOk, expected));
            return;
        }
        case Op::Inputs: {
            Bytes expected = c.got;
            expected.push_back(0);
            CheckStamped(c, 0, simmaster::cmd::kReadInputs, frameWithPayload(simmaster::cmd::kReadInputs, expected));
            return;
        }
        case Op::Transfer: {
            Bytes expected = c.got;
            expected.push_back(0);
            CheckStamped(c, kTagSize, simmaster::cmd::kTransferProcessData,
                         frameWithPayload(simmaster::cmd::kTransferProcessData, expected));
            return;
        }
        case Op::Upload: {
            // The content's chunks each carry the stamp of the upload they belong to and their
            // number: all must be this upload's, whole and in order.
            std::string chunks;
            // A fault of the master that spoiled the first chunk on the line (cut, stale bytes
            // before it, a header split too long, another frame in its place) leaves the others:
            // without sequence numbers nobody can tell that one is missing.
            std::size_t firstNumber = 0;
            if (c.got.size() == std::size_t{g_upload.size} - g_upload.chunk && c.got.size() > simmaster::kStampSize &&
                c.got[simmaster::kStampSize] == 1) {
                const auto stamp = simmaster::ReadStamp(std::span(c.got));
                const Answered* own = stamp ? Entry(stamp->masterId, stamp->request) : nullptr;
                if (own && SpoilsFirstFrame(*own)) firstNumber = 1;
            }
            if (ForeignFirstChunk(c)) return;
            bool mixed = c.got.size() != g_upload.size - g_upload.chunk * firstNumber;
            std::string kind;
            for (std::size_t at = 0, i = firstNumber; at < c.got.size(); at += g_upload.chunk, ++i) {
                const std::uint8_t number = at + simmaster::kStampSize < c.got.size() ? c.got[at + simmaster::kStampSize] : 0xFF;
                chunks += " [" + Hex(c.got.data() + at, std::min<std::size_t>(simmaster::kStampSize + 1, c.got.size() - at)) + "]";
                if (!std::equal(c.got.begin(), c.got.begin() + simmaster::kStampSize, c.got.begin() + static_cast<std::ptrdiff_t>(at)) ||
                    number != static_cast<std::uint8_t>(i))
                    mixed = true;
            }
            // A stray that crossed its frame ends it as a last chunk (its first byte has bit 7 set):
            // nobody can tell it from the last one.
            if (mixed && CrossedStray(c, nullptr)) return;
            if (mixed) {
                // Whose chunks it took (a look over every request: only for a finding).
                for (std::size_t at = 0; at < c.got.size() && kind.empty(); at += g_upload.chunk) {
                    const auto stamp = simmaster::ReadStamp(std::span(c.got).subspan(at));
                    const Answered* a = stamp ? Entry(stamp->masterId, stamp->request) : nullptr;
                    const Call* owner = a ? Owner(stamp->masterId, *a) : nullptr;
                    if (owner && owner->result != 0) {
                        Whose(stamp->masterId, *a, &kind);
                        chunks += " (from " + owner->Describe() + ")";
                    }
                }
                Call shortened = c;
                shortened.got.clear();
                Judge("mixed upload" + kind,
                      shortened.Describe() + ": " + std::to_string(c.got.size()) + " bytes, not " + std::to_string(g_upload.size) +
                          "; its chunks (stamp, number):" + chunks + "; call from " + std::to_string(c.startMs) + " to " +
                          std::to_string(c.endMs) + " ms; its content came as:" + ChunkSources(c));
                return;
            }
            if (firstNumber != 0) return; // its first chunk never reached the library whole
            Call first = c;
            first.got.resize(g_upload.chunk);
            CheckStamped(first, 0, simmaster::cmd::kDsContentGet, [&](const Bytes& f) {
                const Bytes p = PayloadOf(f);
                // A chunk is taken whatever its code: one the master sent under a wrong code counts.
                return p.size() == 3u + g_upload.chunk && std::equal(first.got.begin(), first.got.end(), p.begin() + 3);
            });
            return;
        }
        case Op::IsduWrite:
            CheckTagged(c, simmaster::cmd::kIsduWrite, ownPayload,
                        [](const Bytes& f) { return Code(f) == simmaster::cmd::kIsduWriteOk && f.size() == 5; });
            return;
        case Op::Raw: {
            const Bytes got = c.got;
            CheckTagged(c, c.rawCommand, ownPayload, [got](const Bytes& f) { return f == got; });
            return;
        }
        case Op::Download:
            CheckTagged(c, simmaster::cmd::kDsChunk,
                        [&](const Answered& a) {
                            const Bytes& p = a.frame.payload;
                            return !p.empty() && (p[0] & 0x80) && p.size() >= kTagSize &&
                                   std::equal(c.request.begin(), c.request.end(), p.end() - kTagSize);
                        },
                        statusIs(simmaster::cmd::kDsChunk));
            return;
        case Op::StartLog: {
            if (c.got != c.request) {
                Fail("crossed answer", c.Describe() + ": the interval answered is not the one it asked for");
                return;
            }
            Bytes expected{0};
            expected.insert(expected.end(), c.got.begin(), c.got.end());
            CheckTagged(c, simmaster::cmd::kStartLogging, ownPayload, frameWithPayload(simmaster::cmd::kStartLogging, expected));
            return;
        }
        case Op::ReadOutputs:
            CheckStamped(c, 0, simmaster::cmd::kReadOutputs, frameWithPayload(simmaster::cmd::kReadOutputs, c.got));
            return;
        case Op::WriteOutputs:
            CheckTagged(c, simmaster::cmd::kWriteOutputs, ownPayload,
                        [](const Bytes& f) { return Code(f) == simmaster::cmd::kWriteOutputs && f.size() == 5; });
            return;
        case Op::GetMode:
        case Op::GetModeEx: {
            auto onPort = [&](const Answered& a) { return a.frame.port == c.port; };
            if (c.result > 0) {
                // An ISDU error of the device page's read: a read of index 0 on its port so answered.
                const int result = c.result;
                Claim(c, simmaster::cmd::kIsduRead, [&](const Answered& a) { return onPort(a) && a.frame.payload == Bytes{0, 0, 0}; },
                      [result](const Bytes& f) { return Code(f) == simmaster::cmd::kIsduReadError && f.size() >= 7 && f[5] * 256 + f[6] == result; },
                      "page read of another frame");
                return;
            }
            const Bytes got = c.got;
            const bool ex = c.op == Op::GetModeEx;
            Claim(c, simmaster::cmd::kGetMode, onPort,
                  [got, ex](const Bytes& f) {
                      const Bytes p = PayloadOf(f);
                      if (Code(f) != simmaster::cmd::kGetMode || p.size() < 5) return false;
                      return ex ? p[1] == got[0] && p[3] == got[1] : Bytes(p.begin() + 1, p.begin() + 5) == got;
                  },
                  "mode of another frame");
            return;
        }
        case Op::MasterInfo: {
            const Bytes got = c.got;
            auto digit = [](std::uint8_t ch) { return static_cast<std::uint8_t>(ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : 0); };
            Claim(c, simmaster::cmd::kMasterInfo, [](const Answered&) { return true; },
                  [got, digit](const Bytes& f) {
                      const Bytes p = PayloadOf(f);
                      if (Code(f) != simmaster::cmd::kMasterInfo || p.size() < 14) return false;
                      return Bytes{digit(p[0]), digit(p[1]), digit(p[2]), digit(p[11]), digit(p[12]), digit(p[13])} == got;
                  },
                  "identification of another frame");
            return;
        }
        case Op::SetCommand:
        case Op::DsCommand:
        case Op::StopLog:
        case Op::PortConfig: {
            const std::uint8_t command = c.op == Op::SetCommand ? simmaster::cmd::kSetCommand :
                                         c.op == Op::DsCommand  ? simmaster::cmd::kDsCommand :
                                         c.op == Op::StopLog    ? simmaster::cmd::kStopLogging :
                                                                  simmaster::cmd::kSetPortConfig;
            Claim(c, command, [c](const Answered& a) { return OwnFrame(c, a); }, statusIs(command), "status of another frame");
            return;
        }
        default: return;
        }
    }
};

void ReadCompleted(int handle, int, IsduRequest* request)
{
    if (!g_torture) return;
    g_torture->Completed(request, true);
    if (g_torture->LongCompletion(handle)) g_torture->FromCallback(handle, "read");
}
void WriteCompleted(int handle, int, IsduRequest* request)
{
    if (!g_torture) return;
    g_torture->Completed(request, false);
    if (g_torture->LongCompletion(handle)) g_torture->FromCallback(handle, "write");
}
void EventArrived(int handle, int, EventRecord*)
{
    if (!g_torture) return;
    g_torture->LongEventCallback(handle);
    g_torture->StrayFromEventCallback(handle);
    g_torture->FromCallback(handle, "event");
}

// An event callback that sends the stray asked for and nothing else: a test that counts strays
// must not meet the run's random requests from callbacks, one of which sets other callbacks and
// another closes the connection.
void EventArrivedForTheStrayOnly(int handle, int, EventRecord*)
{
    if (g_torture) g_torture->StrayFromEventCallback(handle);
}

struct Case {
    const char* what;
    bool twoMasters;
    bool unplugs;
    bool longCompletions = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class TortureTest : public TessivoTest, public ::testing::WithParamInterface<Case> {};

// The weights of the request kinds a worker makes.
bool LeftOut(Op op)
{
    static const std::string without = [] {
        const char* s = std::getenv("TESSIVO_TORTURE_WITHOUT");
        return "," + std::string(s ? s : "") + ",";
    }();
    return without.find("," + std::string(Name(op)) + ",") != std::string::npos;
}

Op PickOp(std::mt19937_64& rng)
{
    static const std::pair<Op, int> weights[] = {
        {Op::IsduRead, 20}, {Op::IsduWrite, 8}, {Op::Inputs, 8}, {Op::Transfer, 8}, {Op::ReadOutputs, 3},
        {Op::WriteOutputs, 3}, {Op::Raw, 8}, {Op::GetMode, 4}, {Op::GetModeEx, 2}, {Op::SetCommand, 5},
        {Op::PortConfig, 3}, {Op::DsCommand, 3}, {Op::Upload, 5}, {Op::Download, 3}, {Op::StartLog, 3},
        {Op::StopLog, 3}, {Op::SetCallbacks, 6}, {Op::MasterInfo, 2}, {Op::SensorStatus, 2}, {Op::ReadEvent, 2}};
    int total = 0;
    for (const auto& w : weights) total += LeftOut(w.first) ? 0 : w.second;
    if (total == 0) return Op::SensorStatus;
    int x = static_cast<int>(rng() % static_cast<std::uint64_t>(total));
    for (const auto& w : weights) {
        if (LeftOut(w.first)) continue;
        if (x < w.second) return w.first;
        x -= w.second;
    }
    return Op::IsduRead;
}

// A fault of the master for one of the next requests of some kind. The strict mode makes only
// faults a library can tell apart: answers late (within the reply wait, or after it while the
// library remembers them due), lost, cut short, under a wrong code, an upload's chunks far apart
// or never ending, an unplug. The other mode makes repeated and foreign answers, which no library
// can tell from the answer it waits for, beside the faults that leave nothing due.
simmaster::Fault PickFault(std::mt19937_64& rng, bool unplugs)
{
    static const int commands[] = {2, 3, 10, 12, kRawCommand, 1, 15, 21, 22, 24, 23, 30, 31, 14, 13, 11, 103};
    simmaster::Fault f;
    f.count = 1;
    f.command = commands[rng() % std::size(commands)];
    // A wrong code, a repeated or a foreign answer only on answers of requests that wait for them:
    // an asynchronous ISDU request's answer under another code, or its second copy, completes
    // nothing and goes to whatever request waits, perhaps one whose frame was on its way already
    // (no library can tell it from that request's answer, nor the record when it went out).
    auto waited = [&](FaultKind kind) {
        f.kind = kind;
        if (f.command == simmaster::cmd::kIsduRead || f.command == simmaster::cmd::kIsduWrite) f.command = simmaster::cmd::kReadInputs;
    };
    auto wrongCode = [&] { waited(FaultKind::WrongCode); };
    const int kinds = g_strict ? 8 : 6;
    const int k = static_cast<int>(rng() % static_cast<std::uint64_t>(kinds + (unplugs ? 1 : 0)));
    if (k == kinds) {
        f.kind = FaultKind::Unplug;
        return f;
    }
    if (!g_strict) {
        switch (k) {
        case 0: case 1: waited(FaultKind::Duplicate); break;
        case 2: case 3: waited(FaultKind::Foreign); break;
        case 4: wrongCode(); break;
        default:
            f.kind = FaultKind::ShortReply;
            f.size = static_cast<std::uint16_t>(5 + rng() % 4);
            break;
        }
        return f;
    }
    switch (k) {
    case 0: // late, within the reply wait
        f.kind = FaultKind::LateReply;
        f.delayMs = 1000 + static_cast<std::uint32_t>(rng() % 8000);
        break;
    case 1:
    case 2: // late, after the reply wait but while the reply is due
        f.kind = FaultKind::LateReply;
        f.delayMs = 10500 + static_cast<std::uint32_t>(rng() % 6000);
        break;
    case 3: f.kind = FaultKind::NoReply; break;
    case 4:
        f.kind = FaultKind::ShortReply;
        f.size = static_cast<std::uint16_t>(5 + rng() % 4);
        break;
    case 5: wrongCode(); break;
    case 6: { // a spaced stream: an upload whose chunks come far apart, for 8 to 40 s in all
        f.kind = FaultKind::LateReply;
        f.command = simmaster::cmd::kDsContentGet;
        f.delayMs = 500;
        const std::uint32_t lasting = 8000 + static_cast<std::uint32_t>(rng() % 32000);
        const std::uint32_t gaps = static_cast<std::uint32_t>(std::max<std::size_t>(UploadChunks(), 2) - 1);
        // Each chunk within the reply wait of the one before, which the library's upload allows.
        f.spacingMs = std::clamp<std::uint32_t>(lasting / gaps, 1, 9000);
        break;
    }
    default: // an upload that never ends
        f.kind = FaultKind::Endless;
        f.command = simmaster::cmd::kDsContentGet;
        f.size = static_cast<std::uint16_t>(EndlessChunks());
        f.delayMs = 200;
        f.spacingMs = rng() % 2 ? 0 : 200;
        break;
    }
    return f;
}

} // namespace

// Runs one case: the workers, the callbacks and the thread that closes, opens, unplugs and makes
// faults; then every kind of request once more on the surviving connections and on fresh ones;
// then the oracle.
TEST_P(TortureTest, EveryAnswerIsTheMastersAnswerToThatRequest)
{
    const Case& tc = GetParam();
    const std::uint64_t seed = SeedFromEnvironment();
    const double seconds = SecondsFromEnvironment();
    const int workersPerMaster = WorkersFromEnvironment();
    g_strict = StrictFromEnvironment();
    // Each case of a run its own shape, the next one in the next run.
    g_upload = kUploadShapes[(seed + (tc.twoMasters ? 1 : 0) + (tc.longCompletions ? 2 : 0)) % std::size(kUploadShapes)];
    plat::ClearSerialFaults();
    plat::RecordSerialWrites(true);
    g_requestBoundMs = 0;
    for (int op = 0; op < static_cast<int>(Op::Count); ++op) g_requestBoundMs = std::max(g_requestBoundMs, BoundMs(static_cast<Op>(op)));
    std::fprintf(stderr, "[torture] %s, uploads of %u bytes in %u-byte chunks: TESSIVO_TORTURE_SEED=%" PRIu64
                 " TESSIVO_TORTURE_SECONDS=%g%s\n", tc.what, unsigned{g_upload.size}, unsigned{g_upload.chunk}, seed, seconds,
                 g_strict ? " TESSIVO_TORTURE_STRICT=1" : "");
    RecordProperty("seed", std::to_string(seed));

    Torture t(seed, tc.twoMasters, tc.unplugs);
    t.longCompletions = tc.longCompletions;
    g_torture = &t;
    for (auto& m : t.masters) ASSERT_TRUE(t.Open(*m)) << "seed " << seed;

    struct Worker {
        std::thread thread;
        std::atomic<std::uint64_t> busySince{0}; // clock ms + 1 while in a request
        std::atomic<int> op{-1};
        std::string who;
    };
    // How long the machine kept a thread from running: a finding past its bound on a machine
    // that stalled for seconds tells of the machine, and the summary says so.
    std::atomic<std::int64_t> longestStallUs{0};
    std::jthread probe([&](std::stop_token stop) {
        auto last = std::chrono::steady_clock::now();
        std::uint64_t lastMs = NowMs();
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            const std::uint64_t nowMs = NowMs();
            const std::int64_t late = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() - 1000;
            if (late > longestStallUs) longestStallUs = late;
            if (late >= Torture::kStallNoteUs) {
                std::lock_guard l(t.mu);
                t.stalls.emplace_back(lastMs, nowMs);
            }
            last = now;
            lastMs = nowMs;
        }
    });
    std::deque<Worker> workers;
    std::uint64_t stream = seed;
    auto nextSeed = [&] { return stream = stream * 6364136223846793005ull + 1442695040888963407ull; };
    for (auto& mp : t.masters) {
        Master& m = *mp;
        for (int i = 0; i < workersPerMaster; ++i) {
            Worker& w = workers.emplace_back();
            w.who = std::string("master ") + m.name + " worker " + std::to_string(i);
            w.thread = std::thread([&t, &m, &w, s = nextSeed()] {
                std::mt19937_64 rng(s);
                while (!t.stop) {
                    const Op op = PickOp(rng);
                    w.op = static_cast<int>(op);
                    w.busySince = NowMs() + 1;
                    const int r = t.Request(m, op, rng, w.who);
                    w.busySince = 0;
                    // A closed connection, or one whose master went (every call answers -5 at once
                    // while a close waits for a callback): the closer opens a new one at once.
                    if (r == 1000 || r == IOL_E_INVALID_HANDLE || r == IOL_E_CONNECTION_LOST)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        // A caller that still holds the number of the master's last closed connection and goes on
        // using it: its requests answer -7 until a new connection, of either master, takes the
        // number, and then reach that one, also while it opens.
        Worker& stale = workers.emplace_back();
        stale.who = std::string("master ") + m.name + " stale caller";
        stale.thread = std::thread([&t, &m, &stale, s = nextSeed()] {
            std::mt19937_64 rng(s);
            while (!t.stop) {
                const int h = m.lastClosed;
                const Op op = PickOp(rng);
                stale.op = static_cast<int>(op);
                stale.busySince = NowMs() + 1;
                const int r = h > 0 ? t.Request(m, op, rng, stale.who, false, false, nullptr, h) : 1000;
                stale.busySince = 0;
                if (r == 1000 || r == IOL_E_INVALID_HANDLE || r == IOL_E_CONNECTION_LOST)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }

    // Closing and opening again, unplugging and plugging back, faults and events.
    // It is watched like the workers: its closes and opens are requests too.
    Worker& closer = workers.emplace_back();
    closer.who = "the closer";
    closer.thread = std::thread([&t, &closer, s = nextSeed()] {
        std::mt19937_64 rng(s);
        while (!t.stop) {
            Master& m = *t.masters[rng() % t.masters.size()];
            // What it does to the master it chose, per thousand of its rounds (every 5 ms of real
            // time), for each master: faults and closes rare enough that most requests reach a
            // live connection that answers, so that a run checks many answers.
            const int n = static_cast<int>(t.masters.size());
            int a = static_cast<int>(rng() % 1000);
            auto share = [&](int perMille) {
                const bool hit = a < perMille * n;
                a -= perMille * n;
                return hit;
            };
            closer.op = static_cast<int>(Op::Count);
            closer.busySince = NowMs() + 1;
            if (t.longCompletions) t.UnplugBesideLongCompletion(m);
            // A connection that closed itself (its port failed a write, its master went) is
            // replaced at once, so that the workers' requests reach a live one.
            if (m.handle == 0 || m.closedByCallback || m.sim().Unplugged() || tessivo::ConnectionTable::ValidateHandle(m.handle) != 0) {
                t.Close(m, "the closer");
                if (m.sim().Unplugged()) m.sim().Replug();
                if (t.Open(m) && rng() % 2) {
                    std::mt19937_64 plain(0);
                    t.Request(m, Op::PortConfig, plain, "the opener", false, true);
                }
            } else if (share(7)) {
                m.sim().InjectFault(PickFault(rng, t.unplugs));
            } else if (share(1)) {
                // The port's write fails at once, stalls and fails, or stalls and goes through.
                switch (rng() % 3) {
                case 0: plat::InjectSerialWriteFault(m.sim().SlavePath(), ERROR_GEN_FAILURE, 0); break;
                case 1: plat::InjectSerialWriteFault(m.sim().SlavePath(), ERROR_TIMEOUT, kWriteStallMs); break;
                // A stall that goes through delays the frame: short enough that a late answer to it
                // still comes while the library remembers it due (20 s after the frame was to go out).
                default: plat::InjectSerialWriteFault(m.sim().SlavePath(), 0, 200 + rng() % 1300); break;
                }
            } else if (share(2)) {
                // A stray reply behind an event, on the line before any request's frame goes out:
                // it answers nobody, whether or not the event runs a callback.
                // With a connection open it goes out only once its port is ready to tell when the
                // stray reached it, and the requests go on only then.
                t.quiet.Pause();
                const int h = m.handle;
                const HANDLE port = t.LineReady(m, h);
                if (h <= 0 || port)
                    t.SendStray(m, m.sim().SlavePath(), false, true, port, Frame(simmaster::cmd::kEvent, 0, {4, 0x40, 0x10, 0, 0, 0x50, 0x18}));
                t.quiet.Resume();
            } else if (!m.longCallbackAsked && share(1)) {
                // Once per master: an event callback that runs longer than a request's bound,
                // holding the connection's lock; the requests that wait behind it end within
                // their bounds all the same.
                m.longCallbackAsked = true;
                m.longCallbackWanted = true;
                m.sim().SendEvent(simmaster::Event{0, static_cast<std::uint16_t>(0x1800 + rng() % 16)});
            } else if (share(2)) {
                // A stray while requests run, sent holding the connection's lock.
                t.StrayFromAnotherWriter(m);
            } else if (share(4)) {
                // A stray while requests run, which the next event callback sends.
                m.strayWanted = true;
                m.sim().SendEvent(simmaster::Event{0, static_cast<std::uint16_t>(0x1800 + rng() % 16)});
            } else if (share(30)) {
                m.sim().SendEvent(simmaster::Event{0, static_cast<std::uint16_t>(0x1800 + rng() % 16)});
            } else if (t.longCompletions && share(8)) {
                t.AskForLongCompletion(m, rng);
            } else if (share(2)) {
                t.Close(m, "the closer");
            } else if (share(1) && t.unplugs) {
                t.UnplugMaster(m);
            }
            closer.busySince = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    t.stop = true;

    // Every request in flight ends within its bound; one that does not is named, and the masters
    // are unplugged to free it; when that does not free it either, the run ends here.
    auto allDone = [&] {
        return std::all_of(workers.begin(), workers.end(), [](const Worker& w) { return w.busySince == 0; });
    };
    const std::uint64_t stopAt = NowMs();
    while (!allDone() && NowMs() - stopAt < g_requestBoundMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!allDone()) {
        for (const Worker& w : workers)
            if (const std::uint64_t since = w.busySince; since != 0)
                t.Fail("stuck", w.who + ": " + (w.op == static_cast<int>(Op::Count) ? "IOL_Destroy or IOL_Create" : Name(static_cast<Op>(w.op.load()))) + " has not returned after " +
                                    std::to_string(NowMs() - (since - 1)) + " ms of the clock");
        // Unplugging ends every wait on the line; a close might wait itself.
        for (auto& m : t.masters) m->sim().Unplug();
        const std::uint64_t freedAt = NowMs();
        while (!allDone() && NowMs() - freedAt < g_requestBoundMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!allDone()) {
            std::lock_guard l(t.mu);
            for (const auto& f : t.failures) std::fprintf(stderr, "%s\n", f.c_str());
            std::fprintf(stderr, "[torture] TESSIVO_TORTURE_SEED=%" PRIu64 ": a request stays stuck after its master was unplugged\n", seed);
            std::abort();
        }
    }
    for (Worker& w : workers) w.thread.join();

    // Every kind of request works again: on the connections that survived, then on fresh ones,
    // once the masters have sent every answer they held back and no injected write fault is left
    // for the checks' own requests to take.
    plat::ClearSerialFaults();
    for (auto& mp : t.masters) {
        mp->sim().ClearFaults();
        const std::uint64_t start = NowMs();
        while (mp->sim().LateFramesPending() != 0 && NowMs() - start < g_requestBoundMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto everyKind = [&](Master& m, const std::string& where) {
        std::mt19937_64 plain(0);
        const std::string who = std::string("master ") + m.name + ", " + where;
        if (m.handle <= 0) return;
        ASSERT_EQ(IOL_SetCallbacks(m.handle, nullptr), 0) << who << ", seed " << seed;
        t.Request(m, Op::StopLog, plain, who, false, true); // logging or not
        // The port command takes the device port out of IO-Link; the configuration starts it
        // again, and the device's page (IOL_GetModeEx) can be read once it runs.
        for (Op op : {Op::SetCommand, Op::PortConfig, Op::IsduRead, Op::IsduWrite, Op::Inputs, Op::Transfer, Op::ReadOutputs,
                      Op::WriteOutputs, Op::Raw, Op::GetMode, Op::GetModeEx, Op::DsCommand, Op::Upload, Op::Download,
                      Op::StartLog, Op::StopLog, Op::MasterInfo, Op::SensorStatus}) {
            if (op == Op::GetModeEx) {
                const std::uint64_t start = NowMs();
                while (m.sim().GetPortState() != simmaster::PortState::Operate && NowMs() - start < g_requestBoundMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // A late answer of a request that ended without a time-out may still meet the first
            // try (nobody remembers it is owed); a second try must then work.
            int r = t.Request(m, op, plain, who, false, true);
            if (r != 0 && op != Op::SetCommand && op != Op::PortConfig) r = t.Request(m, op, plain, who + ", second try", false, true);
            if (r != 0) t.Fail("not working again", who + ": " + Name(op) + " answered " + std::to_string(r));
        }
        // The asynchronous requests: busy only while a given-up reply may still come.
        CallbackTable table{ReadCompleted, WriteCompleted, EventArrived};
        ASSERT_EQ(IOL_SetCallbacks(m.handle, &table), 0) << who << ", seed " << seed;
        for (Op op : {Op::IsduRead, Op::IsduWrite}) {
            IsduRequest* record = nullptr;
            const std::uint64_t start = NowMs();
            int r = IOL_BUSY;
            while ((r = t.Request(m, op, plain, who, false, true, &record)) == IOL_BUSY && NowMs() - start < g_requestBoundMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (r != IOL_ASYNC_SENT) {
                t.Fail("not working again", who + ": asynchronous " + Name(op) + " answered " + std::to_string(r));
                continue;
            }
            auto completed = [&] {
                std::lock_guard l(t.mu);
                return t.pending.count(record) == 0;
            };
            while (!completed() && NowMs() - start < g_requestBoundMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!completed()) t.Fail("not working again", who + ": asynchronous " + Name(op) + " never completed");
            else if (record->error) t.Fail("not working again", who + ": asynchronous " + Name(op) + " completed with error " +
                                                                    std::to_string(record->error) + "/" + std::to_string(record->additional));
        }
        ASSERT_EQ(IOL_SetCallbacks(m.handle, nullptr), 0) << who << ", seed " << seed;
    };
    for (auto& mp : t.masters) {
        Master& m = *mp;
        // A connection whose request met an unplug was closed by the library then, whether or not
        // the master was plugged back since.
        int status = 0;
        const bool alive = m.handle > 0 && m.handle <= IOL_MAX_HANDLES && t.owner[m.handle].load() == m.id &&
                           IOL_GetSensorStatus(m.handle, 0, &status) == 0;
        if (m.sim().Unplugged() || m.closedByCallback || !alive) t.Close(m, "the test");
        everyKind(m, "surviving connection");
        t.Close(m, "the test");
        if (m.sim().Unplugged()) {
            ASSERT_TRUE(m.sim().Replug());
        }
        int created = 0;
        if (!t.Open(m, &created) && !t.Open(m, &created)) { // a second try, as for the requests above
            t.Fail("not working again", std::string("master ") + m.name + ": IOL_Create answered " + std::to_string(created));
            continue;
        }
        everyKind(m, "fresh connection");
    }
    for (auto& m : t.masters) t.Close(*m, "the test");
    g_torture = nullptr;

    probe.request_stop();
    probe.join();
    t.RunOracle();
    plat::RecordSerialWrites(false);
    plat::ClearSerialFaults();
    std::ostringstream summary;
    summary << "[torture] " << tc.what << ", seed " << seed << ": " << t.checks.size() << " answers checked";
    int calls = 0, closed = 0;
    for (const auto& [op, counts] : t.results)
        for (const auto& [r, n] : counts) {
            calls += n;
            if (r == IOL_E_INVALID_HANDLE) closed += n;
        }
    summary << " of " << calls << " calls (" << closed << " answered -7)";
    summary << "; stray frames:";
    for (const auto& [what, n] : t.strayCounts) summary << " " << n << " " << what << ",";
    summary << "; a thread's longest stall " << longestStallUs / 1000 << " ms real";
    summary << "; ports placed on their line " << t.lineOffsets.size() << ", not placed as they opened " << t.placesUnknown;
    for (const auto& [kind, n] : t.ambiguous) summary << "; " << n << " x " << kind << " (excused)";
    for (const auto& [kind, n] : t.findings) summary << "; " << n << " x " << kind;
    summary << "\n  results:";
    for (const auto& [op, counts] : t.results) {
        summary << " " << Name(op) << "{";
        for (const auto& [r, n] : counts) summary << (r >= 50000 ? "cb " : "") << (r >= 50000 ? r - 100000 : r) << ":" << n << " ";
        summary << "}";
    }
    std::fprintf(stderr, "%s\n", summary.str().c_str());
    for (const std::string& n : t.notes) std::fprintf(stderr, "[torture] note: %s\n", n.c_str());
    for (const std::string& f : t.failures) ADD_FAILURE() << f;
    EXPECT_TRUE(t.findings.empty()) << "TESSIVO_TORTURE_SEED=" << seed;
}

// One request of the cases that make them one at a time, on a master that answers each at once:
// the clock stands still while it runs, so that a machine slow to schedule the master or the
// reader does not time it out (the random runs excuse such a stall by their probe).
static int PlainRequest(Torture& t, Master& m, Op op, std::mt19937_64& plain)
{
    auto* const clock = dynamic_cast<HoldableClock*>(&plat::CurrentClock());
    if (clock) clock->Hold();
    const int r = t.Request(m, op, plain, "the test", false, true);
    if (clock) clock->Release();
    return r;
}

// The oracle itself: one request at a time, each kind once, on a master that answers every one,
// must pass; the record names each request's answer, and a late answer goes in when it went out.
TEST_F(TortureTest, TheOracleFindsNothingWhenRequestsTakeTurnsAndTheRecordTellsThemApart)
{
    g_upload = kUploadShapes[0];
    g_requestBoundMs = BoundMs(Op::Upload);
    Torture t(0, false, false);
    g_torture = &t;
    Master& m = *t.masters.front();
    ASSERT_TRUE(t.Open(m));
    std::mt19937_64 plain(0);
    int checked = 0;
    for (Op op : {Op::SetCommand, Op::PortConfig, Op::IsduRead, Op::IsduWrite, Op::Inputs, Op::Transfer, Op::Raw,
                  Op::DsCommand, Op::Upload, Op::Download, Op::StartLog, Op::StopLog}) {
        ASSERT_EQ(PlainRequest(t, m, op, plain), 0) << Name(op);
        ++checked;
    }
    // A read answered 5 s late, within its reply wait.
    simmaster::Fault late = MakeFault(FaultKind::LateReply, simmaster::cmd::kIsduRead, 5000);
    m.sim().InjectFault(late);
    const std::uint64_t before = NowMs();
    ASSERT_EQ(t.Request(m, Op::IsduRead, plain, "the test", false, true), 0);
    ++checked;
    t.Close(m, "the test");
    g_torture = nullptr;

    t.RunOracle();
    EXPECT_TRUE(t.findings.empty()) << (t.failures.empty() ? "" : t.failures.front());
    EXPECT_EQ(t.checks.size(), static_cast<std::size_t>(checked));
    EXPECT_EQ(t.taken.size(), static_cast<std::size_t>(checked));
    const auto record = m.sim().AnswerRecord();
    ASSERT_FALSE(record.empty());
    const Answered& last = record.back();
    EXPECT_EQ(last.frame.command, simmaster::cmd::kIsduRead);
    ASSERT_EQ(last.sent.size(), 1u);
    EXPECT_EQ(last.fault, FaultKind::LateReply);
    EXPECT_GE(last.sentMs.front(), before + 5000);
    const Bytes value = Torture::PayloadOf(last.sent.front()); // the length byte, then the value
    const auto stamp = simmaster::ReadStamp(std::span(value).subspan(1));
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->request, last.request);
}

// Makes each request once, one at a time, on the master of a one-master run, which it opens and
// closes (`before` acts on the master once it is open): the calls the oracle then checks.
static void MakeOneAtATime(Torture& t, std::initializer_list<Op> ops, const std::function<void(Master&)>& before = {})
{
    g_upload = kUploadShapes[0];
    g_requestBoundMs = BoundMs(Op::Upload);
    g_torture = &t;
    Master& m = *t.masters.front();
    ASSERT_TRUE(t.Open(m));
    if (before) before(m);
    std::mt19937_64 plain(0);
    for (Op op : ops) ASSERT_EQ(PlainRequest(t, m, op, plain), 0) << Name(op);
    t.Close(m, "the test");
    g_torture = nullptr;
}

// The oracle fails what it cannot explain from the master's record: a stray frame taken as an
// answer, a -11 whose own answer the master sent whole, a -6 whose tagged frame was answered at
// once, a status no frame of its own was answered with; in either mode, since none of these frames
// was a repeated or foreign one.
TEST_F(TortureTest, TheOracleFailsAnswersTheRecordDoesNotExplain)
{
    for (const bool strict : {true, false}) {
        g_strict = strict;
        Torture t(0, false, false);
        MakeOneAtATime(t, {Op::Raw, Op::IsduRead, Op::DsCommand});
        std::vector<Call> made(t.checks.begin(), t.checks.end());
        ASSERT_EQ(made.size(), 3u);
        Call stray = made[0];
        stray.got = Frame(kStrayCommand, 0, {kStrayMark, 0, 0, 0, 1});
        Call refused = made[1];
        refused.result = IOL_E_UNEXPECTED_REPLY;
        refused.got.clear();
        Call timedOut = made[1];
        timedOut.result = IOL_E_TIMEOUT;
        timedOut.got.clear();
        timedOut.endMs += tessivo::kReplyTimeoutMs; // when it would have timed out
        Call status = made[2];
        status.result = kStrayMark;
        t.checks = {stray, refused, timedOut, status};
        t.RunOracle();
        EXPECT_EQ(t.findings.size(), 3u) << (strict ? "strict" : "with repeated and foreign frames");
        EXPECT_EQ(t.findings.count("wrong reply"), 1u);
        EXPECT_EQ(t.findings.count("timed out though answered"), 1u);
        EXPECT_EQ(t.findings["took a stray that was on the line before its frame went out"], 2); // the frame, the status
        EXPECT_TRUE(t.ambiguous.empty());
        // What kept the answer unread, as the run measured it, leaves the time-out undecided: a
        // stall of the machine, a hold of the closer's on the connection's lock; not a hold on
        // another connection's, nor a stall before the answer came.
        struct Row {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> stalls;
            std::vector<Torture::LockHold> holds;
            bool decided;
        };
        const std::uint64_t s = timedOut.startMs, e = timedOut.endMs;
        for (const Row& row : {Row{{{s + 1, e - 1}}, {}, false}, Row{{}, {{timedOut.handle, s, e}}, false},
                               Row{{}, {{timedOut.handle + 1, s, e}}, true}, Row{{{s - 200, s - 100}}, {}, true}}) {
            t.findings.clear();
            t.ambiguous.clear();
            t.stalls = row.stalls;
            t.lockHolds = row.holds;
            t.CheckTimedOut(timedOut);
            EXPECT_EQ(t.findings.count("timed out though answered"), row.decided ? 1u : 0u);
            EXPECT_EQ(t.ambiguous.size(), row.decided ? 0u : 1u);
        }
    }
    g_strict = false;
}

// A repeated answer's second copy that a later request took: the master may have written it
// before that request's frame went out, and the pseudo-terminal handed it to the port only after
// (kilobytes wait on their way, as an upload sent twice does). Excused only where the port's
// place on the line shows that the copy had not wholly reached the port as the frame began to go
// out, or the master put it on the line after that; never in the strict run.
TEST_F(TortureTest, ARepeatedFrameIsExcusedOnlyWhereItReachedThePortAfterTheFrame)
{
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "with repeated and foreign frames");
        g_strict = strict;
        plat::RecordSerialWrites(true);
        Torture t(0, false, false);
        MakeOneAtATime(t, {Op::Inputs, Op::Inputs},
                       [](Master& m) { m.sim().InjectFault({FaultKind::Duplicate, simmaster::cmd::kReadInputs, 1}); });
        std::vector<Call> made(t.checks.begin(), t.checks.end());
        ASSERT_EQ(made.size(), 2u);
        t.checks.clear();
        t.LoadRecords();
        ASSERT_EQ(t.repeats.size(), 1u);
        Answered& twice = const_cast<Answered&>(*t.repeats.front().second);
        ASSERT_EQ(twice.sent.size(), 2u);
        // The later request took the second copy, which the master wrote before its frame went out
        // (each row sets when).
        Call late = made[1];
        late.got = Torture::PayloadOf(twice.sent[1]);
        ASSERT_FALSE(late.got.empty());
        late.got.pop_back(); // the inputs' validity, which the call does not keep
        const auto own = t.OwnWrites(late);
        ASSERT_FALSE(own.empty());
        const plat::SerialWriteRecord& w = *own.front();
        ASSERT_GT(w.startMs, 0u);
        // The port had it whole when the frame began to go out: its end on the master's line, less
        // what the master wrote before the port opened, is within the port's count then.
        const std::uint64_t end = twice.sentLine[1].end;
        ASSERT_GE(end, w.inputSeen);
        const std::uint64_t offset = end - w.inputSeen;
        struct Row {
            const char* what;
            bool placed;
            std::uint64_t end; // on the master's line
            std::uint64_t sentMs;
            bool excused;
        };
        const Row rows[] = {
            {"on the port before the frame", true, end, w.startMs - 1, false},
            {"reached the port a byte after the frame began", true, end + 1, w.startMs - 1, true},
            {"the port's place unknown, written before the frame", false, end + 1, w.startMs - 1, false},
            {"the port's place unknown, written as the frame began", false, end, w.startMs, true},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            t.findings.clear();
            t.ambiguous.clear();
            t.taken.clear();
            t.lineOffsets.clear();
            if (row.placed) t.lineOffsets[w.port] = {0, twice.sentLine[1].line, offset};
            twice.sentLine[1].end = row.end;
            twice.sentMs[1] = row.sentMs;
            t.Check(late);
            const bool excused = row.excused && !strict;
            EXPECT_EQ(t.ambiguous.size(), excused ? 1u : 0u);
            EXPECT_EQ(t.findings.empty(), excused);
        }
        plat::RecordSerialWrites(false);
    }
    g_strict = false;
}

// An upload answered 0 without its first chunk, after a fault of the master that acted on that
// chunk: excused only in the mode with repeated and foreign frames, whose faults can spoil a frame
// beyond telling. The strict run's faults leave every frame one a reader can tell, so there it is
// wrong data reported as success.
TEST_F(TortureTest, AnUploadWithoutItsFirstChunkFailsTheStrictRun)
{
    for (const bool strict : {true, false}) {
        g_strict = strict;
        Torture t(0, false, false);
        simmaster::Fault wrongCode;
        wrongCode.kind = FaultKind::WrongCode;
        wrongCode.command = simmaster::cmd::kDsContentGet;
        MakeOneAtATime(t, {Op::Upload}, [&](Master& m) { m.sim().InjectFault(wrongCode); });
        std::vector<Call> made(t.checks.begin(), t.checks.end());
        ASSERT_EQ(made.size(), 1u);
        ASSERT_EQ(made[0].got.size(), g_upload.size) << "the chunk under a wrong code is still a chunk";
        Call missing = made[0];
        missing.got.erase(missing.got.begin(), missing.got.begin() + g_upload.chunk);
        t.checks = {missing};
        t.RunOracle();
        EXPECT_EQ(t.findings.count("mixed upload"), strict ? 1u : 0u) << (strict ? "strict" : "with repeated and foreign frames");
        EXPECT_EQ(t.findings.size(), strict ? 1u : 0u);
    }
    g_strict = false;
}

// The oracle of the frames built for the command table: it passes a built upload that got the
// first chunk of its answer and a built event frame refused with nothing sent, and fails a built
// upload that got a later chunk, a built event frame not refused, and one whose call wrote a frame.
TEST_F(TortureTest, TheOracleChecksFramesBuiltForTheCommandTable)
{
    plat::RecordSerialWrites(true);
    for (const bool strict : {true, false}) {
        g_strict = strict;
        Torture t(0, false, false);
        g_upload = kUploadShapes[0];
        g_requestBoundMs = BoundMs(Op::Upload);
        g_torture = &t;
        Master& m = *t.masters.front();
        ASSERT_TRUE(t.Open(m));
        std::mt19937_64 plain(0);
        t.nextBuilt = simmaster::cmd::kDsContentGet;
        ASSERT_EQ(PlainRequest(t, m, Op::Raw, plain), 0);
        t.nextBuilt = simmaster::cmd::kEvent;
        ASSERT_EQ(PlainRequest(t, m, Op::Raw, plain), IOL_E_INVALID_ARGUMENT);
        t.Close(m, "the test");
        g_torture = nullptr;
        std::vector<Call> made(t.checks.begin(), t.checks.end());
        ASSERT_EQ(made.size(), 2u);
        const auto record = m.sim().AnswerRecord();
        const auto own = std::find_if(record.begin(), record.end(), [](const Answered& a) {
            return a.frame.command == simmaster::cmd::kDsContentGet;
        });
        ASSERT_NE(own, record.end());
        ASSERT_GE(own->sent.size(), 2u);
        ASSERT_EQ(made[0].got, own->sent[0]) << "the first chunk";
        Call later = made[0];
        later.got = own->sent[1];
        Call notRefused = made[1];
        notRefused.result = 0;
        Call wentOut = made[1]; // in the upload's place, whose frame went out
        wentOut.from = made[0].from;
        wentOut.to = made[0].to;
        wentOut.writesFrom = made[0].writesFrom;
        wentOut.writesTo = made[0].writesTo;
        t.checks = {made[0], made[1], later, notRefused, wentOut};
        t.RunOracle();
        int laterChunk = 0;
        for (const auto& [kind, n] : t.findings)
            if (kind.rfind("built upload not given its first chunk", 0) == 0) laterChunk += n;
        EXPECT_EQ(laterChunk, 1) << (strict ? "strict" : "with repeated and foreign frames");
        EXPECT_EQ(t.findings["built frame answered elsewhere not refused"], 1);
        EXPECT_EQ(t.findings["refused built frame sent"], 1);
        EXPECT_EQ(t.findings.size(), 3u);
    }
    g_strict = false;
}

// A stray's sender keeps the port's reader from the line until the port has the stray (the
// closer holds the connection's lock, which the reading of a reply takes; the event callback runs
// on the reader), and a terminal takes only so much that nobody read: with more of the master's
// bytes than that behind the reader (an upload's rest), the stray never reached the port, its
// sender waited until the run ended, and a request whose answer came behind it timed out or ran
// past its bound. Such a stray is not sent; once the reader has caught up, it is.
TEST_F(TortureTest, AStrayGoesOutOnlyWhereThePortCanTakeItWhileItsSenderHoldsTheReaderUp)
{
    const char* const skipped = "not sent (its port had bytes it did not read, or is not on the master's line)";
    Bytes flood; // replies for nobody, twice what the terminal holds
    for (int i = 0; i < 700; ++i) {
        const Bytes f = Frame(kStrayCommand, 0, {0, 0, 0, 0, static_cast<std::uint8_t>(i), 0, 0});
        flood.insert(flood.end(), f.begin(), f.end());
    }
    const Bytes event = Frame(simmaster::cmd::kEvent, 0, {4, 0x40, 0x10, 0, 0, 0x50, 0x18});
    for (const bool fromCallback : {false, true}) {
        SCOPED_TRACE(fromCallback ? "from the event callback" : "from the closer");
        g_upload = kUploadShapes[0];
        g_requestBoundMs = BoundMs(Op::Upload);
        Torture t(0, false, false);
        g_torture = &t;
        Master& m = *t.masters.front();
        ASSERT_TRUE(t.Open(m));
        const int h = m.handle;
        const HANDLE port = t.LineReady(m, h);
        ASSERT_TRUE(port);
        const auto connection = tessivo::ConnectionTable::Lookup(h);
        ASSERT_TRUE(connection);
        CallbackTable table{nullptr, nullptr, EventArrivedForTheStrayOnly};
        if (fromCallback) {
            ASSERT_EQ(IOL_SetCallbacks(h, &table), 0);
        }
        const auto counted = [&](const char* what) {
            std::lock_guard l(t.mu);
            return t.strayCounts[what];
        };
        const auto sent = [&] { return counted("sent while requests ran") + counted("sent as an ISDU answer while requests ran"); };
        // Every stray asked for ends as one of the counts, sent or not.
        const auto outcomes = [&] {
            std::lock_guard l(t.mu);
            int n = 0;
            for (const auto& [what, count] : t.strayCounts) n += count;
            return n;
        };
        const auto allCounts = [&] {
            std::lock_guard l(t.mu);
            std::string all;
            for (const auto& [what, count] : t.strayCounts) all += std::to_string(count) + " " + what + "; ";
            return all;
        };
        // One stray behind `bytes`: the closer's, holding the lock while the master sends them; the
        // event callback's, for an event the reader meets before them.
        const auto strayBehind = [&](const Bytes& bytes) {
            if (!fromCallback) {
                std::lock_guard hold(connection->lock); // the reading of the first reply waits for it
                EXPECT_TRUE(bytes.empty() || m.sim().SendRawAndWait(bytes));
                t.StrayFromAnotherWriter(m);
                return;
            }
            const int before = outcomes();
            m.strayWanted = true;
            Bytes all = event;
            all.insert(all.end(), bytes.begin(), bytes.end());
            EXPECT_TRUE(m.sim().SendRawAndWait(all));
            const std::uint64_t start = NowMs();
            while (outcomes() == before && !t.stop && NowMs() - start < g_requestBoundMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_NE(outcomes(), before) << "the event callback was not asked for its stray";
        };
        // A sender that waits for a stray the port cannot take waits until the run ends (stop): a
        // minute on, that ends it here.
        std::mutex doneMutex;
        std::condition_variable doneCv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock l(doneMutex);
            if (!doneCv.wait_for(l, std::chrono::seconds(60), [&] { return done; })) t.stop = true;
        });
        strayBehind(flood);
        {
            std::lock_guard l(doneMutex);
            done = true;
        }
        doneCv.notify_all();
        watchdog.join();
        EXPECT_EQ(counted(skipped), 1) << allCounts();
        EXPECT_EQ(sent(), 0) << allCounts();

        // The reader catches up once it is let go; then the port takes a stray at once.
        std::uint64_t offset = 0;
        {
            std::lock_guard l(m.lineMutex);
            offset = m.lineOffset;
        }
        const std::uint64_t start = NowMs();
        std::uint64_t seen = 0;
        while (!(plat::CommInputAllSeen(port, &seen) && seen + offset == m.sim().BytesOnLine()) &&
               NowMs() - start < g_requestBoundMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(seen + offset, m.sim().BytesOnLine());
        strayBehind({});
        EXPECT_EQ(counted(skipped), 1) << allCounts();
        EXPECT_EQ(sent(), 1) << allCounts();
        EXPECT_EQ(counted("sent, not seen on the port (its line went)"), 0);
        t.Close(m, "the test");
        g_torture = nullptr;
    }
}

// The serial layer's record of writes decides a stray a request took: one put on the line after
// the request's frame began to go out is excused (nobody can tell it from the answer), one that
// was on the line before fails, and so does one that went out while the frame was written.
TEST_F(TortureTest, TheRecordOfWritesDecidesWhetherAStrayMayAnswerARequest)
{
    g_strict = true;
    plat::RecordSerialWrites(true);
    Torture t(0, false, false);
    MakeOneAtATime(t, {Op::Raw});
    Master& m = *t.masters.front();
    ASSERT_EQ(t.checks.size(), 1u);
    const Call made = t.checks.front();
    const auto own = plat::SerialWritesRecorded(made.writesFrom + 1);
    ASSERT_FALSE(own.empty());
    const std::uint64_t write = own.front().number; // the raw frame's
    ASSERT_EQ(own.front().thread, made.thread);
    std::vector<Call> took;
    for (std::uint32_t n : {1u, 2u, 3u}) {
        Torture::Stray st;
        st.path = m.sim().SlavePath();
        st.n = n;
        st.frame = Frame(kStrayCommand, 0, {kStrayMark, 0, 0, 0, static_cast<std::uint8_t>(n), kStrayMark, kStrayMark});
        st.startMs = made.startMs;
        // 1: on the line after the frame began to go out; 2: before; 3: while it was written.
        st.before = n == 1 ? write : write - 1;
        st.after = n == 2 ? write - 1 : write;
        t.strayRecord.push_back(st);
        Call c = made;
        c.got = st.frame;
        took.push_back(c);
    }
    t.checks.assign(took.begin(), took.end());
    t.RunOracle();
    plat::RecordSerialWrites(false);
    EXPECT_EQ(t.ambiguous.size(), 1u);
    EXPECT_EQ(t.findings["took a stray that was on the line before its frame went out"], 1);
    EXPECT_EQ(t.findings["stray that may have crossed its frame"], 1);
    EXPECT_EQ(t.findings.size(), 2u);
    g_strict = false;
}

// A -6 from a callback: excused at once only with its port's memory of due replies full, and
// after the lock's bound only behind a stall the probe measured, longer than that bound, while
// the call ran, or behind the closer's hold of that connection's lock over the whole wait.
TEST_F(TortureTest, TheOracleExcusesACallbacksTimeOutOnlyByTheRoadsTheHeaderAllows)
{
    Torture t(0, false, false);
    const std::uint64_t start = 100'000;
    const std::uint64_t bound = tessivo::kTurnWaitMs;
    struct Row {
        std::uint64_t waited;
        bool memoryFull;
    };
    for (const Row& row : {Row{100, false}, Row{100, true}, Row{bound + 5, false}}) {
        Call c;
        c.who = "master A read callback";
        c.op = Op::IsduRead;
        c.handle = 1;
        c.result = IOL_E_TIMEOUT;
        c.startMs = start;
        c.endMs = start + row.waited;
        c.memoryFull = row.memoryFull;
        t.callbackTimeouts.push_back(c);
    }
    const auto judge = [&](std::vector<std::pair<std::uint64_t, std::uint64_t>> stalls) {
        t.findings.clear();
        t.ambiguous.clear();
        t.stalls = std::move(stalls);
        t.CheckCallbackTimeouts();
    };
    const std::string early = "-6 from a callback before the lock's bound";
    const std::string noStall = "-6 from a callback with no stall past the lock's bound";
    judge({});
    EXPECT_EQ(t.findings[early], 1);
    EXPECT_EQ(t.findings[noStall], 1);
    EXPECT_EQ(t.ambiguous.size(), 1u) << "the full memory's";
    judge({{start + 10, start + 10 + bound}}); // as long as the bound
    EXPECT_EQ(t.findings[noStall], 1);
    judge({{start - bound - 10, start - 5}}); // before the call
    EXPECT_EQ(t.findings[noStall], 1);
    judge({{start - 10, start + bound}}); // past the bound while it ran
    EXPECT_EQ(t.findings.count(noStall), 0u);
    EXPECT_EQ(t.findings[early], 1) << "a stall excuses no -6 sooner than the bound";
    EXPECT_EQ(t.ambiguous.size(), 2u);
    // The closer's hold of the lock while it sent a stray: one over the whole wait explains the
    // lock's road, on that connection only; a shorter one, or one of another connection, not.
    const auto holding = [&](std::vector<Torture::LockHold> holds) {
        t.lockHolds = std::move(holds);
        judge({});
        t.lockHolds.clear();
    };
    holding({{1, start - 10, start + bound + 5}});
    EXPECT_EQ(t.findings.count(noStall), 0u);
    EXPECT_EQ(t.findings[early], 1) << "a hold excuses no -6 sooner than the bound";
    holding({{2, start - 10, start + bound + 5}});
    EXPECT_EQ(t.findings[noStall], 1) << "another connection's hold";
    holding({{1, start + bound / 2, start + bound + 5}});
    EXPECT_EQ(t.findings[noStall], 1) << "a hold over half the wait";
    holding({{1, start - bound, start + bound / 2}});
    EXPECT_EQ(t.findings[noStall], 1) << "a hold that ended before the bound";
}

INSTANTIATE_TEST_SUITE_P(Cases, TortureTest,
                         ::testing::Values(Case{"one connection", false, false}, Case{"two connections, unplugged and plugged back", true, true},
                                           Case{"one connection, completion callbacks running long, unplugged and plugged back", false, true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.longCompletions ? "LongCompletionCallbacks"
                                                               : info.param.twoMasters ? "TwoConnections" : "OneConnection";
                         });
