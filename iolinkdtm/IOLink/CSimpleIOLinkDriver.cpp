#include "IOLink/CSimpleIOLinkDriver.h"
#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "IOLink/IEventJobQueue.h"
#include "IOLink/MasterUnit.h"
#include "Logging/CLogger.h"
#include "Threading/CAutoLock.h"
#include "Threading/ModuleThread.h"
#include "TextCommandFileName.h"
#include "clock.h"
#include "tessivo_inprocess.h"
#include "tessivo_products.h"
#include "wholefile.h"
#include "wtext.h"

namespace {

constexpr int kPort = 0;               // the master's IO-Link port
constexpr int kAllPorts = IOL_ALL_PORTS;
constexpr int kPortModeIoLink = 1;
constexpr int kPortModeDigitalIn = 3;
constexpr int kPortModeDigitalOut = 4;
constexpr int kCodePreoperate = 10;    // start up and stay in preoperate
constexpr int kCodeOperate = 11;       // start up and go on to operate
constexpr int kCommandDeactivate = 5;
constexpr int kCommandOperate = 8;
// The event the master reports when the device reached preoperate.
constexpr int kPreoperateEventCode = 36;

constexpr BYTE kStatusKnown = 0x80;
constexpr BYTE kStatusOperate = 0x01;
constexpr BYTE kStatusPreoperate = 0x02;
constexpr BYTE kStatusFault = 0x10;
constexpr BYTE kStatusDevice = kStatusOperate | kStatusPreoperate | kStatusFault;

// Longer than any reply the master library accepts, so that its copies always fit.
constexpr std::size_t kReplyBufferSize = 1024;

void Trace(std::u16string_view origin, std::u16string_view message)
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", origin, message, u"");
}

std::u16string HexText(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return plat::AnsiToUtf16(text);
}

// The number a "%X" text gives; false (value untouched) when the text holds no hexadecimal digit.
bool ParseHexId(std::u16string_view text, int& value)
{
    const std::string ansi = plat::Utf16ToAnsi(text);
    const char* p = ansi.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(p, &end, 16);
    if (end == p || *p == '-' || *p == '+') return false;
    value = static_cast<int>(static_cast<std::uint32_t>(parsed));
    return true;
}

// Modes that go to the master in the port configuration block.
bool IsModeWithConfiguration(int mode)
{
    return mode == 0 || mode == kPortModeIoLink || mode == kPortModeDigitalIn || mode == kPortModeDigitalOut ||
           (mode >= kCodePreoperate && mode <= 13);
}

// Modes that go to the master as a port command.
bool IsPortCommand(int mode) { return mode >= 5 && mode <= 8; }

// Copies what fits; answers the number of bytes copied.
int CopyOut(std::span<BYTE> to, const BYTE* from, int count)
{
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), to.size());
    if (n > 0) std::memcpy(to.data(), from, n);
    return static_cast<int>(n);
}

} // namespace

CSimpleIOLinkDriver::CSimpleIOLinkDriver()
{
    for (PortConfig& config : portConfig) {
        config.revision = 0x11;
        config.inputLength = 32;
        config.outputLength = 32;
    }
    validationDeviceIdText.Update(u"FFFFFFFF");
    validationVendorIdText.Update(u"FFFFFFFF");
}

CSimpleIOLinkDriver::~CSimpleIOLinkDriver()
{
    StopEventThread();
    // A thread that was stopped from within has ended or is about to.
    if (eventThread.joinable()) {
        if (eventThread.get_id() != std::this_thread::get_id())
            eventThread.join();
        else
            eventThread.detach();
    }
}

// ---- The connection --------------------------------------------------------------------------

bool CSimpleIOLinkDriver::OpenMaster(bool& openedNow)
{
    openedNow = false;
    // Asked before the lock: a silent master is answered at once, also while another client's
    // call on it waits out its bound holding the lock.
    if (silence.InUseIsSilent()) return false;
    if (open.load()) return true;
    CAutoLock guard(lock);
    // Another client may have opened it while this one waited for the lock; a second open of
    // the same port would fail and lose the first connection.
    if (open.load()) return true;
    const std::string name = plat::Utf16ToAnsi(deviceName.GetValue());
    if (name.empty()) return false;
    char product[16] = {};
    bool unanswered = false;
    const int h = OpenUnit(name, product, unanswered);
    if (h < 0) {
        silence.NoteOpen(deviceName.GetValue(), unanswered);
        Adopt(0);
        portConfigured = 0;
        open = 0;
        return false;
    }
    Adopt(h);
    runningLog = 0; // a new connection runs no log
    portTalkedTo = false;
    unlearntPolls = 0;
    std::memcpy(productName, product, sizeof product);
    openedName = deviceName.GetValue();
    open = 1;
    openedNow = true;
    return true;
}

int CSimpleIOLinkDriver::OpenUnit(const std::string& comName, char* product, bool& unanswered)
{
    const int h = CSilentMaster::Open(comName, product, unanswered);
    // The unit listed under the name once it is open: should another have taken the name
    // meanwhile, the connection reached a unit that is gone and answers nothing.
    const std::u16string serial = h >= 0 ? MasterUnit::SerialUnder(comName) : std::u16string();
    {
        const std::lock_guard<std::mutex> unitGuard(unitLock);
        unitSerial = serial;
    }
    // The data-storage setting was chosen for the unit it went to: another unit's port is brought
    // up without it until it is chosen there.
    CAutoLock guard(lock);
    if (!serial.empty()) {
        if (!configuredUnit.empty() && serial != configuredUnit)
            for (PortConfig& config : portConfig) config.dataStorage = 0;
        configuredUnit = serial;
    }
    return h;
}

int CSimpleIOLinkDriver::EnsureOpen()
{
    bool openedNow = false;
    return OpenMaster(openedNow) ? 1 : 0;
}

