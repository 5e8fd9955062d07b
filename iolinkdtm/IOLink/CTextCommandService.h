// The DTM's answer to the user interface's text commands (GetItem): item queries about the master
// and the DTM, and the "IOL::" commands, which run at once on the caller's thread through the
// IO-Link driver as its client 1, the user interface.
//
// A request is tested against the names in a fixed order and the first that matches serves it:
// item queries compare the whole text, commands look for their name anywhere in the text (so a
// name inside an argument value counts). Replies are texts; only "USBRevision" without a
// revision leaves the reply empty.
//
// The user interface runs on the frame's thread, so no request may hold it for long whatever the
// master does. While the master is silent (see CSilentMaster) every request that needs it is
// answered at once, without the master: "ConnectionState" as "SILENT", "GetProduct" and
// "USBRevision" with what the master answered last, "IOL::Connect" false, every other command with
// the master library's time-out,
// "ERROR:-6". Otherwise a request that needs the master runs on a thread of its own, and the
// frame's thread waits for it, after kFreshMs serving its window meanwhile (hostloop.h: the window
// paints and answers, and holds the user's input and its own timers until the wait ends). The
// requests are waited for at most kPatienceMs, so that a master that answers late is shown as it
// is and one that does not is said so then: the polls and the events that the pages send by
// themselves on every tick and the work a person asks for alike - reads, writes, modes, logging,
// the SIO outputs. Work not ended by then is answered as not carried out (as while the master is
// silent) and goes on on its own thread, within the master library's bounds, like a poll. A log
// runs under a name of its own beside the file the person chose, and takes that file's place only
// once the page has its start: one the master takes after that is stopped again and its file
// removed, since the page said it did not start, and the person's file stays as it was. Waited for
// to their end are only the control's connect ("IOL::Connect"), whose port bring-up takes its
// time, and a data-storage content's transfer ("IOL::DsStore", "IOL::DsLoad"), which a master may
// hand out in many short pieces, slowly, on a master that answers; it is judged meanwhile by what
// the master sends: once it has sent nothing for kPatienceMs the master counts as not answering, and
// the waiting window is told at once (plat::ShowWaitedDevice), and told again when chunks come
// again. A window that closes gives every wait
// up: the request is answered as not carried out, and its call on the master is ended at once
// (EndRequests). A frame's thread without a window to serve waits for a poll at most kFreshMs and
// runs the work itself. A request that has not ended in its time is being waited for: until it has ended every request is
// answered as while the master is silent, except "ConnectionState", which says "ONLINE-" (the
// device is being reached, so the pages keep their work waiting) until the request has been under
// way for kPatienceMs, and "SILENT" from then on, until a request is answered in time again. An
// event that such a request took from the master after the frame's thread stopped waiting for it
// is the answer to the next "IOL::GetEvent". A request that would open the master first (the
// driver opens it again after a call that failed) has the open made the same way as a poll. A
// control's goodbye ("IOL::Disconnect" of a control that has unregistered) is answered at once:
// the device is told to leave on a thread of its own, after the request under way, and the
// requests meanwhile are answered as while a poll is waited for; any other disconnect is work. For
// a master marked silent a disconnect is owed, and made before the next request that reaches the
// master. A master chosen while a request is under way is the driver's
// from the next request on, which makes the choice on its own thread.
//
// A polled request holds what it works with - this service and the driver - for as long as it
// runs, so the owner lets go of the service without waiting for it (a close never waits for the
// master); once the owner has gone, the request no longer asks it anything and closes a master it
// left open.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include "hostloop.h"
#include "oaidl.h"
#include "wintypes.h"

class CSimpleIOLinkDriver;
class ITextCommandHost;

class CTextCommandService : public std::enable_shared_from_this<CTextCommandService> {
    struct Key {
        explicit Key() = default;
    };

public:
    // The version text the DTM announces.
    static constexpr std::u16string_view kDtmVersion = u"2.01.0020";
    static constexpr std::u16string_view kUnknownService = u"Error:Unknown Service";

    // How long the frame's thread waits for a request, serving its window, before the master
    // counts as not answering (the layer's clock). Well inside the master library's 10 s
    // for a reply, and longer than the port's slowest bring-up for a master that answers.
    static constexpr std::uint64_t kPatienceMs = 3000;
    // How long the frame's thread waits for a request before it serves its window meanwhile, and
    // for a poll where it has no window: well below what a person notices as a window that does
    // not answer.
    static constexpr std::uint64_t kFreshMs = 400;
    // How long a release waits for the master's close (the port switched off, after the request
    // under way): a master that answers takes far less; past it the requests are ended unsent.
    static constexpr std::uint64_t kGoodbyeMs = 1000;
    // The state "ConnectionState" answers for a master that does not answer.
    static constexpr std::u16string_view kSilentState = u"SILENT";

