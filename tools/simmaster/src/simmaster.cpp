/*
 * Plays an IO-Link master on a pseudo-terminal, so that client code can talk to it as it would to
 * a device on a serial port. One thread runs due tasks, adds log samples, writes queued output,
 * then polls the line and cuts the received bytes into frames; each goes from HandleFrame through
 * Answer to SendAnswer, which may spoil the answer with an injected fault before queueing it.
 * Public methods run on the caller's threads: they change the shared state under one mutex and
 * wake the thread through a pipe. What a client finds the port by, a sysfs-like tree and a
 * port-map link, is published after the line opens and withdrawn before it closes.
 */
#include "simmaster.h"
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "clock.h"

namespace fs = std::filesystem;

namespace simmaster {

namespace {

// Longest frame Run accepts from a client. A larger length field is taken as noise, and the parser
// moves on by one byte.
constexpr std::size_t kMaxFrame = 500;
constexpr std::size_t kOutputCap = 1 << 20; // log samples beyond this backlog are dropped
// Upper bound for the data of an ISDU write; the parameter's own maxLength may lower it further.
constexpr std::uint16_t kIsduMaxData = 232;
// The sum: 5 header bytes, 3 bytes of chunk head (sequence number and two length bytes) and 377
// data bytes make 385. The constructor lowers a larger dsMaxChunk to this.
constexpr std::uint16_t kDsChunkLimit = 377; // keeps a chunk frame within the 385-byte send frame

// Reads a clock by id and gives zero when the clock cannot be read, so a caller cannot tell a
// failure from a clock that has not run yet.
std::chrono::nanoseconds ClockTime(clockid_t clock)
{
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) return std::chrono::nanoseconds(0);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Builds length (low byte first), marker, command, port, payload. The length counts the whole
// frame, its own two bytes included: 300 payload bytes give 305, sent as 31 01 in hex. SendAnswer
// patches finished frames by position, command at 3, port at 4 and payload from 5, so this layout
// must not move.
Bytes MakeFrame(std::uint8_t command, std::uint8_t port, const Bytes& payload)
{
    const std::size_t length = payload.size() + 5;
    Bytes f;
    f.reserve(length);
    f.push_back(static_cast<std::uint8_t>(length & 0xFF));
    f.push_back(static_cast<std::uint8_t>(length >> 8));
    f.push_back(0x02);
    f.push_back(command);
    f.push_back(port);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The range test relies on the constants between kIoLinkPreoperate and kIoLinkPreoperate2 all
// being IO-Link modes; a mode value added in between counts as one at once.
bool IsIoLinkMode(std::uint8_t m)
{
    return m == mode::kIoLink || (m >= mode::kIoLinkPreoperate && m <= mode::kIoLinkPreoperate2);
}
// The modes in which StartUp schedules the step to operate by itself. In the other IO-Link modes
// the port stays in preoperate until an operate command or SetPortState moves it.
bool GoesToOperate(std::uint8_t m)
{
    return m == mode::kIoLink || m == mode::kIoLinkOperate || m == mode::kIoLinkOperate2;
}

// Due times, log schedule, request times and the moving distance all use this one clock, so they
// can be compared with one another. CPU times come from ClockTime instead.
std::uint64_t Now() { return plat::CurrentClock().NowMs(); }

// An IO-Link cycle-time code in units of 100 us: time base in bits 7-6, multiplier in bits 5-0.
std::uint32_t CycleTime100us(std::uint8_t code)
{
    // Examples: 0x14 is base 0, multiplier 20, so 20 (2 ms); 0x41 is 64 + 1 * 4 = 68 (6.8 ms);
    // 0x81 is 320 + 1 * 16 = 336 (33.6 ms).
    const std::uint32_t multiplier = code & 0x3Fu;
    switch (code >> 6) {
    case 0: return multiplier;
    case 1: return 64 + multiplier * 4;
    case 2: return 320 + multiplier * 16;
    // Zero makes a reserved code compare as faster than a real minimum, so RunningCycle then uses
    // the device's minimum.
    default: return 0; // reserved
    }
}

// Replaces the file's content. A failed open leaves the stream in a failed state, so the one check
// at the end covers that too; the exception passes through Publish to its caller.
void WriteFileLine(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text << '\n';
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Four digits with leading zeros, 0x1a becoming 001a: lower case for the sysfs-like files, upper
// case for the instance id. The buffer holds the four digits and the terminator.
std::string Hex4(std::uint16_t v, bool upper)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, upper ? "%04X" : "%04x", v);
    return buf;
}

} // namespace

// Parses the identity bytes and then records up to the exact end of the input. It is all or
// nothing: one cut or badly sized record rejects the whole content, while an identity with no
// records after it is accepted.
std::optional<DsContentForm> ReadDsContent(std::span<const std::uint8_t> bytes)
{
    DsContentForm content;
    if (bytes.size() < content.identity.size()) return std::nullopt;
    std::copy_n(bytes.begin(), content.identity.size(), content.identity.begin());
    constexpr std::size_t kHead = 4; // index (2), subindex, length
    for (std::size_t at = content.identity.size(); at < bytes.size();) {
        // The subtractions here and below cannot wrap: the loop condition keeps `at` under the
        // size, and this test guarantees the head before kHead is taken off.
        if (bytes.size() - at < kHead) return std::nullopt;
        const std::size_t length = bytes[at + 3];
        // A length of zero is refused because DeviceDsContent writes no record for an empty value.
        if (length == 0 || length > kDsMaxValue || bytes.size() - at - kHead < length) return std::nullopt;
        const auto value = bytes.subspan(at + kHead, length);
        // The index is high byte first, unlike the frame length. The bytes 00 40 00 02 01 F4 give
        // index 0x40, subindex 0 and the value 01 F4, and `at` moves on by 6.
        content.records.push_back({static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]), bytes[at + 2],
                                   Bytes(value.begin(), value.end())});
        at += kHead + length;
    }
    return content;
}

// The inverse of ReadDsContent. The length goes into a single byte and is not checked here, so
// values must have 1 to kDsMaxValue bytes for the result to be readable again; DeviceDsContent
// filters for that.
Bytes WriteDsContent(const DsContentForm& content)
{
    Bytes bytes(content.identity.begin(), content.identity.end());
    for (const DsRecord& record : content.records) {
        bytes.push_back(static_cast<std::uint8_t>(record.index >> 8));
        bytes.push_back(static_cast<std::uint8_t>(record.index & 0xFF));
        bytes.push_back(record.subindex);
        bytes.push_back(static_cast<std::uint8_t>(record.value.size()));
        bytes.insert(bytes.end(), record.value.begin(), record.value.end());
    }
    return bytes;
}

// Restores the bytes with the length field as stored in the frame, not the one MakeFrame computes
// from the payload. For frames parsed by Run the two agree.
Bytes Frame::Raw() const
{
    Bytes f = MakeFrame(command, port, payload);
    f[0] = static_cast<std::uint8_t>(length & 0xFF);
    f[1] = static_cast<std::uint8_t>(length >> 8);
    return f;
}

// All state behind SimMaster. The thread holds mu for its whole loop except around poll, so tasks
// and answer methods run with the lock already held and must not take it again.
class SimMaster::Impl {
public:
    explicit Impl(Options options);
    // Stop returns at once when it has run before, so an earlier explicit Stop needs no special
    // handling here.
    ~Impl() { Stop(); }

    void Stop();
    void Unplug();
    bool Replug();

    // Everything below the public section's lock.
    mutable std::mutex mu;
    // Signalled when a request arrives, a queue entry is completely written, the line is unplugged
    // or the thread ends. Unplug, SendRawAndWait and WaitForRequests wait on it, each with its own
    // condition.
    mutable std::condition_variable cv;

    // More than start settings: the device's inputs and direct page and the master's stored
    // content live in here and change while the thread runs, so it is guarded by mu like the rest.
    Options opt;
    int masterFd = -1;
    int holdSlaveFd = -1; // keeps the pty from reporting a hang-up while no client has it open
    // Both ends are made once by the constructor, outlast an unplug and replug, and are closed by
    // Stop.
    int wakeRead = -1, wakeWrite = -1;
    std::thread thread;
    bool stopping = false;
    // Tells Unplug that no thread is left to carry out its request. Replug clears it before
    // starting the next thread.
    bool threadDone = false;
    // The thread's CPU time, stored by the thread as its last act, since its clock can no longer
    // be read after it has ended.
    std::chrono::nanoseconds cpuAtEnd{0};
    // Set by Unplug and carried out by Run, so that the descriptors are not closed under a running
    // poll.
    bool unplugRequested = false;
    bool unplugged = false;
    bool killed = false; // the next unplug leaves what was published
    bool stopped = false;
    // Also tells one plugging of the line from the next: SendRawAndWait compares it with onLineOf,
    // and the answer record stores it next to each line position.
    int unplugs = 0;

    // These names stay readable after an unplug, and Replug uses comName to come back under the
    // same one.
    std::string slavePath, comName, ttyName;
    // An empty path means there is nothing to remove. Unpublish goes by that, and a kill clears
    // the paths to leave the files in place.
    fs::path portMapLink, portMapTarget, sysfsClassDir, sysfsDeviceDir;

    // Received bytes that do not make a whole frame yet; they wait here for the next read.
    Bytes rx;

    // One entry of the output queue: usually a frame, but also two copies of an answer, a piece of
    // a split frame or raw bytes. FlushOutput looks only at the front entry, so a `due` in the
    // future holds back everything queued behind it as well.
    struct Out {
        Bytes bytes;
        std::uint64_t due;
        bool droppable;
        bool late = false; // an answer a late-reply fault held back
        // Numbers rise in queue order. SendRawAndWait compares its entry's number with writtenSeq
        // to learn that its bytes are out.
        std::uint64_t seq = 0;
        // The answer record's frames these bytes carry, each stamped with the time its first
        // byte went out on the line: a long write (an upload's chunks sent twice) goes out
        // piecemeal as the client reads, and a frame deep in it leaves long after the first.
        struct Recorded {
            std::uint64_t request; // its number in the answer record
            std::size_t index;     // its place in that entry's `sent`
            std::size_t offset;    // where the frame begins in `bytes`
        };
        std::vector<Recorded> recorded;
    };
    std::uint64_t outSeq = 0;     // the last frame queued
    std::uint64_t writtenSeq = 0; // the last frame on the line
    std::deque<Out> outq;
    // Bytes of the front entry already written; a full pty can take part of an entry, and the next
    // write goes on from here.
    std::size_t outOffset = 0;
    // Sum of the sizes of the queued entries. A partly written entry counts in full until its last
    // byte is out. Run compares the sum with kOutputCap before it adds a log sample.
    std::size_t outBytes = 0;
    std::size_t lateHeld = 0; // frames of late answers not yet on the line
    std::uint64_t lineBytes = 0; // written to the line since it was plugged

    // Work by due time, run by the master's thread. Entries with equal keys keep their insertion
    // order, which a late answer with no spacing needs for its frames to stay in sequence.
    std::multimap<std::uint64_t, std::function<void()>> tasks;

    struct Port {
        std::uint8_t mode = mode::kOff;
        std::uint8_t cycle = 0;
        // The last configuration that was applied, empty until there is one. StartUp takes the
        // expected device identity from it, DsEnabled and DsAutoUpload their flags.
        std::optional<std::array<std::uint8_t, 31>> lastConfig;
        Bytes outputs;
        bool outputsValid = false;
        std::uint8_t sioInput = 0;
        std::vector<std::uint8_t> commands;
    };
    std::vector<Port> ports;
    // State of the device port only; the other ports have no more than a mode.
    PortState devState = PortState::Inactive;
    // Cancels scheduled work. A start-up step or data storage transfer keeps the value it was
    // scheduled under and compares it when it runs, so raising the number makes the older ones
    // void without searching `tasks`.
    std::uint64_t startGen = 0;
    // What ISDU index 1 reads and writes, zero at the start. Index 0 is the device's own direct
    // page in the options.
    std::array<std::uint8_t, 16> page2{};
    // Keyed by index and subindex. The map's order also fixes the order of the records in the data
    // storage content, so equal parameters give equal bytes.
    std::map<std::pair<std::uint16_t, std::uint8_t>, Parameter> params;
    std::uint64_t bornMs = 0; // the moving distance starts here

    // Tried from the front for each answer; the first one that fits the command decides, even when
    // it lets that answer through.
    std::deque<Fault> faults;
    std::map<std::uint8_t, Bytes> lastAnswers; // the last answer frame sent for each command
    // A status set here replaces the computed one, whether that was a success or a refusal.
    std::map<std::uint8_t, std::uint8_t> statusOverride;

