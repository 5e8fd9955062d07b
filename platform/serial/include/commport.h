// Serial communication devices: opening a COM port, its line settings and time-outs, reading and
// writing. Implemented over termios: a port is always in raw mode (no echo, no line editing, no
// character translation), exclusive to its opener, and read without blocking. A port whose device
// has gone (unplugged, or the far end of a pseudo-terminal closed) answers every read and write
// with ERROR_ACCESS_DENIED.
#pragma once
#include "handle.h"
#include "hresult.h"
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "wintypes.h"

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

struct SECURITY_ATTRIBUTES;

// Line settings of a port.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};

// Read and write time-outs in milliseconds of the layer's clock. ReadIntervalTimeout MAXDWORD with
// both read totals 0 makes a read return at once with what is buffered.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

// Opens "\\.\COM<n>" (or "COM<n>", any letter case; the name is resolved by the rule of
// comnames.h) or the absolute path of a terminal device. Answers INVALID_HANDLE_VALUE with the
// last error set on failure: ERROR_FILE_NOT_FOUND for an unknown name, ERROR_ACCESS_DENIED when
// the port is already open (share mode 0 makes a port exclusive, in this process and for others).
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// Sets the size of the receive buffer the layer keeps in front of the device (the transmit size
// has no equivalent and is accepted).
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);
BOOL GetCommState(HANDLE port, DCB* dcb);
// Applies the settings over raw mode; DTR and RTS follow fDtrControl and fRtsControl where the
// device has modem lines (a pseudo-terminal has none, which is not an error).
BOOL SetCommState(HANDLE port, const DCB* dcb);
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
// ReadFile, WriteFile and CloseHandle (handle.h) serve ports too. A write returns when every byte
// has been handed to the device; a device that takes nothing for 5 s of clock time fails it with
// ERROR_TIMEOUT.