bool CSimpleIOLinkDriver::Prologue(int client)
{
    bool openedNow = false;
    if (!OpenMaster(openedNow)) return false;
    if (openedNow) Connect(client, cycle.load());
    // The other client's open found the master silent meanwhile: this connection's calls would
    // only wait out their bounds.
    if (silence.InUseIsSilent()) {
        DropConnection(IOL_E_TIMEOUT);
        return false;
    }
    return true;
}

int CSimpleIOLinkDriver::DropConnection(int result)
{
    CAutoLock guard(lock);
    // A connection whose requests were ended (EndRequests: a goodbye) keeps its log's number: its
    // close told the master to stop without waiting for the answer, so the master may still be
    // logging, and the goodbye says so; the log did not end by itself.
    const bool ended = handle > 0 && liveHandle.load() == 0;
    // The number is forgotten as well: the library hands it out again, and a later Close must
    // not destroy a connection that is no longer ours.
    Adopt(0);
    if (!ended) runningLog = 0;
    open = 0;
    portConfigured = 0;
    return result;
}

void CSimpleIOLinkDriver::SetName(std::u16string_view name)
{
    CAutoLock guard(lock);
    deviceName.Update(name);
    silence.SetMasterInUse(name);
}

int CSimpleIOLinkDriver::InitializeDriver(std::u16string_view identifier)
{
    ioLinkMode = 0;
    CAutoLock guard(lock);
    Adopt(0);
    runningLog = 0;
    const std::u16string origin = FormatSourceLocation(u"CSimpleIOLinkDriver::InitializeDriver");
    Trace(origin, u"InitializeDriver DeviceID=" + validationDeviceIdText.GetValue() +
                      u" VendorID=" + validationVendorIdText.GetValue());
    Trace(origin, u"IOL_CreateEx" + std::u16string(identifier) + u"," + plat::AnsiToUtf16(productName));
    char product[16] = {};
    bool unanswered = false;
    const int h = OpenUnit(plat::Utf16ToAnsi(identifier), product, unanswered);
    lastOpenResult = h;
    Trace(origin, u"IOL_CreateEx End");
    silence.NoteOpen(identifier, unanswered);
    if (h < 0) {
        SetName(u"");
        open = 0;
        portConfigured = 0;
        return -1;
    }
    Adopt(h);
    portTalkedTo = false;
    unlearntPolls = 0;
    std::memcpy(productName, product, sizeof product);
    SetName(identifier);
    openedName = identifier;
    open = 1;
    return 0;
}

int CSimpleIOLinkDriver::Close()
{
    CAutoLock guard(lock);
    if (handle > 0) {
        ModeInfo info{};
        if (IOL_GetMode(handle, kPort, &info) == 0 && info.portMode != 0) IOL_SetModeIntern(kPort, 0, 0);
    }
    ioLinkMode = 0;
    connectionState = kStateNone;
    sioMode = 0;
    open = 0;
    portConfigured = 0;
    SetName(u"");
    Adopt(0);
    runningLog = 0;
    return 0;
}

void CSimpleIOLinkDriver::Adopt(int h)
{
    const int before = liveHandle.exchange(h);
    if (before > 0) IOL_Destroy(before);
    handle = h;
}

void CSimpleIOLinkDriver::EndRequests()
{
    // The number stays in `handle` until the lock's holder lets go of it; the library answers
    // its calls on a destroyed connection at once. The close itself runs on a thread of its own:
    // it ends the requests waiting on the connection as it begins, but then tells a master that
    // may still log to stop, and waits for it, which whoever ends the requests must not do.
    const int h = liveHandle.exchange(0);
    if (h <= 0) return;
    if (!Threading::RunInOwnModule([h] { IOL_Destroy(h); })) IOL_Destroy(h);
}

bool CSimpleIOLinkDriver::HeldElsewhere()
{
    if (!TryEnterCriticalSection(lock)) return true;
    LeaveCriticalSection(lock);
    return false;
}

std::uint64_t CSimpleIOLinkDriver::UnansweredForMs() const
{
    const int h = liveHandle.load();
    if (h <= 0) return 0;
    const std::uint64_t since = tessivo::inprocess::OwedSinceMs(h);
    const std::uint64_t now = plat::CurrentClock().NowMs();
    return since == 0 || now <= since ? 0 : now - since;
}

std::optional<std::uint64_t> CSimpleIOLinkDriver::HeardAgoMs() const
{
    const int h = liveHandle.load();
    if (h <= 0) return std::nullopt;
    std::uint64_t heard = 0;
    tessivo::inprocess::OwedSinceMs(h, &heard);
    if (heard == 0) return std::nullopt;
    const std::uint64_t now = plat::CurrentClock().NowMs();
    return now > heard ? now - heard : 0;
}

CSimpleIOLinkDriver::Probe CSimpleIOLinkDriver::ProbeIdleMaster()
{
    if (!TryEnterCriticalSection(lock)) return Probe::Busy;
    const CAutoLock guard(lock);
    LeaveCriticalSection(lock); // the guard holds it from here
    if (handle <= 0 || !open.load() || liveHandle.load() != handle) return Probe::Busy;
    // One exchange: the cached identification is kept, nothing of the device is read.
    ModeInfoEx info{};
    return IOL_GetModeEx(handle, kPort, &info, 1) >= 0 ? Probe::Answered : Probe::Unanswered;
}

// ---- The port --------------------------------------------------------------------------------

int CSimpleIOLinkDriver::ReadIdentification()
{
    IsduRequest request{};
    request.index = 0;
    request.subindex = 0;
    request.length = sizeof modeInfo.directPage;
    const int result = IOL_ReadReq(handle, kPort, &request);
    if (result == 0) std::memcpy(modeInfo.directPage, request.data, sizeof modeInfo.directPage);
    return result;
}