    std::vector<Frame> requests;
    std::vector<std::uint64_t> requestTimes; // of `requests`, on the platform clock
    std::optional<UploadStream> uploadStream; // answers the next upload instead of the content
    std::vector<std::uint8_t> dsCommands;
    // curDl gathers the chunks of the running download; the chunk flagged as the last moves it
    // into lastDl, whether the transfer was accepted or not.
    DsTransfer lastDl, curDl;
    // Kept across chunks: a fault in any chunk is reported only in the answer to the last one,
    // since the others get no answer.
    bool dlError = false;

    bool logging = false;
    std::uint8_t logPort = 0;
    std::uint32_t logInterval = 1;
    std::uint64_t logStart = 0;
    std::uint64_t logIndex = 0; // samples due since logStart that were handled
    // Samples put in the queue, which may not be on the line yet. A new start of logging does not
    // reset it.
    std::uint64_t logSent = 0;
    // While set, frames are recorded but not answered. Only Replug clears it.
    bool transparent = false;
    // Frames are recorded but not answered, as in transparent mode, but Resume ends it. Events,
    // log samples and queued output still go out.
    bool paused = false;
    bool hung = false; // Hang: nothing goes out on the line either

    // ---- answers that tell requests apart (Options::echo), all called with mu held ----
    std::uint64_t echoRequest = 0;   // running number of the last frame received
    std::uint64_t echoAnswering = 0; // the frame whose answer goes on the line now; 0: none
    // A deque: it grows under mu, with which the master answers, and a vector's regrowth moved a
    // long run's whole record (a hundred thousand answers and more) while every answer waited.
    std::deque<Answered> answerRecord;
    void EchoReceived(const Frame& f);
    void EchoFault(FaultKind kind);
    // Records `frame` as sent in answer to the request being answered; its time is stamped as it
    // starts to go out on the line (never, when an unplug drops it first).
    std::optional<std::pair<std::uint64_t, std::size_t>> EchoSent(const Bytes& frame);
    // Stamps with `now` the recorded frames of `out` that begin in its bytes [from, to), which a
    // write that began at `now` put on the line after `lineBefore` bytes (BytesOnLine).
    void EchoOnLine(const Out& out, std::size_t from, std::size_t to, std::uint64_t now, std::uint64_t lineBefore);
    Bytes EchoStamp() const;
    std::optional<std::vector<Bytes>> EchoAnswer(const Frame& f);

    // ---- helpers, all called with mu held ----
    void Wake() const
    {
        // One byte ends the poll in Run. The result is ignored on purpose: when the pipe is too
        // full to take the byte, it is readable anyway and the thread wakes all the same.
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeWrite, &c, 1);
    }
    // An override wins over `fallback`, the status the caller worked out, so a test can force a
    // success as well as a failure.
    std::uint8_t Status(std::uint8_t command, std::uint8_t fallback = 0) const
    {
        auto it = statusOverride.find(command);
        return it == statusOverride.end() ? fallback : it->second;
    }
    // Puts bytes at the end of the queue. A `due` of 0 means as soon as the entries ahead are out.
    // While echoAnswering is set, the bytes are also recorded as a part of that request's answer.
    void Enqueue(Bytes bytes, std::uint64_t due = 0, bool droppable = false, bool late = false)
    {
        std::vector<Out::Recorded> recorded;
        // Recorded and counted while `bytes` still holds the frame; the move into the queue
        // empties it.
        if (auto r = EchoSent(bytes)) recorded.push_back({r->first, r->second, 0});
        outBytes += bytes.size();
        outq.push_back({std::move(bytes), due, droppable, late, ++outSeq, std::move(recorded)});
        Wake();
    }
    // `fn` will run on the master's thread with mu held. The wake is needed because the thread may
    // be sleeping towards a later deadline that it worked out before this task existed.
    void Schedule(std::uint64_t due, std::function<void()> fn)
    {
        tasks.emplace(due, std::move(fn));
        Wake();
    }
    // The frames of a late answer, the first at `first` and each next `spacingMs` later, each
    // recorded as the answer to the request being answered now.
    void ScheduleLate(std::vector<Bytes> frames, std::uint64_t first, std::uint32_t spacingMs)
    {
        // Counted before they are queued, so that LateFramesPending also shows frames that exist
        // only as tasks. FlushOutput counts each down once it is written.
        lateHeld += frames.size();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // A std::function may be copied; through the shared pointer such a copy does not copy
            // the frame, and the lambda can still move it out.
            auto frame = std::make_shared<Bytes>(std::move(frames[i]));
            // The request number is captured because echoAnswering is 0 again by the time this
            // runs. With `first` 1000 and a spacing of 20, three frames are queued at 1000, 1020
            // and 1040.
            Schedule(first + i * spacingMs, [this, frame, request = echoAnswering] {
                echoAnswering = request;
                Enqueue(std::move(*frame), 0, false, true);
                echoAnswering = 0;
            });
        }
    }
    // Every port off; the device port's output image as long as the device's process data out,
    // zero until a client writes it, as a master holds it whether or not anyone wrote.
    void ResetPorts()
    {
        // New Port values also drop modes, configurations and recorded commands, so a client must
        // configure the port again after a replug.
        ports.assign(static_cast<std::size_t>(opt.portCount), Port{});
        DevicePort().outputs.assign(std::min<std::size_t>(opt.device.outputLength, 32), 0);
    }
    // Null for any number outside the ports, including 255, which the process data commands use
    // for all ports together.
    Port* PortAt(int p) { return p >= 0 && p < static_cast<int>(ports.size()) ? &ports[static_cast<std::size_t>(p)] : nullptr; }
    // The constructor has checked devicePort against portCount, so the index holds. The reference
    // does not outlive a ResetPorts.
    Port& DevicePort() { return ports[static_cast<std::size_t>(opt.devicePort)]; }
    bool Communicating() const { return devState == PortState::Preoperate || devState == PortState::Operate; }

    // Only queues the event frame; the port state does not change. The code goes low byte first,
    // so 0x1234 is sent as 34 12, and the port travels in the frame header.
    void SendEventLocked(const Event& e)
    {
        Bytes p{e.instance, e.qualifier, e.type, e.pdFlag, e.source,
                static_cast<std::uint8_t>(e.code & 0xFF), static_cast<std::uint8_t>(e.code >> 8)};
        Enqueue(MakeFrame(cmd::kEvent, static_cast<std::uint8_t>(e.port), p));
    }
    void MasterEvent(std::uint16_t code, std::uint8_t qualifier, std::uint8_t type, bool pdValid)
    {
        SendEventLocked(Event{opt.devicePort, code, qualifier, 2, type, static_cast<std::uint8_t>(pdValid ? 0 : 0x40), 1});
    }
    bool InputsValidNow() const { return devState == PortState::Operate && opt.device.inputsValid; }
    // The cycle the master runs the device port with: the configured one, but never faster than
    // the device's minimum; 0 (as fast as possible) is the minimum.
    std::uint8_t RunningCycle()
    {
        const std::uint8_t wanted = DevicePort().cycle;
        const std::uint8_t minimum = opt.device.directPage[2];
        // Codes are compared as times. A wanted 0x14 (20) under a minimum of 0x41 (68) gives 0x41;
        // a wanted 0x81 (336) is kept.
        return wanted == 0 || CycleTime100us(wanted) < CycleTime100us(minimum) ? minimum : wanted;
    }
    // Sends the event even when `s` is already the current state; the options that repeat the
    // state rely on this. `faultCode` matters for Fault alone.
    void EnterState(PortState s, std::uint16_t faultCode = evt::kCommLost)
    {
        devState = s;
        switch (s) {
        case PortState::Inactive: MasterEvent(evt::kPortStatus, evt::kComing, 0x20, false); break;
        case PortState::Preoperate: MasterEvent(evt::kPreoperate, evt::kSingleShot, 0x10, false); break;
        case PortState::Operate: MasterEvent(evt::kPortStatus, evt::kGoing, 0x10, true); break;
        case PortState::Fault: MasterEvent(faultCode, evt::kComing, 0x30, false); break;
        }
    }
    // Device start-up after a configuration or restart: preoperate (or a validation fault, or
    // no device), then operate for the modes that go on.
    void StartUp()
    {
        // Raising the number here makes a newer start-up replace one that is still pending.
        const std::uint64_t gen = ++startGen;
        Schedule(Now() + opt.device.startupMs, [this, gen] {
            // Both are checked again because startupMs have passed: the port may have been
            // restarted, stopped or moved out of IO-Link meanwhile.
            if (gen != startGen || !IsIoLinkMode(DevicePort().mode)) return;
            if (!opt.device.present) {
                EnterState(PortState::Inactive);
                return;
            }
            const auto& cfg = DevicePort().lastConfig;
            // Byte 7 of the configuration switches the identity check on. Bytes 8-9 must then
            // equal direct page bytes 7-8, and bytes 10-12 must equal page bytes 9-11.
            if (cfg && (*cfg)[7] >= 1) {
                const auto& pg = opt.device.directPage;
                const bool vendorOk = (*cfg)[8] == pg[7] && (*cfg)[9] == pg[8];
                const bool deviceOk = (*cfg)[10] == pg[9] && (*cfg)[11] == pg[10] && (*cfg)[12] == pg[11];
                if (!vendorOk || !deviceOk) {
                    // The start-up ends here: no data storage and no step to operate until the
                    // port is started again.
                    EnterState(PortState::Fault, evt::kWrongDevice);
                    return;
                }
            }
            // As a real master does at start-up: the device learns the cycle it is run with.
            opt.device.directPage[1] = RunningCycle();
            // One moment for what follows preoperate, so that the configured delays alone decide
            // their order, however late this thread runs.
            const std::uint64_t preoperate = Now();
            EnterState(PortState::Preoperate);
            // Runs after the preoperate event is queued, so a client sees the state change before
            // any data storage event.
            DsAtStartUp(preoperate);
            if (GoesToOperate(DevicePort().mode)) {
                Schedule(preoperate + opt.device.operateMs, [this, gen] {
                    // The state test covers a change that did not raise startGen; only a port
                    // still in preoperate moves on.
                    if (gen == startGen && devState == PortState::Preoperate) EnterState(PortState::Operate);
                });
            }
        });
    }
    // Raising startGen voids pending start-up steps and makes a running data storage transfer end
    // with its fault event. A port that is inactive already sends no second event.
    void StopPort()
    {
        ++startGen;
        if (devState != PortState::Inactive) EnterState(PortState::Inactive);
    }

    // Gives the port's data followed by a status byte, 0 for valid and 1 for not. With the length
    // in front, three valid input bytes become 04, the three bytes, 00. `p` must be an existing
    // port.
    Bytes InputBlock(int p, bool withLength)
    {
        Bytes data;
        std::uint8_t status = 1;
        Port& port = ports[static_cast<std::size_t>(p)];
        if (p == opt.devicePort && IsIoLinkMode(port.mode)) {
            // Without communication there is no data at all, only status 1.
            if (Communicating()) data = CurrentInputs();
            status = InputsValidNow() ? 0 : 1;
        } else if (port.mode == mode::kDigitalIn) {
            data = {port.sioInput};
            status = 0;
        } else if (port.mode == mode::kDigitalOut) {
            // A digital output port reads back its own output level, or 0 when nothing has been
            // written to it.
            data = {port.outputs.empty() ? std::uint8_t{0} : port.outputs[0]};
            status = 0;
        }
        data.push_back(status);
        // The size is taken before the insertion, so the length counts data and status but not
        // itself.
        if (withLength) data.insert(data.begin(), static_cast<std::uint8_t>(data.size()));
        return data;
    }
    Bytes CurrentInputs() const
    {
        const DistanceReading& d = opt.device.distance;
        // Besides choosing the fixed inputs, this keeps `span` and `half` above zero for the
        // divisions below.
        if (!d.moving || d.farMm <= d.nearMm || d.periodMs < 2) return opt.device.inputs;
        // A triangle: up from near to far in half a period, down again in the other half.
        const std::uint64_t span = d.farMm - d.nearMm;
        const std::uint64_t half = d.periodMs / 2;
        const std::uint16_t start = std::clamp(d.startMm, d.nearMm, d.farMm);
        // The start distance turned into milliseconds of the rising half. With near 100, far 1100,
        // start 600 and a period of 4000: span 1000, half 2000, phase 500 * 2000 / 1000 = 1000.
        const std::uint64_t phase = static_cast<std::uint64_t>(start - d.nearMm) * half / span;
        // Going on with those numbers, 1500 ms after the start: t is 2500, past the half, so `up`
        // is 4000 - 2500 = 1500 and mm is 100 + 1500 * 1000 / 2000 = 850.
        const std::uint64_t t = (Now() - bornMs + phase) % (2 * half);
        const std::uint64_t up = t < half ? t : 2 * half - t;
        const std::uint16_t mm = static_cast<std::uint16_t>(d.nearMm + up * span / half);
        // Read from parameter 0x40 each time, so a client's write acts on the next reading. If the
        // parameter is gone or shorter than two bytes the point stays 0 and the switch byte is
        // never set.
        std::uint16_t switchPoint = 0;
        auto sp = params.find({0x40, 0});
        if (sp != params.end() && sp->second.value.size() >= 2)
            switchPoint = static_cast<std::uint16_t>(sp->second.value[0] << 8 | sp->second.value[1]);
        // Distance high byte first, then 1 when it is below the switch point: 850 mm with the
        // point at 500 gives 03 52 00.
        return Bytes{static_cast<std::uint8_t>(mm >> 8), static_cast<std::uint8_t>(mm & 0xFF),
                     static_cast<std::uint8_t>(mm < switchPoint ? 1 : 0)};
    }
    // For 255 the blocks of all ports follow one another, each with its length so that they can be
    // told apart. A single port comes without a length, and its number must have been checked by
    // the caller.
    Bytes Inputs(int port)
    {
        if (port == 255) {
            Bytes all;
            for (int i = 0; i < static_cast<int>(ports.size()); ++i) {
                Bytes b = InputBlock(i, true);
                all.insert(all.end(), b.begin(), b.end());
            }
            return all;
        }
        return InputBlock(port, false);
    }
    // For 255 the data is a run of blocks, a length byte and that many bytes, in port order: 02 AA
    // BB 00 01 CC sets port 0 to AA BB, port 1 to nothing and port 2 to CC. Ports the data does
    // not reach keep their outputs.
    void StoreOutputs(int port, const Bytes& data)
    {
        if (port == 255) {
            std::size_t at = 0;
            for (std::size_t i = 0; i < ports.size() && at < data.size(); ++i) {
                const std::size_t n = data[at];
                // A block whose length runs past the data is cut to what is there.
                const std::size_t end = std::min(data.size(), at + 1 + n);
                ports[i].outputs.assign(data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                        data.begin() + static_cast<std::ptrdiff_t>(end));
                at = end;
            }
            return;
        }
        ports[static_cast<std::size_t>(port)].outputs.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 32)));
    }
    // Port, input block with its length, output length, outputs. Logging started for all ports
    // (255) samples the device port.
    Bytes LogSample()
    {
        const int p = logPort == 255 ? opt.devicePort : logPort;
        Bytes s{static_cast<std::uint8_t>(p)};
        Bytes in = InputBlock(p, true);
        s.insert(s.end(), in.begin(), in.end());
        const Bytes& out = ports[static_cast<std::size_t>(p)].outputs;
        s.push_back(static_cast<std::uint8_t>(out.size()));
        s.insert(s.end(), out.begin(), out.end());
        return MakeFrame(cmd::kLogSample, static_cast<std::uint8_t>(p), s);
    }

    // ---- data storage between master and device ----
    // The device's stored parameters in the content's form.
    Bytes DeviceDsContent() const
    {
        const auto& pg = opt.device.directPage;
        DsContentForm content;
        // The identity is the stretch of the direct page from byte 7 on, which also holds the
        // vendor and device id that StartUp checks.
        std::copy_n(pg.begin() + 7, content.identity.size(), content.identity.begin());
        // Read-only parameters and those with a forced error are left out too, because
        // DownloadIntoDevice would refuse a content that contains them.
        for (const auto& [key, parameter] : params) {
            // A value of no bytes has no record: a download could not give it back.
            if (!parameter.writable || parameter.error || parameter.value.empty() || parameter.value.size() > kDsMaxValue)
                continue;
            content.records.push_back({key.first, key.second, parameter.value});
        }
        return WriteDsContent(content);
    }
    // Writes the content into the device; the event that tells how it went.
    std::uint16_t DownloadIntoDevice(const Bytes& bytes)
    {
        const std::size_t identityBytes = DsContentForm{}.identity.size();
        // Must come before the comparison, which reads that many bytes from the content.
        if (bytes.size() < identityBytes) return dsevt::kDownloadFault;
        const auto& pg = opt.device.directPage;
        if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(identityBytes), pg.begin() + 7))
            return dsevt::kIdentFault;
        const std::optional<DsContentForm> content = ReadDsContent(bytes);
        if (!content) return dsevt::kDownloadFault;
        // Checked whole before anything is written: a content the device cannot take leaves it as it was.
        std::vector<Parameter*> targets;
        for (const DsRecord& record : content->records) {
            auto it = params.find({record.index, record.subindex});
            if (it == params.end() || !it->second.writable || it->second.error || record.value.size() > it->second.maxLength)
                return dsevt::kDownloadFault;
            // The pointers stay good because nothing is added to or removed from the map before
            // the values are written.
            targets.push_back(&it->second);
        }
        for (std::size_t i = 0; i < targets.size(); ++i) targets[i]->value = content->records[i].value;
        return dsevt::kDownload;
    }
    // Bit 7 of configuration byte 3. Without an applied configuration data storage is off.
    bool DsEnabled() const
    {
        const auto& cfg = ports[static_cast<std::size_t>(opt.devicePort)].lastConfig;
        return cfg && ((*cfg)[3] & 0x80) != 0;
    }
    // Bit 0 of the same byte, and only together with the enabling bit. DsEnabled comes first in
    // the expression because it also proves that there is a configuration to look into.
    bool DsAutoUpload() const
    {
        const auto& cfg = ports[static_cast<std::size_t>(opt.devicePort)].lastConfig;
        return DsEnabled() && ((*cfg)[3] & 0x01) != 0;
    }
    // Upload, download and no change are reported as type 0x10; every other code counts as a fault
    // and is sent as 0x30.
    void DsEvent(std::uint16_t code)
    {
        const bool fault = code != dsevt::kUpload && code != dsevt::kDownload && code != dsevt::kNoChange;
        MasterEvent(code, evt::kSingleShot, fault ? 0x30 : 0x10, InputsValidNow());
    }
    // An upload (command 1) or download (command 2) takes a moment between master and device and
    // ends with its event; it needs the device communicating.
    void RunDsCommand(std::uint8_t command, std::uint64_t from)
    {
        // Kept so that a port restarted or stopped during the transfer time ends the command with
        // its fault event.
        const std::uint64_t gen = startGen;
        Schedule(from + opt.device.dsTransferMs, [this, command, gen] {
            const bool reachable = gen == startGen && IsIoLinkMode(DevicePort().mode) && Communicating();
            if (command == 1) {
                if (!reachable) return DsEvent(dsevt::kUploadFault);
                const Bytes content = DeviceDsContent();
                // A content that does not fit leaves the one already stored in the master
                // untouched.
                if (content.size() > opt.dsCapacity) return DsEvent(dsevt::kUploadFault);
                opt.dsContent = content;
                return DsEvent(dsevt::kUpload);
            }
            if (!reachable) return DsEvent(dsevt::kDownloadFault);
            // Uses the content as it is when the transfer time is over, not as it was when the
            // command came.
            DsEvent(DownloadIntoDevice(opt.dsContent));
        });
    }
    // Decides the direction from what the master holds. With nothing stored it uploads, but only
    // if automatic upload is on; a stored content equal to the device's is just reported; a
    // different one is written into the device, so the master's copy wins.
    void DsAtStartUp(std::uint64_t from)
    {
        if (!DsEnabled()) return;
        if (opt.dsContent.empty()) {
            if (DsAutoUpload()) RunDsCommand(1, from);
        } else if (opt.dsContent == DeviceDsContent()) {
            DsEvent(dsevt::kNoChange);
        } else {
            RunDsCommand(2, from);
        }
    }

    // ---- the master's answers ----
    std::vector<Bytes> Answer(const Frame& f);
    std::vector<Bytes> AnswerIsduRead(const Frame& f);
    std::vector<Bytes> AnswerIsduWrite(const Frame& f);
    std::vector<Bytes> AnswerPortConfig(const Frame& f);
    std::vector<Bytes> AnswerPortCommand(const Frame& f);
    std::vector<Bytes> AnswerDsChunk(const Frame& f);
    std::vector<Bytes> AnswerDsUpload(const Frame& f);
    void SendUploadStream(const UploadStream& stream, std::uint8_t port);
    void HandleFrame(Frame f);
    void SendAnswer(std::uint8_t command, std::vector<Bytes> answer);

    void Run();
    void FlushOutput(std::uint64_t now, bool& wantWrite);
    void DoUnplugLocked();
    void OpenLine();
    void Publish();
    void Unpublish();
};

