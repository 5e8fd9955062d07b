// Opening and closing masters, port configuration and modes, identification, service commands and
// the raw frame exchange.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include "ConnectionTable.h"
#include "Discovery.h"
#include "Exchange.h"
#include "Isdu.h"
#include "clock.h"
#include "commport.h"
#include "tessivo.h"
#include "tessivo_products.h"

using namespace tessivo;

namespace {

constexpr int kMasterInfoBytes = 14; // reply bytes 0..13 of command 103

int VersionDigit(std::uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Opens the serial port and the connection; the handle, or -2, -3, -4.
int OpenConnection(const char* comName, ConnectionPtr& out)
{
    const std::string device = std::string("\\\\.\\") + comName;
    HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return -2;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!SetupComm(port, 1000, 1000) || !GetCommState(port, &dcb)) {
        CloseHandle(port);
        return -3;
    }
    dcb.BaudRate = 921600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(port, &dcb)) {
        CloseHandle(port);
        return -3;
    }
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(port, &timeouts);
    const int handle = ConnectionTable::AllocConnection(port, comName, out);
    if (handle < 0) {
        CloseHandle(port);
        return handle;
    }
    if (!out->StartReceiver(out)) {
        // Without its receiver the connection cannot work: the slot and the port are free again.
        out.reset();
        ConnectionTable::FreeConnection(handle);
        CloseHandle(port);
        return -2;
    }
    return handle;
}

// The identification exchange: fills `info` and, when asked, the reply bytes 0..13.
int ReadMasterInfo(const ConnectionPtr& c, MasterInfo* info, std::uint8_t* raw)
{
    if (info) {
        std::memset(info, 0, sizeof *info);
        std::strcpy(info->version, "N/A");
    }
    Exchange exchange(c);
    RequestFrame frame(kMasterInfo);
    if (int r = exchange.Request(frame, 0, kHeaderSize)) return r;
    if (exchange.ReplyCommand() != kMasterInfo || exchange.ReplyPayloadLength() < kMasterInfoBytes) return -11;
    const std::uint8_t* p = exchange.ReplyPayload();
    if (info) {
        std::snprintf(info->version, sizeof info->version, "%c.%c.%c/%c.%c.%c", p[0], p[1], p[2], p[11], p[12], p[13]);
        for (int i = 0; i < 3; ++i) {
            info->firstVersion[i] = static_cast<std::uint8_t>(VersionDigit(p[i]));
            info->secondVersion[i] = static_cast<std::uint8_t>(VersionDigit(p[11 + i]));
        }
    }
    if (raw) std::memcpy(raw, p, kMasterInfoBytes);
    return 0;
}

// The model number of an accepted master, or null.
const char* AcceptedModel(const std::uint8_t* p)
{
    const products::FirmwareVersion min = products::kMinimumFirmware;
    const int have[3] = {VersionDigit(p[0]), VersionDigit(p[1]), VersionDigit(p[2])};
    const int need[3] = {min.major, min.minor, min.patch};
    for (int i = 0; i < 3; ++i) {
        if (have[i] > need[i]) break;
        if (have[i] < need[i]) return nullptr;
    }
    if (p[5] != 0) return nullptr;
    bool family = false;
    for (const char* f : products::kAcceptedFamilies) family = family || (p[3] == f[0] && p[4] == f[1]);
    if (!family) return nullptr;
    const std::uint16_t product = static_cast<std::uint16_t>((p[6] << 8) | p[7]);
    for (const auto& accepted : products::kAcceptanceTable.rows) {
        const products::IdentificationRow& row = accepted.row;
        if (row.productCode != product) continue;
        if (row.needsExtraBytes && (p[9] != products::kExtraByte9 || p[10] != products::kExtraByte10)) continue;
        return accepted.modelNumber;
    }
    return nullptr;
}

bool InIoLinkCheckedMode(std::uint8_t mode) { return mode == 1 || mode >= 10; }

// Reads direct parameter page 1 (index 0, subindex 0) into `page`: the library's own request,
// synchronous whatever the callbacks, so that it never reaches the caller's completion callback.
// With the read callback set and an asynchronous request pending it is busy (3), as IOL_ReadReq.
int ReadDirectPage(const ConnectionPtr& c, int port, std::uint8_t* page)
{
    IsduRequest request{};
    const int r = ReadIsdu(c, port, 0, 0, &request, nullptr);
    if (r == 0) std::memcpy(page, request.data, 16);
    return r;
}

// Sends command 14 and leaves the reply bytes 1..4 in `mode`.
int ExchangeGetMode(const ConnectionPtr& c, int port, std::uint8_t mode[5])
{
    Exchange exchange(c);
    RequestFrame frame(kGetMode); // its two payload bytes stay 0
    if (int r = exchange.Request(frame, port, kHeaderSize + 2)) return r;
    if (exchange.ReplyCommand() != kGetMode || exchange.ReplyPayloadLength() < 5) return -11;
    std::memcpy(mode, exchange.ReplyPayload(), 5);
    return 0;
}

