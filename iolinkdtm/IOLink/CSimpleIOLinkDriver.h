// The DTM's only road to the USB master. The driver owns the master library's connection handle
// and wraps the library calls that the DTM makes, so that
// - every call on the open master runs under one lock, one at a time (the library takes only one
//   request per connection);
// - a call that fails drops the connection, and the next request opens the master again;
// - the master's single IO-Link port (port 0) is brought up and taken down on behalf of its two
//   clients: the device DTMs below the channel (client 0, from the job queue's thread) and the
//   user interface (client 1, from the frame's thread).
//
// Every event read from the master goes to both clients' event queues and to the list of active
// events; while a device DTM's subscription is armed, the driver's event thread has an event job
// queued every 500 ms that collects the device DTMs' new events.
//
// The flags that the device callbacks and the text commands read and write directly are atomic;
// everything else is guarded by the lock and reached through the accessors below.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include "IOLink/IOLinkActiveEventList.h"
#include "IOLink/IOLinkEventQueue.h"
#include "IOLink/CSilentMaster.h"
#include "Threading/CCriticalSection.h"
#include "Threading/CEvent.h"
#include "Utilities/CStringObject.h"
#include "tessivo.h"
#include "wintypes.h"

class IEventJobQueue;
class IJobEnvironment;

class CSimpleIOLinkDriver {
public:
    // The port's two clients.
    static constexpr int kDeviceClient = 0;
    static constexpr int kUserInterfaceClient = 1;

    // Results of the driver's own (they share the master library's numbers).
    static constexpr int kResultTooLong = -4;        // data-storage file longer than the content
    static constexpr int kResultNoMaster = -5;       // the master cannot be opened
    static constexpr int kResultNoEvent = -8;        // the master library's "no event waiting"
    static constexpr int kResultInvalidArgument = -10;
    static constexpr int kResultModeNotSupported = -11;
    // DsStore: the master holds no content, so the file named was left as it was. Outside the
    // master library's numbers.
    static constexpr int kResultNoContent = -20;
    // DsStore: this user may not write the file or its folder (as a plain write would be refused),
    // so it was left as it was. Outside the master library's numbers.
    static constexpr int kResultNotPermitted = -21;

    // connectionState values.
    static constexpr int kStateNone = 0;
    static constexpr int kStateSio = 1;
    static constexpr int kStateFault = 64;           // port status bit 0x10
    static constexpr int kStatePreoperate = 128;     // port status bit 0x02
    static constexpr int kStateOperate = 255;        // port status bit 0x01

    // The port waits: polls of 100 ms, at most 600 of them (one minute).
    static constexpr DWORD kPollIntervalMs = 100;
    static constexpr int kMaxPolls = 600;
    // How long a port configuration sent again may take to make the master report the port's
    // state before the port is started afresh: polls of 100 ms.
    static constexpr int kRepeatedConfigurationPolls = 10;
    // Polls that a connection opened while the master kept the port up waits for the master to
    // report the port's state by itself, before it sends the configuration again.
    static constexpr int kReopenGracePolls = 5;
    static constexpr DWORD kDisconnectPollIntervalMs = 200;
    static constexpr int kDisconnectPolls = 10;

    // The event thread's period.
    static constexpr DWORD kEventPeriodMs = 500;

    static constexpr int kOutputImageSize = 32;
    static constexpr int kDsContentSize = IOL_DS_CONTENT_MAX;

    CSimpleIOLinkDriver();
    // Does not close the master (the device callbacks do that first). An event thread that still
    // runs is stopped, since it uses the driver.
    ~CSimpleIOLinkDriver();
    CSimpleIOLinkDriver(const CSimpleIOLinkDriver&) = delete;
    CSimpleIOLinkDriver& operator=(const CSimpleIOLinkDriver&) = delete;