int CSimpleIOLinkDriver::Connect(int client, int cycleCode)
{
    bool openedNow = false;
    if (!OpenMaster(openedNow)) return 0;
    CAutoLock guard(lock);
    if (IOL_GetModeEx(handle, kPort, &modeInfo, 1) != 0) return connectionState;

    bool preoperateEndsWait = true;
    if (modeInfo.portMode != kPortModeIoLink) preoperateEndsWait = ConfigurePortFor(client, cycleCode);

    ioLinkMode = 1;
    int result = 0;
    // Every poll that does not end the wait counts, also while the master does not know the
    // port's state yet (bit 0x80 clear), so that a port that never settles costs one minute and
    // not the caller's thread.
    for (int polls = 0;;) {
        result = IOL_GetModeEx(handle, kPort, &modeInfo, 1);
        if (result != 0) break;
        const BYTE status = modeInfo.portStatus;
        bool ends = false;
        int changed = 0;
        if ((status & kStatusKnown) && !(status & kStatusDevice)) {
            connectionState = kStateNone;
            ends = true;
        } else if (status & kStatusKnown) {
            if (status & kStatusOperate) {
                changed = SetConnectionState(kStateOperate);
                ends = true;
            }
            if ((status & kStatusPreoperate) && preoperateEndsWait) {
                changed = SetConnectionState(kStatePreoperate);
                ends = true;
            }
            if (status & kStatusFault) {
                changed = SetConnectionState(kStateFault);
                ends = true;
            }
        }
        if (changed) result = ReadIdentification();
        if (ends) break;
        // A master opened again while it kept the port up tells this connection the state only
        // when something makes it; without that the port would be polled for a state nobody
        // reports. Some masters tell it by themselves a moment after the open.
        if (PortStateUnlearnt() && GraceOver()) {
            preoperateEndsWait = LearnPortState(client, cycleCode);
            if (!open.load()) return connectionState;
        }
        if (++polls >= kMaxPolls) {
            connectionState = kStateNone;
            break;
        }
        Sleep(kPollIntervalMs);
    }

    if (result == 0) {
        // A port that a master told this connection about, running the configuration sent before
        // the connection was dropped, is held as configured as one configured now.
        portConfigured = 1;
        SetClientConnected(client, 1);
        if (client == kUserInterfaceClient) cycle = cycleCode;
    }
    return connectionState;
}

bool CSimpleIOLinkDriver::ConfigurePortFor(int client, int cycleCode)
{
    IOL_SetModeIntern(kPort, 0, 0);
    ioLinkMode = 0;
    connectionState = kStateNone;
    sioMode = 0;
    IOL_SetModeIntern(kPort, client == kUserInterfaceClient ? kCodePreoperate : kCodeOperate, cycleCode);
    cycle = cycleCode;
    portConfigured = 1;
    operateOnEvent = 1;
    // The device DTMs need process data: a device that stops in preoperate is not up.
    return client != kDeviceClient;
}

bool CSimpleIOLinkDriver::PortStateUnlearnt() const
{
    return modeInfo.portMode == kPortModeIoLink && !(modeInfo.portStatus & kStatusKnown) && !portTalkedTo;
}

bool CSimpleIOLinkDriver::GraceOver() { return ++unlearntPolls > kReopenGracePolls; }

int CSimpleIOLinkDriver::DropUnlearnt(int result)
{
    connectionState = kStateNone;
    return DropConnection(result);
}

bool CSimpleIOLinkDriver::LearnPortState(int client, int cycleCode)
{
    const PortConfig& running = portConfig[kPort];
    const bool known = running.portMode >= kCodePreoperate && running.portMode <= 13;
    const int runningCode = known ? running.portMode : kCodeOperate;
    const int details = known ? running.cycleTime : cycleCode;
    // A port brought up to stay in preoperate, whose device the preoperate event sends on to
    // operate, is started for operate while a device DTM works on it: the event cannot come
    // while a bring-up holds the lock, and the device DTM needs its process data. A running
    // configuration nobody knows starts for operate too, which passes preoperate on its way and
    // so serves either client; never the caller's own code over a running device.
    const bool deviceDtmUses = clientConnected[kDeviceClient].load() || client == kDeviceClient;
    const int restartCode =
        runningCode == kCodePreoperate && operateOnEvent.load() && deviceDtmUses ? kCodeOperate : runningCode;
    // A device DTM settles on preoperate only where the device is meant to stay in it; a
    // configuration that goes on to operate passes preoperate on its way.
    const auto endsOnPreoperate = [&](int code) {
        return client != kDeviceClient || (code == kCodePreoperate && !operateOnEvent.load());
    };

    const std::u16string origin = FormatSourceLocation(u"CSimpleIOLinkDriver::LearnPortState");
    Trace(origin, u"Port in IO-Link mode, its state unknown: configuration sent again");
    int result = IOL_SetModeIntern(kPort, runningCode, details);
    if (result < 0) {
        DropUnlearnt(result);
        return endsOnPreoperate(runningCode);
    }
    if (result == 0) {
        // A repeated configuration promises no report: the port counts as talked to only once
        // the state has come.
        portTalkedTo = false;
        portConfigured = 1;
        if (!known) {
            cycle = cycleCode;
            operateOnEvent = 1;
        }
        for (int polls = 0; polls < kRepeatedConfigurationPolls; ++polls) {
            result = IOL_GetModeEx(handle, kPort, &modeInfo, 1);
            if (result < 0) {
                DropUnlearnt(result);
                return endsOnPreoperate(runningCode);
            }
            if (result != 0) return endsOnPreoperate(runningCode);
            if (modeInfo.portStatus & kStatusKnown) {
                portTalkedTo = true;
                return endsOnPreoperate(runningCode);
            }
            Sleep(kPollIntervalMs);
        }
    }
    // The master keeps quiet about a configuration it already runs: the port starts afresh, and
    // reports every step of its start-up.
    Trace(origin, u"No port state reported: the port is started afresh");
    result = IOL_SetModeIntern(kPort, 0, 0);
    ioLinkMode = 0;
    connectionState = kStateNone;
    sioMode = 0;
    if (result >= 0) result = IOL_SetModeIntern(kPort, restartCode, details);
    if (result < 0) {
        DropUnlearnt(result);
        return endsOnPreoperate(restartCode);
    }
    cycle = details;
    portConfigured = 1;
    if (!known) operateOnEvent = 1;
    return endsOnPreoperate(restartCode);
}