// ---------------------------------------------------------------------------------------------
// Construction and publishing

SimMaster::Impl::Impl(Options options) : opt(std::move(options))
{
    // The range checks come before anything is opened, so throwing here leaves nothing to release.
    // ResetPorts needs them as well, since it indexes the device port.
    if (opt.portCount < 1 || opt.portCount > 16) throw std::runtime_error("portCount must be 1..16");
    if (opt.devicePort < 0 || opt.devicePort >= opt.portCount) throw std::runtime_error("devicePort outside the ports");
    if (opt.dsMaxChunk > kDsChunkLimit) opt.dsMaxChunk = kDsChunkLimit;
    if (opt.device.inputs.size() > 32) opt.device.inputs.resize(32);
    ResetPorts();

    const auto& d = opt.device;
    // The identification texts, readable but not writable over ISDU. The application tag at 0x18
    // is the exception, with room for 32 bytes.
    params[{0x10, 0}] = Parameter{Text(d.vendorName), false, std::nullopt};
    params[{0x11, 0}] = Parameter{Text(d.vendorText), false, std::nullopt};
    params[{0x12, 0}] = Parameter{Text(d.productName), false, std::nullopt};
    params[{0x13, 0}] = Parameter{Text(d.productId), false, std::nullopt};
    params[{0x14, 0}] = Parameter{Text(d.productText), false, std::nullopt};
    params[{0x15, 0}] = Parameter{Text(d.serialNumber), false, std::nullopt};
    params[{0x16, 0}] = Parameter{Text(d.hardwareRevision), false, std::nullopt};
    params[{0x17, 0}] = Parameter{Text(d.firmwareRevision), false, std::nullopt};
    params[{0x18, 0}] = Parameter{Text(d.applicationTag), true, std::nullopt, 32};
    params[{0x40, 0}] = Parameter{Bytes{0x01, 0xF4}, true, std::nullopt, 2}; // switch point, 500 mm
    bornMs = Now();

    // Publish needs the slave's path and the held descriptor from this step.
    OpenLine();
    int pipeFds[2];
    // Non-blocking on both ends: the loop in Run that empties the pipe has to end when nothing is
    // left, and Wake must not block while it holds mu.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(holdSlaveFd);
        ::close(masterFd);
        throw std::runtime_error("pipe failed");
    }
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
    try {
        Publish();
    } catch (...) {
        // The destructor does not run when a constructor throws, so a half-made publication and
        // the open descriptors are undone here.
        Unpublish();
        ::close(holdSlaveFd);
        ::close(masterFd);
        ::close(wakeRead);
        ::close(wakeWrite);
        throw;
    }
    // Started last, when every member the thread reads has been set.
    thread = std::thread([this] { Run(); });
}

// The pty pair: the master's end, and a slave end held open so that the line reads as alive while
// no client has it.
void SimMaster::Impl::OpenLine()
{
    masterFd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0) throw std::runtime_error("posix_openpt failed");
    if (::grantpt(masterFd) != 0 || ::unlockpt(masterFd) != 0) {
        ::close(masterFd);
        masterFd = -1;
        throw std::runtime_error("cannot unlock the pty");
    }
    char name[128];
    if (::ptsname_r(masterFd, name, sizeof name) != 0) {
        ::close(masterFd);
        masterFd = -1;
        throw std::runtime_error("ptsname failed");
    }
    slavePath = name;
    // Opened without becoming the process's controlling terminal.
    holdSlaveFd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (holdSlaveFd < 0) {
        ::close(masterFd);
        masterFd = -1;
        throw std::runtime_error("cannot open the pty slave");
    }
    termios tio{};
    // Raw mode, since the default terminal settings would echo bytes back and translate line ends,
    // which breaks binary frames. If the settings cannot be read, the line is used as it is.
    if (::tcgetattr(holdSlaveFd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(holdSlaveFd, TCSANOW, &tio);
    }
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
}

