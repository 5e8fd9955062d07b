#include "IOLink/CTextCommandService.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include "Exceptions/CBaseException.h"
#include "IOLink/CSimpleIOLinkDriver.h"
#include "IOLink/ITextCommandHost.h"
#include "Threading/ModuleThread.h"
#include "Logging/CLogger.h"
#include "clock.h"
#include "objbase.h"
#include "oleauto.h"
#include "tessivo.h"
#include "tessivo_products.h"
#include "wholefile.h"
#include "wtext.h"

namespace {

using Driver = CSimpleIOLinkDriver;
constexpr int kUi = Driver::kUserInterfaceClient;

// Replies.
const std::u16string kOk = u"OK:";
const std::u16string kError = u"ERROR:";
// The driver's "too long": a byte list longer than the command carries is refused unsent.
constexpr int kTooLong = Driver::kResultTooLong;
constexpr int kMissingArgument = Driver::kResultInvalidArgument;
// A write or data-storage command that never reached a device is answered as the commands that
// need the master answer when it cannot be opened.
constexpr int kNotSent = Driver::kResultNoMaster;

// Buffers of the commands, sized as the commands allow.
constexpr std::size_t kIsduReadBuffer = 260;
constexpr std::size_t kIsduWriteMax = 255;
constexpr BYTE kIsduReadRequest = 255;
constexpr int kMaxMasters = 10;

std::u16string Number(long long value) { return plat::AnsiToUtf16(std::to_string(value)); }

std::u16string ErrorReply(int result) { return kError + Number(result); }
std::u16string OkOrError(int result) { return result == 0 ? kOk : ErrorReply(result); }

// "%i " for each number: the list ends with a blank.
std::u16string ByteList(std::span<const BYTE> bytes)
{
    std::u16string list;
    for (BYTE b : bytes) list += Number(b) + u" ";
    return list;
}
// A count followed by that many bytes (as many as the buffer holds).
std::u16string CountedList(int count, std::span<const BYTE> bytes)
{
    const std::size_t shown = std::min(bytes.size(), static_cast<std::size_t>(std::max(count, 0)));
    return Number(count) + u" " + ByteList(bytes.first(shown));
}

// The file system takes UTF-8.
std::string FileName(std::u16string_view name) { return plat::Utf16ToUtf8(name); }

// The name a log is started under, beside the file the person chose (links followed, as a write
// would): the log takes the chosen name only once the page has its start. Nothing where the
// chosen name stands for something a log may not replace, as the master library refuses it.
std::optional<std::string> NameToStartLogUnder(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path chosen = fs::weakly_canonical(fs::path(path), error);
    if (error || !chosen.has_filename()) return std::nullopt;
    struct stat earlier {};
    if (::stat(chosen.c_str(), &earlier) == 0) {
        if (!S_ISREG(earlier.st_mode) || ::access(chosen.c_str(), W_OK) != 0) return std::nullopt;
    } else if (errno != ENOENT) {
        return std::nullopt;
    }
    // Hidden, and short enough for any folder, whatever the length of the chosen name.
    constexpr std::size_t kStemBytes = 64;
    std::string stem = chosen.filename().string();
    if (stem.size() > kStemBytes) {
        std::size_t end = kStemBytes;
        while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end; // whole characters
        stem.resize(end);
    }
    static std::atomic<unsigned> made{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name = chosen.parent_path() / ("." + stem + "." + std::to_string(::getpid()) + "-" +
                                                      std::to_string(++made) + ".start");
        struct stat there {};
        if (::lstat(name.c_str(), &there) != 0 && errno == ENOENT) return name.string();
    }
    return std::nullopt;
}

// A terminated text of a fixed-size field.
std::string Field(const char* text, std::size_t capacity) { return std::string(text, strnlen(text, capacity)); }

void SetText(VARIANT& reply, std::u16string_view text)
{
    VariantClear(&reply);
    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value) throw std::bad_alloc();
    reply.vt = VT_BSTR;
    reply.bstrVal = value;
}

std::u16string ReplyText(const VARIANT& reply)
{
    if (reply.vt != VT_BSTR || !reply.bstrVal) return {};
    return std::u16string(reply.bstrVal, SysStringLen(reply.bstrVal));
}

const std::u16string& GetItemOrigin()
{
    static const std::u16string origin = FormatSourceLocation(u"CDTMCoreImpl::Callback_GetItem");
    return origin;
}
// The master list's lines carry the origin of the item writer, as the DTM's master search does.
const std::u16string& MasterListOrigin()
{
    static const std::u16string origin = FormatSourceLocation(u"CDTMCoreImpl::Callback_SetItem");
    return origin;
}

std::atomic<int> g_runningPolls{0};

} // namespace