void CSimpleIOLinkDriver::Disconnect(int client)
{
    CAutoLock guard(lock);
    SetClientConnected(client, 0);
    const int other = client == kDeviceClient ? kUserInterfaceClient : kDeviceClient;
    if (open.load() && !clientConnected[other].load()) {
        if (ioLinkMode.load()) {
            IOL_SetCommand(handle, kPort, kCommandDeactivate);
            for (int i = 0; i < kDisconnectPolls; ++i) {
                if (IOL_GetModeEx(handle, kPort, &modeInfo, 1) != 0 || modeInfo.portMode == kPortModeDigitalIn) break;
                if (i + 1 < kDisconnectPolls) Sleep(kDisconnectPollIntervalMs);
            }
        }
        IOL_SetModeIntern(kPort, 0, 0);
        connectionState = kStateNone;
        ioLinkMode = 0;
    }
    // A master chosen while the device DTM held the port waited for it to let go.
    if (client == kDeviceClient) LetGoOfAMasterGivenUp();
}

int CSimpleIOLinkDriver::UpdateState(int client)
{
    if (!Prologue(client)) return 0;
    CAutoLock guard(lock);
    for (int polls = 0;;) {
        int result = IOL_GetModeEx(handle, kPort, &modeInfo, 1);
        if (result < 0) {
            connectionState = kStateNone;
            DropConnection(result);
            break;
        }
        ioLinkMode = 0;
        sioMode = 0;
        const BYTE mode = modeInfo.portMode;
        const BYTE status = modeInfo.portStatus;
        if (mode == kPortModeIoLink) {
            ioLinkMode = 1;
            // The master was opened again while it kept the port up, and the connection's own
            // bring-up did not learn the state (its first call failed, or a stray reply cut it
            // short): the state would never come without this. The poll still counts.
            if (PortStateUnlearnt() && GraceOver()) {
                LearnPortState(client, cycle.load());
                if (!open.load()) break;
            }
            if (status & kStatusKnown) {
                const int state = (status & kStatusOperate)      ? kStateOperate
                                  : (status & kStatusPreoperate) ? kStatePreoperate
                                  : (status & kStatusFault)      ? kStateFault
                                                                 : kStateNone;
                if (SetConnectionState(state) && state != kStateNone) {
                    result = ReadIdentification();
                    if (result < 0) {
                        connectionState = kStateNone;
                        DropConnection(result);
                        break;
                    }
                }
            } else {
                if (++polls >= kMaxPolls) {
                    connectionState = kStateNone;
                    break;
                }
                Sleep(kPollIntervalMs);
            }
        } else if (mode == kPortModeDigitalIn || mode == kPortModeDigitalOut) {
            sioMode = 1;
            connectionState = kStateSio;
        }
        if (result != 0 || mode != kPortModeIoLink || (status & kStatusKnown)) break;
    }
    return connectionState;
}

bool CSimpleIOLinkDriver::IsSentToMaster(int mode) { return IsModeWithConfiguration(mode) || IsPortCommand(mode); }

int CSimpleIOLinkDriver::IOL_SetModeIntern(int port, int mode, int details)
{
    // Only ports 0 and 1 have a configuration block.
    if (port < 0 || port > 1) return kResultInvalidArgument;
    CAutoLock guard(lock);
    PortConfig& config = portConfig[port];
    char line[160];
    std::snprintf(line, sizeof line, "SetPortConfig Port: %i Mode:%x Details:%x ds:%x did:%x vid:%x", port,
                  static_cast<unsigned>(mode), static_cast<unsigned>(details), static_cast<unsigned>(config.dataStorage),
                  static_cast<unsigned>(validationDeviceId), static_cast<unsigned>(validationVendorId));
    Trace(FormatSourceLocation(u"CSimpleIOLinkDriver::IOL_SetModeIntern"), plat::AnsiToUtf16(line));

    ParseHexId(validationDeviceIdText.GetValue(), validationDeviceId);
    ParseHexId(validationVendorIdText.GetValue(), validationVendorId);
    if (validationDeviceId == -1) {
        config.validation = 0;
        std::memset(config.vendorId, 0, sizeof config.vendorId);
        std::memset(config.deviceId, 0, sizeof config.deviceId);
    } else {
        const auto vendor = static_cast<std::uint32_t>(validationVendorId);
        const auto device = static_cast<std::uint32_t>(validationDeviceId);
        config.validation = 1;
        config.vendorId[0] = static_cast<BYTE>(vendor >> 8);
        config.vendorId[1] = static_cast<BYTE>(vendor);
        config.deviceId[0] = static_cast<BYTE>(device >> 16);
        config.deviceId[1] = static_cast<BYTE>(device >> 8);
        config.deviceId[2] = static_cast<BYTE>(device);
    }

    int result = kResultModeNotSupported;
    if (mode == 0) {
        config.portMode = 0;
        result = IOL_SetPortConfig(handle, port, &config);
    } else if (IsModeWithConfiguration(mode)) {
        config.portMode = static_cast<BYTE>(mode);
        config.cycleTime = static_cast<BYTE>(details);
        result = IOL_SetPortConfig(handle, port, &config);
    } else if (IsPortCommand(mode)) {
        result = IOL_SetCommand(handle, port, mode);
    }
    if (port == kPort && result == 0) portTalkedTo = true;
    return result;
}