    // ---- The connection ----------------------------------------------------------------------
    // Opens the master named by the device name unless it is open; answers `open` afterwards.
    int EnsureOpen();
    // Opens the named master in place of any open one and remembers the name: 0, or -1.
    int InitializeDriver(std::u16string_view identifier);
    // What the master library answered InitializeDriver's last open (IOL_E_OPEN: the port could
    // not be opened, such as one another program holds).
    int LastOpenResult() const { return lastOpenResult.load(); }
    // Switches an active port off, closes the master and forgets its name; 0.
    int Close();
    // From any thread, without the lock that a request holds: closes the open connection, which
    // ends every request waiting on it at once (the master library answers them -7). For work
    // nobody waits for any more: the calls that follow fail until the master is opened again.
    // Never waits for the master: the close runs on a thread of its own (a log the master may
    // still run is told to stop there, within the master library's bound for a close).
    void EndRequests();
    // Another thread holds the driver's lock now: a request is under way on the master.
    bool HeldElsewhere();
    // How long the open master has owed an answer and sent nothing, on the layer's clock: 0 while
    // it owes nothing or none is open. Takes no lock that a request holds, so it tells about the
    // request under way, also one that waits for many replies (a content's transfer).
    std::uint64_t UnansweredForMs() const;
    // How long ago the open master last sent anything, on the layer's clock; nothing while none is
    // open or it has sent nothing yet. Takes no lock that a request holds.
    std::optional<std::uint64_t> HeardAgoMs() const;
    // The watch's question to an idle master: when no request holds the driver and the master is
    // open, reads port 0's mode, the cheapest question there is. The connection stays whatever
    // the master answers (a late answer is the library's to pass over), so nothing changes for
    // the clients. Probe::Busy, asking nothing, when a request holds the driver or none is open.
    enum class Probe { Busy, Answered, Unanswered };
    Probe ProbeIdleMaster();
    // The master in use left a call unanswered for the master library's whole bound: until it
    // answers the probe again, nothing opens it or waits for it, and every request answers at once
    // as for a master that cannot be opened (see CSilentMaster).
    bool MasterIsSilent() const { return silence.InUseIsSilent(); }
    const CSilentMaster& Silence() const noexcept { return silence; }

    // ---- The port ----------------------------------------------------------------------------
    // Brings port 0 up in IO-Link mode for a client and waits for the device: client 1 accepts
    // a device that stays in preoperate, client 0 waits for operate. Answers connectionState;
    // 0 when the master cannot be opened.
    int Connect(int client, int cycleCode);
    // The client lets go of the port; the last one switches it off. The master stays open.
    void Disconnect(int client);
    // Reads the port's mode and status into the flags and connectionState and answers it.
    int UpdateState(int client);
    // Sends a port mode (the configuration block, with the identity to validate) or a port
    // command, and answers the library's result; dropping the connection on failure is the
    // caller's part. -11 for a mode that is neither, -10 for a port that has no configuration
    // block; both without a call.
    int IOL_SetModeIntern(int port, int mode, int details);
    int SetMode(int client, BYTE mode, BYTE cycleCode, BYTE stayInPreoperate, BYTE port);
    // The port's mode record, with the cached identification in bytes 10 to 25. Port 1 is the
    // second SIO channel: only its mode means something.
    int GetMode(int client, ModeInfoEx& info, BYTE port = 0);

    // ---- Device data -------------------------------------------------------------------------
    // ISDU read of port 0. At most data.size() bytes are copied, whatever the device sends;
    // `length` tells how many.
    int ReadIsdu(int client, WORD index, BYTE subIndex, std::span<BYTE> data, BYTE requestedLength, int& length);
    // ISDU write of port 0 (at most 255 bytes, else -10 without a call).
    int WriteIsdu(int client, WORD index, BYTE subIndex, std::span<const BYTE> data);
    // The same, telling whether the write went to the master: false when it could not (no
    // master to open, no device communicating, the connection dropped meanwhile), decided under
    // the same hold of the lock as the write, so that no other thread drops it in between.
    int WriteIsdu(int client, WORD index, BYTE subIndex, std::span<const BYTE> data, bool& sent);
    // 1 when the inputs are valid, else 0. At most data.size() bytes are copied.
    int ReadInputs(int client, std::span<BYTE> data, int& length);
    // Writes the outputs (at most 32 bytes) and keeps them as the output image: 0, or -1.
    int WriteOutputs(int client, std::span<const BYTE> data);
    // Writes `outputLength` (0 to 32) bytes of `data` and reads the inputs back into it; with
    // 0 only reads the inputs.
    int TransferImage(int client, std::span<BYTE, kOutputImageSize> data, int outputLength, int& inputLength,
                      int& status);
    // The last outputs written and their length by the device's ProcessDataOut; 1, or 0.
    int ReadOutputImage(int client, std::span<BYTE, kOutputImageSize> data, int& length);
    // Exchanges the two SIO channels: bit 0 and bit 1 of `value` out, the input levels back.
    int TransferSIO(int client, BYTE& value);