namespace plat {

enum class CommWait { Data, Timeout, Cancelled, Gone, Failed };
// Waits until the port has bytes to read, at most `timeoutMs` of clock time (INFINITE: no limit).
// Gone sets ERROR_ACCESS_DENIED. A CancelCommWait since the last wait ends it with Cancelled.
// This is the port's watcher (one thread at a time): while the watch is off (WatchCommInput) it
// sleeps through arriving bytes, and only a cancel, a hang-up or the time-out end it.
CommWait WaitForCommInput(HANDLE port, DWORD timeoutMs);
// Wakes the thread that waits in WaitForCommInput on this port (or the next one to wait).
BOOL CancelCommWait(HANDLE port);
// Turns the watch of WaitForCommInput on (the default) or off; turning it back on wakes the
// watcher at once when bytes are waiting. A thread that reads the port need not turn it off: bytes
// it waits for in WaitForCommBytes wake it alone.
BOOL WatchCommInput(HANDLE port, BOOL on);
// Waits like WaitForCommInput, for a thread that is not the watcher: whatever the watch, and
// without taking or answering the watcher's cancel. Bytes that come while a thread waits here
// wake that thread and not the watcher; bytes that come while none does wake the watcher. A
// CancelCommBytesWait since the last such wait ends it with Cancelled.
CommWait WaitForCommBytes(HANDLE port, DWORD timeoutMs);
// Wakes the thread that waits in WaitForCommBytes on this port (or the next one to wait).
BOOL CancelCommBytesWait(HANDLE port);

// The object behind an open port's handle, for a caller that reaches one port several times for
// every exchange: its calls answer as ReadFile, WriteFile, WaitForCommInput, WaitForCommBytes and
// CommInputSeen on the handle, without the handle's look-up in the table (a lock, a search and a
// type check each time), also once the handle is closed (ERROR_INVALID_HANDLE).
class CommPortObject : public IoObject {
public:
    virtual CommWait WaitForInput(DWORD timeoutMs) = 0;
    virtual CommWait WaitForBytes(DWORD timeoutMs) = 0;
    virtual bool CancelBytesWait() = 0;
    // Write, telling when the device took the last byte where the write had to wait for it (a
    // device that takes nothing for a while): `tookAtMs` is then that clock reading, else 0 (the
    // bytes went at once, and the caller's own reading from before the call stands). And, in
    // `inputSeen`, what the port had received (InputSeen) as the write began: counted just before
    // the first byte goes to the device, after any wait for the port, so every byte counted later
    // came after that (0 when the write failed before).
    virtual bool WriteTelling(const void* buffer, DWORD size, DWORD* done, std::uint64_t* tookAtMs,
                              std::uint64_t* inputSeen) = 0;
    virtual std::uint64_t InputSeen() = 0;
};
// Null (ERROR_INVALID_HANDLE) when the handle names no open port.
std::shared_ptr<CommPortObject> CommPortOf(HANDLE port);

// The device path a port handle has open (tests and diagnostics).
std::string CommDevicePath(HANDLE port);
// The number of the device a port handle has open (its node's st_rdev): the same whatever path
// led to the node (a symlink, a link of /proc, the node itself) and whatever is done to the node's
// mode or times; a device that comes later may get the number of one that went. 0 when the handle
// names no open port.
std::uint64_t CommDeviceNumber(HANDLE port);
// The port's running number among the ports this process opened (1 for the first; 0 when the
// handle names no open port): unlike a handle's value, never taken again.
std::uint64_t CommOpenNumber(HANDLE port);
// Names the state of the device node a port handle has open, from its inode and change time: a
// node made anew at the same path (a device unplugged and another one, or the same, plugged in; a
// pseudo-terminal whose number is taken again) gets another name, but so does the same node once
// its mode, owner, access list or times change, and two nodes made at one path within one tick
// of the file system's clock (a few milliseconds) may look the same. So it tells nodes apart
// only while both are open; it does not say whether a device is the same. Empty when the handle
// names no open port.
std::string CommDeviceInstance(HANDLE port);
// Bytes received and not yet read (0 also for a port that failed): a cheap look, without reading,
// that counts every byte the terminal layer had received from the device when it was called.
std::size_t CommInputQueued(HANDLE port);
// Bytes the port has received since it was opened: what reads returned and what is queued, counted
// in one look (CommInputTaken: what reads returned). The difference between two counts places a
// byte on the line: whether it came before a moment or after.
std::uint64_t CommInputSeen(HANDLE port);
std::uint64_t CommInputTaken(HANDLE port);
// For tests: whether the port has read or holds every byte the device sent before the call. The
// terminal layer hands received bytes over a moment after they came, and a look at the port counts
// only those handed over; with nothing left to read the look first waits for the hand-over, so then
// (true, `seen` set to CommInputSeen) nothing is still on its way. While bytes wait to be read
// nothing tells (false).
bool CommInputAllSeen(HANDLE port, std::uint64_t* seen);
// Whether the device has hung up (gone), looked at without reading or waiting: a thread that
// does not read the port may look while another one holds it.
bool CommHungUp(HANDLE port);

// Failure injection for tests: the next `times` calls of `call` (-1: every call until cleared),
// after `skip` calls that pass, fail with `error`. A Write fault with `shortBytes` >= 0 instead
// writes only that many bytes and reports success with the short count.
enum class SerialCall { Open, SetupComm, GetCommState, SetCommState, SetCommTimeouts, Read, Write, Close };
void InjectSerialFault(SerialCall call, DWORD error, int times = 1, int skip = 0, int shortBytes = -1);
void ClearSerialFaults();
// Failures still to come for `call` (-1: until cleared).
int RemainingSerialFaults(SerialCall call);

// Write faults of one device, for tests: the next `times` writes to the device that
// CommDevicePath names `devicePath` first stall `stallMs` of the clock (a device that takes
// nothing), then fail with `error`, or, with `error` 0, go through. ClearSerialFaults clears them.
void InjectSerialWriteFault(const std::string& devicePath, DWORD error, DWORD stallMs, int times = 1);
// The writes such faults have acted on (failed or stalled) since the last ClearSerialFaults: on
// the device at `devicePath`, or with an empty path on every device.
int SerialWriteFaultsTaken(const std::string& devicePath = {});

// For tests: `hook` runs once, on the writing thread, in the next write to the device that
// CommDevicePath names `devicePath`, as that write begins: after any stall, just before the port
// counts what it has received (WriteTelling's `inputSeen`, the record of writes) and the first
// byte goes to the device. What the device sends meanwhile came before the write. A later call
// replaces a hook not yet run; an empty one, or ClearSerialFaults, drops it.
void BeforeNextSerialWrite(const std::string& devicePath, std::function<void()> hook);

// A record of the writes to every port, for tests that must tell whether bytes the device sent
// came before a write began (a write's answer cannot come before it; a byte that did is no
// answer). While it is on, every write notes as it begins (where WriteTelling counts `inputSeen`:
// after any stall, just before the first byte goes to the device) its running number, the moment
// by the layer's clock, the writing thread, the device and the bytes it was given, and which port
// wrote and how many bytes it had received by then (a byte counted later came after). A write
// that fails before it began (an injected fault) notes nothing. Off unless a test turns it on: a
// write then only looks at a flag.
struct SerialWriteRecord {
    std::uint64_t number = 0;  // 1 for the first write since the record was turned on
    std::uint64_t startMs = 0; // the layer's clock
    std::thread::id thread;
    std::string devicePath;    // as CommDevicePath names it
    std::vector<std::uint8_t> bytes;
    std::uint64_t port = 0;      // the writing port's CommOpenNumber
    std::uint64_t inputSeen = 0; // its CommInputSeen as the write began
};
// Turns the record on (empty) or off (dropping it).
void RecordSerialWrites(bool on);
// How many writes have begun since the record was turned on: a write whose number is at most
// this began before the call, one with a greater number after it.
std::uint64_t SerialWritesBegun();
// The writes recorded with numbers from `from` on.
std::vector<SerialWriteRecord> SerialWritesRecorded(std::uint64_t from = 1);

} // namespace plat