int CSimpleIOLinkDriver::SetMode(int client, BYTE mode, BYTE cycleCode, BYTE stayInPreoperate, BYTE port)
{
    if (port > 1) return kResultInvalidArgument;
    int code = mode;
    if (mode == kPortModeIoLink) {
        code = stayInPreoperate ? kCodePreoperate : kCodeOperate;
        operateOnEvent = stayInPreoperate ? 0 : 1;
        cycle = cycleCode;
    }
    if (!Prologue(client)) return kResultNoMaster;
    CAutoLock guard(lock);
    if (mode == kPortModeIoLink) {
        const int off = IOL_SetModeIntern(kPort, 0, 0);
        if (off < 0) return DropConnection(off);
    }
    const int result = IOL_SetModeIntern(port, code, cycleCode);
    if (port == kPort) {
        if (mode == kPortModeIoLink) {
            ioLinkMode = 1;
            sioMode = 0;
        } else if (mode == 4 || mode == 5) {
            sioMode = 1;
            ioLinkMode = 0;
        }
    }
    // A mode outside the table made no call, so there is no failed connection to drop.
    if (result < 0 && IsSentToMaster(code)) DropConnection(result);
    return result;
}

int CSimpleIOLinkDriver::GetMode(int client, ModeInfoEx& info, BYTE port)
{
    if (!Prologue(client)) return kResultNoMaster;
    CAutoLock guard(lock);
    const int result = IOL_GetModeEx(handle, port, &info, 1);
    std::memcpy(info.directPage, modeInfo.directPage, sizeof info.directPage);
    if (result < 0) DropConnection(result);
    return result;
}

// ---- Device data -----------------------------------------------------------------------------

int CSimpleIOLinkDriver::ReadIsdu(int client, WORD index, BYTE subIndex, std::span<BYTE> data, BYTE requestedLength,
                                  int& length)
{
    if (!Prologue(client)) return 0;
    CAutoLock guard(lock);
    if (connectionState.load() == kStateNone) {
        length = 0;
        return 0;
    }
    IsduRequest request{};
    request.index = index;
    request.subindex = subIndex;
    request.length = requestedLength;
    const int result = IOL_ReadReq(handle, kPort, &request);
    if (result < 0) {
        length = 0;
        return DropConnection(result);
    }
    // The device decides how much comes back; the caller's buffer decides how much is kept.
    length = CopyOut(data, request.data, request.length);
    return result;
}

int CSimpleIOLinkDriver::WriteIsdu(int client, WORD index, BYTE subIndex, std::span<const BYTE> data)
{
    bool sent = false;
    return WriteIsdu(client, index, subIndex, data, sent);
}

int CSimpleIOLinkDriver::WriteIsdu(int client, WORD index, BYTE subIndex, std::span<const BYTE> data, bool& sent)
{
    sent = false;
    if (data.size() > 255) return kResultInvalidArgument;
    if (!Prologue(client)) return 0;
    CAutoLock guard(lock);
    // Another thread may have dropped the connection since the prologue opened it.
    if (!open.load() || connectionState.load() == kStateNone) return 0;
    sent = true;
    IsduRequest request{};
    request.index = index;
    request.subindex = subIndex;
    request.length = static_cast<BYTE>(data.size());
    if (!data.empty()) std::memcpy(request.data, data.data(), data.size());
    const int result = IOL_WriteReq(handle, kPort, &request);
    return result < 0 ? DropConnection(result) : result;
}

int CSimpleIOLinkDriver::ReadInputs(int client, std::span<BYTE> data, int& length)
{
    if (!Prologue(client)) return 0;
    BYTE buffer[kReplyBufferSize] = {};
    int n = length;
    int status = 0;
    int result;
    {
        CAutoLock guard(lock);
        result = IOL_ReadInputs(handle, kPort, buffer, &n, &status);
        if (result < 0) DropConnection(result);
    }
    if (result == 0) n = CopyOut(data, buffer, n);
    length = n;
    return (status & 0x9B) == 0x89 ? 1 : 0;
}

int CSimpleIOLinkDriver::WriteOutputs(int client, std::span<const BYTE> data)
{
    if (data.size() > kOutputImageSize) return -1;
    if (!Prologue(client)) return -1;
    CAutoLock guard(lock);
    std::memset(outputImage, 0, sizeof outputImage);
    if (!data.empty()) std::memcpy(outputImage, data.data(), data.size());
    const int result = IOL_WriteOutputs(handle, kPort, data.data(), static_cast<int>(data.size()));
    if (result < 0) {
        DropConnection(result);
        return -1;
    }
    return 0;
}

int CSimpleIOLinkDriver::TransferImage(int client, std::span<BYTE, kOutputImageSize> data, int outputLength,
                                       int& inputLength, int& status)
{
    if (outputLength < 0 || outputLength > kOutputImageSize) return kResultInvalidArgument;
    if (!Prologue(client)) return kResultNoMaster;
    CAutoLock guard(lock);
    BYTE inputs[kReplyBufferSize] = {};
    int n = inputLength;
    int result;
    if (outputLength > 0) {
        std::memcpy(outputImage, data.data(), data.size());
        result = IOL_TransferProcessData(handle, kPort, data.data(), outputLength, inputs, &n, &status);
    } else {
        result = IOL_ReadInputs(handle, kPort, inputs, &n, &status);
    }
    if (result == 0) n = CopyOut(data, inputs, n);
    inputLength = n;
    return result < 0 ? DropConnection(result) : result;
}