    // ---- Data storage and logging ------------------------------------------------------------
    int DsConfigure(int client, BYTE setting);
    int DsCommand(int client, int command);
    // The same, telling whether the command went to the master, decided as for an ISDU write.
    int DsCommand(int client, int command, bool& sent);
    // File names are the file system's names (UTF-8).
    int DsLoad(int client, const std::string& fileName);
    int DsStore(int client, const std::string& fileName);
    int StartLogging(int client, const std::string& fileName, std::uint32_t& interval);
    int StopLogging(int client);
    // The number of the process-data log that runs on the open connection, 0 when none does. Each
    // start that succeeds gives a new number; a stop, and every end of the connection that held
    // the log (a failed call that drops it, another master, the close), ends it, since the master
    // library closes a connection's log with the connection.
    unsigned RunningLog() const noexcept { return runningLog.load(); }

    // The master's version text ("a.b.c/d.e.f"), or an empty text; opens a connection of its
    // own for the question when the master is not open.
    std::u16string GetMasterRevision();

    // Stores connectionState; 1 when it changed, else 0.
    int SetConnectionState(int value);
    // A client's connected flag; a client whose flag changes starts with an empty event queue.
    void SetClientConnected(int client, int flag);
    // Told, on the thread that made it, after a client's connected flag changed (the DTM's watch
    // over the master); nullptr tells nobody.
    void SetClientWatcher(std::function<void()> watcher);

    // ---- Events ------------------------------------------------------------------------------
    // The client's next event, oldest first. Reads one new event from the master, if one waits,
    // into both clients' queues and the active list (an event the master reports for a device
    // that reached preoperate sends the operate command when the port was configured for
    // operate), then hands the client its oldest queued event: 0 with the record (and, when a
    // new event was read, the master's port status), -8 when none waits, -5 when the master
    // cannot be opened, another negative result when the master library failed (the connection
    // is dropped), -10 for a client that is neither of the two.
    int GetEvent(int client, EventRecord& record, int& status);
    // A copy of the list of active events, taken under the lock.
    IOLinkActiveEventList GetActiveEvents();

    // Starts the event thread for a subscription: while `subscribed` is set it asks the job queue
    // for an event job with the subscription's invoke id and reference every period. True when
    // started; false (the first subscription kept) when the thread runs already or cannot be
    // started. The environment and the job queue must outlive the thread.
    bool StartEventThread(IJobEnvironment* environment, const std::u16string& invokeId,
                          const std::u16string& communicationReference, IEventJobQueue* jobQueue);
    // True when a running thread was stopped (it has ended when this returns), false when none ran.
    bool StopEventThread();
    bool IsEventThreadRunning() const noexcept { return eventThreadRunning.load() != 0; }