const CTextCommandService::Entry CTextCommandService::kEntries[31] = {
    {u"USBDevice", true, false, &CTextCommandService::MasterIdentifier, Reach::None},
    {u"Language", true, false, &CTextCommandService::Language, Reach::None},
    {u"ConnectionState", true, true, &CTextCommandService::ConnectionState, Reach::Poll},
    {u"USBProductName", true, false, &CTextCommandService::ProductName, Reach::None},
    {u"USBArticleNumber", true, false, &CTextCommandService::ArticleNumber, Reach::None},
    {u"USBRevision", true, false, &CTextCommandService::Revision, Reach::Poll},
    {u"DTMVersion", true, false, &CTextCommandService::Version, Reach::None},
    {u"DTMDate", true, false, &CTextCommandService::Date, Reach::None},
    {u"GetComPorts", true, false, &CTextCommandService::ComPorts, Reach::None},
    {u"IOL::Connect", true, true, &CTextCommandService::Connect, Reach::Work},
    // A control says goodbye as it closes: answered at once, the port let go of on a thread of its own.
    {u"IOL::Disconnect", true, true, &CTextCommandService::Disconnect, Reach::None},
    {u"IOL::SetMode", false, true, &CTextCommandService::SetMode, Reach::Open},
    {u"IOL::ChangeCycle", false, true, &CTextCommandService::ChangeCycle, Reach::None},
    {u"IOL::ReadOutputImage", false, true, &CTextCommandService::ReadOutputImage, Reach::Poll},
    {u"IOL::Read", false, true, &CTextCommandService::Read, Reach::Open},
    {u"IOL::Write", false, true, &CTextCommandService::Write, Reach::Open},
    {u"IOL::TransferImage", false, true, &CTextCommandService::TransferImage, Reach::Poll},
    {u"IOL::TransferSIO", false, true, &CTextCommandService::TransferSio, Reach::Open},
    {u"IOL::GetMode", true, false, &CTextCommandService::GetMode, Reach::Poll},
    {u"IOL::GetEvent", true, true, &CTextCommandService::GetEvent, Reach::Poll},
    {u"IOL::DsConfigure", false, true, &CTextCommandService::DsConfigure, Reach::Open},
    {u"IOL::DsCommand", false, true, &CTextCommandService::DsCommand, Reach::Open},
    {u"IOL::DsLoad", false, true, &CTextCommandService::DsLoad, Reach::Work},
    {u"IOL::DsStore", false, true, &CTextCommandService::DsStore, Reach::Work},
    {u"GetProduct", true, false, &CTextCommandService::Product, Reach::Poll},
    {u"USBSerialNumber", true, false, &CTextCommandService::UnitSerial, Reach::None},
    {u"IOL::StartLogging", false, true, &CTextCommandService::StartLogging, Reach::Work},
    {u"IOL::StopLogging", false, true, &CTextCommandService::StopLogging, Reach::Work},
    // Asked on every tick of a page whose log runs: not logged.
    {u"IOL::RunningLog", true, false, &CTextCommandService::RunningLog, Reach::None},
    // A closing control's goodbye to its process-data log: answered at once.
    {u"IOL::CloseLogging", true, true, &CTextCommandService::CloseLogging, Reach::None},
    // Each SIO channel's mode ("Port=1" the second): "IOL::GetMode" itself takes no arguments.
    {u"IOL::GetPortMode", false, false, &CTextCommandService::GetMode, Reach::Poll},
};

std::shared_ptr<CTextCommandService> CTextCommandService::Create(ITextCommandHost& host,
                                                                std::shared_ptr<CSimpleIOLinkDriver> driver,
                                                                const void* handle)
{
    auto service = std::make_shared<CTextCommandService>(Key{}, host, std::move(driver), handle);
    // The owner's copies count apart from the polled requests' ones: the last of them going is
    // the owner going.
    CTextCommandService* const raw = service.get();
    return std::shared_ptr<CTextCommandService>(raw, [held = std::move(service)](CTextCommandService* s) mutable {
        s->HostGone();
        held.reset();
    });
}

CTextCommandService::CTextCommandService(Key, ITextCommandHost& host, std::shared_ptr<CSimpleIOLinkDriver> driver,
                                         const void* handle)
    : host(host), sharedDriver(std::move(driver)), driver(*sharedDriver), handle(handle)
{
}

void CTextCommandService::CloseDriver()
{
    // The close takes its turn after the request under way, on a thread of its own, so that a
    // master that answers has its port switched off; the caller waits for it, serving its window,
    // at most kGoodbyeMs. What still waits for the master then is ended unsent, and the close
    // follows at once.
    static const Entry closing{u"", true, false, &CTextCommandService::CloseMaster, Reach::Work};
    // A request under way that its caller stopped waiting for has kept the master past its wait:
    // the master does not answer, and nothing more is asked of it.
    bool unanswered = driver.MasterIsSilent();
    if (errand) {
        const std::lock_guard<std::mutex> guard(errand->mutex);
        unanswered = unanswered || (!errand->done && errand->givenUp);
    }
    if (unanswered) driver.EndRequests();
    std::shared_ptr<Errand> started;
    try {
        started = StartErrand(closing, Request{});
    } catch (const std::bad_alloc&) {
        // No thread to be had: the close is made here, on a connection nobody waits for any more.
        driver.EndRequests();
        driver.Close();
        return;
    }
    if (!AwaitErrand(*started, static_cast<DWORD>(kGoodbyeMs))) driver.EndRequests();
}