// Sends a status command, whose reply is taken whatever its code (a late reply of an earlier
// request aside, see Exchange); answers reply byte 0, or -11 when the reply has none.
int ExchangeStatus(const ConnectionPtr& c, RequestFrame& frame, int port, int length)
{
    Exchange exchange(c);
    if (int r = exchange.Request(frame, port, length)) return r;
    return exchange.ReplyPayloadLength() >= 1 ? exchange.ReplyPayload()[0] : -11;
}

// Opens a master found in `candidates` (one reading of the device list serves every question);
// `masterName` (16 characters) gets the name the master's USB identity gives.
int CreateConnection(const char* comName, const Candidates& candidates, char* masterName)
{
    if (!GetMasterSerialName(comName, masterName, candidates)) return -9;
    if (!IsSupportedMaster(comName, candidates)) return -2;
    ConnectionPtr c;
    const int handle = OpenConnection(comName, c);
    if (handle < 0) return handle;
    // Identified before any caller can reach the connection: a caller still holding the number
    // of a closed connection that this one reuses gets -7 until it is open.
    std::uint8_t id[kMasterInfoBytes] = {};
    const char* model = nullptr;
    if (std::strstr(masterName, "USB2") && ReadMasterInfo(c, nullptr, id) == 0) model = AcceptedModel(id);
    if (!model) {
        ConnectionTable::Close(c);
        return -9;
    }
    for (int i = 0; i < 3; ++i) c->firmware[i] = static_cast<std::uint8_t>(VersionDigit(id[i]));
    ConnectionTable::Publish(c);
    ConnectionTable::SetCurrentMasterName(std::string("USB2") + model + std::string(comName).substr(0, 6));
    return handle;
}

} // namespace

extern "C" {

TESSIVO_API int IOL_Create(const char* comName)
{
    ConnectionTable::SetCurrentMasterName(std::string(15, ' '));
    if (!comName) return -10;
    char masterName[16];
    return CreateConnection(comName, CollectCandidates(), masterName);
}

TESSIVO_API int IOL_CreateEx(const char* comName, char* masterName)
{
    ConnectionTable::SetCurrentMasterName(std::string(15, ' '));
    if (!comName) return -9;
    char name[16];
    const int r = CreateConnection(comName, CollectCandidates(), name);
    if (r > 0 && masterName) {
        const std::string text = (std::string(name) + std::string(comName).substr(0, 6)).substr(0, 15);
        std::memset(masterName, 0, 16);
        std::memcpy(masterName, text.data(), text.size());
    }
    return r;
}

TESSIVO_API int IOL_Destroy(int handle) { return ConnectionTable::Close(handle); }

TESSIVO_API int IOL_GetDLLInfo(DllInfo* info)
{
    if (!info) return -10;
    std::memset(info, 0, sizeof *info);
    std::strcpy(info->build, "0020");
    std::strcpy(info->date, "Dec 15 2021");
    std::strcpy(info->version, "2.01");
    return 0;
}

TESSIVO_API int IOL_GetMasterInfo(int handle, MasterInfo* info)
{
    // The handle first, as in every export: a connection whose device has gone is closed (-5)
    // whatever the record.
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (!info) return -10;
    return ReadMasterInfo(c, info, nullptr);
}

TESSIVO_API int IOL_SetPortConfig(int handle, int port, const PortConfig* config)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (!config) return -10;
    if (InIoLinkCheckedMode(config->portMode) &&
        (config->cycleTime >= 0xC0 || (config->revision != 0x10 && config->revision != 0x11) ||
         config->validation > 2 || config->inputLength > 32 || config->outputLength > 32))
        return -10;
    RequestFrame frame(kSetPortConfig);
    std::memcpy(frame.Payload(), config, sizeof *config);
    const bool resets = config->portMode != 3 && config->portMode != 4 && config->portMode != c->LastPortMode();
    int status = -1;
    {
        Exchange exchange(c);
        if (resets) exchange.ResetPortStateWhenSent(port);
        if (int r = exchange.Request(frame, port, kHeaderSize + static_cast<int>(sizeof *config)))
            return r;
        if (exchange.ReplyPayloadLength() >= 1) status = exchange.ReplyPayload()[0];
    }
    if (status == 0 || status == 21) {
        c->SetLastConfig(reinterpret_cast<const std::uint8_t*>(config));
        return 0;
    }
    return status == 1 ? -12 : -11;
}

TESSIVO_API int IOL_SetCommand(int handle, int port, int command)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    RequestFrame frame(kSetCommand);
    frame.Payload()[0] = 0x00;
    frame.Payload()[1] = static_cast<std::uint8_t>(command);
    return ExchangeStatus(c, frame, port, kHeaderSize + 2);
}

