#include "Soak.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>
#include "CFrameRoad.h"
#include "clock.h"
#include "comutil.h"
#include "counters.h"
#include "fdtchannel.h"
#include "handle.h"
#include "objbase.h"
#include "simmaster.h"
#include "wtext.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How long one answer may take on the layer's clock before it counts as lost: longer than the
// DTM's longest chain of waits (a reply time-out, then twice 600 polls for the port's state).
constexpr DWORD kAnswerLimitMs = 300000;
// An event raised while a fault is on its way may be lost with the master or the device; its
// request is allowed to fail, so it is waited for only as long as a time-out and a reconnection.
constexpr DWORD kFaultedEventLimitMs = 40000;
// After a fault, how many requests the DTM gets to find the master and the device again before
// the device DTM gives up on it and connects anew (which the verdict counts against the DTM).
constexpr int kRecoveryAttempts = 10;
// How long a device that came back gets for its start-up at the master before the DTM is asked.
constexpr std::uint64_t kDeviceUpLimitMs = 5000;
// A reply held back past the master library's time-out (about 10 s on the layer's clock).
constexpr std::uint32_t kLateReplyMs = 12000;
// Once a late reply is on the line, how long the master library gets to read it.
constexpr std::uint32_t kLateReplyReadMs = 500;

// ---------------------------------------------------------------------------------------------
// The figures sampled

struct Figures {
    long rssKiB = 0;
    long fds = 0;
    long threads = 0;
    long comObjects = 0;
    long gitEntries = 0;
    long jobs = 0;
    long queued = 0;
    long ports = 0;
    long handles = 0;
};