int CSimpleIOLinkDriver::ReadOutputImage(int client, std::span<BYTE, kOutputImageSize> data, int& length)
{
    if (!Prologue(client)) return 0;
    CAutoLock guard(lock);
    std::memcpy(data.data(), outputImage, sizeof outputImage);
    // ProcessDataOut of the direct parameter page: bit 7 counts bytes (length - 1), else bits.
    const BYTE b = modeInfo.directPage[6];
    const int bytes = (b & 0x80) ? (b & 0x3F) + 1 : ((b & 0x3F) + 7) / 8;
    // The image holds 32 bytes; a device that announces more never gets more from us.
    length = std::min(bytes, static_cast<int>(kOutputImageSize));
    return 1;
}

int CSimpleIOLinkDriver::TransferSIO(int client, BYTE& value)
{
    if (!Prologue(client)) return kResultNoMaster;
    // Length-prefixed blocks, one per SIO channel, out and (with each channel's status) back.
    BYTE block[kReplyBufferSize] = {1, static_cast<BYTE>(value & 1 ? 1 : 0), 1, static_cast<BYTE>(value & 2 ? 1 : 0)};
    int n = 0;
    int status = 0;
    CAutoLock guard(lock);
    const int result = IOL_TransferProcessData(handle, kAllPorts, block, 4, block, &n, &status);
    if (result >= 0) value = 0;
    if (result == 0) {
        if (block[1] != 0) value |= 1;
        if (block[block[0] + 2] != 0) value |= 2;
    }
    return result < 0 ? DropConnection(result) : result;
}

// ---- Data storage and logging ----------------------------------------------------------------

int CSimpleIOLinkDriver::DsConfigure(int client, BYTE setting)
{
    {
        CAutoLock guard(lock);
        portConfig[kPort].dataStorage = setting;
    }
    if (!Prologue(client)) return 0;
    CAutoLock guard(lock);
    if (connectionState.load() == kStateNone) return 0;
    const int mode = portConfig[kPort].portMode;
    const int result = IOL_SetModeIntern(kPort, mode, portConfig[kPort].cycleTime);
    if (result < 0 && IsSentToMaster(mode)) DropConnection(result);
    return result;
}

int CSimpleIOLinkDriver::DsCommand(int client, int command)
{
    bool sent = false;
    return DsCommand(client, command, sent);
}

int CSimpleIOLinkDriver::DsCommand(int client, int command, bool& sent)
{
    sent = false;
    if (!Prologue(client)) return 0;
    CAutoLock guard(lock);
    // Another thread may have dropped the connection since the prologue opened it.
    if (!open.load() || connectionState.load() == kStateNone) return 0;
    sent = true;
    const int result = IOL_DS_Command(handle, kPort, command);
    return result < 0 ? DropConnection(result) : result;
}

int CSimpleIOLinkDriver::DsLoad(int /*client*/, const std::string& fileName)
{
    CAutoLock guard(lock);
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) return kResultInvalidArgument;
    const std::size_t n = std::fread(dsContent, 1, sizeof dsContent, file);
    const bool longer = n == sizeof dsContent && std::fgetc(file) != EOF;
    // A directory opens on this platform but cannot be read: that is no content to send.
    const bool unreadable = std::ferror(file) != 0;
    std::fclose(file);
    if (unreadable || longer) {
        dsLength = 0;
        return unreadable ? kResultInvalidArgument : kResultTooLong;
    }
    dsLength = static_cast<int>(n);
    return IOL_DS_ContentSet(handle, kPort, dsContent, dsLength);
}

int CSimpleIOLinkDriver::DsStore(int /*client*/, const std::string& fileName)
{
    CAutoLock guard(lock);
    const int result = IOL_DS_ContentGet(handle, kPort, dsContent, &dsLength);
    if (result != 0) return result;
    dsLength = std::clamp(dsLength, 0, static_cast<int>(kDsContentSize));
    // Nothing to save replaces nothing: an empty file would cost the person the file that was
    // there, and "Load From File" refuses it anyway.
    if (dsLength == 0) return kResultNoContent;
    // The content goes beside the chosen file and takes its place only once it is whole, so a
    // full disk or a folder that refuses leaves the earlier file as it was.
    const plat::SaveOutcome saved =
        plat::SaveFileWhole(fileName, std::as_bytes(std::span(dsContent, static_cast<std::size_t>(dsLength))));
    if (saved.Saved()) return 0;
    if (saved.Refused()) return kResultNotPermitted;
    return saved.failed == plat::SaveStep::Write ? kResultTooLong : kResultInvalidArgument;
}

int CSimpleIOLinkDriver::StartLogging(int /*client*/, const std::string& fileName, std::uint32_t& interval)
{
    CAutoLock guard(lock);
    const int result = IOL_StartDataLogging(handle, kPort, fileName.c_str(), &interval);
    if (result == 0) {
        logsStarted = logsStarted == UINT_MAX ? 1 : logsStarted + 1; // 0 means no log
        runningLog = logsStarted;
    }
    return result;
}

int CSimpleIOLinkDriver::StopLogging(int /*client*/)
{
    CAutoLock guard(lock);
    // The library has closed the file whatever the master answers.
    runningLog = 0;
    return IOL_StopDataLogging(handle);
}

std::u16string CSimpleIOLinkDriver::GetMasterRevision()
{
    if (silence.InUseIsSilent()) return {};
    CAutoLock guard(lock);
    int h = handle;
    const bool temporary = !open.load();
    const std::u16string name = deviceName.GetValue();
    if (temporary) {
        if (name.empty()) return {};
        char product[16] = {};
        bool unanswered = false;
        h = CSilentMaster::Open(plat::Utf16ToAnsi(name), product, unanswered);
        silence.NoteOpen(name, unanswered);
        if (h < 0) return {};
    }
    MasterInfo info{};
    std::u16string revision;
    if (IOL_GetMasterInfo(h, &info) == 0)
        revision = plat::AnsiToUtf16(std::string(info.version, strnlen(info.version, sizeof info.version)));
    if (temporary) IOL_Destroy(h);
    return revision;
}

// ---- Events ----------------------------------------------------------------------------------