    // ---- Text-command arguments --------------------------------------------------------------
    // Each reads one argument, a word "key=value", out of a command text (8-bit). A key is found
    // as the first plain occurrence anywhere in the text (so "Index=" also matches inside
    // "SubIndex="), else the alternative key; integers are read as "%i" reads them (decimal,
    // "0x" hexadecimal, leading-0 octal, up to the first character that belongs to no number)
    // and narrowed to the reader's width. A missing key, or a key without a number behind it,
    // gives the reader's default.
    static std::int32_t ParseLoggingCycleArg(std::string_view command);  // "cycle=", "Cycle="; -1
    static BYTE ParseModeArg(std::string_view command);                  // "Mode=", "mode="; 1
    static BYTE ParseCycleArg(std::string_view command);                 // "Cycle=", "cycle="; 0
    static bool ParsePreopArg(std::string_view command);                 // "Preop=", "preop="; false
    static BYTE ParsePortArg(std::string_view command);                  // "Port=", "port="; 0 (any other port: 1)
    static WORD ParseIndexArg(std::string_view command);                 // "Index=", "index="; 0
    static BYTE ParseSubIndexArg(std::string_view command);              // "SubIndex=", "subIndex="; 0
    static BYTE ParseConfigArg(std::string_view command);                // "config="; 0
    static BYTE ParseCommandArg(std::string_view command);               // "command="; 0
    // The blank-separated hexadecimal bytes behind "Data=" up to the end of the text, stored from
    // the buffer's start (a token that is no number leaves its byte as it was). Answers the
    // number of tokens, 0 without "Data="; when that is more than the buffer holds, only what
    // fits was stored and the caller must refuse the command.
    static int ParseDataArg(std::string_view command, std::span<BYTE> buffer);
    // The name carried by the word behind "filename=" (TextCommandFileName.h: blanks travel as
    // "#", which escapes itself); empty without the key. It is read from the request as received,
    // not from its 8-bit form, so that a name outside the 8-bit code page names its own file.
    static std::u16string ParseFileNameArg(std::u16string_view command);

    // ---- Masters the DTM takes ----------------------------------------------------------------
    // The number a listed master's name carries from its seventh character on, read as "%X"
    // reads it; 0xC9, a number no master carries, when there is none.
    static unsigned MasterNumberOf(std::string_view masterName);
    // Whether the DTM's master search and its list of masters take a listed master: only the
    // numbers of the master product line.
    static bool IsAcceptedMaster(std::string_view masterName);

    // ---- Texts -------------------------------------------------------------------------------
    // The identifier of the master to open (what IOL_CreateEx takes).
    std::u16string GetDeviceName();
    void SetDeviceName(std::u16string_view name);
    // The user chose another master: from now on the driver opens that one. An open connection to
    // the master given up is let go at once, or, while a device DTM holds the port, when the
    // device DTM lets go of the port (or its next failed call drops the connection). Without a
    // master name (communication not set, or released) nothing changes: opening waits for the
    // communication.
    void ChooseMaster(std::u16string_view name);
    // The name that the master library reported when the master was opened.
    std::u16string GetProductName();
    // The serial number of the unit the open connection reached (MasterUnit), empty while none is
    // open or the unit could not be told. Takes no lock that a request holds.
    std::u16string GetUnitSerial();
    // The identity that the port configuration asks the master to validate; -1 means none.
    // Kept as numbers and as "%X" texts ("FFFFFFFF" for none); the texts are what the next
    // port configuration uses.
    void SetValidationIds(int deviceId, int vendorId);
    std::u16string GetValidationDeviceIdText();
    std::u16string GetValidationVendorIdText();
    int GetValidationDeviceId();
    int GetValidationVendorId();

    // ---- Flags shared with the device callbacks and the text commands -----------------------
    std::atomic<int> ioLinkMode{0};
    std::atomic<int> sioMode{0};
    std::atomic<int> clientConnected[2]{};
    std::atomic<int> open{0};
    std::atomic<BYTE> portConfigured{0};
    std::atomic<int> cycle{0};
    std::atomic<int> connectionState{0};
    std::atomic<BYTE> operateOnEvent{0};
    std::atomic<BYTE> subscribed{0};

private:
    friend struct CSimpleIOLinkDriverTestAccess;