std::optional<std::u16string> CTextCommandService::CloseMaster(const Request&)
{
    driver.Close();
    return std::nullopt;
}

int CTextCommandService::RunningPolls() { return g_runningPolls.load(); }

void CTextCommandService::HostGone()
{
    const std::lock_guard<std::mutex> guard(hostLock);
    hostGone = true;
}

void CTextCommandService::UpdateValidation()
{
    const std::lock_guard<std::mutex> guard(hostLock);
    if (!hostGone) host.UpdateValidationFromChild();
}

void CTextCommandService::Serve(const std::u16string& request, VARIANT& reply)
{
    Request r{request, plat::Utf16ToAnsi(request), {}};
    bool logged = true;
    std::optional<std::u16string> answer = std::u16string(kUnknownService);
    for (const Entry& e : kEntries) {
        // The names are plain ASCII, so their 8-bit form is the same characters.
        const bool matches = e.exact ? request == e.name
                                     : r.ansi.find(plat::Utf16ToAnsi(e.name)) != std::string::npos;
        if (!matches) continue;
        logged = e.logged;
        if (e.reach == Reach::None) {
            answer = (this->*e.serve)(r);
        } else {
            r.master = host.GetMasterIdentifier();
            answer = Reached(e, r);
        }
        break;
    }
    if (answer) SetText(reply, *answer);
    if (logged) Log(GetItemOrigin(), Prefix() + request + u" Value:" + ReplyText(reply));
}

std::optional<std::u16string> CTextCommandService::Reached(const Entry& e, const Request& r)
{
    if (driver.MasterIsSilent()) return Unreached(e, r);
    if (ErrandUnderWay()) return Awaited(e, r);
    KeepLateEvent();
    if (e.serve == &CTextCommandService::GetEvent && lateEvent) {
        std::optional<std::u16string> event = std::move(lateEvent);
        lateEvent.reset();
        return event;
    }
    std::optional<std::u16string> answer;
    if (e.reach == Reach::Open && !driver.open.load()) {
        // Opening the master and bringing its port up waits for it: within the patience, on the
        // poll's thread, and the request itself only once that is done.
        static const Entry opening{u"", true, false, &CTextCommandService::Open, Reach::Poll};
        if (!RunWithPatience(opening, r, answer)) {
            Log(GetItemOrigin(), Prefix() + r.text + u" The master does not answer");
            return Awaited(e, r);
        }
    }
    if (e.reach != Reach::Poll) return RunToEnd(e, r);
    if (RunWithPatience(e, r, answer)) return answer;
    Log(GetItemOrigin(), Prefix() + r.text + u" The master does not answer");
    return Awaited(e, r);
}

std::optional<std::u16string> CTextCommandService::Awaited(const Entry& e, const Request& r)
{
    // The device is being reached: the pages keep their work waiting, and the master is said not
    // to answer once it has kept the request for the whole patience.
    // A master said not to answer stays so until a request is answered in time: the reopen after
    // a request it left unanswered is no device being reached.
    const std::optional<std::uint64_t> underWay = ErrandUnderWay();
    // A transfer is judged by what the master sends, however long it takes.
    if (underWay && *underWay >= kPatienceMs && (!ErrandPaced() || QuietFor(*underWay) >= kPatienceMs))
        notAnswering = true;
    if (!notAnswering && e.serve == &CTextCommandService::ConnectionState)
        return std::u16string(u"ONLINE-") +
               (driver.clientConnected[Driver::kDeviceClient].load() ? u",TRUE" : u",FALSE");
    return Unreached(e, r);
}

std::optional<std::u16string> CTextCommandService::Unreached(const Entry& e, const Request& r)
{
    if (e.serve == &CTextCommandService::ConnectionState)
        return std::u16string(kSilentState) +
               (driver.clientConnected[Driver::kDeviceClient].load() ? u",TRUE" : u",FALSE");
    if (e.serve == &CTextCommandService::Connect) return u"FALSE";
    // A disconnect left to its own thread is made once the master takes it.
    if (e.serve == &CTextCommandService::LetGo) return u"TRUE";
    if (e.serve == &CTextCommandService::Product || e.serve == &CTextCommandService::Revision) {
        const std::lock_guard<std::mutex> guard(knownLock);
        const bool known = !r.master.empty() && r.master == knownMaster;
        if (e.serve == &CTextCommandService::Revision) return known ? knownRevision : std::nullopt;
        return known ? knownProduct : std::u16string();
    }
    return ErrorReply(IOL_E_TIMEOUT);
}

std::optional<std::uint64_t> CTextCommandService::ErrandUnderWay() const
{
    if (!errand) return std::nullopt;
    const std::lock_guard<std::mutex> guard(errand->mutex);
    if (errand->done) return std::nullopt;
    return plat::CurrentClock().NowMs() - errand->startedMs;
}

std::uint64_t CTextCommandService::QuietFor(std::uint64_t underWayMs) const
{
    // The chunks of an upload answer the one frame that asked for them: what the master owes is
    // the rest, for as long as the transfer is under way.
    return std::max(driver.UnansweredForMs(), std::min(underWayMs, driver.HeardAgoMs().value_or(UINT64_MAX)));
}