int CSimpleIOLinkDriver::GetEvent(int client, EventRecord& record, int& status)
{
    if (client != kDeviceClient && client != kUserInterfaceClient) return kResultInvalidArgument;
    if (!Prologue(client)) return kResultNoMaster;
    CAutoLock guard(lock);
    EventRecord event{};
    int eventStatus = 0;
    const int result = IOL_ReadEvent(handle, &event, &eventStatus);
    if (result < 0 && result != kResultNoEvent) return DropConnection(result);
    if (result >= 0) {
        status = eventStatus;
        // Both clients get every event, connected or not: a client's queue is emptied when it
        // connects, and until then it keeps only the newest events.
        for (IOLinkEventQueue& queue : eventQueue) queue.Push(event);
        activeEvents.Update(event);
        // A device that stops in preoperate after a start-up for operate is sent on.
        if (event.source != 0 && event.code == kPreoperateEventCode && operateOnEvent.load())
            IOL_SetModeIntern(kPort, kCommandOperate, 0);
    }
    // The client gets its events in order, one per call: the one just read may wait behind older ones.
    return eventQueue[client].Pop(record) ? 0 : kResultNoEvent;
}

IOLinkActiveEventList CSimpleIOLinkDriver::GetActiveEvents()
{
    CAutoLock guard(lock);
    return activeEvents;
}

bool CSimpleIOLinkDriver::StartEventThread(IJobEnvironment* environment, const std::u16string& invokeId,
                                           const std::u16string& communicationReference, IEventJobQueue* jobQueue)
{
    CAutoLock guard(eventThreadLock);
    if (eventThreadRunning.load()) return false;
    // A thread that stopped itself has ended or is about to.
    if (eventThread.joinable()) eventThread.join();
    eventInvokeId = invokeId;
    eventReference = communicationReference;
    eventEnvironment = environment;
    eventJobQueue = jobQueue;
    stopRequest = 0;
    subscribed = 0;
    stopEvent.Reset();
    try {
        eventThread = std::thread(&CSimpleIOLinkDriver::ThreadEvent, this);
    } catch (const std::system_error&) {
        Trace(FormatSourceLocation(u"CSimpleIOLinkDriver::StartEventThread"), u"Event-Thread could not be started");
        return false;
    }
    eventThreadRunning = 1;
    return true;
}

bool CSimpleIOLinkDriver::StopEventThread()
{
    CAutoLock guard(eventThreadLock);
    if (!eventThreadRunning.load()) return false;
    stopRequest = 1;
    stopEvent.Set();
    // The thread's own job queue may stop it; it ends on its own then and is joined later.
    if (eventThread.get_id() != std::this_thread::get_id()) eventThread.join();
    eventThreadRunning = 0;
    return true;
}

void CSimpleIOLinkDriver::ThreadEvent()
{
    while (!stopRequest.load()) {
        if (subscribed.load()) QueueEventJob();
        // The stop ends the wait at once, so that a stop never waits for a whole period.
        WaitForSingleObject(stopEvent.GetHandle(), kEventPeriodMs);
    }
    stopRequest = 0;
    Trace(FormatSourceLocation(u"CSimpleIOLinkDriver::ThreadEvent"), u"Event-Thread has ended");
}

void CSimpleIOLinkDriver::QueueEventJob()
{
    try {
        eventJobQueue->QueueEventJob(eventEnvironment, *this, eventInvokeId, eventReference);
    } catch (...) {
        // Nothing may leave the thread. A job that cannot be made now will not be made later
        // either (its connection has gone), so the thread waits until a new request arms it.
        const CBaseException error = CatchAsBaseException(FormatSourceLocation(u"CSimpleIOLinkDriver::ThreadEvent"));
        LogBaseException(error, u"", LogLevels::Error);
        subscribed = 0;
    }
}

// ---- Text-command arguments ------------------------------------------------------------------

namespace {

// The argument from the first occurrence of the key, else of the other key, up to its first
// blank; nothing when neither key occurs.
std::optional<std::string> KeyedWord(std::string_view command, std::string_view key, std::string_view otherKey = {})
{
    std::size_t at = command.find(key);
    if (at == std::string_view::npos && !otherKey.empty()) at = command.find(otherKey);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = command.substr(at);
    return std::string(rest.substr(0, rest.find(' ')));
}

// The integer behind the word's "=", read as "%i" reads it and kept to 32 bits; the default when
// the key is missing or no number follows it.
std::int32_t KeyedInteger(std::string_view command, std::string_view key, std::string_view otherKey,
                          std::int32_t fallback)
{
    const std::optional<std::string> word = KeyedWord(command, key, otherKey);
    if (!word) return fallback;
    const char* number = word->c_str() + word->find('=') + 1;
    char* end = nullptr;
    const long long value = std::strtoll(number, &end, 0);
    if (end == number) return fallback;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(value)));
}

} // namespace

std::int32_t CSimpleIOLinkDriver::ParseLoggingCycleArg(std::string_view command)
{
    return KeyedInteger(command, "cycle=", "Cycle=", -1);
}

BYTE CSimpleIOLinkDriver::ParseModeArg(std::string_view command)
{
    return static_cast<BYTE>(KeyedInteger(command, "Mode=", "mode=", 1));
}

BYTE CSimpleIOLinkDriver::ParseCycleArg(std::string_view command)
{
    return static_cast<BYTE>(KeyedInteger(command, "Cycle=", "cycle=", 0));
}

bool CSimpleIOLinkDriver::ParsePreopArg(std::string_view command)
{
    return KeyedInteger(command, "Preop=", "preop=", 0) != 0;
}

BYTE CSimpleIOLinkDriver::ParsePortArg(std::string_view command)
{
    return KeyedInteger(command, "Port=", "port=", 0) != 0 ? 1 : 0;
}