struct Figure {
    const char* title;      // the table's column
    long Figures::*value;
    long bound;             // growth allowed after the warm-up
    const char* why;        // what the bound stands for, shown with the verdict
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Freed memory stays in AddressSanitizer's quarantine (256 MiB by default) before it is reused.
constexpr long kRssBoundKiB = kAddressSanitizer ? 384 * 1024 : 32 * 1024;

const Figure kFigures[] = {
    {"RSS KiB", &Figures::rssKiB, kRssBoundKiB,
     kAddressSanitizer ? "allocator caches and AddressSanitizer's quarantine" : "allocator caches"},
    {"fds", &Figures::fds, 0, "none"},
    {"threads", &Figures::threads, 1, "a text command's poll under way on its own thread"},
    {"COM objs", &Figures::comObjects, 0, "none"},
    {"GIT", &Figures::gitEntries, 0, "none"},
    {"jobs", &Figures::jobs, 2, "an event poll under way"},
    {"queued", &Figures::queued, 2, "an event poll under way"},
    {"ports", &Figures::ports, 0, "none"},
    {"handles", &Figures::handles, 0, "none"},
};

long ReadRssKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long CountEntries(const char* directory)
{
    long count = 0;
    if (DIR* dir = ::opendir(directory)) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count - 1; // the directory stream itself while it was read
}

Figures Measure()
{
    Figures f;
    f.rssKiB = ReadRssKiB();
    f.fds = CountEntries("/proc/self/fd");
    f.threads = CountEntries("/proc/self/task") + 1;
    f.comObjects = plat::CounterValue(plat::Counter::LiveComObjects);
    f.gitEntries = static_cast<long>(plat::GlobalInterfaceTableRegistrations());
    f.jobs = plat::CounterValue(plat::Counter::LiveJobs);
    f.queued = plat::CounterValue(plat::Counter::QueuedWork);
    f.ports = plat::CounterValue(plat::Counter::OpenSerialPorts);
    f.handles = static_cast<long>(plat::OpenHandleCount());
    return f;
}

// A joined thread can still be listed in /proc for a moment (the join returns when the thread
// has let go of its memory, before the kernel reaps it); the next sample would count it.
void AwaitThreadGone(pid_t id)
{
    const std::string entry = "/proc/self/task/" + std::to_string(id);
    for (int i = 0; i < 10000 && ::access(entry.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// The figures once the DTM's periodic work has drained: an event poll is short, so a few looks
// a moment apart find it idle.
Figures MeasureSettled()
{
    Figures f = Measure();
    for (int i = 0; i < 50 && (f.jobs != 0 || f.queued != 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        f = Measure();
    }
    return f;
}

struct Sample {
    long requests = 0;
    double seconds = 0;
    Figures figures;
};

// ---------------------------------------------------------------------------------------------
// Faults

enum class Storm { Unplug, Drop, Late, Duplicate, Short, Foreign, DeviceLeaves, Count_ };

const char* const kStormShortNames[] = {"unplug", "drop", "late", "duplicate", "short", "foreign", "device"};

// The kinds a run draws from: all, or those named in the comma-separated list.
std::vector<Storm> StormKinds(const std::string& names)
{
    std::vector<Storm> kinds;
    for (int i = 0; i < static_cast<int>(Storm::Count_); ++i) {
        const std::string name = kStormShortNames[i];
        std::size_t at = 0;
        bool listed = names.empty();
        while (!listed && at <= names.size()) {
            const std::size_t end = std::min(names.find(',', at), names.size());
            listed = names.compare(at, end - at, name) == 0;
            at = end + 1;
        }
        if (listed) kinds.push_back(static_cast<Storm>(i));
    }
    return kinds;
}

const char* StormName(Storm storm)
{
    switch (storm) {
    case Storm::Unplug: return "master unplugged and plugged back";
    case Storm::Drop: return "reply dropped";
    case Storm::Late: return "reply past the time-out";
    case Storm::Duplicate: return "reply sent twice";
    case Storm::Short: return "reply cut short";
    case Storm::Foreign: return "bytes of another frame";
    case Storm::DeviceLeaves: return "device left and came back";
    case Storm::Count_: break;
    }
    return "?";
}

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::u16string U(const std::string& text) { return plat::Utf8ToUtf16(text); }
std::string N(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A response that reports success: no communication error and an error code of 0 where one is given.
bool Succeeded(const std::u16string& document)
{
    if (document.find(u"ommunicationError") != std::u16string::npos) return false;
    const std::size_t code = document.find(u"errorCode=");
    if (code == std::u16string::npos) return true;
    const std::size_t value = code + 11; // past errorCode=' or errorCode="
    return value < document.size() && document[value] == u'0' &&
           (value + 1 >= document.size() || document[value + 1] == u'\'' || document[value + 1] == u'"');
}

std::optional<std::string> AttributeText(const std::u16string& document, const std::u16string& name)
{
    const std::size_t at = document.find(name + u"=");
    if (at == std::u16string::npos) return std::nullopt;
    const std::size_t open = at + name.size() + 1;
    if (open >= document.size()) return std::nullopt;
    const std::size_t close = document.find(document[open], open + 1);
    if (close == std::u16string::npos) return std::nullopt;
    return N(document.substr(open + 1, close - open - 1));
}

// ---------------------------------------------------------------------------------------------
// One master with its DTM and the device DTM below it

struct Tally {
    long accepted = 0;
    long refused = 0;          // not accepted by the channel: no answer due
    long answeredOk = 0;
    long answeredError = 0;    // answered once, with an error
    long twice = 0;            // answered more than once
    long unanswered = 0;
    long foreign = 0;          // answers to requests this device DTM never sent
    long textCommands = 0;
    long textFailures = 0;
    long textAskedAgain = 0;   // answered as by a busy master with no fault on its way, then asked again
    long eventsRaised = 0;
    long eventsSeen = 0;
    long foreignEvents = 0;    // the other master's events
    long scans = 0;
    long faults = 0;
    long recovered = 0;
    long recoveryRequests = 0; // requests it took, over all faults
    long longestRecovery = 0;
    long reconnects = 0;       // recoveries that needed the device DTM to connect again
    long unexpected = 0;       // failures outside any fault
    long settingsWrong = 0;    // a parameter read back that is not what this lane wrote
    std::vector<std::string> problems;
};

class Lane {
public:
    Lane(int number, const SoakOptions& options, const fs::path& work)
        : m_number(number), m_options(options), m_prefix(U("L" + std::to_string(number) + "-")),
          m_eventCode(static_cast<std::uint16_t>(0x8CA0 + number)), m_rng(options.seed * 7919 + number),
          // Sized for the whole run up front, so that the run's own books do not grow with it.
          m_answers(static_cast<std::size_t>(options.requests) * 2 + static_cast<std::size_t>(options.faults) * 16 + 1024, 0),
          m_accepted(m_answers.size(), false)
    {
        simmaster::Options sim = simmaster::PublishedUnder(work.string());
        sim.usbSerial = "0001234" + std::to_string(number);
        m_sim = std::make_unique<simmaster::SimMaster>(sim);
        FrameOptions frame;
        frame.dtmModule = options.dtmModule;
        frame.satelliteModule = options.satelliteModule;
        frame.workDirectory = (work / ("frame" + std::to_string(number))).string();
        frame.master = m_sim->ComName();
        const auto& page = sim.device.directPage;
        frame.vendorId = static_cast<std::uint32_t>(page[7] << 8 | page[8]);
        frame.deviceId = static_cast<std::uint32_t>(page[9] << 16 | page[10] << 8 | page[11]);
        frame.responseLimit = std::chrono::seconds(600);
        frame.quiet = true;
        m_road = std::make_unique<CFrameRoad>(frame, m_null);
        m_road->Device().SetListener([this](const DeviceResponse& response) { OnResponse(response); });
        m_road->Frame().SetListener([this](const FrameCall& call) { OnFrameCall(call); });
    }

    ~Lane()
    {
        m_road.reset();
        if (m_sim) m_sim->Stop();
    }

    std::string Name() const { return "master " + std::to_string(m_number) + " (" + m_comName + ")"; }
    Tally& Counts() { return m_tally; }
    void PlanFaults(const std::set<long>& at) { m_faultAt = at; }
    void PlanUnplug(long at) { m_unplugAt = at; }

    // Set-up up to a connected device DTM with its events subscribed.
    void Open()
    {
        for (auto step : {&CFrameRoad::RegisterDtm, &CFrameRoad::CreateDtm, &CFrameRoad::StartUp,
                          &CFrameRoad::PlaceDeviceBelowChannel, &CFrameRoad::SetCommunication})
            (m_road.get()->*step)();
        m_comName = m_sim->ComName();
        ConnectAndSubscribe();
    }

    // Runs the requests [from, to).
    void Run(long from, long to)
    {
        for (long n = from; n < to; ++n) {
            std::optional<Storm> storm;
            if (m_faultAt.count(n) && !m_kinds.empty()) storm = m_kinds[m_rng() % m_kinds.size()];
            if (n == m_unplugAt) storm = Storm::Unplug;
            if (storm) Inject(*storm);
            m_faulted = storm.has_value();
            const auto began = Clock::now();
            const bool ok = OneOfTheMix(n);
            if (m_options.verbose)
                Trace("request " + std::to_string(n) + (storm ? std::string(" with the fault \"") + StormName(*storm) + "\"" : "") +
                      ": " + m_lastKind + (ok ? " ok" : " failed: " + m_lastReply) + " (" +
                      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count()) + " us)");
            if (storm) {
                Recover(*storm, n);
            } else if (!ok) {
                Problem("request " + std::to_string(n) + " (" + m_lastKind + ") failed with no fault injected: " +
                        m_lastReply);
                ++m_tally.unexpected;
                if (m_options.verbose) Trace("  the master's port now: " + PortSummary());
                if (m_aborted) Reconnect();
            }
        }
    }

    // Every answer counted once the DTM has had time to send a late second one.
    void Reconcile()
    {
        m_road->Apartment().Pump();
        std::lock_guard lock(m_mutex);
        m_tally.twice = 0;
        m_tally.unanswered = 0;
        for (long id = 0; id < m_nextId; ++id) {
            const std::uint8_t count = m_answers[static_cast<std::size_t>(id)];
            if (!m_accepted[static_cast<std::size_t>(id)]) continue;
            if (count == 0) ++m_tally.unanswered;
            if (count > 1) ++m_tally.twice;
        }
        m_road->Device().ClearResponses();
        m_road->Frame().ClearCalls();
        m_sim->ClearRequests();
    }

    // Disconnects, releases the DTM with its data set stored, and loads that data set into a new
    // DTM object, which must name this lane's master.
    void Close()
    {
        try {
            m_road->Disconnect();
        } catch (const StepFailure& failure) {
            Problem(std::string("the final disconnect failed: ") + failure.what());
        }
        for (auto step : {&CFrameRoad::ReleaseCommunication, &CFrameRoad::StoreDataSet, &CFrameRoad::ReleaseDtm}) {
            try {
                (m_road.get()->*step)();
            } catch (const StepFailure& failure) {
                Problem(std::string("closing: ") + failure.what());
            }
        }
        try {
            m_road->LoadStoredDataSet();
        } catch (const StepFailure& failure) {
            Problem(std::string("the stored data set: ") + failure.what());
        }
        Reconcile();
    }

private:
    void Trace(const std::string& text) const
    {
        std::fprintf(stderr, "%s: %s\n", Name().c_str(), text.c_str());
    }

    // What the simulated master says about the device port, and the commands it received last.
    std::string PortSummary() const
    {
        static const char* states[] = {"inactive", "preoperate", "operate", "fault"};
        std::string text = std::string("device ") + states[static_cast<int>(m_sim->GetPortState())] + ", mode " +
                           std::to_string(m_sim->ReportedMode(0)) + ", last commands";
        const std::vector<simmaster::Frame> frames = m_sim->Requests();
        for (std::size_t i = frames.size() > 12 ? frames.size() - 12 : 0; i < frames.size(); ++i)
            text += " " + std::to_string(frames[i].command);
        return text;
    }

    void Problem(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        if (m_tally.problems.size() < 20) m_tally.problems.push_back(Name() + ": " + text);
    }

    std::optional<long> IdNumber(const std::u16string& invokeId) const
    {
        if (invokeId.compare(0, m_prefix.size(), m_prefix) != 0) return std::nullopt;
        long number = 0;
        for (std::size_t i = m_prefix.size(); i < invokeId.size(); ++i) {
            if (invokeId[i] < u'0' || invokeId[i] > u'9') return std::nullopt;
            number = number * 10 + (invokeId[i] - u'0');
            if (number >= static_cast<long>(m_answers.size())) return std::nullopt;
        }
        return number;
    }

    void OnResponse(const DeviceResponse& response)
    {
        if (response.callback == "OnAbort") {
            std::lock_guard lock(m_mutex);
            m_aborted = true;
            m_arrived.notify_all();
            return;
        }
        std::lock_guard lock(m_mutex);
        // The road's own connect and disconnect, which it waits for itself.
        if (response.invokeId.rfind(u"frame-", 0) == 0) return;
        const std::optional<long> id = IdNumber(response.invokeId);
        if (!id) {
            ++m_tally.foreign;
            if (m_tally.problems.size() < 20)
                m_tally.problems.push_back(Name() + ": an answer to \"" + N(response.invokeId) + "\" it never sent");
            return;
        }
        std::uint8_t& count = m_answers[static_cast<std::size_t>(*id)];
        if (*id == m_subscription && count > 0) {
            // The subscription answers on with the events that appear.
            if (response.document.find(u"EventData") != std::u16string::npos) {
                for (int other = 1; other <= 2; ++other) {
                    const std::string code = std::to_string(0x8CA0 + other);
                    if (response.document.find(U("eventErrorCode='" + code + "'")) == std::u16string::npos &&
                        response.document.find(U("eventErrorCode=\"" + code + "\"")) == std::u16string::npos)
                        continue;
                    if (other == m_number)
                        ++m_tally.eventsSeen;
                    else
                        ++m_tally.foreignEvents;
                }
            }
            m_arrived.notify_all();
            return;
        }
        if (count < 255) ++count;
        if (*id == m_awaited) m_awaitedDocument = response.document;
        m_arrived.notify_all();
    }

    void OnFrameCall(const FrameCall& call)
    {
        if (call.method != "OnScanResponse" || call.arguments.empty()) return;
        OnResponse(DeviceResponse{"OnScanResponse", call.arguments[0], call.arguments.size() > 1 ? call.arguments[1] : u""});
    }

    long NextId()
    {
        std::lock_guard lock(m_mutex);
        if (m_nextId >= static_cast<long>(m_answers.size())) {
            m_answers.resize(m_answers.size() * 2, 0);
            m_accepted.resize(m_answers.size(), false);
        }
        return m_nextId++;
    }
    std::u16string IdText(long id) const { return m_prefix + U(std::to_string(id)); }

    // Sends one transaction and waits for its answer; the answer's document, or none when the
    // channel refused the request or no answer came.
    std::optional<std::u16string> Transaction(const std::u16string& request, bool scan = false)
    {
        const long id = NextId();
        {
            std::lock_guard lock(m_mutex);
            m_awaited = id;
            m_awaitedDocument.clear();
        }
        bool accepted = false;
        if (scan) {
            m_road->Apartment().Call([&] {
                CComQIPtr<IFdtChannelScan> channel(m_road->Channel());
                VARIANT_BOOL result = VARIANT_FALSE;
                const HRESULT hr = channel ? channel->ScanRequest(_bstr_t(IdText(id)).GetBSTR(), _bstr_t(u"").GetBSTR(), &result)
                                           : E_NOINTERFACE;
                accepted = SUCCEEDED(hr) && result != VARIANT_FALSE;
            });
        } else {
            accepted = m_road->SendTransaction(IdText(id), request);
        }
        std::unique_lock lock(m_mutex);
        if (!accepted) {
            ++m_tally.refused;
            m_lastReply = "refused by the channel";
            return std::nullopt;
        }
        ++m_tally.accepted;
        m_accepted[static_cast<std::size_t>(id)] = true;
        const bool answered = plat::WaitFor(m_arrived, lock, kAnswerLimitMs, [&] { return m_answers[static_cast<std::size_t>(id)] > 0; });
        if (!answered) {
            if (m_tally.problems.size() < 20)
                m_tally.problems.push_back(Name() + ": request " + N(IdText(id)) + " got no answer within " +
                                           std::to_string(kAnswerLimitMs / 1000) + " s of the layer's clock");
            m_lastReply = "no answer";
            return std::nullopt;
        }
        const std::u16string document = m_awaitedDocument;
        if (Succeeded(document)) {
            ++m_tally.answeredOk;
        } else {
            ++m_tally.answeredError;
            m_lastReply = OneLine(N(document.substr(0, 400)));
        }
        return document;
    }

    bool TransactionOk(const std::u16string& request)
    {
        const std::optional<std::u16string> document = Transaction(request);
        return document && Succeeded(*document);
    }

    bool Text(const std::u16string& command)
    {
        ++m_tally.textCommands;
        std::u16string reply;
        try {
            reply = m_road->TextCommand(command);
            // Without a window to serve, the DTM waits for its poll only as long as a page would
            // (a few real milliseconds at the layer's speed) and then answers as for a busy master;
            // a loaded machine stretches a poll past that. With no fault on its way the command is
            // asked again, as a page's next tick does, within the bound of one answer.
            plat::Clock& clock = plat::CurrentClock();
            const std::uint64_t limit = clock.NowMs() + kAnswerLimitMs;
            while (!m_faulted && reply == u"ERROR:-6" && clock.NowMs() < limit) {
                ++m_tally.textAskedAgain;
                clock.SleepMs(100);
                reply = m_road->TextCommand(command);
            }
        } catch (const StepFailure& failure) {
            ++m_tally.textFailures;
            m_lastReply = failure.what();
            return false;
        }
        const bool ok = !reply.empty() && reply.rfind(u"ERR", 0) != 0 && reply.rfind(u"Error", 0) != 0;
        if (!ok) {
            ++m_tally.textFailures;
            m_lastReply = "\"" + N(reply) + "\"";
        }
        return ok;
    }

    bool RaiseEvent()
    {
        long seen;
        {
            std::lock_guard lock(m_mutex);
            seen = m_tally.eventsSeen;
            ++m_tally.eventsRaised;
        }
        simmaster::Event event;
        event.code = m_eventCode;
        event.qualifier = simmaster::evt::kSingleShot;
        m_sim->SendEvent(event);
        std::unique_lock lock(m_mutex);
        const DWORD limit = m_faulted ? kFaultedEventLimitMs : kAnswerLimitMs;
        const bool arrived = plat::WaitFor(m_arrived, lock, limit, [&] { return m_tally.eventsSeen > seen || m_aborted; });
        if (!arrived || m_tally.eventsSeen == seen) m_lastReply = "the raised event never reached the device DTM";
        return arrived && m_tally.eventsSeen > seen;
    }

    bool OneOfTheMix(long n)
    {
        const unsigned r = static_cast<unsigned>(m_rng() % 100);
        const std::u16string& ref = m_road->CommunicationReference();
        if (r < 30) {
            static const std::uint16_t indices[] = {0x12, 0x10, 0x13, 0x18};
            const std::uint16_t index = indices[m_rng() % 4];
            m_lastKind = "ISDU read";
            const std::optional<std::u16string> document = Transaction(CDeviceDtm::ReadRequest(ref, index, 0));
            if (!document || !Succeeded(*document)) return false;
            if (index == 0x18 && m_tag) {
                const std::string got = AttributeText(*document, u"byteArray").value_or("");
                if (got != Hex(*m_tag)) {
                    std::lock_guard lock(m_mutex);
                    ++m_tally.settingsWrong;
                    if (m_tally.problems.size() < 20)
                        m_tally.problems.push_back(Name() + ": request " + std::to_string(n) + " read back " + got +
                                                   " where it wrote " + Hex(*m_tag));
                }
            }
            return true;
        }
        if (r < 40) {
            m_lastKind = "ISDU write";
            const std::string text = "lane" + std::to_string(m_number) + "-" + std::to_string(n % 100000);
            const std::vector<std::uint8_t> tag(text.begin(), text.end());
            const bool ok = TransactionOk(CDeviceDtm::WriteRequest(ref, 0x18, 0, tag));
            // A failed write may or may not have reached the device.
            m_tag = ok ? std::optional(tag) : std::nullopt;
            return ok;
        }
        if (r < 55) {
            m_lastKind = "process data in";
            return TransactionOk(CDeviceDtm::ReadProcessDataRequest(ref, u"input"));
        }
        if (r < 62) {
            m_lastKind = "process data out read";
            return TransactionOk(CDeviceDtm::ReadProcessDataRequest(ref, u"output"));
        }
        if (r < 72) {
            m_lastKind = "process data out";
            return TransactionOk(CDeviceDtm::WriteOutputProcessDataRequest(
                ref, {static_cast<std::uint8_t>(m_number), static_cast<std::uint8_t>(n & 0xFF)}, true));
        }
        if (r < 90) {
            static const char16_t* commands[] = {u"ConnectionState", u"IOL::GetMode", u"IOL::Read Index=18 SubIndex=0",
                                                 u"IOL::GetEvent", u"USBDevice", u"IOL::Read Index=16 SubIndex=0"};
            const char16_t* command = commands[m_rng() % 6];
            m_lastKind = "text command " + N(command);
            return Text(command);
        }
        if (r < 97) {
            m_lastKind = "event";
            return RaiseEvent();
        }
        m_lastKind = "port scan";
        ++m_tally.scans;
        const std::optional<std::u16string> document = Transaction(u"", true);
        return document && Succeeded(*document);
    }

    void Inject(Storm storm)
    {
        ++m_tally.faults;
        ++m_stormCounts[storm];
        switch (storm) {
        case Storm::Unplug: m_sim->InjectFault({simmaster::FaultKind::Unplug, -1, 1}); break;
        case Storm::Drop: m_sim->InjectFault({simmaster::FaultKind::NoReply, -1, 1}); break;
        // The master library waits about 10 s for a reply.
        case Storm::Late: m_sim->InjectFault({simmaster::FaultKind::LateReply, -1, 1, kLateReplyMs}); break;
        case Storm::Duplicate: m_sim->InjectFault({simmaster::FaultKind::Duplicate, -1, 1}); break;
        case Storm::Short: m_sim->InjectFault({simmaster::FaultKind::ShortReply, -1, 1, 0, 0, 7}); break;
        case Storm::Foreign: m_sim->InjectFault({simmaster::FaultKind::Foreign, -1, 1}); break;
        case Storm::DeviceLeaves: m_sim->SetDevicePresent(false); break;
        case Storm::Count_: break;
        }
    }

    void Recover(Storm storm, long n)
    {
        m_sim->ClearFaults();
        if (storm == Storm::Late) AwaitLateReply();
        if (m_sim->Unplugged()) m_sim->Replug();
        if (storm == Storm::DeviceLeaves) {
            m_sim->SetDevicePresent(true);
            AwaitDeviceUp();
        }
        const std::u16string probe = CDeviceDtm::ReadRequest(m_road->CommunicationReference(), 0x12, 0);
        for (int attempt = 1; attempt <= kRecoveryAttempts; ++attempt) {
            bool aborted;
            {
                std::lock_guard lock(m_mutex);
                aborted = m_aborted;
            }
            if (aborted) {
                Reconnect();
                continue;
            }
            const bool probed = TransactionOk(probe);
            if (m_options.verbose)
                Trace("  probe " + std::to_string(attempt) + (probed ? " ok" : " failed: " + m_lastReply));
            if (probed) {
                ++m_tally.recovered;
                m_tally.recoveryRequests += attempt;
                m_tally.longestRecovery = std::max<long>(m_tally.longestRecovery, attempt);
                return;
            }
        }
        if (m_options.verbose) Trace("  the master's port now: " + PortSummary());
        Problem("after the fault \"" + std::string(StormName(storm)) + "\" at request " + std::to_string(n) +
                " the DTM did not serve the device again within " + std::to_string(kRecoveryAttempts) +
                " requests (last: " + m_lastReply + ")");
        Reconnect();
    }

    // A device that came back goes through its start-up at the master, on the layer's clock,
    // before any request can reach it; the DTM's requests are counted from then, or a fast
    // machine's probes would all land within the start-up and a slow one's after it.
    void AwaitDeviceUp()
    {
        plat::Clock& clock = plat::CurrentClock();
        const std::uint64_t limit = clock.NowMs() + kDeviceUpLimitMs;
        for (;;) {
            const simmaster::PortState state = m_sim->GetPortState();
            if (state != simmaster::PortState::Inactive && state != simmaster::PortState::Preoperate) return;
            if (clock.NowMs() >= limit) return; // not an IO-Link port: the probes tell
            clock.SleepMs(10);
        }
    }

    // A late reply's fault lasts until the reply has come, however long its request took to reach
    // the master. The master library passes such a reply over while a request of another kind
    // waits, but the protocol has no sequence numbers: a request of the same kind that waits when
    // it comes takes it for its own answer.
    void AwaitLateReply()
    {
        plat::Clock& clock = plat::CurrentClock();
        const std::uint64_t limit = clock.NowMs() + kAnswerLimitMs;
        while (m_sim->LateFramesPending() != 0 && clock.NowMs() < limit) clock.SleepMs(50);
        clock.SleepMs(kLateReplyReadMs);
    }

    // A device DTM subscribes to the events and asks for those active now; from then on new ones
    // come by themselves, under the subscription's invoke id.
    void ConnectAndSubscribe()
    {
        {
            std::lock_guard lock(m_mutex);
            m_aborted = false;
        }
        m_road->Device().ClearResponses();
        m_road->Connect();
        const long subscription = SendAndWait(CDeviceDtm::SubscribeRequest(m_road->CommunicationReference()), "SubscribeRequest");
        {
            std::lock_guard lock(m_mutex);
            m_subscription = subscription;
        }
        SendAndWait(CDeviceDtm::AppearedEventsRequest(m_road->CommunicationReference()), "AppearedEventsRequest");
    }

    long SendAndWait(const std::u16string& request, const std::string& what)
    {
        const long id = NextId();
        {
            std::lock_guard lock(m_mutex);
            m_awaited = id;
        }
        if (!m_road->SendTransaction(IdText(id), request)) throw StepFailure("the channel refused the " + what);
        std::unique_lock lock(m_mutex);
        ++m_tally.accepted;
        m_accepted[static_cast<std::size_t>(id)] = true;
        if (!plat::WaitFor(m_arrived, lock, kAnswerLimitMs, [&] { return m_answers[static_cast<std::size_t>(id)] > 0; }))
            throw StepFailure("no answer to the " + what);
        if (!Succeeded(m_awaitedDocument)) {
            ++m_tally.answeredError;
            throw StepFailure("the " + what + " failed: " + OneLine(N(m_awaitedDocument.substr(0, 400))));
        }
        ++m_tally.answeredOk;
        return id;
    }

    // What a device DTM does when its connection is gone: connect again.
    void Reconnect()
    {
        ++m_tally.reconnects;
        try {
            m_road->Disconnect();
        } catch (const StepFailure&) {
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            try {
                ConnectAndSubscribe();
                return;
            } catch (const StepFailure& failure) {
                m_lastReply = failure.what();
            }
        }
        Problem("the device DTM could not connect again: " + m_lastReply);
    }

public:
    std::map<Storm, long> m_stormCounts;

private:
    int m_number;
    const SoakOptions& m_options;
    std::u16string m_prefix;
    std::uint16_t m_eventCode;
    std::mt19937_64 m_rng;
    NullBuffer m_nullBuffer;
    std::ostream m_null{&m_nullBuffer};
    std::unique_ptr<simmaster::SimMaster> m_sim;
    std::unique_ptr<CFrameRoad> m_road;
    std::string m_comName;

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::uint8_t> m_answers; // answers per request number
    std::vector<bool> m_accepted;        // by request number: the channel took it
    long m_nextId = 0;
    long m_awaited = -1;
    std::u16string m_awaitedDocument;
    long m_subscription = -1;
    bool m_aborted = false;
    Tally m_tally;

    std::set<long> m_faultAt;
    long m_unplugAt = -1;
    std::optional<std::vector<std::uint8_t>> m_tag;
    bool m_faulted = false; // a fault was injected just before the current request
    std::vector<Storm> m_kinds = StormKinds(m_options.faultKinds);
    std::string m_lastKind;
    std::string m_lastReply;
};

// ---------------------------------------------------------------------------------------------
// The report

std::string Pad(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void PrintTable(const std::vector<Sample>& samples, std::size_t warmUp, std::ostream& out)
{
    out << "\n" << Pad("requests", 10) << Pad("time s", 9);
    for (const Figure& figure : kFigures) out << Pad(figure.title, 10);
    out << "\n";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", s.seconds);
        out << Pad(std::to_string(s.requests), 10) << Pad(seconds, 9);
        for (const Figure& figure : kFigures) out << Pad(std::to_string(s.figures.*figure.value), 10);
        out << (i + 1 == warmUp ? "   <- end of warm-up" : "") << "\n";
    }
}

} // namespace

const char* FaultKindNames() { return "unplug,drop,late,duplicate,short,foreign,device"; }

int RunSoak(const SoakOptions& options, std::ostream& out)
{
    if (StormKinds(options.faultKinds).empty()) {
        out << "iolink_soak: --fault-kinds names none of " << FaultKindNames() << "\n";
        return 2;
    }
    if (options.masters < 1 || options.masters > 2) {
        out << "iolink_soak: --masters is 1 or 2\n";
        return 2;
    }
    plat::ScopedClock clock{std::make_shared<plat::ScaledClock>(options.clockSpeed)};
    const fs::path work = options.workDirectory;
    fs::create_directories(work);
    const auto started = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };

    out << "Soak: " << options.requests << " requests per master, " << options.masters << " master"
        << (options.masters > 1 ? "s" : "") << ", " << options.faults << " faults per master, seed " << options.seed
        << ", layer clock x" << options.clockSpeed << "\n";
    if (options.faults > 0 && !options.faultKinds.empty()) out << "Fault kinds: " << options.faultKinds << "\n";
    out.flush();

    int result = 0;
    std::vector<Sample> samples;
    std::vector<std::unique_ptr<Lane>> lanes;
    std::vector<std::string> setupProblems;
    try {
        std::mt19937_64 planner(options.seed);
        for (int number = 1; number <= options.masters; ++number) {
            lanes.push_back(std::make_unique<Lane>(number, options, work));
            std::set<long> at;
            const long spread = std::max<long>(options.requests - 1, 1);
            while (static_cast<long>(at.size()) < std::min<long>(options.faults, options.requests))
                at.insert(1 + static_cast<long>(planner() % static_cast<std::uint64_t>(spread)));
            lanes.back()->PlanFaults(at);
        }
        // With two masters, the second is unplugged half-way while the first goes on.
        if (options.masters == 2) lanes[1]->PlanUnplug(options.requests / 2);
        for (auto& lane : lanes) lane->Open();

        const int rows = std::max(2, options.samples);
        const long step = std::max<long>(1, options.requests / rows);
        samples.push_back({0, elapsed(), MeasureSettled()});
        long done = 0;
        while (done < options.requests) {
            const long to = std::min(options.requests, done + step);
            std::vector<std::thread> drivers;
            std::vector<pid_t> driverIds(lanes.size(), 0);
            for (std::size_t i = 0; i < lanes.size(); ++i)
                drivers.emplace_back([&lane = lanes[i], &id = driverIds[i], done, to] {
                    id = static_cast<pid_t>(::syscall(SYS_gettid));
                    lane->Run(done, to);
                });
            for (std::thread& driver : drivers) driver.join();
            for (const pid_t id : driverIds) AwaitThreadGone(id);
            done = to;
            for (auto& lane : lanes) lane->Reconcile();
            samples.push_back({done * options.masters, elapsed(), MeasureSettled()});
            const Sample& last = samples.back();
            out << "  " << last.requests << " requests, " << static_cast<long>(last.seconds) << " s\n";
            out.flush();
        }
        for (auto& lane : lanes) lane->Close();
    } catch (const std::exception& failure) {
        setupProblems.push_back(std::string("the run stopped: ") + failure.what());
    }
    const double seconds = elapsed();

    // Warm-up: the first tenth of the samples (at least the first after the set-up).
    const std::size_t warmUp = std::min<std::size_t>(samples.size(), std::max<std::size_t>(2, samples.size() / 10));
    PrintTable(samples, warmUp, out);

    out << "\nVerdict after " << static_cast<long>(seconds) << " s:\n";
    bool ok = setupProblems.empty();
    if (samples.size() > warmUp) {
        const Figures& base = samples[warmUp - 1].figures;
        for (const Figure& figure : kFigures) {
            long highest = base.*figure.value;
            for (std::size_t i = warmUp; i < samples.size(); ++i) highest = std::max(highest, samples[i].figures.*figure.value);
            const long growth = highest - base.*figure.value;
            // Each master's watch asks an idle master on a thread it keeps from its first question
            // on, which may come only after the warm-up: one more thread per master, never more.
            const bool watched = figure.value == &Figures::threads;
            const long bound = figure.bound + (watched ? options.masters : 0);
            const bool held = growth <= bound;
            ok = ok && held;
            out << "  " << (held ? "ok     " : "FAILED ") << Pad(figure.title, 9) << ": " << base.*figure.value
                << " after the warm-up, at most " << highest << " later, growth " << growth << " (bound " << bound
                << ": " << figure.why << (watched ? ", and each master's watch's question thread" : "") << ")\n";
        }
    } else {
        out << "  too few samples after the warm-up to judge growth\n";
    }
    long faultsTotal = 0;
    for (auto& lane : lanes) {
        Tally& t = lane->Counts();
        faultsTotal += t.faults;
        const bool laneOk = t.twice == 0 && t.unanswered == 0 && t.foreign == 0 && t.foreignEvents == 0 &&
                            t.unexpected == 0 && t.settingsWrong == 0 && t.recovered == t.faults &&
                            t.eventsSeen >= t.eventsRaised - t.faults && t.problems.empty();
        ok = ok && laneOk;
        out << "  " << (laneOk ? "ok     " : "FAILED ") << lane->Name() << ": " << t.accepted << " requests accepted, "
            << t.answeredOk << " answered with success, " << t.answeredError << " with an error, " << t.twice
            << " answered twice, " << t.unanswered << " unanswered, " << t.refused << " refused; " << t.textCommands
            << " text commands (" << t.textFailures << " failed, " << t.textAskedAgain << " asked again as for a busy master); " << t.eventsSeen << " of " << t.eventsRaised
            << " raised events seen; " << t.scans << " scans; " << t.foreign << " answers and " << t.foreignEvents
            << " events of the other master; " << t.settingsWrong << " settings read back wrong; "
            << t.unexpected << " failures without a fault\n";
        if (t.faults > 0) {
            out << "         faults: " << t.faults << " injected, " << t.recovered << " recovered from";
            if (t.recovered > 0)
                out << " after " << static_cast<double>(t.recoveryRequests) / static_cast<double>(t.recovered)
                    << " requests on average (at most " << t.longestRecovery << ")";
            out << ", " << t.reconnects << " reconnects of the device DTM\n";
            for (const auto& [storm, count] : lane->m_stormCounts) out << "           " << count << " x " << StormName(storm) << "\n";
        }
        for (const std::string& problem : t.problems) out << "         " << problem << "\n";
    }
    for (const std::string& problem : setupProblems) out << "  FAILED " << problem << "\n";
    lanes.clear();
    out << (ok ? "PASSED" : "FAILED") << ": " << options.requests * options.masters << " requests, " << faultsTotal
        << " faults, seed " << options.seed << ", " << static_cast<long>(seconds) << " s\n";
    result = ok ? 0 : 1;
    std::error_code ec;
    fs::remove_all(work, ec);
    return result;
}