bool CTextCommandService::ErrandPaced() const
{
    if (!errand) return false;
    const std::lock_guard<std::mutex> guard(errand->mutex);
    return errand->paced;
}

void CTextCommandService::KeepLateEvent()
{
    if (!errand) return;
    const std::lock_guard<std::mutex> guard(errand->mutex);
    if (!errand->done || !errand->givenUp || errand->serve != &CTextCommandService::GetEvent) return;
    errand->givenUp = false;
    if (errand->answer && errand->answer->starts_with(kOk)) lateEvent = std::move(errand->answer);
}

std::shared_ptr<CTextCommandService::Errand> CTextCommandService::StartErrand(const Entry& e, const Request& r)
{
    // This one holds the service, and so the driver, until it ends, and the module stays loaded
    // meanwhile. It takes its turn after the one before, which only a goodbye does not wait for.
    auto started = std::make_shared<Errand>();
    started->serve = e.serve;
    started->startedMs = plat::CurrentClock().NowMs();
    ++g_runningPolls;
    const bool running = Threading::RunInOwnModule([self = shared_from_this(), started, serve = e.serve, request = r,
                                                    debts = std::exchange(owed, {}), before = errand] {
        if (before) {
            std::unique_lock<std::mutex> guard(before->mutex);
            plat::WaitServingHost(before->ended, guard, INFINITE, 0, [&] { return before->done; });
        }
        // The bring-up of a port reads the device DTM's identity through the frame's interfaces.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        std::optional<std::u16string> reply;
        std::exception_ptr error;
        try {
            self->Settle(debts);
            reply = ((*self).*serve)(request);
        } catch (...) {
            error = std::current_exception();
        }
        if (SUCCEEDED(com)) CoUninitialize();
        {
            std::unique_lock<std::mutex> guard(started->mutex);
            // A log the master started takes the chosen file's place under the lock the page's
            // wait gives up under, so that it does so only when the page has its start. One the
            // page no longer waits for is stopped, and its file removed, before the next request
            // takes its turn, which may be the page's next start.
            if (self->startedLog && (started->givenUp || !self->PutStartedLogInPlace())) {
                const bool waited = !started->givenUp;
                guard.unlock();
                self->DropStartedLog();
                guard.lock();
                if (waited) reply = ErrorReply(Driver::kResultInvalidArgument);
            }
            started->answer = std::move(reply);
            started->error = error;
            started->done = true;
            started->ended.Notify();
        }
        // The close of a master it opened after its owner let go is the request's to make: nobody
        // else would.
        bool close = false;
        {
            const std::lock_guard<std::mutex> guard(self->hostLock);
            close = self->hostGone && self->driver.open.load();
        }
        if (close) self->driver.Close();
        --g_runningPolls;
    });
    if (!running) {
        --g_runningPolls;
        throw std::bad_alloc();
    }
    errand = started;
    return started;
}

bool CTextCommandService::RunWithPatience(const Entry& e, const Request& r, std::optional<std::u16string>& answer)
{
    const std::shared_ptr<Errand> started = StartErrand(e, r);
    // A window is served while the master takes its time, up to the patience: a master that answers
    // late is shown as it is. A caller without one waits only as long as nobody would notice.
    const DWORD patience = static_cast<DWORD>(plat::ServableHostLoop() != nullptr ? kPatienceMs : kFreshMs);
    if (!AwaitErrand(*started, patience)) return false;
    notAnswering = false;
    if (started->error) std::rethrow_exception(started->error);
    answer = started->answer;
    return true;
}