// Makes up to two independent publications, each skipped when its directory is not set. A failure
// throws and can leave parts behind; the paths are stored as it goes so that Unpublish can remove
// them.
void SimMaster::Impl::Publish()
{
    if (!opt.sysfsRoot.empty()) {
        const fs::path root = fs::absolute(opt.sysfsRoot);
        fs::create_directories(root / "devices" / "usb1");
        fs::create_directories(root / "class" / "tty");
        for (int k = 1;; ++k) {
            if (k > 4096) throw std::runtime_error("no free simulated USB device name");
            const std::string bus = "1-" + std::to_string(k);
            const std::string tty = "ttySIM" + std::to_string(k);
            // symlink_status does not follow links, so a dangling link also counts as a name in
            // use.
            if (fs::exists(fs::symlink_status(root / "class" / "tty" / tty))) continue;
            // The mkdir itself claims the number: of two simulators that try the same one at once,
            // one gets EEXIST and goes on to the next.
            if (::mkdir((root / "devices" / "usb1" / bus).c_str(), 0755) != 0) {
                if (errno == EEXIST) continue;
                throw std::runtime_error("cannot create the USB device directory");
            }
            // Stored only after the directory was created here, so Unpublish cannot remove one
            // that belongs to another simulator.
            sysfsDeviceDir = root / "devices" / "usb1" / bus;
            ttyName = tty;
            break;
        }
        WriteFileLine(sysfsDeviceDir / "idVendor", Hex4(opt.usbVendorId, false));
        WriteFileLine(sysfsDeviceDir / "idProduct", Hex4(opt.usbProductId, false));
        if (!opt.usbSerial.empty()) WriteFileLine(sysfsDeviceDir / "serial", opt.usbSerial);
        if (!opt.usbProduct.empty()) WriteFileLine(sysfsDeviceDir / "product", opt.usbProduct);
        if (!opt.usbManufacturer.empty()) WriteFileLine(sysfsDeviceDir / "manufacturer", opt.usbManufacturer);
        // For the third name this is devices/usb1/1-3/1-3:1.0/ttySIM3, with an interface directory
        // between the USB device and its tty.
        const fs::path ttyDevice = sysfsDeviceDir / (sysfsDeviceDir.filename().string() + ":1.0") / ttyName;
        fs::create_directories(ttyDevice);
        sysfsClassDir = root / "class" / "tty" / ttyName;
        fs::create_directory(sysfsClassDir);
        struct stat st {};
        if (::stat(slavePath.c_str(), &st) != 0) throw std::runtime_error("cannot stat the pty slave");
        // The device numbers of the real pty, which tie the invented ttySIM name to the line that
        // can be opened.
        WriteFileLine(sysfsClassDir / "dev", std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
        fs::create_symlink(ttyDevice, sysfsClassDir / "device");
    }
    if (!opt.portMapDir.empty()) {
        const fs::path dir = fs::absolute(opt.portMapDir);
        fs::create_directories(dir);
        // A link through /proc leads to the held slave descriptor of this process and works only
        // as long as that descriptor is open, which is why an unplug removes the link before
        // closing it.
        portMapTarget = opt.linkThroughProcess
                            ? fs::path("/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(holdSlaveFd))
                            : fs::path(slavePath);
        if (!opt.comName.empty()) {
            // A wanted name may exist already. The link is made under a temporary name and renamed
            // over the old entry, so that a reader sees either the old or the new one and no gap
            // between.
            const fs::path tmp = dir / (".sim-" + std::to_string(::getpid()) + "-" + opt.comName);
            std::error_code ec;
            fs::remove(tmp, ec);
            fs::create_symlink(portMapTarget, tmp);
            fs::rename(tmp, dir / opt.comName);
            comName = opt.comName;
        } else {
            // With no name asked for, the first free one from COM3 to COM255 is taken. Creating
            // the link is the claim, so a name that someone else takes in between just leads to
            // the next.
            for (int n = 3;; ++n) {
                if (n > 255) throw std::runtime_error("no free COM name");
                const std::string name = "COM" + std::to_string(n);
                if (::symlink(portMapTarget.c_str(), (dir / name).c_str()) == 0) {
                    comName = name;
                    break;
                }
                if (errno != EEXIST) throw std::runtime_error("cannot create the port-map entry");
            }
        }
        portMapLink = dir / comName;
    } else {
        // Without a port map the name is only what the options say; no entry is made for it.
        comName = opt.comName;
    }
}

// Uses the error-code forms throughout, because it runs while an exception is being handled and
// during Stop. Each path is cleared once dealt with, so a second call does nothing.
void SimMaster::Impl::Unpublish()
{
    std::error_code ec;
    if (!portMapLink.empty()) {
        // Removed only while it still leads to this simulator's line; another one may have taken
        // over the name by renaming its own link onto it.
        if (fs::read_symlink(portMapLink, ec) == portMapTarget) fs::remove(portMapLink, ec);
        portMapLink.clear();
    }
    if (!sysfsClassDir.empty()) {
        fs::remove_all(sysfsClassDir, ec);
        sysfsClassDir.clear();
    }
    if (!sysfsDeviceDir.empty()) {
        fs::remove_all(sysfsDeviceDir, ec);
        sysfsDeviceDir.clear();
    }
}

// Needs mu and runs either on the master's thread or when that thread has ended, because it closes
// descriptors the thread polls. Stop comes through here too and so raises the unplug count unless
// the line was already gone.
void SimMaster::Impl::DoUnplugLocked()
{
    if (unplugged) return;
    unplugged = true;
    ++unplugs;
    logging = false;
    // Output not yet written is lost with the line. Recorded answer frames that had not begun to
    // go out keep their unset time.
    outq.clear();
    outBytes = 0;
    lateHeld = 0;
    lineBytes = 0;
    // Drops pending start-up steps, data storage transfers and late answers, so none of them
    // reaches a line plugged in later.
    tasks.clear();
    // Unpublished first: an entry that leads through the hold must never name a closed descriptor.
    if (killed) {
        // Only forgets the paths; the files and links stay on disk, as they would after a process
        // that died.
        portMapLink.clear();
        sysfsClassDir.clear();
        sysfsDeviceDir.clear();
    } else {
        Unpublish();
    }
    if (holdSlaveFd >= 0) ::close(holdSlaveFd);
    if (masterFd >= 0) ::close(masterFd);
    holdSlaveFd = masterFd = -1;
    cv.notify_all();
}

void SimMaster::Impl::Unplug()
{
    std::unique_lock lock(mu);
    if (unplugged) return;
    // With no thread running there is nobody to serve the request and nobody polling, so the line
    // can be closed from here.
    if (threadDone || !thread.joinable()) {
        DoUnplugLocked();
        return;
    }
    unplugRequested = true;
    Wake();
    cv.wait(lock, [this] { return unplugged || threadDone; });
    // The thread may have ended for another reason, such as Stop, without closing the line.
    if (!unplugged) DoUnplugLocked();
}

// Opens a new pty for an unplugged master; false when the line is still there or the master was
// stopped. Parameters, stored content, faults, status overrides and a pause carry over, while port
// modes and configurations start afresh. The lock is released before the join because the ending
// thread needs it to finish.
bool SimMaster::Impl::Replug()
{
    {
        std::lock_guard lock(mu);
        if (!unplugged || stopped) return false;
    }
    // The master's thread ends by itself once the line is gone.
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mu);
    OpenLine();
    // Keeps the port name over the replug, even when the first one was picked automatically. The
    // ttySIM number is chosen anew.
    opt.comName = comName;
    Publish();
    rx.clear();
    lastAnswers.clear();
    ResetPorts();
    devState = PortState::Inactive;
    // Voids steps that captured the number before the unplug.
    ++startGen;
    transparent = false;
    unplugRequested = false;
    threadDone = false;
    unplugged = false;
    killed = false;
    // The new thread blocks on mu until this method returns, so it sees all of the fields reset.
    thread = std::thread([this] { Run(); });
    return true;
}

void SimMaster::Impl::Stop()
{
    {
        std::lock_guard lock(mu);
        // The later of two calls leaves here; without this the descriptors would be closed twice.
        if (stopped) return;
        stopped = true;
        stopping = true;
        Wake();
    }
    // Joined without the lock, which the thread must take again after its poll before it can see
    // `stopping`.
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mu);
    DoUnplugLocked();
    ::close(wakeRead);
    ::close(wakeWrite);
    // A later Wake from a public method then writes to descriptor -1, which fails and is ignored.
    wakeRead = wakeWrite = -1;
}

// ---------------------------------------------------------------------------------------------
// The master's thread

void SimMaster::Impl::FlushOutput(std::uint64_t now, bool& wantWrite)
{
    // True on return only when the pty is full; Run then asks poll to report when it can be
    // written again.
    wantWrite = false;
    if (hung) return;
    // Only the front entry's time is tested, so entries leave strictly in the order they were
    // queued.
    while (!outq.empty() && outq.front().due <= now) {
        Out& head = outq.front();
        // Stamped with the moment the write that carries a frame's first byte begins: the client
        // may read them before the write returns, and never before it begins.
        const std::uint64_t begun = head.recorded.empty() ? 0 : Now();
        const ssize_t n = ::write(masterFd, head.bytes.data() + outOffset, head.bytes.size() - outOffset);
        if (n < 0) {
            if (errno == EINTR) continue;
            // On an error other than a full buffer the entry stays queued, and no wait for write
            // space is requested.
            wantWrite = (errno == EAGAIN);
            return;
        }
        // Called before the two counters move, since it needs the positions at which this write
        // began.
        EchoOnLine(head, outOffset, outOffset + static_cast<std::size_t>(n), begun, lineBytes);
        outOffset += static_cast<std::size_t>(n);
        lineBytes += static_cast<std::uint64_t>(n);
        // Part of the entry is left: try again at once, until the pty reports that it is full.
        if (outOffset < head.bytes.size()) continue;
        outBytes -= head.bytes.size();
        outOffset = 0;
        if (head.late) --lateHeld;
        writtenSeq = head.seq;
        outq.pop_front();
        cv.notify_all();
    }
}

// The order inside a round matters: tasks and log samples fill the queue first, so the flush after
// them can send their output in the same round, and the poll timeout is worked out from what is
// left.
void SimMaster::Impl::Run()
{
    std::unique_lock lock(mu);
    std::uint8_t buf[4096];
    while (!stopping && !unplugged) {
        if (unplugRequested) {
            DoUnplugLocked();
            break;
        }
        std::uint64_t now = Now();
        while (!tasks.empty() && tasks.begin()->first <= now) {
            // Taken out of the map before it is called, because the task may add tasks of its own.
            auto fn = std::move(tasks.begin()->second);
            tasks.erase(tasks.begin());
            fn();
            if (unplugged) break;
        }
        if (unplugged) break;
        if (logging) {
            // Samples fall due at whole intervals after logStart. With an interval of 10 and 35 ms
            // gone, three are due, and those not handled yet are added now.
            const std::uint64_t due = now > logStart ? (now - logStart) / logInterval : 0;
            // A stalled thread catches up, but never floods the line with a backlog.
            if (due > logIndex + 1000) logIndex = due - 1000;
            while (logIndex < due) {
                ++logIndex;
                // With too much output waiting the sample is skipped, but logIndex has already
                // counted it, so it is not made up for later.
                if (outBytes < kOutputCap) {
                    Enqueue(LogSample(), 0, true);
                    ++logSent;
                }
            }
        }
        bool wantWrite = false;
        FlushOutput(now, wantWrite);

        std::uint64_t next = UINT64_MAX;
        if (!tasks.empty()) next = tasks.begin()->first;
        if (logging) next = std::min(next, logStart + (logIndex + 1) * logInterval);
        // An entry held up by a full pty or by a hang must not set the deadline: its time has
        // passed, the timeout would be 0 and the loop would spin. A full pty wakes the poll
        // through POLLOUT, a hang through Resume.
        if (!outq.empty() && !wantWrite && !hung) next = std::min(next, outq.front().due);
        int timeout = -1;
        if (next != UINT64_MAX) timeout = next <= now ? 0 : plat::RealPollTimeoutMs(next - now);

        pollfd fds[2] = {{masterFd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {wakeRead, POLLIN, 0}};
        // The one place in the loop where the lock is free, so public methods get their turn here
        // and state may differ afterwards.
        lock.unlock();
        const int r = ::poll(fds, 2, timeout);
        if (r > 0 && (fds[1].revents & POLLIN)) {
            // Empties the pipe, so that many wakes cost a single round.
            while (::read(wakeRead, buf, sizeof buf) > 0) {
            }
        }
        lock.lock();
        if (r <= 0 || stopping || unplugged) continue;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(masterFd, buf, sizeof buf);
            if (n > 0) rx.insert(rx.end(), buf, buf + n);
            // Whole frames: 2-byte length (itself included), marker 0x02, command, port, payload.
            while (rx.size() >= 3 && !unplugged) {
                const std::size_t length = rx[0] | (rx[1] << 8);
                // Three bytes are enough to reject a false start. The shortest frame is the 5
                // header bytes, so a valid length also guarantees that command and port exist.
                if (length < 5 || length > kMaxFrame || rx[2] != 0x02) {
                    rx.erase(rx.begin()); // resynchronise on the next byte
                    continue;
                }
                // The rest of the frame has not arrived; what is there stays in rx.
                if (rx.size() < length) break;
                Frame f;
                f.length = static_cast<std::uint16_t>(length);
                f.command = rx[3];
                f.port = rx[4];
                f.payload.assign(rx.begin() + 5, rx.begin() + static_cast<std::ptrdiff_t>(length));
                // Removed before handling, so rx already starts at the next frame whatever the
                // handler does, an unplug included.
                rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(length));
                HandleFrame(std::move(f));
            }
        }
    }
    // This clock id means the calling thread, so the time has to be read here and not by whoever
    // asks later.
    cpuAtEnd = ClockTime(CLOCK_THREAD_CPUTIME_ID);
    threadDone = true;
    cv.notify_all();
}