WORD CSimpleIOLinkDriver::ParseIndexArg(std::string_view command)
{
    return static_cast<WORD>(KeyedInteger(command, "Index=", "index=", 0));
}

BYTE CSimpleIOLinkDriver::ParseSubIndexArg(std::string_view command)
{
    return static_cast<BYTE>(KeyedInteger(command, "SubIndex=", "subIndex=", 0));
}

BYTE CSimpleIOLinkDriver::ParseConfigArg(std::string_view command)
{
    return static_cast<BYTE>(KeyedInteger(command, "config=", {}, 0));
}

BYTE CSimpleIOLinkDriver::ParseCommandArg(std::string_view command)
{
    return static_cast<BYTE>(KeyedInteger(command, "command=", {}, 0));
}

int CSimpleIOLinkDriver::ParseDataArg(std::string_view command, std::span<BYTE> buffer)
{
    constexpr std::string_view key = "Data=";
    const std::size_t at = command.find(key);
    if (at == std::string_view::npos) return 0;
    const std::string_view list = command.substr(at + key.size());
    int count = 0;
    for (std::size_t begin = list.find_first_not_of(' '); begin != std::string_view::npos;
         begin = list.find_first_not_of(' ', begin)) {
        const std::size_t end = std::min(list.find(' ', begin), list.size());
        const std::string token(list.substr(begin, end - begin));
        char* stop = nullptr;
        const unsigned long long value = std::strtoull(token.c_str(), &stop, 16);
        if (stop != token.c_str() && static_cast<std::size_t>(count) < buffer.size())
            buffer[static_cast<std::size_t>(count)] = static_cast<BYTE>(value);
        ++count;
        begin = end;
    }
    return count;
}

std::u16string CSimpleIOLinkDriver::ParseFileNameArg(std::u16string_view command)
{
    constexpr std::u16string_view key = u"filename=";
    const std::size_t at = command.find(key);
    if (at == std::u16string_view::npos) return {};
    std::u16string_view word = command.substr(at + key.size());
    word = word.substr(0, word.find(u' '));
    return textcommand::DecodeFileName(word);
}

// ---- Small operations and texts --------------------------------------------------------------

int CSimpleIOLinkDriver::SetConnectionState(int value) { return connectionState.exchange(value) != value ? 1 : 0; }

void CSimpleIOLinkDriver::SetClientConnected(int client, int flag)
{
    if (client != kDeviceClient && client != kUserInterfaceClient) return;
    CAutoLock guard(lock);
    const int connected = flag ? 1 : 0;
    const bool changed = clientConnected[client].load() != connected;
    if (changed) eventQueue[client].Clear();
    clientConnected[client] = connected;
    if (changed && clientWatcher) clientWatcher();
}

void CSimpleIOLinkDriver::SetClientWatcher(std::function<void()> watcher)
{
    CAutoLock guard(lock);
    clientWatcher = std::move(watcher);
}

std::u16string CSimpleIOLinkDriver::GetDeviceName()
{
    CAutoLock guard(lock);
    return deviceName.GetValue();
}

void CSimpleIOLinkDriver::SetDeviceName(std::u16string_view name)
{
    SetName(name);
}

void CSimpleIOLinkDriver::ChooseMaster(std::u16string_view name)
{
    CAutoLock guard(lock);
    const std::u16string current = deviceName.GetValue();
    if (current.empty() || name.empty() || name == current) return;
    SetName(name);
    if (!clientConnected[kDeviceClient].load()) LetGoOfAMasterGivenUp();
}

void CSimpleIOLinkDriver::LetGoOfAMasterGivenUp()
{
    CAutoLock guard(lock);
    const std::u16string chosen = deviceName.GetValue();
    if (!open.load() || chosen.empty() || chosen == openedName) return;
    // What the flags said was about the other master's port.
    ioLinkMode = 0;
    sioMode = 0;
    connectionState = kStateNone;
    DropConnection(0);
}

std::u16string CSimpleIOLinkDriver::GetUnitSerial()
{
    if (!open.load()) return {};
    const std::lock_guard<std::mutex> guard(unitLock);
    return unitSerial;
}

std::u16string CSimpleIOLinkDriver::GetProductName()
{
    CAutoLock guard(lock);
    return plat::AnsiToUtf16(std::string(productName, strnlen(productName, sizeof productName)));
}

void CSimpleIOLinkDriver::SetValidationIds(int deviceId, int vendorId)
{
    CAutoLock guard(lock);
    validationDeviceId = deviceId;
    validationVendorId = vendorId;
    validationDeviceIdText.Update(HexText(deviceId));
    validationVendorIdText.Update(HexText(vendorId));
}

std::u16string CSimpleIOLinkDriver::GetValidationDeviceIdText()
{
    CAutoLock guard(lock);
    return validationDeviceIdText.GetValue();
}

std::u16string CSimpleIOLinkDriver::GetValidationVendorIdText()
{
    CAutoLock guard(lock);
    return validationVendorIdText.GetValue();
}

int CSimpleIOLinkDriver::GetValidationDeviceId()
{
    CAutoLock guard(lock);
    return validationDeviceId;
}

int CSimpleIOLinkDriver::GetValidationVendorId()
{
    CAutoLock guard(lock);
    return validationVendorId;
}

// ---- Masters the DTM takes -------------------------------------------------------------------

unsigned CSimpleIOLinkDriver::MasterNumberOf(std::string_view masterName)
{
    constexpr std::size_t kNumberStart = 6;
    unsigned number = 0xC9;
    if (masterName.size() <= kNumberStart) return number;
    const std::string digits(masterName.substr(kNumberStart));
    if (std::sscanf(digits.c_str(), "%X", &number) != 1) number = 0xC9;
    return number;
}

bool CSimpleIOLinkDriver::IsAcceptedMaster(std::string_view masterName)
{
    return tessivo::products::IsDtmMasterNumber(MasterNumberOf(masterName));
}