std::optional<std::u16string> CTextCommandService::RunToEnd(const Entry& e, const Request& r)
{
    if (plat::ServableHostLoop() == nullptr) {
        Settle(std::exchange(owed, {}));
        std::optional<std::u16string> answer = (this->*e.serve)(r);
        if (startedLog && !PutStartedLogInPlace()) {
            DropStartedLog();
            answer = ErrorReply(Driver::kResultInvalidArgument);
        }
        return answer;
    }
    const std::shared_ptr<Errand> started = StartErrand(e, r);
    // A person waits for the work as for a poll: a master that has not answered it within the
    // patience is said not to answer, and the work goes on on its own thread up to the library's
    // bound. Waited for to its end, unless the host closes, is only work that takes its time on a
    // master that answers: the control's connect (the port's bring-up) and a data-storage
    // content's transfer, which a master may hand out in many short pieces, slowly; its end says
    // whether the master answered.
    const bool patient = e.serve != &CTextCommandService::Connect && e.serve != &CTextCommandService::DsLoad &&
                         e.serve != &CTextCommandService::DsStore;
    const bool transfer = !patient && e.serve != &CTextCommandService::Connect;
    const std::uint64_t closesBefore = plat::HostWaitsGivenUp();
    // A transfer is judged by what the master sends while it goes on: a master that has sent
    // nothing for the patience is said not to answer, on the page at once, until it sends again.
    bool shownSilent = false;
    const auto look = [&] {
        if (!transfer) return;
        const bool silent = QuietFor(ErrandUnderWay().value_or(0)) >= kPatienceMs;
        if (silent == shownSilent) return;
        shownSilent = silent;
        notAnswering = silent;
        Log(GetItemOrigin(), Prefix() + r.text + (silent ? u" The master does not answer" : u" The master answers again"));
        plat::ShowWaitedDevice(silent);
    };
    if (transfer) {
        const std::lock_guard<std::mutex> guard(started->mutex);
        started->paced = true;
    }
    if (!AwaitErrand(*started, patient ? static_cast<DWORD>(kPatienceMs) : INFINITE, look)) {
        if (plat::HostWaitsGivenUp() == closesBefore) {
            Log(GetItemOrigin(), Prefix() + r.text + u" The master does not answer");
            notAnswering = true;
        }
        return Unreached(e, r);
    }
    std::unique_lock<std::mutex> guard(started->mutex);
    // A transfer waited for to its end says by its end whether the master answered.
    if (patient) notAnswering = false;
    else if (transfer && !started->error)
        notAnswering = started->answer == ErrorReply(IOL_E_TIMEOUT);
    if (started->error) std::rethrow_exception(started->error);
    std::optional<std::u16string> answer = started->answer;
    guard.unlock();
    // The page shows what is true again: the transfer's end, or the silence its failure says.
    if (shownSilent && !notAnswering) plat::ShowWaitedDevice(false);
    return answer;
}

bool CTextCommandService::AwaitErrand(Errand& started, DWORD timeoutMs, const std::function<void()>& look)
{
    const std::uint64_t givenUpBefore = plat::HostWaitsGivenUp();
    std::unique_lock<std::mutex> guard(started.mutex);
    if (plat::WaitServingHost(
            started.ended, guard, timeoutMs, static_cast<DWORD>(kFreshMs), [&] { return started.done; },
            [&] {
                if (look) look();
            }))
        return true;
    started.givenUp = true;
    guard.unlock();
    // The host closes and waits for nobody: the request ends now rather than at the master's
    // bound, and so does everything queued behind it, since it no longer holds the driver.
    if (plat::HostWaitsGivenUp() != givenUpBefore) driver.EndRequests();
    return false;
}

void CTextCommandService::Settle(const Owed& debts)
{
    // The log is stopped on the connection that has it, before a choice of master lets go of it.
    if (debts.stopLog) NoteClosedLogStop(driver.StopLogging(kUi));
    if (debts.master) driver.ChooseMaster(*debts.master);
    if (debts.disconnect) driver.Disconnect(kUi);
}

void CTextCommandService::ChooseMaster(std::u16string_view name)
{
    // A request under way holds the driver, for as long as its master keeps it: the choice is
    // made before the next request, on that request's thread.
    if (ErrandUnderWay()) {
        owed.master = std::u16string(name);
        return;
    }
    owed.master.reset();
    driver.ChooseMaster(name);
}

std::u16string CTextCommandService::Prefix() const
{
    char text[48];
    std::snprintf(text, sizeof text, " Hnd:0x%" PRIXPTR " Item:", reinterpret_cast<std::uintptr_t>(handle));
    return plat::AnsiToUtf16(text);
}

void CTextCommandService::Log(std::u16string_view origin, std::u16string_view message) const
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", origin, message, u"");
}

std::optional<std::u16string> CTextCommandService::Open(const Request&)
{
    LazyOpenWithConnect();
    return std::nullopt;
}

bool CTextCommandService::LazyOpenWithConnect()
{
    if (driver.open.load()) return false;
    if (!driver.EnsureOpen()) return false;
    UpdateValidation();
    driver.Connect(kUi, driver.cycle.load());
    return true;
}

bool CTextCommandService::OpenOnce(const std::u16string& identifier, std::u16string& previousName)
{
    previousName = driver.GetDeviceName();
    if (driver.InitializeDriver(identifier) >= 0) return true;
    driver.SetDeviceName(previousName);
    return false;
}

void CTextCommandService::CloseOnce(const std::u16string& previousName)
{
    driver.Close();
    driver.SetDeviceName(previousName);
}

// ---- Item queries ------------------------------------------------------------------------------

std::optional<std::u16string> CTextCommandService::MasterIdentifier(const Request&) { return host.GetMasterIdentifier(); }

std::optional<std::u16string> CTextCommandService::Language(const Request&) { return Number(host.GetLanguageId()); }

std::optional<std::u16string> CTextCommandService::ConnectionState(const Request&)
{
    if (!driver.open.load()) LazyOpenWithConnect();
    std::u16string state = u"OFFLINE";
    if (driver.portConfigured.load()) {
        const int value = driver.UpdateState(kUi);
        if (driver.ioLinkMode.load()) {
            state = value == Driver::kStateOperate      ? u"ONLINE+"
                    : value == Driver::kStatePreoperate ? u"ONLINE#"
                    : value == Driver::kStateFault      ? u"ONLINE\u00A7"
                                                        : u"ONLINE-";
        } else {
            state = driver.sioMode.load() ? u"SIO" : u"RESET";
        }
    }
    return state + (driver.clientConnected[Driver::kDeviceClient].load() ? u",TRUE" : u",FALSE");
}