    // Opens the master unless it is open; `openedNow` tells whether this call opened it.
    bool OpenMaster(bool& openedNow);
    // What every request does first: open the master when it is closed and bring the port up
    // for the client when this call opened it. False when the master cannot be opened.
    bool Prologue(int client);
    // Destroys the connection after a failed call and answers the call's result.
    int DropConnection(int result);
    // The name of the master to open, for the driver and for the silence mark alike.
    void SetName(std::u16string_view name);
    // Lets go of an open connection to a master other than the one to open: the next request
    // opens the chosen one.
    void LetGoOfAMasterGivenUp();
    // Reads the device's identification (direct parameter page 1) into the mode cache.
    int ReadIdentification();
    // Sends the port configuration for a client that brings port 0 up in IO-Link mode anew.
    // Answers whether a device that stops in preoperate ends the client's wait.
    bool ConfigurePortFor(int client, int cycleCode);
    // The port runs in IO-Link mode, the master has not told this connection its state, and the
    // connection has not configured it: the master was opened again while it kept the port up.
    bool PortStateUnlearnt() const;
    // Counts a poll that found the state unlearnt; true once the polls of grace after the open
    // have passed.
    bool GraceOver();
    // Makes the master report the state of a port whose state is unlearnt, with the least
    // disruption first: the running configuration sent again, and only when the master keeps
    // quiet about that, the port started afresh - with the running configuration, in operate
    // while a device DTM runs the device there. A failed call drops the connection (connection
    // state 0) and ends the learning. Answers as ConfigurePortFor.
    bool LearnPortState(int client, int cycleCode);
    // Ends a learning whose call failed: the drop rule; answers the result.
    int DropUnlearnt(int result);
    // IOL_SetModeIntern calls the master library for this mode (a configuration or a command).
    static bool IsSentToMaster(int mode);
    // The event thread: one event job per period while the subscription is armed, until stopped.
    void ThreadEvent();
    // Asks for one event job; a job that cannot be made disarms the subscription.
    void QueueEventJob();

    Threading::CCriticalSection lock;
    std::function<void()> clientWatcher; // under `lock`

    // Guarded by `lock`.
    IOLinkEventQueue eventQueue[2];
    IOLinkActiveEventList activeEvents;
    ModeInfoEx modeInfo{};
    int handle = 0;
    // The connection `handle` names until it is destroyed, by the holder of the lock or by
    // EndRequests: whoever takes it from here destroys it, once.
    std::atomic<int> liveHandle{0};
    // Under `lock`: `h` becomes the open connection; the one before it is destroyed unless
    // EndRequests already did.
    void Adopt(int h);
    // This connection has configured port 0 or sent it a command, so the master reports its
    // state to it.
    bool portTalkedTo = false;
    // Polls since the master was opened that found the port's state unlearnt.
    int unlearntPolls = 0;
    CStringObject deviceName;
    // The name the open connection was opened with: deviceName may name a master chosen since.
    std::u16string openedName;
    char productName[20] = {};
    // Opens the master under `comName` for the connection (CSilentMaster::Open) and notes which
    // unit it reached.
    int OpenUnit(const std::string& comName, char* product, bool& unanswered);
    std::atomic<int> lastOpenResult{0};
    // Guarded by unitLock.
    std::mutex unitLock;
    std::u16string unitSerial;
    // The unit the port configuration was last brought to (under `lock`).
    std::u16string configuredUnit;
    int validationDeviceId = -1;
    int validationVendorId = -1;
    CStringObject validationDeviceIdText;
    CStringObject validationVendorIdText;
    BYTE outputImage[kOutputImageSize] = {};
    BYTE dsContent[kDsContentSize] = {};
    int dsLength = 0;
    PortConfig portConfig[2] = {};
    // The log's number (RunningLog), written under `lock`; the last number given.
    std::atomic<unsigned> runningLog{0};
    unsigned logsStarted = 0;

    // The event thread. Started and stopped under its own lock, never under `lock`: the thread
    // and the jobs it queues may need `lock` while a stop waits for the thread. The subscription's
    // fields are written only while no thread runs.
    Threading::CCriticalSection eventThreadLock;
    std::atomic<BYTE> eventThreadRunning{0};
    std::thread eventThread;
    std::atomic<BYTE> stopRequest{0};
    Threading::CEvent stopEvent{true, false};
    std::u16string eventInvokeId;
    std::u16string eventReference;
    IJobEnvironment* eventEnvironment = nullptr;
    IEventJobQueue* eventJobQueue = nullptr;

    // Last, so that its probe has ended before anything else goes.
    CSilentMaster silence;
};