    // The owner's service: letting go of it (the last copy) tells the service that `host` has
    // gone, without waiting for a polled request under way, which keeps the service and `driver`
    // until it ends. `handle` names the owning DTM object in the log lines.
    static std::shared_ptr<CTextCommandService> Create(ITextCommandHost& host,
                                                       std::shared_ptr<CSimpleIOLinkDriver> driver,
                                                       const void* handle);
    CTextCommandService(Key, ITextCommandHost& host, std::shared_ptr<CSimpleIOLinkDriver> driver, const void* handle);
    ~CTextCommandService() = default;
    CTextCommandService(const CTextCommandService&) = delete;
    CTextCommandService& operator=(const CTextCommandService&) = delete;

    // Serves one request; `reply` is empty on entry and holds the answer afterwards. Failures of
    // the driver are answered, never thrown; only the string and logging operations may throw.
    void Serve(const std::u16string& request, VARIANT& reply);

    // Closes the driver's master (the DTM's release) after the request under way, on a thread of
    // its own, waiting for it at most kGoodbyeMs (serving the caller's window): a release never
    // waits for the master, and what still waits for it then is ended unsent (EndRequests). A
    // master that already left a request unanswered past its wait (or is marked silent) has what
    // waits for it ended at once.
    void CloseDriver();

    // The master to open from now on (the DTM's "USBDevice"); never waits for a request under way.
    void ChooseMaster(std::u16string_view name);

    // How many polled requests of all services still run, also of services their owners let go
    // of (tests).
    static int RunningPolls();

private:
    struct Request {
        std::u16string text;   // as received: exact tests and file names
        std::string ansi;      // 8-bit: contains tests and the other argument readers
        std::u16string master; // the stored master identifier when the request came
    };
    using Handler = std::optional<std::u16string> (CTextCommandService::*)(const Request&);
    // What a request needs of the master.
    enum class Reach : std::uint8_t {
        None, // nothing: served at once
        Work, // the open master, to its end
        Open, // the master, opened first within the patience when it is closed, then to its end
        Poll, // the master, within the patience
    };
    struct Entry {
        std::u16string_view name;
        bool exact;
        bool logged;
        Handler serve;
        Reach reach;
    };
    static const Entry kEntries[31];

    // A polled request on its thread.
    struct Errand {
        std::mutex mutex;
        plat::HostWaitSignal ended;
        Handler serve = nullptr;
        std::uint64_t startedMs = 0; // on the layer's clock
        bool done = false;
        bool givenUp = false; // the frame's thread stopped waiting for it
        // A transfer: the master is judged by what it sends while it goes on, not by its length.
        bool paced = false;
        std::optional<std::u16string> answer;
        std::exception_ptr error;
    };

    // Serves an entry that needs the master, or answers for a master that does not answer.
    std::optional<std::u16string> Reached(const Entry& e, const Request& r);
    // The answer while a polled request is under way: as while the master does not answer, but
    // the state is "ONLINE-" until the request has been under way for kPatienceMs.
    std::optional<std::u16string> Awaited(const Entry& e, const Request& r);
    // The answer while the master does not answer.
    std::optional<std::u16string> Unreached(const Entry& e, const Request& r);
    // Runs a polled request on its own thread and waits for it within the patience; false when
    // it has not ended by then.
    bool RunWithPatience(const Entry& e, const Request& r, std::optional<std::u16string>& answer);
    // Waits for a request's thread, serving the caller's window, within `timeoutMs`; false, the
    // request given up, when it has not ended by then or the window gave the wait up as it closes
    // (then the request's call on the master ends at once as well).
    // `look` runs on each turn of the wait, holding nothing.
    bool AwaitErrand(Errand& started, DWORD timeoutMs, const std::function<void()>& look = {});
    // Runs the work of a request to its end: on a thread of its own while the caller's window is
    // served meanwhile, on the caller's thread where it has no window.
    std::optional<std::u16string> RunToEnd(const Entry& e, const Request& r);
    // Starts a request on a thread of its own; it becomes the errand under way.
    std::shared_ptr<Errand> StartErrand(const Entry& e, const Request& r);
    // How long the polled request last started has been under way; nothing once it has ended.
    std::optional<std::uint64_t> ErrandUnderWay() const;
    // The request under way is a transfer, judged by what the master sends.
    bool ErrandPaced() const;
    // How long the master has sent nothing while a transfer has been under way for `underWayMs`.
    std::uint64_t QuietFor(std::uint64_t underWayMs) const;
    // Keeps an event that a request took after the frame's thread stopped waiting for it.
    void KeepLateEvent();
    // What the frame's thread left to the next request that reaches the master.
    struct Owed {
        std::optional<std::u16string> master; // chosen while a request was under way
        bool disconnect = false;              // a goodbye not yet made
        bool stopLog = false;                 // a closing control's log not yet stopped
    };
    // Makes what was owed, on the request's thread, before the request itself.
    void Settle(const Owed& debts);