std::optional<std::u16string> CTextCommandService::ProductName(const Request&)
{
    return plat::AnsiToUtf16(tessivo::products::kLineDisplayName);
}

std::optional<std::u16string> CTextCommandService::ArticleNumber(const Request&)
{
    return plat::AnsiToUtf16(tessivo::products::kLineArticleNumber);
}

std::optional<std::u16string> CTextCommandService::Revision(const Request& r)
{
    const std::u16string& master = r.master;
    std::u16string previousName;
    const bool openedHere = !driver.open.load() && !master.empty() && OpenOnce(master, previousName);
    std::optional<std::u16string> revision;
    if (driver.open.load()) revision = driver.GetMasterRevision();
    if (openedHere) CloseOnce(previousName);
    if (revision && !revision->empty()) {
        const std::lock_guard<std::mutex> guard(knownLock);
        if (knownMaster != master) knownProduct.clear();
        knownMaster = master;
        knownRevision = revision;
    }
    return revision;
}

std::optional<std::u16string> CTextCommandService::Version(const Request&) { return std::u16string(kDtmVersion); }

std::optional<std::u16string> CTextCommandService::Date(const Request&) { return host.GetBuildDate(); }

std::optional<std::u16string> CTextCommandService::ComPorts(const Request&)
{
    // The library walks the device list without the driver: no lock is taken.
    DeviceEntry entries[kMaxMasters] = {};
    const int listed = IOL_GetUSBDevices(entries, kMaxMasters);
    int count = listed;
    std::u16string list;
    for (int i = 0; i < listed; ++i) {
        const DeviceEntry& e = entries[i];
        Log(MasterListOrigin(), Prefix() + u" ger\u00E4t gefunden");
        const std::string masterName = Field(e.masterName, sizeof e.masterName);
        if (!Driver::IsAcceptedMaster(masterName)) {
            --count;
            continue;
        }
        list += u";" + plat::AnsiToUtf16(masterName) + plat::AnsiToUtf16(Field(e.comName, sizeof e.comName)) + u";" +
                plat::AnsiToUtf16(Field(e.friendlyName, sizeof e.friendlyName));
        Log(MasterListOrigin(), Prefix() + u" ItemValue=" + list);
    }
    return Number(count) + list;
}

std::optional<std::u16string> CTextCommandService::Product(const Request& r)
{
    const std::u16string& master = r.master;
    std::u16string product;
    if (driver.open.load()) {
        product = driver.GetProductName();
    } else {
        Log(GetItemOrigin(), u"InitializeDriver:" + master);
        std::u16string previousName;
        if (!OpenOnce(master, previousName)) {
            Log(GetItemOrigin(), u"InitializeDriver:FAIL");
            return std::u16string();
        }
        Log(GetItemOrigin(), u"InitializeDriver:OK");
        product = driver.GetProductName();
        CloseOnce(previousName);
    }
    if (!product.empty()) {
        const std::lock_guard<std::mutex> guard(knownLock);
        if (knownMaster != master) knownRevision.reset();
        knownMaster = master;
        knownProduct = product;
    }
    return product;
}

std::optional<std::u16string> CTextCommandService::UnitSerial(const Request&) { return driver.GetUnitSerial(); }

// ---- Commands ----------------------------------------------------------------------------------

std::optional<std::u16string> CTextCommandService::Connect(const Request&)
{
    const std::u16string& origin = GetItemOrigin();
    if (!driver.open.load()) {
        Log(origin, u"Verbindung nicht aufgebaut");
        return u"FALSE";
    }
    UpdateValidation();
    const int state = driver.Connect(kUi, driver.cycle.load());
    Log(origin, state != 0 ? u"Connect erfolgreich" : u"Fehler beim Connect");
    return state != 0 ? u"TRUE" : u"FALSE";
}

std::optional<std::u16string> CTextCommandService::Disconnect(const Request& r)
{
    // Every open control of the user interface is the driver's one client 1. A closing control
    // says goodbye once it has unregistered: that leaves the port to the controls still open, and
    // only the last one lets go of it. Any other disconnect, such as the fallback of a wrong
    // device, takes the port down.
    const bool goodbye = host.TakeClosingUserInterfaceControl();
    if (goodbye && host.GetOpenUserInterfaceCount() > 0) {
        Log(GetItemOrigin(), u"Disconnect: another control still uses the port");
        return u"TRUE";
    }
    // A master that does not answer is told once it is reached again.
    if (driver.MasterIsSilent() || (!goodbye && ErrandUnderWay())) {
        owed.disconnect = true;
        return u"TRUE";
    }
    static const Entry leaving{u"", true, false, &CTextCommandService::LetGo, Reach::Work};
    // The goodbye tells the device to leave off the caller's thread, after any request under way
    // (the driver takes them in turn): the control goes on closing meanwhile, and a master that
    // stops answering holds only that thread. A disconnect of a control that stays is its work.
    if (goodbye) {
        StartErrand(leaving, r);
        return u"TRUE";
    }
    return RunToEnd(leaving, r);
}