TESSIVO_API int IOL_GetMode(int handle, int port, ModeInfo* info)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (!info) return -10;
    std::memset(info, 0, sizeof *info);
    std::strcpy(info->comName, "N/A");
    std::uint8_t mode[5];
    if (int r = ExchangeGetMode(c, port, mode)) return r;
    info->portMode = mode[1];
    info->identity = mode[4];
    info->modeByte2 = mode[2];
    info->modeByte3 = mode[3];
    if (info->portMode == 1 && info->identity != 0) {
        std::uint8_t page[16];
        if (int r = ReadDirectPage(c, port, page)) return r;
        std::memcpy(info->deviceId, page + 9, 3);
        std::memcpy(info->vendorId, page + 7, 2);
        std::memcpy(info->functionId, page + 12, 2);
    }
    std::memcpy(info->comName, c->comName, sizeof info->comName);
    info->comName[sizeof info->comName - 1] = 0;
    return 0;
}

TESSIVO_API int IOL_GetModeEx(int handle, int port, ModeInfoEx* info, int keep)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (!info) return -10;
    if (keep == 0) std::memset(info, 0, sizeof *info);
    std::uint8_t mode[5];
    if (int r = ExchangeGetMode(c, port, mode)) return r;
    info->portMode = mode[1];
    info->baudRate = mode[3];
    info->portStatus = c->GetPortStatus(port);
    std::memcpy(info->comName, c->comName, sizeof info->comName);
    info->comName[sizeof info->comName - 1] = 0;
    if (keep == 0 && (info->portStatus & 0x93) != 0x80) {
        if (int r = ReadDirectPage(c, port, info->directPage)) return r;
    }
    return 0;
}

TESSIVO_API int IOL_GetSensorStatus(int handle, int port, int* status)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckHandle(handle, c)) return r;
    if (!status) return -10;
    *status = c->GetPortStatus(port);
    return 0;
}

TESSIVO_API int IOL_SetTransparentModeExt(int handle, int port, const TransparentConfig* config)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (c->CheckFirmwareSupport(kTransparentMode) != 0) return -13;
    if (!config) return -10;
    static constexpr std::uint32_t kBauds[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400, 65535};
    const std::uint32_t* v = config->values;
    if (std::find(std::begin(kBauds), std::end(kBauds), v[5]) == std::end(kBauds)) return -10;
    for (int i : {0, 1, 3, 7, 8, 10})
        if (v[i] > 60682) return -10;
    if (v[6] > 16 || v[9] > 32) return -10;
    RequestFrame frame(kTransparentMode);
    std::uint8_t* p = frame.Payload(); // bytes 0..2 stay 0
    for (int i = 0; i < 23; ++i)
        for (int b = 0; b < 4; ++b) p[3 + i * 4 + b] = static_cast<std::uint8_t>(v[i] >> (8 * b));
    int status = -11;
    {
        Exchange exchange(c);
        if (int r = exchange.Request(frame, port, 100)) return r;
        if (exchange.ReplyCommand() != kTransparentMode || exchange.ReplyPayloadLength() < 1) return -11;
        status = exchange.ReplyPayload()[0];
    }
    // The master has left the frame protocol: a stop-logging request would only wait for a reply
    // that never comes. The connection the switch went out on is closed, never one that took its
    // number after another thread closed it meanwhile.
    if (status == 0) ConnectionTable::CloseSilently(c);
    return status;
}

TESSIVO_API int IOL_SetTransparentMode(int handle, const TransparentConfig* config)
{
    return IOL_SetTransparentModeExt(handle, 0, config);
}

TESSIVO_API int IOL_SetCPU_Pin(int handle, int pin, int value)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (ConnectionTable::CurrentMasterName().find(products::kCpuPinModel) == std::string::npos) return -13;
    RequestFrame frame(kCpuPin);
    frame.Payload()[0] = static_cast<std::uint8_t>(pin);
    frame.Payload()[1] = static_cast<std::uint8_t>(value & 1);
    return ExchangeStatus(c, frame, 0, kHeaderSize + 2);
}

TESSIVO_API int IOL_Command(int handle, int port, std::uint8_t* frame, int length, int* replyLength)
{
    ConnectionPtr c;
    if (int r = ConnectionTable::CheckRequest(handle, c)) return r;
    if (!frame || !replyLength || length < kHeaderSize || length > kSendFrameSize) return -10;
    RequestFrame request(frame[3]);
    std::memcpy(request.bytes, frame, static_cast<std::size_t>(length));
    Exchange exchange(c);
    if (int r = exchange.RequestBuilt(request, port, length)) return r;
    const int available = std::max(exchange.ReplyLength(), 0);
    const int n = std::clamp(*replyLength, 0, available);
    std::memcpy(frame, exchange.Reply(), static_cast<std::size_t>(n));
    *replyLength = n;
    return 0;
}

} // extern "C"