    // Item queries.
    std::optional<std::u16string> MasterIdentifier(const Request&);
    std::optional<std::u16string> Language(const Request&);
    std::optional<std::u16string> ConnectionState(const Request&);
    std::optional<std::u16string> ProductName(const Request&);
    std::optional<std::u16string> ArticleNumber(const Request&);
    std::optional<std::u16string> Revision(const Request&);
    std::optional<std::u16string> Version(const Request&);
    std::optional<std::u16string> Date(const Request&);
    std::optional<std::u16string> ComPorts(const Request&);
    std::optional<std::u16string> Product(const Request&);
    // The serial number of the unit the open master is (two of one model share their product
    // name); empty while none is open. Never waits for the master.
    std::optional<std::u16string> UnitSerial(const Request&);
    // Commands.
    std::optional<std::u16string> Connect(const Request&);
    std::optional<std::u16string> Disconnect(const Request&);
    // The port's disconnect for the user interface, on the thread that makes it.
    std::optional<std::u16string> LetGo(const Request&);
    // The release's close of the master, on the thread that makes it.
    std::optional<std::u16string> CloseMaster(const Request&);
    std::optional<std::u16string> SetMode(const Request&);
    std::optional<std::u16string> ChangeCycle(const Request&);
    std::optional<std::u16string> ReadOutputImage(const Request&);
    std::optional<std::u16string> Read(const Request&);
    std::optional<std::u16string> Write(const Request&);
    std::optional<std::u16string> TransferImage(const Request&);
    std::optional<std::u16string> TransferSio(const Request&);
    std::optional<std::u16string> GetMode(const Request&);
    std::optional<std::u16string> GetEvent(const Request&);
    std::optional<std::u16string> DsConfigure(const Request&);
    std::optional<std::u16string> DsCommand(const Request&);
    std::optional<std::u16string> DsLoad(const Request&);
    std::optional<std::u16string> DsStore(const Request&);
    std::optional<std::u16string> StartLogging(const Request&);
    std::optional<std::u16string> StopLogging(const Request&);
    // A closing control's end of its log: answered at once, the stop made off the caller's thread.
    std::optional<std::u16string> CloseLogging(const Request&);
    // The stop of a closing control's log, on the thread that makes it.
    std::optional<std::u16string> StopClosedLog(const Request&);
    // A log the master started, under a name of its own beside the file the person chose, until
    // the page has its start.
    struct StartedLog {
        std::string chosen;
        std::string made;
    };
    // The started log takes the chosen file's place; false, the log kept under its own name,
    // where the folder refuses that.
    bool PutStartedLogInPlace();
    // A log the page does not have (it stopped waiting for its start, or the log could not take
    // the chosen name) is stopped and its file removed; on the request's thread.
    void DropStartedLog();
    // A closing control's log whose stop failed is noted in the DTM's log.
    void NoteClosedLogStop(int result) const;
    std::optional<std::u16string> RunningLog(const Request&);

    // The data-storage setting and command are noted in the log with the master's result.
    std::u16string NoteDsResult(const char* what, BYTE value, int result) const;
    // Content to or from a file named by "filename=", which must be given.
    std::u16string DsFile(const Request& r, int (CSimpleIOLinkDriver::*transfer)(int, const std::string&));

    // Opens the master with the driver's own identifier when it is closed and, when that opened
    // it, connects the port for the user interface. Answers whether this call opened it.
    bool LazyOpenWithConnect();
    // The same as a request of its own, for a request that would otherwise open the master on
    // the frame's thread.
    std::optional<std::u16string> Open(const Request&);
    // Opens a master for one request and closes it again. The driver keeps the master it would
    // open next (its device name), also when the open fails: a failed one-off open must not stop
    // the driver from opening its own master again on the next request.
    bool OpenOnce(const std::u16string& identifier, std::u16string& previousName);
    void CloseOnce(const std::u16string& previousName);

    // The owner has let go: no request asks `host` anything from now on.
    void HostGone();
    // Reads the device DTM's identity into the driver before a connect, while the owner is there.
    void UpdateValidation();

    // " Hnd:0x<address> Item:"
    std::u16string Prefix() const;
    void Log(std::u16string_view origin, std::u16string_view message) const;

    ITextCommandHost& host;
    const std::shared_ptr<CSimpleIOLinkDriver> sharedDriver;
    CSimpleIOLinkDriver& driver;
    const void* handle;
    // Held while a polled request asks `host`, and when the owner lets go.
    std::mutex hostLock;
    bool hostGone = false;

    // The polled request last started; only the frame's thread touches it.
    std::shared_ptr<Errand> errand;
    // A polled request was under way for kPatienceMs, and none has been answered in time since.
    bool notAnswering = false;
    // An event taken from the master by a request nobody waited for any more: the next
    // "IOL::GetEvent" answers it.
    std::optional<std::u16string> lateEvent;
    // Only the request's own thread (or the caller's, without a window) touches it.
    std::optional<StartedLog> startedLog;
    // Owed by the frame's thread; only it touches this.
    Owed owed;
    // What the master in use answered last, for the questions asked while it does not answer.
    std::mutex knownLock;
    std::u16string knownMaster;
    std::u16string knownProduct;
    std::optional<std::u16string> knownRevision;
};