std::optional<std::u16string> CTextCommandService::LetGo(const Request&)
{
    driver.Disconnect(kUi);
    return u"TRUE";
}

std::optional<std::u16string> CTextCommandService::SetMode(const Request& r)
{
    const int result = driver.SetMode(kUi, Driver::ParseModeArg(r.ansi), Driver::ParseCycleArg(r.ansi),
                                      Driver::ParsePreopArg(r.ansi) ? 1 : 0, Driver::ParsePortArg(r.ansi));
    return result == 0 ? std::u16string(u"OK:0") : ErrorReply(result);
}

std::optional<std::u16string> CTextCommandService::ChangeCycle(const Request& r)
{
    driver.cycle = Driver::ParseCycleArg(r.ansi);
    return u"OK:0";
}

std::optional<std::u16string> CTextCommandService::ReadOutputImage(const Request&)
{
    BYTE image[Driver::kOutputImageSize] = {};
    int length = 0;
    if (driver.ReadOutputImage(kUi, image, length) != 1) return ErrorReply(0);
    return kOk + CountedList(length, image);
}

std::optional<std::u16string> CTextCommandService::Read(const Request& r)
{
    BYTE data[kIsduReadBuffer] = {};
    int length = 0;
    const int result =
        driver.ReadIsdu(kUi, Driver::ParseIndexArg(r.ansi), Driver::ParseSubIndexArg(r.ansi), data, kIsduReadRequest, length);
    if (result != 0) return ErrorReply(result);
    return kOk + CountedList(length, data);
}

std::optional<std::u16string> CTextCommandService::Write(const Request& r)
{
    BYTE data[kIsduWriteMax] = {};
    const int count = Driver::ParseDataArg(r.ansi, data);
    if (count > static_cast<int>(kIsduWriteMax)) return ErrorReply(kTooLong);
    // The driver answers 0 for a write it could not send (no master to open, no device, a
    // connection another thread dropped meanwhile): the user would take a lost write for done.
    bool sent = false;
    const int result = driver.WriteIsdu(kUi, Driver::ParseIndexArg(r.ansi), Driver::ParseSubIndexArg(r.ansi),
                                        std::span<const BYTE>(data, static_cast<std::size_t>(count)), sent);
    if (!sent) return ErrorReply(kNotSent);
    return OkOrError(result);
}

std::optional<std::u16string> CTextCommandService::TransferImage(const Request& r)
{
    BYTE data[Driver::kOutputImageSize] = {};
    const int count = Driver::ParseDataArg(r.ansi, data);
    if (count > Driver::kOutputImageSize) return ErrorReply(kTooLong);
    int inputLength = 0;
    int status = 0;
    const int result = driver.TransferImage(kUi, data, count, inputLength, status);
    if (result != 0) return ErrorReply(result);
    return kOk + CountedList(inputLength, data) + u"," + Number(status);
}

std::optional<std::u16string> CTextCommandService::TransferSio(const Request& r)
{
    // Without "Data=" both outputs go out off.
    BYTE value = 0;
    if (Driver::ParseDataArg(r.ansi, std::span<BYTE>(&value, 1)) > 1) return ErrorReply(kTooLong);
    const int result = driver.TransferSIO(kUi, value);
    if (result != 0) return ErrorReply(result);
    return kOk + Number(value) + u" ";
}

std::optional<std::u16string> CTextCommandService::GetMode(const Request& r)
{
    if (!driver.open.load()) {
        if (LazyOpenWithConnect()) driver.portConfigured = 1;
        else driver.portConfigured = 0;
    }
    ModeInfoEx info{};
    const int result = driver.GetMode(kUi, info, Driver::ParsePortArg(r.ansi));
    if (result != 0) return ErrorReply(result);
    return kOk + ByteList(info.directPage) + u"," + Number(info.portMode) + u"," + Number(info.baudRate) + u"," +
           Number(info.portStatus);
}

std::optional<std::u16string> CTextCommandService::GetEvent(const Request&)
{
    EventRecord e{};
    int status = 0;
    const int result = driver.GetEvent(kUi, e, status);
    if (result == Driver::kResultNoEvent) return u"EMPTY:";
    if (result != 0) return ErrorReply(result);
    return kOk + Number(e.number) + u"," + Number(e.code) + u"," + Number(e.instance) + u"," + Number(e.qualifier) +
           u"," + Number(e.type) + u"," + Number(e.pdFlag) + u"," + Number(e.source);
}

std::optional<std::u16string> CTextCommandService::DsConfigure(const Request& r)
{
    const BYTE setting = Driver::ParseConfigArg(r.ansi);
    return NoteDsResult("DSConfigure", setting, driver.DsConfigure(kUi, setting));
}