// Recording comes before the test for a pause, so WaitForRequests also sees frames that get no
// answer. Requests are answered one at a time, in order of arrival.
void SimMaster::Impl::HandleFrame(Frame f)
{
    if (opt.keepRequests) {
        requests.push_back(f);
        requestTimes.push_back(Now());
    }
    EchoReceived(f);
    cv.notify_all();
    if (transparent || paused) return;
    const std::uint8_t command = f.command;
    std::vector<Bytes> answer = Answer(f);
    // Empty for a download chunk that is not the last and for a shaped upload, which schedules its
    // own frames. Neither passes through the faults.
    if (answer.empty()) return;
    // Set only around SendAnswer, so that events queued while Answer ran are not recorded as a
    // part of the answer.
    echoAnswering = echoRequest;
    SendAnswer(command, std::move(answer));
    echoAnswering = 0;
}

// Picks at most one fault and sends the answer whole, changed, late or not at all. Faults that
// only alter the first frame leave the switch with break and reach the loop at the end; the others
// queue their own output and return.
void SimMaster::Impl::SendAnswer(std::uint8_t command, std::vector<Bytes> answer)
{
    std::optional<Fault> fault;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->command != -1 && it->command != command) continue;
        // Counts down the answers let through first. With `unharmed` 2 and `count` 1, the third
        // matching answer is spoiled and the fault is then gone. The break also shields this
        // answer from faults further back.
        if (it->unharmed > 0) {
            --it->unharmed;
            break;
        }
        fault = *it;
        // The fault was copied just before, since erasing ends the entry. A count that starts at 0
        // or below does not run out.
        if (it->count > 0 && --it->count == 0) faults.erase(it);
        break;
    }
    if (fault) EchoFault(fault->kind);
    const std::uint64_t now = Now();
    // Copied because the frames are moved out below; of a chunked answer only the first frame is
    // remembered.
    const Bytes sent = answer.front();
    // An upload of several chunks, paced: the other answers go out between its chunks.
    const std::uint32_t pause = command == cmd::kDsContentGet && answer.size() > 1 ? opt.dsChunkPauseMs : 0;
    if (!fault) {
        if (pause != 0)
            ScheduleLate(std::move(answer), now, pause);
        else
            for (auto& a : answer) Enqueue(std::move(a));
        // Only answers sent without a fault are remembered, so Foreign repeats a frame that was
        // once a proper answer.
        lastAnswers[command] = sent;
        return;
    }
    Bytes& first = answer.front();
    switch (fault->kind) {
    case FaultKind::NoReply: return;
    case FaultKind::Duplicate: {
        // Both copies in one write, as a master that repeats itself at once.
        Out both{{}, 0, false, false, ++outSeq, {}};
        for (int copy = 0; copy < 2; ++copy)
            for (const auto& a : answer) {
                if (auto r = EchoSent(a)) both.recorded.push_back({r->first, r->second, both.bytes.size()});
                both.bytes.insert(both.bytes.end(), a.begin(), a.end());
            }
        outBytes += both.bytes.size();
        outq.push_back(std::move(both));
        Wake();
        return;
    }
    case FaultKind::Foreign: {
        // Bytes that are a whole, well-formed frame, only not the answer to this request. Never an
        // ISDU answer: a pending asynchronous ISDU request takes whatever ISDU answer comes after
        // its frame went out, and one that crossed its frame on the line cannot be told from its
        // own, by a library or by this master's record. What makes a frame an ISDU answer is its
        // code, not the command it answered: a command this master does not know is refused under
        // its own code, and those codes include the ISDU answers' (a raw frame of command 6).
        const auto isduAnswer = [](std::uint8_t code) {
            return code == cmd::kIsduReadOk || code == cmd::kIsduReadError || code == cmd::kIsduWriteOk ||
                   code == cmd::kIsduWriteError;
        };
        auto other = std::find_if(lastAnswers.begin(), lastAnswers.end(), [&](const auto& entry) {
            return entry.first != command && entry.first != cmd::kIsduRead && entry.first != cmd::kIsduWrite &&
                   entry.second.size() > 3 && !isduAnswer(entry.second[3]);
        });
        if (other != lastAnswers.end()) {
            first = other->second;
        } else {
            // Nothing suitable has been sent yet, so an answer to another command is made up,
            // still carrying the port of the request.
            const std::uint8_t code = command == cmd::kReadInputs ? cmd::kGetMode : cmd::kReadInputs;
            first = MakeFrame(code, first[4], Bytes{0, 0, 0, 0, 0});
        }
        break;
    }
    case FaultKind::Unplug: DoUnplugLocked(); return;
    case FaultKind::Endless: {
        // The last frame, numbered on (its sequence number, and an echo chunk's number), again
        // and again, and none of them the last.
        const Bytes model = answer.back();
        // `size` is the number of frames wanted; an answer that already has more is not shortened.
        while (answer.size() < std::max<std::size_t>(fault->size, 1)) {
            Bytes next = model;
            const std::size_t i = answer.size();
            // Byte 5 is the first payload byte, which holds the sequence number of an upload
            // chunk. An echo chunk's own number follows the 5 header bytes, the 3 chunk head bytes
            // and the stamp.
            if (next.size() > 5) next[5] = static_cast<std::uint8_t>(i & 0x7F);
            if (opt.echo.on && next.size() > 8 + kStampSize) next[8 + kStampSize] = static_cast<std::uint8_t>(i);
            answer.push_back(std::move(next));
        }
        for (Bytes& a : answer)
            if (a.size() > 5) a[5] &= 0x7F;
        // The loop before has cleared bit 7, the mark of the last chunk, in each frame.
        ScheduleLate(std::move(answer), now + fault->delayMs, fault->spacingMs);
        return;
    }
    case FaultKind::LateReply:
        if (fault->spacingMs == 0 && pause == 0) {
            // Every frame at the same moment, as a master that answers late but whole.
            lateHeld += answer.size();
            auto frames = std::make_shared<std::vector<Bytes>>(std::move(answer));
            // One task queues all the frames together, under the number of the request they
            // answer.
            Schedule(now + fault->delayMs, [this, frames, request = echoAnswering] {
                echoAnswering = request;
                for (auto& a : *frames) Enqueue(std::move(a), 0, false, true);
                echoAnswering = 0;
            });
            return;
        }
        // The fault's own spacing goes before the pause set for paced uploads.
        ScheduleLate(std::move(answer), now + fault->delayMs, fault->spacingMs != 0 ? fault->spacingMs : pause);
        return;
    case FaultKind::WrongCode: first[3] = fault->code; break;
    case FaultKind::ShortReply: {
        // Kept between the bare header and the real size, and the length field is rewritten, so
        // the result is a well-formed frame with too little in it. A size of 2 becomes 5, a frame
        // with no payload.
        const std::size_t size = std::max<std::size_t>(5, std::min<std::size_t>(fault->size, first.size()));
        first.resize(size);
        first[0] = static_cast<std::uint8_t>(size & 0xFF);
        first[1] = static_cast<std::uint8_t>(size >> 8);
        break;
    }
    case FaultKind::Oversized: {
        // Never shrinks the frame; the added bytes are zeros and the length field counts them.
        const std::size_t size = std::max<std::size_t>(fault->size, first.size());
        first.resize(size, 0);
        first[0] = static_cast<std::uint8_t>(size & 0xFF);
        first[1] = static_cast<std::uint8_t>(size >> 8);
        break;
    }
    case FaultKind::SplitHeader: {
        // Clamped so that both pieces have at least one byte. Each piece is recorded as a frame of
        // its own in the answer record.
        const std::size_t at = static_cast<std::size_t>(std::clamp(fault->splitAt, 1, static_cast<int>(first.size()) - 1));
        Enqueue(Bytes(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(at)), now);
        Enqueue(Bytes(first.begin() + static_cast<std::ptrdiff_t>(at), first.end()), now + fault->delayMs);
        // These are due at once, but they wait behind the delayed second piece because the queue
        // keeps its order.
        for (std::size_t i = 1; i < answer.size(); ++i) Enqueue(std::move(answer[i]));
        return;
    }
    case FaultKind::StaleBytes:
        // The extra bytes go out first and the proper answer follows after the delay; with echo
        // on, both appear in the record.
        Enqueue(fault->bytes, now);
        Enqueue(std::move(first), now + fault->delayMs);
        for (std::size_t i = 1; i < answer.size(); ++i) Enqueue(std::move(answer[i]));
        return;
    }
    for (auto& a : answer) Enqueue(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Commands

std::vector<Bytes> SimMaster::Impl::Answer(const Frame& f)
{
    const std::uint8_t port = f.port;
    const Bytes& p = f.payload;
    auto reply = [&](std::uint8_t code, Bytes payload) { return std::vector<Bytes>{MakeFrame(code, port, payload)}; };
    const bool portOk = PortAt(port) != nullptr;
    const bool pdPortOk = portOk || port == 255;
    // Echo answers go first. When EchoAnswer declines, the request is handled as if echo were off.
    if (auto echoed = EchoAnswer(f)) return std::move(*echoed);

    switch (f.command) {
    case cmd::kSetCommand: return AnswerPortCommand(f);
    case cmd::kIsduRead: return AnswerIsduRead(f);
    case cmd::kIsduWrite: return AnswerIsduWrite(f);
    case cmd::kReadInputs:
        // The single byte stands where a normal answer has its status byte, so it reads as no
        // valid data.
        if (!pdPortOk) return reply(f.command, {1});
        return reply(f.command, Inputs(port));
    case cmd::kWriteOutputs:
        if (!pdPortOk) return reply(f.command, {1});
        StoreOutputs(port, p);
        return reply(f.command, {});
    case cmd::kTransferProcessData:
        if (!pdPortOk) return reply(f.command, {1});
        // Outputs are stored before the inputs are read, so a digital output port already shows
        // its new level in this answer.
        StoreOutputs(port, p);
        return reply(f.command, Inputs(port));
    case cmd::kReadOutputs:
        if (!portOk) return reply(f.command, {});
        return reply(f.command, ports[port].outputs);
    case cmd::kGetMode: {
        if (!portOk) return reply(f.command, {0, 0, 0, 0, 0});
        Port& pt = ports[port];
        std::uint8_t reported = pt.mode;
        // The IO-Link variants are all reported as plain IO-Link; the exact mode a client
        // configured is not given back.
        if (IsIoLinkMode(pt.mode)) reported = mode::kIoLink;
        const bool device = port == opt.devicePort && IsIoLinkMode(pt.mode) && Communicating();
        return reply(f.command, {0, reported, static_cast<std::uint8_t>(device ? RunningCycle() : 0),
                                 static_cast<std::uint8_t>(device ? opt.device.baudCode : 0),
                                 static_cast<std::uint8_t>(device ? 1 : 0)});
    }
    case cmd::kSetPortConfig: return AnswerPortConfig(f);
    case cmd::kDsCommand: {
        const std::uint8_t c = p.empty() ? 0 : p[0];
        if (opt.keepRequests) dsCommands.push_back(c);
        std::uint8_t status = (c >= 1 && c <= 3) ? 0 : 1;
        status = Status(f.command, status);
        // Command 3 empties the master's stored content at once and without an event.
        if (status == 0 && c == 3) opt.dsContent.clear();
        // The status answers only that the command was taken; the result comes as an event after
        // the transfer time. For a port other than the device's the command is accepted and
        // nothing follows.
        if (status == 0 && (c == 1 || c == 2) && f.port == opt.devicePort) RunDsCommand(c, Now());
        return reply(f.command, {status});
    }
    case cmd::kDsContentGet: return AnswerDsUpload(f);
    case cmd::kDsContentSetOpen: {
        // Forgets an unfinished download, so the chunks that follow are numbered from 0 again.
        curDl = {};
        dlError = false;
        const std::uint8_t status = Status(f.command);
        // Status, then the largest chunk and the capacity, each low byte first.
        return reply(f.command, {status, static_cast<std::uint8_t>(opt.dsMaxChunk & 0xFF),
                                 static_cast<std::uint8_t>(opt.dsMaxChunk >> 8),
                                 static_cast<std::uint8_t>(opt.dsCapacity & 0xFF),
                                 static_cast<std::uint8_t>(opt.dsCapacity >> 8)});
    }
    case cmd::kDsChunk: return AnswerDsChunk(f);
    case cmd::kStartLogging: {
        std::uint8_t status = Status(f.command, (p.size() >= 4 && pdPortOk) ? 0 : 1);
        std::uint32_t interval = 0;
        if (p.size() >= 4) interval = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        // An interval below the configured minimum is raised, and the answer carries the one in
        // use.
        if (interval < opt.minLogIntervalMs) interval = std::max<std::uint32_t>(1, opt.minLogIntervalMs);
        // A refused start leaves a log that is already running as it was.
        if (status == 0) {
            logging = true;
            logPort = port;
            logInterval = interval;
            logStart = Now();
            logIndex = 0;
            Wake();
        }
        return reply(f.command, {status, static_cast<std::uint8_t>(interval & 0xFF), static_cast<std::uint8_t>((interval >> 8) & 0xFF),
                                 static_cast<std::uint8_t>((interval >> 16) & 0xFF), static_cast<std::uint8_t>(interval >> 24)});
    }
    case cmd::kStopLogging:
        logging = false;
        return reply(f.command, {Status(f.command)});
    case cmd::kMasterInfo: {
        const Options& o = opt;
        if (o.reportStateAfterIdentificationMs > 0) {
            // Repeats the port's current state as an event some time after the identification,
            // without changing it.
            Schedule(Now() + o.reportStateAfterIdentificationMs, [this] {
                if (IsIoLinkMode(DevicePort().mode)) EnterState(devState);
            });
        }
        // The product code goes high byte first here, unlike the lengths and indices elsewhere in
        // the protocol.
        return reply(f.command, {static_cast<std::uint8_t>(o.firstVersion[0]), static_cast<std::uint8_t>(o.firstVersion[1]),
                                 static_cast<std::uint8_t>(o.firstVersion[2]), static_cast<std::uint8_t>(o.family[0]),
                                 static_cast<std::uint8_t>(o.family[1]), o.byte5,
                                 static_cast<std::uint8_t>(o.productCode >> 8), static_cast<std::uint8_t>(o.productCode & 0xFF), 0,
                                 o.extraByte9, o.extraByte10, static_cast<std::uint8_t>(o.secondVersion[0]),
                                 static_cast<std::uint8_t>(o.secondVersion[1]), static_cast<std::uint8_t>(o.secondVersion[2])});
    }
    case cmd::kTransparentMode: {
        // Tests the whole frame's length, so 100 means 95 payload bytes after the 5 header bytes.
        const std::uint8_t status = Status(f.command, f.length == 100 ? 0 : 1);
        if (status == 0) {
            // This request still gets its answer, because HandleFrame tests the flag before it
            // calls Answer; the ones after it do not.
            transparent = true;
            logging = false;
            ++startGen;
        }
        return reply(f.command, {status});
    }
    case cmd::kCpuPin: return reply(f.command, {Status(f.command, p.size() >= 2 ? 0 : 1)});
    default:
        // Unknown to this master: refused with status 1 under the same code.
        return reply(f.command, {1});
    }
}

std::vector<Bytes> SimMaster::Impl::AnswerPortCommand(const Frame& f)
{
    // The command is the second payload byte; a shorter payload counts as 0.
    const std::uint8_t c = f.payload.size() >= 2 ? f.payload[1] : 0;
    Port* port = PortAt(f.port);
    auto reply = [&](std::uint8_t status) {
        return std::vector<Bytes>{MakeFrame(f.command, f.port, {Status(f.command, status)})};
    };
    if (!port) return reply(1);
    if (opt.keepRequests) port->commands.push_back(c);
    const bool device = f.port == opt.devicePort;
    // A forced refusal stops before anything changes. The 0 passed here does not go out, since
    // `reply` puts the override in its place.
    if (Status(f.command, 0) != 0) return reply(0);
    switch (c) {
    case portcmd::kDeactivate:
        // A port in another mode is left alone, and the command still succeeds.
        if (IsIoLinkMode(port->mode)) {
            port->mode = mode::kDigitalIn;
            if (device) StopPort();
        }
        return reply(0);
    case portcmd::kOutputsValid:
    case portcmd::kOutputsInvalid:
        // Only the flag the device sees with its outputs; the port's state does not move.
        if (!device || !IsIoLinkMode(port->mode) || !Communicating()) return reply(1);
        port->outputsValid = c == portcmd::kOutputsValid;
        return reply(0);
    case portcmd::kOperate:
        if (!device || !IsIoLinkMode(port->mode) || !Communicating()) return reply(1);
        ++startGen; // the pending automatic step is no longer needed
        // A port that operates already gets status 0 and no second event.
        if (devState == PortState::Preoperate) EnterState(PortState::Operate);
        return reply(0);
    default: return reply(1);
    }
}

std::vector<Bytes> SimMaster::Impl::AnswerPortConfig(const Frame& f)
{
    Port* port = PortAt(f.port);
    auto reply = [&](std::uint8_t status) { return std::vector<Bytes>{MakeFrame(f.command, f.port, {status})}; };
    if (!port || f.payload.size() < 31) return reply(Status(f.command, 1));
    std::array<std::uint8_t, 31> cfg{};
    std::copy_n(f.payload.begin(), 31, cfg.begin());
    const std::uint8_t m = cfg[1];
    const bool known = m == mode::kOff || m == mode::kDigitalIn || m == mode::kDigitalOut || IsIoLinkMode(m);
    const std::uint8_t status = Status(f.command, known ? 0 : 1);
    // An overriding status of 21 is sent back but the configuration is still applied; any other
    // status that is not 0 leaves the port as it was.
    if (status != 0 && status != 21) return reply(status);

    // Saved before the mode is replaced; the choice below depends on what the port did until now.
    const std::uint8_t oldMode = port->mode;
    port->lastConfig = cfg;
    port->mode = m;
    port->cycle = cfg[0];
    if (f.port == opt.devicePort) {
        const bool wasIoLink = IsIoLinkMode(oldMode);
        if (!IsIoLinkMode(m)) {
            // Leaving IO-Link: the port goes quiet before the master answers.
            if (wasIoLink) StopPort();
        } else if (!wasIoLink || oldMode != m || devState == PortState::Inactive || devState == PortState::Fault ||
                   opt.restartOnRepeatedConfig) {
            if (wasIoLink) ++startGen;
            // Set directly and not through EnterState, so the restart itself sends no event; the
            // first one comes when StartUp's delay is over.
            devState = PortState::Inactive;
            StartUp();
        } else if (opt.reportStateOnRepeatedConfig) {
            EnterState(devState);
        }
    }
    return reply(status);
}

std::vector<Bytes> SimMaster::Impl::AnswerIsduRead(const Frame& f)
{
    // The value's length goes into one byte ahead of the value.
    auto ok = [&](const Bytes& v) {
        Bytes pl{static_cast<std::uint8_t>(v.size())};
        pl.insert(pl.end(), v.begin(), v.end());
        return std::vector<Bytes>{MakeFrame(cmd::kIsduReadOk, f.port, pl)};
    };
    auto err = [&](std::uint8_t e, std::uint8_t a) { return std::vector<Bytes>{MakeFrame(cmd::kIsduReadError, f.port, {e, a})}; };
    if (f.payload.size() < 3) return err(0x80, 0x30);
    if (f.port != opt.devicePort || !IsIoLinkMode(DevicePort().mode) || !Communicating()) return err(0x80, 0x00);
    const std::uint16_t index = static_cast<std::uint16_t>(f.payload[0] | (f.payload[1] << 8));
    const std::uint8_t sub = f.payload[2];
    // Indices 0 and 1 are 16-byte pages and not entries of params. Subindex 0 reads the whole
    // page, 1 to 16 the single byte one position lower.
    if (index == 0 || index == 1) {
        const auto& page = index == 0 ? opt.device.directPage : page2;
        if (sub > 16) return err(0x80, 0x12);
        if (sub == 0) return ok(Bytes(page.begin(), page.end()));
        return ok(Bytes{page[sub - 1u]});
    }
    auto it = params.find({index, sub});
    if (it == params.end()) {
        // Tells a wrong subindex of a known index (0x12) from an index that does not exist at all
        // (0x11).
        const bool indexKnown = std::any_of(params.begin(), params.end(), [&](const auto& kv) { return kv.first.first == index; });
        return indexKnown ? err(0x80, 0x12) : err(0x80, 0x11);
    }
    if (it->second.error) return err((*it->second.error)[0], (*it->second.error)[1]);
    return ok(it->second.value);
}

std::vector<Bytes> SimMaster::Impl::AnswerIsduWrite(const Frame& f)
{
    auto ok = [&] { return std::vector<Bytes>{MakeFrame(cmd::kIsduWriteOk, f.port, {})}; };
    auto err = [&](std::uint8_t e, std::uint8_t a) { return std::vector<Bytes>{MakeFrame(cmd::kIsduWriteError, f.port, {e, a})}; };
    if (f.payload.size() < 4) return err(0x80, 0x30);
    if (f.port != opt.devicePort || !IsIoLinkMode(DevicePort().mode) || !Communicating()) return err(0x80, 0x00);
    const std::uint16_t index = static_cast<std::uint16_t>(f.payload[0] | (f.payload[1] << 8));
    const std::uint8_t sub = f.payload[2];
    const std::size_t len = f.payload[3];
    // The stated length must fit in the payload; bytes after it are ignored.
    if (f.payload.size() < 4 + len) return err(0x80, 0x30);
    const Bytes data(f.payload.begin() + 4, f.payload.begin() + 4 + static_cast<std::ptrdiff_t>(len));
    // On the direct page only a one-byte write to subindex 16 is accepted, and nothing is stored
    // for it.
    if (index == 0) return sub == 16 && len == 1 ? ok() : err(0x80, 0x23);
    if (index == 1) {
        if (sub > 16) return err(0x80, 0x12);
        if (sub == 0) {
            if (len != 16) return err(0x80, 0x30);
            std::copy(data.begin(), data.end(), page2.begin());
            return ok();
        }
        if (len != 1) return err(0x80, 0x30);
        page2[sub - 1u] = data[0];
        return ok();
    }
    if (index == 2) return len >= 1 ? ok() : err(0x80, 0x30); // system command
    auto it = params.find({index, sub});
    if (it == params.end()) {
        const bool indexKnown = std::any_of(params.begin(), params.end(), [&](const auto& kv) { return kv.first.first == index; });
        return indexKnown ? err(0x80, 0x12) : err(0x80, 0x11);
    }
    if (it->second.error) return err((*it->second.error)[0], (*it->second.error)[1]);
    if (!it->second.writable) return err(0x80, 0x23);
    if (len == 0 || len > std::min<std::size_t>(kIsduMaxData, it->second.maxLength)) return err(0x80, 0x30);
    // Compared before the value is replaced, so writing the same bytes again asks for no upload.
    const bool changed = it->second.value != data;
    it->second.value = data;
    if (changed && DsAutoUpload()) {
        // The device marks its stored parameters changed and asks for an upload; the master makes it.
        SendEventLocked(Event{opt.devicePort, dsevt::kDeviceUploadRequest, evt::kSingleShot, 4, 0x10,
                              static_cast<std::uint8_t>(InputsValidNow() ? 0 : 0x40), 0});
        RunDsCommand(1, Now());
    }
    return ok();
}

std::vector<Bytes> SimMaster::Impl::AnswerDsUpload(const Frame& f)
{
    // Used once and then dropped. The empty result tells HandleFrame that there is nothing more to
    // send, so this upload also uses up no fault.
    if (uploadStream) {
        SendUploadStream(*uploadStream, f.port);
        uploadStream.reset();
        return {};
    }
    std::vector<Bytes> frames;
    const std::uint8_t status = Status(f.command);
    if (status != 0 || opt.dsContent.empty()) {
        frames.push_back(MakeFrame(cmd::kDsNoContent, f.port, {status}));
        return frames;
    }
    // At least 1, or the loop below would not advance.
    const std::size_t chunk = std::max<std::size_t>(1, opt.dsMaxChunk);
    std::uint8_t seq = 0;
    // The number wraps from 127 to 0, and bit 7 marks the last chunk. With 800 bytes and chunks of
    // 377 the frames carry 377, 377 and 46 bytes under 00, 01 and 82 in hex.
    for (std::size_t at = 0; at < opt.dsContent.size(); at += chunk, seq = static_cast<std::uint8_t>((seq + 1) & 0x7F)) {
        const std::size_t n = std::min(chunk, opt.dsContent.size() - at);
        const bool last = at + n >= opt.dsContent.size();
        Bytes pl{static_cast<std::uint8_t>(seq | (last ? 0x80 : 0)), static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
        pl.insert(pl.end(), opt.dsContent.begin() + static_cast<std::ptrdiff_t>(at),
                  opt.dsContent.begin() + static_cast<std::ptrdiff_t>(at + n));
        frames.push_back(MakeFrame(cmd::kDsContentGet, f.port, pl));
    }
    return frames;
}

void SimMaster::Impl::SendUploadStream(const UploadStream& stream, std::uint8_t port)
{
    const std::size_t chunk = std::max<std::size_t>(1, stream.chunkBytes);
    const std::uint64_t now = Now();
    std::size_t i = 0;
    for (std::size_t at = 0; at < stream.content.size(); at += chunk, ++i) {
        const std::size_t n = std::min(chunk, stream.content.size() - at);
        // Without lastFlagged no chunk is marked as the last, and the upload just ceases.
        const bool last = stream.lastFlagged && at + n >= stream.content.size();
        // At overrunAt the chunk head announces 40 bytes more than the chunk carries, while the
        // frame's own length stays right.
        const std::size_t announced = static_cast<int>(i) == stream.overrunAt ? n + 40 : n;
        Bytes pl{static_cast<std::uint8_t>((i & 0x7F) | (last ? 0x80 : 0)), static_cast<std::uint8_t>(announced & 0xFF),
                 static_cast<std::uint8_t>(announced >> 8)};
        pl.insert(pl.end(), stream.content.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.content.begin() + static_cast<std::ptrdiff_t>(at + n));
        auto frame = std::make_shared<Bytes>(MakeFrame(cmd::kDsContentGet, port, pl));
        ++lateHeld;
        // The frames go out as late ones, counted in lateHeld but not tied to a request in the
        // answer record. An empty content sends nothing.
        Schedule(now + stream.delayMs + i * stream.spacingMs, [this, frame] { Enqueue(std::move(*frame), 0, false, true); });
    }
}

std::vector<Bytes> SimMaster::Impl::AnswerDsChunk(const Frame& f)
{
    const Bytes& p = f.payload;
    if (p.empty()) return {};
    const std::uint8_t seq = p[0];
    // Chunk head as in an upload: sequence byte, then the data length, low byte first.
    std::size_t n = p.size() >= 3 ? (p[1] | (p[2] << 8)) : 0;
    if (p.size() < 3 || p.size() - 3 < n) {
        dlError = true;
        // Takes what did arrive, so that the recorded transfer shows it although the download has
        // already failed.
        n = p.size() >= 3 ? p.size() - 3 : 0;
    }
    // The expected number is the count of chunks so far, modulo 128: the first is 0 and the 129th
    // is 0 again.
    if ((seq & 0x7F) != (curDl.sequenceNumbers.size() & 0x7F)) dlError = true;
    curDl.sequenceNumbers.push_back(seq);
    curDl.chunkLengths.push_back(static_cast<std::uint16_t>(n));
    if (p.size() >= 3) curDl.content.insert(curDl.content.end(), p.begin() + 3, p.begin() + 3 + static_cast<std::ptrdiff_t>(n));
    if (n > opt.dsMaxChunk || curDl.content.size() > opt.dsCapacity) dlError = true;
    // Only the chunk with bit 7 set is answered; the others are just collected.
    if (!(seq & 0x80)) return {};
    // Like a real master, it keeps only what it can hand to a device: content in its own form.
    const bool taken = opt.dsTakesAnyContent || ReadDsContent(curDl.content).has_value();
    const std::uint8_t verdict = dlError ? dsstatus::kTransferBroken : !taken ? dsstatus::kNotContent : 0;
    // An override replaces the verdict too: forced to 0, it stores even a content that was found
    // broken.
    std::uint8_t status = Status(f.command, verdict);
    if (status == 0) opt.dsContent = curDl.content;
    else curDl.content.clear();
    // A refused transfer keeps its sequence numbers and lengths here, but its content has been
    // cleared. The assembly is reset afterwards, so another download can start without an open
    // request.
    lastDl = std::move(curDl);
    curDl = {};
    dlError = false;
    return {MakeFrame(cmd::kDsChunk, f.port, {status})};
}

// ---------------------------------------------------------------------------------------------
// Answers that tell requests apart

std::optional<Stamp> ReadStamp(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kStampSize) return std::nullopt;
    // The master's id, then the request number, high byte first: 01 00 00 01 02 is master 1,
    // request 258.
    return Stamp{bytes[0], static_cast<std::uint32_t>(bytes[1] << 24 | bytes[2] << 16 | bytes[3] << 8 | bytes[4])};
}

// The number counts every frame, with echo on or off. Entries are added without gaps, so an
// entry's place is its number minus that of the first; the other echo methods depend on that.
void SimMaster::Impl::EchoReceived(const Frame& f)
{
    ++echoRequest;
    if (!opt.echo.on) return;
    Answered a;
    a.request = echoRequest;
    a.receivedMs = Now();
    a.frame = f;
    answerRecord.push_back(std::move(a));
}

void SimMaster::Impl::EchoFault(FaultKind kind)
{
    if (opt.echo.on && echoAnswering != 0) answerRecord[echoAnswering - answerRecord.front().request].fault = kind;
}

std::optional<std::pair<std::uint64_t, std::size_t>> SimMaster::Impl::EchoSent(const Bytes& frame)
{
    if (!opt.echo.on || echoAnswering == 0) return std::nullopt;
    Answered& a = answerRecord[echoAnswering - answerRecord.front().request];
    a.sent.push_back(frame);
    // UINT64_MAX and the line number -1 mean not on the line yet. sent, sentMs and sentLine grow
    // together, and one index is valid in all three.
    a.sentMs.push_back(UINT64_MAX);
    a.sentLine.push_back({-1, 0});
    return std::make_pair(echoAnswering, a.sent.size() - 1);
}

void SimMaster::Impl::EchoOnLine(const Out& out, std::size_t from, std::size_t to, std::uint64_t now, std::uint64_t lineBefore)
{
    for (const Out::Recorded& r : out.recorded) {
        // A frame is stamped by the write that carries its first byte. With frames at 0 and 17, a
        // write of bytes 10 to 39 stamps the second one only.
        if (r.offset < from || r.offset >= to) continue;
        Answered& a = answerRecord[r.request - answerRecord.front().request];
        a.sentMs[r.index] = now;
        // The frame's bytes follow on the line in order, whatever writes carry the rest.
        a.sentLine[r.index] = {unplugs, lineBefore + (r.offset - from) + a.sent[r.index].size()};
    }
}

Bytes SimMaster::Impl::EchoStamp() const
{
    // The last frame received is the one being answered, since Run handles each frame fully before
    // it cuts the next. Only the low 32 bits fit into the stamp.
    const auto n = static_cast<std::uint32_t>(echoRequest);
    return Bytes{opt.echo.masterId, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

std::optional<std::vector<Bytes>> SimMaster::Impl::EchoAnswer(const Frame& f)
{
    const EchoOptions& e = opt.echo;
    // Returning nothing hands the request to the normal handling in Answer; the cases below do the
    // same for what echo does not cover.
    if (!e.on) return std::nullopt;
    const Bytes& p = f.payload;
    const bool onePort = PortAt(f.port) != nullptr;
    auto frame = [&](std::uint8_t code, const Bytes& head, const Bytes& tail) {
        Bytes pl = head;
        const Bytes stamp = EchoStamp();
        pl.insert(pl.end(), stamp.begin(), stamp.end());
        pl.insert(pl.end(), tail.begin(), tail.end());
        return std::vector<Bytes>{MakeFrame(code, f.port, pl)};
    };
    const std::uint16_t index = p.size() >= 3 ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
    // Only indices in the configured range are echoed; others reach the simulated parameters.
    const bool echoIndex = p.size() >= 3 && index >= e.firstIndex && index <= e.lastIndex;
    switch (f.command) {
    case cmd::kIsduRead:
        if (!echoIndex) return std::nullopt;
        {
            // The value's length byte, then the value: the stamp, the index and the subindex.
            auto answer = frame(cmd::kIsduReadOk, {static_cast<std::uint8_t>(kStampSize + 3)},
                                {static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index & 0xFF), p[2]});
            return answer;
        }
    case cmd::kIsduWrite:
        if (!echoIndex) return std::nullopt;
        // Accepted without storing anything and without looking at the device's state.
        return std::vector<Bytes>{MakeFrame(cmd::kIsduWriteOk, f.port, {})};
    case cmd::kReadInputs:
        if (!onePort) return std::nullopt;
        return frame(cmd::kReadInputs, {}, {0});
    case cmd::kTransferProcessData:
        if (!onePort) return std::nullopt;
        StoreOutputs(f.port, p);
        // Sends the client's own output bytes back ahead of the stamp, so an answer shows both the
        // request's number and its data.
        return frame(cmd::kTransferProcessData, p, {0});
    case cmd::kReadOutputs:
        if (!onePort) return std::nullopt;
        return frame(cmd::kReadOutputs, {}, ports[f.port].outputs);
    case cmd::kDsContentGet: {
        if (e.uploadSize == 0 || Status(f.command) != 0) return std::nullopt;
        std::vector<Bytes> frames;
        // Leaves room for the stamp and the chunk number in each full chunk, even if dsMaxChunk is
        // smaller.
        const std::size_t chunk = std::max<std::size_t>(kStampSize + 1, opt.dsMaxChunk);
        const Bytes stamp = EchoStamp();
        std::uint8_t seq = 0;
        for (std::size_t at = 0; at < e.uploadSize; at += chunk, seq = static_cast<std::uint8_t>((seq + 1) & 0x7F)) {
            const std::size_t n = std::min<std::size_t>(chunk, e.uploadSize - at);
            const bool last = at + n >= e.uploadSize;
            Bytes pl{static_cast<std::uint8_t>(seq | (last ? 0x80 : 0)), static_cast<std::uint8_t>(n & 0xFF),
                     static_cast<std::uint8_t>(n >> 8)};
            Bytes data(n, 0xA5);
            // A short last chunk carries only as much of the stamp as fits, and no number.
            std::copy_n(stamp.begin(), std::min(n, kStampSize), data.begin());
            if (n > kStampSize) data[kStampSize] = static_cast<std::uint8_t>(at / chunk);
            pl.insert(pl.end(), data.begin(), data.end());
            frames.push_back(MakeFrame(cmd::kDsContentGet, f.port, pl));
        }
        return frames;
    }
    default:
        if (f.command != e.rawCommand) return std::nullopt;
        return frame(e.rawCommand, p, {});
    }
}

// Copies the entries from request number `from` to the newest. A number before the first entry
// gives the whole record, one after the last gives nothing.
std::vector<Answered> SimMaster::AnswerRecord(std::uint64_t from) const
{
    std::lock_guard l(impl_->mu);
    const auto& record = impl_->answerRecord;
    if (record.empty() || from > record.back().request) return {};
    const std::uint64_t first = record.front().request;
    const std::size_t at = from <= first ? 0 : static_cast<std::size_t>(from - first);
    return std::vector<Answered>(record.begin() + static_cast<std::ptrdiff_t>(at), record.end());
}

std::uint64_t SimMaster::LastRequestNumber() const { std::lock_guard l(impl_->mu); return impl_->echoRequest; }

// ---------------------------------------------------------------------------------------------
// The public face

SimMaster::SimMaster(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
SimMaster::~SimMaster() { impl_->Stop(); }
void SimMaster::Stop() { impl_->Stop(); }
// Ends the line but leaves the published files and links behind. The flag must be set before the
// unplug, which reads it. The object is not stopped, so Replug still works and clears the flag.
void SimMaster::Kill()
{
    {
        std::lock_guard l(impl_->mu);
        impl_->killed = true;
    }
    impl_->Unplug();
}

std::chrono::nanoseconds SimMaster::CpuTime() const
{
    std::lock_guard l(impl_->mu);
    clockid_t clock{};
    // The thread sets threadDone under the same lock, so while it reads false the handle still
    // belongs to a thread that has not ended.
    if (impl_->threadDone || !impl_->thread.joinable() || pthread_getcpuclockid(impl_->thread.native_handle(), &clock) != 0)
        return impl_->cpuAtEnd;
    return ClockTime(clock);
}

std::string SimMaster::ComName() const { std::lock_guard l(impl_->mu); return impl_->comName; }
std::string SimMaster::SlavePath() const { std::lock_guard l(impl_->mu); return impl_->slavePath; }
std::string SimMaster::TtyName() const { std::lock_guard l(impl_->mu); return impl_->ttyName; }
Options ProductOptions(const tessivo::products::MasterProduct& product, int row, Options base)
{
    // Row 1 selects the second identification row, any other number the first.
    const tessivo::products::IdentificationRow& r = product.identification[row == 1 ? 1 : 0];
    base.usbVendorId = tessivo::products::kVendorMaster;
    base.usbProductId = product.usbProductId;
    base.productCode = r.productCode;
    base.extraByte9 = r.needsExtraBytes ? tessivo::products::kExtraByte9 : 0;
    base.extraByte10 = r.needsExtraBytes ? tessivo::products::kExtraByte10 : 0;
    return base;
}

Options BridgeMasterOptions(Options base)
{
    // Starts from the first product and replaces only the USB ids, so the answer to an
    // identification request stays that product's.
    base = ProductOptions(tessivo::products::kProducts[0], 0, std::move(base));
    base.usbVendorId = tessivo::products::kVendorBridge;
    base.usbProductId = tessivo::products::kBridgeProductB95F;
    return base;
}

Options UnsupportedProductOptions(Options base)
{
    base.usbVendorId = tessivo::products::kVendorMaster;
    base.usbProductId = kUnsupportedProductId;
    return base;
}

// Changes direct page bytes 9 to 11, which StartUp compares with the configured device id, and
// leaves the vendor bytes alone. The port goes to fault only if the configuration asks for the
// check.
DeviceOptions WrongDeviceOptions(DeviceOptions base)
{
    base.directPage[9] = 0x0F;
    base.directPage[10] = 0x0E;
    base.directPage[11] = 0x0D;
    base.productName = "SIM-DIST 900";
    base.productId = "SD900";
    return base;
}

// Also sets two environment variables for the whole process, so a second call with another
// directory redirects every later reader of them.
Options PublishedUnder(const std::string& directory, Options base)
{
    base.sysfsRoot = (std::filesystem::path(directory) / "sys").string();
    base.portMapDir = (std::filesystem::path(directory) / "com").string();
    plat::SetEnv("IOLINK_SYSFS_ROOT", base.sysfsRoot);
    plat::SetEnv("IOLINK_COM_PORTS", base.portMapDir);
    return base;
}

// For the ids 0x12ab and 0x00cd with serial S1 this gives USB\VID_12AB&PID_00CD\S1.
std::string SimMaster::InstanceId() const
{
    std::lock_guard l(impl_->mu);
    return "USB\\VID_" + Hex4(impl_->opt.usbVendorId, true) + "&PID_" + Hex4(impl_->opt.usbProductId, true) + "\\" +
           impl_->opt.usbSerial;
}

// Removal takes the port down at once, while insertion goes through the normal start-up with its
// delay. On an unplugged line or a port outside IO-Link only the flag is kept, for the next
// start-up to read.
void SimMaster::SetDevicePresent(bool present)
{
    std::lock_guard l(impl_->mu);
    Impl& m = *impl_;
    if (m.opt.device.present == present) return;
    m.opt.device.present = present;
    if (m.unplugged || !IsIoLinkMode(m.DevicePort().mode)) return;
    if (!present) m.StopPort();
    else m.StartUp();
}

// Sends no event and restarts nothing; the identity bytes are looked at in the next start-up,
// which also overwrites byte 1 with the running cycle.
void SimMaster::SetDirectPage(const std::array<std::uint8_t, 16>& page)
{
    std::lock_guard l(impl_->mu);
    impl_->opt.device.directPage = page;
}

std::array<std::uint8_t, 16> SimMaster::DirectPage() const
{
    std::lock_guard l(impl_->mu);
    return impl_->opt.device.directPage;
}

// Replaces the whole entry, so a forced error goes away and maxLength returns to its default.
void SimMaster::SetParameter(std::uint16_t index, std::uint8_t subindex, Bytes value, bool writable)
{
    std::lock_guard l(impl_->mu);
    impl_->params[{index, subindex}] = Parameter{std::move(value), writable, std::nullopt};
}

// Creates the parameter if it does not exist. Its value is kept but not served while the error is
// set, and data storage leaves the parameter out.
void SimMaster::SetParameterError(std::uint16_t index, std::uint8_t subindex, std::uint8_t error, std::uint8_t additional)
{
    std::lock_guard l(impl_->mu);
    impl_->params[{index, subindex}].error = std::array<std::uint8_t, 2>{error, additional};
}

void SimMaster::RemoveParameter(std::uint16_t index, std::uint8_t subindex)
{
    std::lock_guard l(impl_->mu);
    impl_->params.erase({index, subindex});
}

// Gives the stored value even when a forced error hides it from clients.
std::optional<Bytes> SimMaster::GetParameter(std::uint16_t index, std::uint8_t subindex) const
{
    std::lock_guard l(impl_->mu);
    auto it = impl_->params.find({index, subindex});
    if (it == impl_->params.end()) return std::nullopt;
    return it->second.value;
}

void SimMaster::SetInputs(Bytes inputs, bool valid)
{
    std::lock_guard l(impl_->mu);
    if (inputs.size() > 32) inputs.resize(32);
    impl_->opt.device.inputs = std::move(inputs);
    impl_->opt.device.inputsValid = valid;
    // CurrentInputs would otherwise go on computing the triangle and ignore the bytes set here.
    impl_->opt.device.distance.moving = false;
}

Bytes SimMaster::Inputs() const
{
    std::lock_guard l(impl_->mu);
    return impl_->CurrentInputs();
}

void SimMaster::SetSioInput(int port, std::uint8_t level)
{
    std::lock_guard l(impl_->mu);
    if (auto* p = impl_->PortAt(port)) p->sioInput = level;
}

bool SimMaster::SetPortState(PortState state)
{
    std::lock_guard l(impl_->mu);
    Impl& m = *impl_;
    if (m.unplugged || !IsIoLinkMode(m.DevicePort().mode)) return false;
    // Voids a pending start-up step, which would otherwise overwrite the forced state.
    ++m.startGen;
    m.EnterState(state);
    return true;
}

PortState SimMaster::GetPortState() const { std::lock_guard l(impl_->mu); return impl_->devState; }

std::uint8_t SimMaster::ReportedMode(int port) const
{
    std::lock_guard l(impl_->mu);
    auto* p = impl_->PortAt(port);
    if (!p) return 0;
    return IsIoLinkMode(p->mode) ? mode::kIoLink : p->mode;
}

// Sends the event as given without touching the port state, so the two may disagree. On an
// unplugged line it is dropped.
void SimMaster::SendEvent(const Event& event)
{
    std::lock_guard l(impl_->mu);
    if (!impl_->unplugged) impl_->SendEventLocked(event);
}

void SimMaster::SendRaw(const Bytes& bytes)
{
    std::lock_guard l(impl_->mu);
    if (!impl_->unplugged) impl_->Enqueue(bytes);
}

// Waits until the last of the bytes is written, and returns false if the line goes away first.
// `onLineOf` is the unplug count the caller expects, which keeps bytes meant for an earlier line
// off a new one; a negative value skips that test.
bool SimMaster::SendRawAndWait(const Bytes& bytes, int onLineOf)
{
    std::unique_lock l(impl_->mu);
    Impl& m = *impl_;
    if (m.unplugged || m.stopping || (onLineOf >= 0 && m.unplugs != onLineOf)) return false;
    m.Enqueue(bytes);
    // Read under the same lock as the Enqueue, so it is the number of this entry and no other.
    const std::uint64_t seq = m.outSeq;
    m.cv.wait(l, [&] { return m.writtenSeq >= seq || m.unplugged || m.stopping; });
    return m.writtenSeq >= seq;
}

std::uint64_t SimMaster::LogSamplesSent() const { std::lock_guard l(impl_->mu); return impl_->logSent; }
bool SimMaster::Logging() const { std::lock_guard l(impl_->mu); return impl_->logging; }

// Faults queue up: an earlier one that fits the same command is used first.
void SimMaster::InjectFault(const Fault& fault)
{
    std::lock_guard l(impl_->mu);
    impl_->faults.push_back(fault);
}
void SimMaster::ClearFaults() { std::lock_guard l(impl_->mu); impl_->faults.clear(); }
void SimMaster::SetStatus(std::uint8_t command, std::uint8_t status)
{
    std::lock_guard l(impl_->mu);
    impl_->statusOverride[command] = status;
}

void SimMaster::Pause() { std::lock_guard l(impl_->mu); impl_->paused = true; }
bool SimMaster::OutputBehind() const
{
    std::lock_guard l(impl_->mu);
    // True while the front entry is due but not completely written. Output held by Hang does not
    // count as behind.
    return !impl_->hung && !impl_->outq.empty() && impl_->outq.front().due <= Now();
}
void SimMaster::Hang()
{
    std::lock_guard l(impl_->mu);
    impl_->paused = true;
    impl_->hung = true;
}
void SimMaster::Resume()
{
    std::lock_guard l(impl_->mu);
    // Frames that came in during the pause stay unanswered; HandleFrame has already let them go.
    impl_->paused = false;
    // Its thread may sleep with output held.
    if (std::exchange(impl_->hung, false)) impl_->Wake();
}
void SimMaster::Unplug() { impl_->Unplug(); }
bool SimMaster::Unplugged() const { std::lock_guard l(impl_->mu); return impl_->unplugged; }
bool SimMaster::Replug() { return impl_->Replug(); }
int SimMaster::UnplugCount() const { std::lock_guard l(impl_->mu); return impl_->unplugs; }
std::size_t SimMaster::LateFramesPending() const { std::lock_guard l(impl_->mu); return impl_->lateHeld; }
std::uint64_t SimMaster::BytesOnLine() const { std::lock_guard l(impl_->mu); return impl_->lineBytes; }

std::vector<Frame> SimMaster::Requests() const { std::lock_guard l(impl_->mu); return impl_->requests; }
std::size_t SimMaster::RequestCount() const { std::lock_guard l(impl_->mu); return impl_->requests.size(); }
// Both lists are cleared together because their entries belong together by position.
void SimMaster::ClearRequests()
{
    std::lock_guard l(impl_->mu);
    impl_->requests.clear();
    impl_->requestTimes.clear();
}
std::vector<std::uint64_t> SimMaster::RequestTimes() const { std::lock_guard l(impl_->mu); return impl_->requestTimes; }
void SimMaster::ShapeNextUpload(const UploadStream& stream)
{
    std::lock_guard l(impl_->mu);
    impl_->uploadStream = stream;
}

// `count` is the total held since the last ClearRequests, not a number of new ones, and it grows
// only with keepRequests set.
bool SimMaster::WaitForRequests(std::size_t count, std::uint32_t timeoutMs) const
{
    std::unique_lock l(impl_->mu);
    return plat::WaitFor(impl_->cv, l, timeoutMs, [&] { return impl_->requests.size() >= count; });
}

std::optional<std::array<std::uint8_t, 31>> SimMaster::LastPortConfig(int port) const
{
    std::lock_guard l(impl_->mu);
    auto* p = impl_->PortAt(port);
    return p ? p->lastConfig : std::nullopt;
}

Bytes SimMaster::Outputs(int port) const
{
    std::lock_guard l(impl_->mu);
    auto* p = impl_->PortAt(port);
    return p ? p->outputs : Bytes{};
}

bool SimMaster::OutputsValid(int port) const
{
    std::lock_guard l(impl_->mu);
    auto* p = impl_->PortAt(port);
    return p != nullptr && p->outputsValid;
}

std::vector<std::uint8_t> SimMaster::PortCommands(int port) const
{
    std::lock_guard l(impl_->mu);
    auto* p = impl_->PortAt(port);
    return p ? p->commands : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> SimMaster::DsCommands() const { std::lock_guard l(impl_->mu); return impl_->dsCommands; }
Bytes SimMaster::DsContent() const { std::lock_guard l(impl_->mu); return impl_->opt.dsContent; }
// Stored as given, without the checks a download goes through; the next start-up or download
// command works with it.
void SimMaster::SetDsContent(Bytes content)
{
    std::lock_guard l(impl_->mu);
    impl_->opt.dsContent = std::move(content);
}
// The last finished transfer; chunks of one still running do not show here.
DsTransfer SimMaster::LastDsDownload() const { std::lock_guard l(impl_->mu); return impl_->lastDl; }
bool SimMaster::InTransparentMode() const { std::lock_guard l(impl_->mu); return impl_->transparent; }

} // namespace simmaster