std::optional<std::u16string> CTextCommandService::DsCommand(const Request& r)
{
    const BYTE command = Driver::ParseCommandArg(r.ansi);
    // As for a write: a command that never reached a master is no success. A setting of
    // "IOL::DsConfigure" is different: the driver keeps it and sends it with the next connect.
    bool sent = false;
    const int result = driver.DsCommand(kUi, command, sent);
    return NoteDsResult("DSCommand", command, sent ? result : kNotSent);
}

std::u16string CTextCommandService::NoteDsResult(const char* what, BYTE value, int result) const
{
    char text[64];
    std::snprintf(text, sizeof text, "%s: %x Result: %i", what, static_cast<unsigned>(value), result);
    Log(GetItemOrigin(), plat::AnsiToUtf16(text));
    return OkOrError(result);
}

std::optional<std::u16string> CTextCommandService::DsLoad(const Request& r) { return DsFile(r, &Driver::DsLoad); }

std::optional<std::u16string> CTextCommandService::DsStore(const Request& r) { return DsFile(r, &Driver::DsStore); }

std::u16string CTextCommandService::DsFile(const Request& r, int (CSimpleIOLinkDriver::*transfer)(int, const std::string&))
{
    const std::u16string name = Driver::ParseFileNameArg(r.text);
    if (name.empty()) return ErrorReply(kMissingArgument);
    return OkOrError((driver.*transfer)(kUi, FileName(name)));
}

std::optional<std::u16string> CTextCommandService::StartLogging(const Request& r)
{
    // Only 0 is refused: a missing key (-1) asks the master for its longest interval.
    std::uint32_t interval = static_cast<std::uint32_t>(Driver::ParseLoggingCycleArg(r.ansi));
    if (interval == 0) return ErrorReply(kMissingArgument);
    const std::u16string name = Driver::ParseFileNameArg(r.text);
    if (name.empty()) return ErrorReply(kMissingArgument);
    // A start the master takes after the page stopped waiting for it must not cost the person the
    // file the page says it did not replace: the log runs under a name of its own until then.
    const std::string chosen = FileName(name);
    const std::optional<std::string> own = NameToStartLogUnder(chosen);
    if (!own) return ErrorReply(Driver::kResultInvalidArgument);
    const int result = driver.StartLogging(kUi, *own, interval);
    if (result != 0) {
        // A start a close cut off after the master took it leaves its file at the name it was given.
        ::unlink(own->c_str());
        return ErrorReply(result);
    }
    startedLog = StartedLog{chosen, *own};
    return kOk + Number(interval);
}

bool CTextCommandService::PutStartedLogInPlace()
{
    const StartedLog log = *std::exchange(startedLog, std::nullopt);
    // As a file saved over the person's: with its mode and owner, and also where the file system
    // cannot rename over a file.
    if (plat::PutFileInPlace(log.made, log.chosen).Saved()) return true;
    startedLog = log;
    return false;
}

void CTextCommandService::DropStartedLog()
{
    // The log stops before its file goes; the file the person chose stays as it was.
    const StartedLog log = *std::exchange(startedLog, std::nullopt);
    const int result = driver.StopLogging(kUi);
    ::unlink(log.made.c_str());
    try {
        Log(GetItemOrigin(), Prefix() + u"IOL::StartLogging: not taken by the page; the log's stop answered " +
                                 Number(result));
    } catch (...) {
        // Nobody waits on this thread for the line: the stop is what counts.
    }
}

std::optional<std::u16string> CTextCommandService::StopLogging(const Request&)
{
    return OkOrError(driver.StopLogging(kUi));
}

std::optional<std::u16string> CTextCommandService::CloseLogging(const Request& r)
{
    if (driver.RunningLog() == 0) return kOk;
    // The control goes on closing whatever the master does: its log is stopped on a thread of the
    // service, after any request under way (the master library closes the file as the stop
    // begins), or, while the master does not answer, before the next request that reaches it. The
    // answer says whether the log is stopped now; the control reports one that is not to the frame.
    if (driver.MasterIsSilent() || notAnswering) {
        owed.stopLog = true;
        return ErrorReply(IOL_E_TIMEOUT);
    }
    const bool behindAnother = ErrandUnderWay().has_value();
    static const Entry stopping{u"", true, false, &CTextCommandService::StopClosedLog, Reach::Work};
    StartErrand(stopping, r);
    return behindAnother ? ErrorReply(IOL_E_TIMEOUT) : kOk;
}

std::optional<std::u16string> CTextCommandService::StopClosedLog(const Request&)
{
    const int result = driver.StopLogging(kUi);
    NoteClosedLogStop(result);
    return OkOrError(result);
}

void CTextCommandService::NoteClosedLogStop(int result) const
{
    // Nobody waits for this answer: the DTM's log keeps it.
    if (result == 0 || result == IOL_E_REFUSED) return;
    Log(GetItemOrigin(), Prefix() + u"IOL::CloseLogging: the log's stop answered " + Number(result));
}

// The number of the log that runs ("OK:0" when none does), so that the page that started a log
// learns when it ended without the user: with its master's connection, or by a stop from elsewhere.
std::optional<std::u16string> CTextCommandService::RunningLog(const Request&) { return kOk + Number(driver.RunningLog()); }
