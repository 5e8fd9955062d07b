// A simulated USB IO-Link master on a pseudo-terminal, for tests and the demo.
//
// It opens a pty, presents it as a plugged USB serial master (a fake sysfs entry under the
// given root and a COM<n> symlink in the given port-map directory), and
// plays the master's side of the frame protocol on its own thread: identification, port
// configuration and modes, ISDU, process data, events, data storage and process-data log
// samples, with one scripted IO-Link device behind `Options::devicePort`.
//
// Published entries (removed again by Stop and Unplug), k chosen free:
//   <sysfsRoot>/devices/usb1/1-<k>/{idVendor,idProduct,serial,product,manufacturer}
//   <sysfsRoot>/devices/usb1/1-<k>/1-<k>:1.0/ttySIM<k>/
//   <sysfsRoot>/class/tty/ttySIM<k>/dev      "<major>:<minor>" of the pty slave
//   <sysfsRoot>/class/tty/ttySIM<k>/device   -> .../1-<k>:1.0/ttySIM<k>
//   <portMapDir>/COM<n>                      -> the pty slave, e.g. /dev/pts/7, or with
//                                               `linkThroughProcess` /proc/<pid>/fd/<n>
//
// Every delay the simulator makes (device start-up, late replies, split headers, log intervals)
// runs on the platform clock, so a test that installs a ScaledClock or ManualClock controls it.
//
// Thread safety: every public member may be called from any thread while the simulator runs.
//
// Wire ports: the port byte of a frame. The device sits on `devicePort` (0 by default: the port
// the communication DTM drives); the other ports up to `portCount` - 1 are empty ports; port
// 255 addresses all ports for process data.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessivo_products.h"

namespace simmaster {

using Bytes = std::vector<std::uint8_t>;

// Command codes of the frame protocol.
namespace cmd {
inline constexpr std::uint8_t kSetCommand = 1;
inline constexpr std::uint8_t kIsduRead = 2;
inline constexpr std::uint8_t kIsduWrite = 3;
inline constexpr std::uint8_t kEvent = 4;            // sent by the master on its own
inline constexpr std::uint8_t kIsduReadError = 6;
inline constexpr std::uint8_t kIsduWriteError = 7;
inline constexpr std::uint8_t kIsduWriteOk = 8;
inline constexpr std::uint8_t kIsduReadOk = 9;
inline constexpr std::uint8_t kReadInputs = 10;
inline constexpr std::uint8_t kWriteOutputs = 11;
inline constexpr std::uint8_t kTransferProcessData = 12;
inline constexpr std::uint8_t kReadOutputs = 13;
inline constexpr std::uint8_t kGetMode = 14;
inline constexpr std::uint8_t kSetPortConfig = 15;
inline constexpr std::uint8_t kDsCommand = 21;
inline constexpr std::uint8_t kDsContentGet = 22;
inline constexpr std::uint8_t kDsChunk = 23;
inline constexpr std::uint8_t kDsContentSetOpen = 24;
inline constexpr std::uint8_t kDsNoContent = 25;
inline constexpr std::uint8_t kStartLogging = 30;
inline constexpr std::uint8_t kStopLogging = 31;
inline constexpr std::uint8_t kLogSample = 32;        // sent by the master on its own
inline constexpr std::uint8_t kMasterInfo = 103;
inline constexpr std::uint8_t kTransparentMode = 111;
inline constexpr std::uint8_t kCpuPin = 112;
} // namespace cmd

// Port modes as the port configuration (byte 1) sets them and command 14 reports them.
namespace mode {
inline constexpr std::uint8_t kOff = 0;
inline constexpr std::uint8_t kIoLink = 1;            // reported for every IO-Link mode below
inline constexpr std::uint8_t kDigitalIn = 3;
inline constexpr std::uint8_t kDigitalOut = 4;
inline constexpr std::uint8_t kIoLinkPreoperate = 10; // start up and stay in preoperate
inline constexpr std::uint8_t kIoLinkOperate = 11;    // start up and go on to operate
inline constexpr std::uint8_t kIoLinkOperate2 = 12;   // as 11
inline constexpr std::uint8_t kIoLinkPreoperate2 = 13;// as 10
} // namespace mode

// Port commands (command 1, second payload byte).
namespace portcmd {
inline constexpr std::uint8_t kDeactivate = 5;  // leave IO-Link: the port falls back to digital input (mode 3)
inline constexpr std::uint8_t kOutputsValid = 6;   // the process data out the port sends are valid
inline constexpr std::uint8_t kOutputsInvalid = 7; // ... are not valid; the port stays where it is
inline constexpr std::uint8_t kOperate = 8;
} // namespace portcmd

// Event codes the master sends when a port changes state, and the state each one means.
namespace evt {
inline constexpr std::uint16_t kPortStatus = 0x0010;   // qualifier 0xC0: no device / inactive; 0x80: operate
inline constexpr std::uint16_t kCommLost = 0x001A;     // communication fault
inline constexpr std::uint16_t kPreoperate = 0x0024;   // device reached preoperate
inline constexpr std::uint16_t kWrongDevice = 0x0040;  // validation failed (0x0040..0x0048)
inline constexpr std::uint8_t kComing = 0xC0;
inline constexpr std::uint8_t kGoing = 0x80;
inline constexpr std::uint8_t kSingleShot = 0x40;
} // namespace evt

// The state of the device port as the simulated master sees it.
enum class PortState {
    Inactive,    // port off, in SIO mode, or no device answering
    Preoperate,  // IO-Link communication up, process data not yet exchanged
    Operate,     // cyclic process data
    Fault,       // validation failed or communication lost
};

// One IO-Link event frame (code 4). Byte names follow the event record.
struct Event {
    int port = 0;
    std::uint16_t code = 0;
    std::uint8_t qualifier = evt::kSingleShot; // mode bits: 0x40 single shot, 0x80 going, 0xC0 coming
    std::uint8_t instance = 4;                 // event byte 0: 0..4 (4 application)
    std::uint8_t type = 0x10;                  // event byte 2: 0x10 message, 0x20 warning, 0x30 error
    std::uint8_t pdFlag = 0;                   // event byte 3: 0x40 marks invalid process data
    std::uint8_t source = 0;                   // event byte 4: not 0 when the master generated it
};

// A frame as it crossed the line, split into its fields (length from the length field).
struct Frame {
    std::uint16_t length = 0;
    std::uint8_t command = 0;
    std::uint8_t port = 0;
    Bytes payload;
    Bytes Raw() const; // the wire bytes: length, marker, command, port, payload
};

enum class FaultKind {
    NoReply,     // the request is taken in and never answered
    LateReply,   // the answer goes out `delayMs` after the request
    WrongCode,   // the answer's command code is replaced by `code`
    ShortReply,  // the answer is cut to `size` bytes (length field included, at least 5)
    Oversized,   // the answer is padded with zero bytes to `size` bytes; above 500 a reader drops it
    SplitHeader, // the answer's first `splitAt` bytes, then a pause of `delayMs`, then the rest
    StaleBytes,  // `bytes` go out, then a pause of `delayMs`, then the answer
    Unplug,      // the request is taken in, then the master unplugs instead of answering
    Duplicate,   // the answer goes out twice, both copies in one write
    Foreign,     // the bytes of another frame go out instead: the last answer to another command
                 // (never an ISDU answer, by its code)
    Endless,     // an answer of several frames (an upload) never ends: no frame has the last flag,
                 // and they go on to `size` frames in all, the first `delayMs` after the request,
                 // the others `spacingMs` apart
};

// A fault switch. It applies to the answers of requests whose command is `command` (any command
// when -1), `count` times (0: until ClearFaults). When an answer has several frames (a
// data-storage upload) the fault acts on the first; a late answer delays them all.
struct Fault {
    FaultKind kind = FaultKind::NoReply;
    int command = -1;
    int count = 1;
    std::uint32_t delayMs = 0;   // LateReply, SplitHeader, StaleBytes
    std::uint8_t code = 0x7E;    // WrongCode
    std::uint16_t size = 5;      // ShortReply, Oversized
    int splitAt = 2;             // SplitHeader: bytes before the pause (2: after the length field)
    Bytes bytes{0x07};           // StaleBytes
    int unharmed = 0;            // answers of such requests that go out as they are, first
    // LateReply: the frames of an answer of several frames go out this far apart, the first one
    // `delayMs` after the request (0: all at once).
    std::uint32_t spacingMs = 0;
};

// The IO-Link device behind the device port. Parameters are ISDU index/subindex entries; index 0
// and 1 read the direct parameter pages (subindex 0 the whole 16 bytes, 1..16 one byte each).
struct Parameter {
    Bytes value;
    bool writable = false;
    // Answered instead of the value (reads and writes) when set: error code, additional code.
    std::optional<std::array<std::uint8_t, 2>> error;
    // The most bytes a write may bring; a longer one is refused with 0x80 0x30 (value out of range).
    std::size_t maxLength = 232;
};

// A distance sensor's reading that moves by itself: the distance goes up and down between `nearMm`
// and `farMm` once per `periodMs` of the platform clock, starting at `startMm` on its way up when
// the simulator is made. The device's inputs then are the distance in millimetres (2 bytes, most
// significant first) and a switching byte: 1 while the distance lies below the switch point
// (index 0x40), else 0. SetInputs holds the inputs still from then on.
struct DistanceReading {
    bool moving = false;
    std::uint16_t nearMm = 100;
    std::uint16_t farMm = 600;
    std::uint16_t startMm = 300;
    std::uint32_t periodMs = 60000;
};

// Data-storage events the master raises (event code, generated by the master).
namespace dsevt {
inline constexpr std::uint16_t kNoChange = 40;
inline constexpr std::uint16_t kIdentFault = 41;
inline constexpr std::uint16_t kUploadFault = 43;
inline constexpr std::uint16_t kDownloadFault = 44;
inline constexpr std::uint16_t kUpload = 51;
inline constexpr std::uint16_t kDownload = 52;
// Raised by the device after one of its stored parameters changed: it asks the master to upload.
inline constexpr std::uint16_t kDeviceUploadRequest = 0xFF91;
} // namespace dsevt

// The status the master answers a download of content (command 23, last chunk) it does not take.
namespace dsstatus {
inline constexpr std::uint8_t kTransferBroken = 1; // chunks out of order, or beyond the announced sizes
inline constexpr std::uint8_t kNotContent = 2;     // the bytes are not content in the master's form
} // namespace dsstatus

// The master's own form of its data-storage content, as it hands it out in an upload and takes it
// back in a download: the device's vendor id (2 bytes) and device id (3), then per stored parameter
// its index (2, most significant first), subindex, length (1 to 232) and value.
struct DsRecord {
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    Bytes value;
};
struct DsContentForm {
    std::array<std::uint8_t, 5> identity{};
    std::vector<DsRecord> records;
};
inline constexpr std::size_t kDsMaxValue = 232;
// The content the bytes hold, or nothing when they are not content in that form, whole.
std::optional<DsContentForm> ReadDsContent(std::span<const std::uint8_t> bytes);
Bytes WriteDsContent(const DsContentForm& content);

struct DeviceOptions {
    bool present = true;
    // Direct parameter page 1: master command, master cycle time (written by the master at each
    // start-up: the cycle it runs the port with), min cycle time, M-sequence
    // capability, revision (0x11), process data in (bits or bytes, as IO-Link codes it, and 0x40:
    // the switching output works in SIO mode), process data out, vendor id (2, MSB first), device
    // id (3), function id (2), reserved, system command.
    std::array<std::uint8_t, 16> directPage{0x00, 0x00, 0x0A, 0x01, 0x11, 0xC2, 0x81, 0x05, 0x3A,
                                            0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00};
    std::string vendorName = "Sample Sensorics";   // index 0x10
    std::string vendorText = "www.sample.invalid";  // index 0x11
    std::string productName = "SIM-DIST 100";      // index 0x12
    std::string productId = "SD100";               // index 0x13
    std::string productText = "Distance sensor";   // index 0x14
    std::string serialNumber = "SN0001";           // index 0x15
    std::string hardwareRevision = "1";            // index 0x16
    std::string firmwareRevision = "1.2";          // index 0x17
    // A writable parameter: index 0x18 (application-specific tag), up to 32 bytes.
    std::string applicationTag = "***";
    Bytes inputs{0x01, 0x2C, 0x00};                // process data in (at most 32 bytes)
    DistanceReading distance;                      // when moving, the inputs follow it instead
    std::uint8_t outputLength = 2;                 // bytes of process data out the device takes:
                                                   // the master holds as many, zero until written
    bool inputsValid = true;                       // process-data status byte 0 in operate
    std::uint8_t baudCode = 2;                     // command 14 byte 3: 0, 1, 2 for 4800, 38400, 230400
    std::uint32_t startupMs = 20;                  // from a port configuration to preoperate
    std::uint32_t operateMs = 20;                  // from preoperate on to operate (modes 1, 11, 12)
    std::uint32_t dsTransferMs = 30;               // an upload or download between master and device
};

// The sample sensor under another device id and name, its vendor's: the wrong device that a
// person plugs where a device DTM expects the sample sensor. A master that validates the sample
// sensor's identity refuses it (event 0x0040) and does not start it.
DeviceOptions WrongDeviceOptions(DeviceOptions base = {});

// Answers that tell requests apart, for tests that check which answer reached which request.
// With `on` set the master stamps answers with its id and the running number of the request frame
// they answer (1 for the first frame it received, counted across unplugs), and keeps a record of
// every request and the frames that went out in answer to it (see SimMaster::AnswerRecord):
// - ISDU reads of the indices firstIndex..lastIndex (any subindex, on any port, whatever the
//   device's state) answer the stamp, then the index (most significant byte first) and the
//   subindex; writes to them are taken (and recorded) and answered ok;
// - reading the inputs (command 10) of one port answers the stamp and status 0; the process-data
//   exchange (12) answers the outputs it brought, then the stamp, then status 0;
// - a raw frame under `rawCommand` is answered under the same code with its own payload, then the
//   stamp;
// - reading the outputs (command 13) of one port answers the stamp, then the port's outputs;
// - with uploadSize set, an upload (command 22) hands out that many bytes, each chunk's data
//   starting with the stamp and the chunk's number (0, 1, ...), the rest 0xA5.
// Every other request is answered as without it. Faults act on stamped answers as on any other.
struct EchoOptions {
    bool on = false;
    std::uint8_t masterId = 0;
    std::uint16_t firstIndex = 0x5000;
    std::uint16_t lastIndex = 0x5FFF;
    std::uint8_t rawCommand = 0x78;
    std::uint16_t uploadSize = 0;
};
inline constexpr std::size_t kStampSize = 5; // master id, request number (4 bytes, MSB first)
struct Stamp {
    std::uint8_t masterId = 0;
    std::uint32_t request = 0;
};
// The stamp at the start of `bytes`, or nothing when they are too short.
std::optional<Stamp> ReadStamp(std::span<const std::uint8_t> bytes);

// What the master did with one request frame (with EchoOptions::on).
struct Answered {
    std::uint64_t request = 0;            // its running number
    std::uint64_t receivedMs = 0;         // platform clock
    Frame frame;
    std::optional<FaultKind> fault;       // the fault that acted on its answer
    std::vector<Bytes> sent;              // the frames put on the line in answer, in order: a late
                                          // one once its time came, both copies of a duplicate,
                                          // the other frame of a foreign answer, the cut bytes
    std::vector<std::uint64_t> sentMs;    // when each of them went out on the line (platform clock;
                                          // UINT64_MAX: not yet, or never, when an unplug dropped it):
                                          // the moment the write that carried its first byte began
    // Where each of them ended on the line: the master's unplugs before it went out (-1: it never
    // did) and BytesOnLine once it was wholly written. A port that received a known number of the
    // line's bytes before a moment tells from it whether the frame had reached it then.
    struct LinePlace {
        int line = -1;
        std::uint64_t end = 0;
    };
    std::vector<LinePlace> sentLine;
};

struct Options {
    // Publishing. An empty directory skips that part.
    std::string sysfsRoot;     // fake sysfs tree: class/tty/ttySIM<k>, devices/usb1/1-<k>
    std::string portMapDir;    // symlink COM<n> -> pty slave
    std::string comName;       // e.g. "COM7"; empty: the first free COM<n> from COM3 on
    // The port-map entry leads through this process's own hold on the line (/proc/<pid>/fd/<n>),
    // not to the pty's name: a process that ends without Stop (killed, crashed) leaves an entry
    // that opens nothing, where a name would open whichever pseudo-terminal the system numbers
    // alike next, another program's line. For a simulator alone in its process (the program): a
    // descriptor number that another part of the process may take again soon after the close
    // would be worse than a name.
    bool linkThroughProcess = false;
    // Whether it keeps a record of every frame it receives (Requests, RequestTimes,
    // WaitForRequests, PortCommands, DsCommands), which grows for as long as it runs: tests read
    // it (and clear it); the program, which may run for days, keeps none.
    bool keepRequests = true;
    // By default the first master of the product line; see the presets below for others.
    std::uint16_t usbVendorId = tessivo::products::kVendorMaster;
    std::uint16_t usbProductId = tessivo::products::kProducts[0].usbProductId;
    std::string usbSerial = "00012345";          // empty: no serial file
    std::string usbProduct = "USB IO-Link Master"; // empty: no product file
    std::string usbManufacturer = "Simulated Masters";     // empty: no manufacturer file

    // Master identification (command 103 reply).
    std::array<char, 3> firstVersion{'2', '1', '0'};
    std::array<char, 2> family{'I', 'M'};
    std::uint8_t byte5 = 0;
    std::uint16_t productCode = tessivo::products::kProducts[0].identification[0].productCode;
    std::uint8_t extraByte9 = 0;
    std::uint8_t extraByte10 = 0;
    std::array<char, 3> secondVersion{'1', '0', '3'};

    int portCount = 2;   // ports 0 .. portCount-1
    int devicePort = 0;  // the port the device is plugged into
    DeviceOptions device;

    // Data storage held by the master for the device port. The master fills it by an upload from
    // the device (data-storage command 1, or by itself) and writes it into the device by a download
    // (command 2, or at start-up); each ends with one of the dsevt events. Its form is that of
    // DsContentForm; a download from the client in another form is refused with
    // dsstatus::kNotContent. The stored parameters are the device's writable ones.
    // At start-up with data storage on (port configuration byte 3, bit 7) the master compares:
    // the same content gives "no change", another one is downloaded, and none is uploaded when the
    // upload is automatic (bit 0); with automatic upload a change of a stored parameter by ISDU
    // makes the device ask for an upload, which the master then makes.
    Bytes dsContent;                       // at most dsCapacity bytes
    std::uint16_t dsMaxChunk = 128;        // announced by command 24, used for uploads (at most 377)
    // An upload's chunks go out this far apart, the first at once (0: all at once), as a master
    // that reads its content from the device as it goes. Other answers go out meanwhile.
    std::uint32_t dsChunkPauseMs = 0;
    std::uint16_t dsCapacity = 4096;       // announced by command 24
    // A master that keeps whatever bytes a download brings, for tests of the transfer alone.
    bool dsTakesAnyContent = false;
    std::uint32_t minLogIntervalMs = 1;    // a smaller requested interval is raised to this
    // A port configuration that repeats the IO-Link mode the device port runs in: by default the
    // master leaves the port as it is and reports nothing; with this set it reports the port's
    // state again (the event of its current state), still without restarting the device.
    bool reportStateOnRepeatedConfig = false;
    // A master that starts the device afresh on every IO-Link configuration of the device port,
    // also one that repeats the mode it runs: the port passes preoperate again on its way.
    bool restartOnRepeatedConfig = false;
    // A master that tells a new connection the device port's state by itself: this long after it
    // answered its identification (command 103, which every open sends) it sends the event of
    // the port's current state again, when the port runs in an IO-Link mode. 0: never.
    std::uint32_t reportStateAfterIdentificationMs = 0;

    EchoOptions echo; // answers that tell requests apart, and their record
};

// Presets of what the master presents. Each changes only the USB identity and the identification.
// A product of the line, by its identification row (0, or 1 for a product with two).
Options ProductOptions(const tessivo::products::MasterProduct& product, int row = 0, Options base = {});
// A bridge-era master (vendor 0x0403, product B95F) that identifies as the line's first product.
Options BridgeMasterOptions(Options base = {});
// A product id of the master vendor that the line does not hold: the library refuses it, and
// its master name carries a number the DTM's master search skips.
inline constexpr std::uint16_t kUnsupportedProductId = 0x207;
Options UnsupportedProductOptions(Options base = {});
// Publishes under `directory` (the fake sysfs tree in "sys", the port map in "com") and points
// this process's discovery there, so that the master is found like a plugged one.
Options PublishedUnder(const std::string& directory, Options base = {});

// What the master has seen, for tests to inspect.
struct DsTransfer {
    std::vector<std::uint8_t> sequenceNumbers; // first payload byte of each chunk, in order
    std::vector<std::uint16_t> chunkLengths;
    Bytes content;                             // the content last stored by a completed download
};

// The answer to the next upload request (command 22) in place of the master's own, for tests of a
// stream that goes wrong: the chunks carry `content` (any length, also beyond what the master
// holds), `chunkBytes` each, the first `delayMs` after the request and the others `spacingMs`
// apart. Its frames count as late ones (LateFramesPending) until they are on the line.
struct UploadStream {
    Bytes content;
    std::uint16_t chunkBytes = 128;
    std::uint32_t delayMs = 0;
    std::uint32_t spacingMs = 0;
    // false: no chunk carries the last flag (a stream that never ends).
    bool lastFlagged = true;
    // This chunk (counted from 0) announces 40 bytes more than its frame carries; -1: none.
    int overrunAt = -1;
};

class SimMaster {
public:
    // Opens the pty, publishes it and starts the master's thread. Throws std::runtime_error
    // when the pty or the published entries cannot be made.
    explicit SimMaster(Options options = {});
    ~SimMaster(); // Stop()
    SimMaster(const SimMaster&) = delete;
    SimMaster& operator=(const SimMaster&) = delete;

    // Stops the thread, closes the pty and removes what was published. Idempotent.
    void Stop();

    std::string ComName() const;     // "COM7"
    std::string SlavePath() const;   // "/dev/pts/7"
    std::string TtyName() const;     // "ttySIM3" (empty without a sysfs root)
    std::string InstanceId() const;  // "USB\VID_2843&PID_0201\00012345", as discovery presents it
    // CPU time the master's own thread has used: benchmarks in the same process take it out of
    // the process's CPU time, so that what they report is the client's share alone.
    std::chrono::nanoseconds CpuTime() const;

    // ---- The device and the ports -----------------------------------------------------------
    void SetDevicePresent(bool present);      // unplugging the device takes the port to Inactive
    void SetDirectPage(const std::array<std::uint8_t, 16>& page);
    std::array<std::uint8_t, 16> DirectPage() const;  // as the device holds it now
    void SetParameter(std::uint16_t index, std::uint8_t subindex, Bytes value, bool writable = false);
    void SetParameterError(std::uint16_t index, std::uint8_t subindex, std::uint8_t error, std::uint8_t additional);
    void RemoveParameter(std::uint16_t index, std::uint8_t subindex);
    std::optional<Bytes> GetParameter(std::uint16_t index, std::uint8_t subindex) const;
    void SetInputs(Bytes inputs, bool valid = true);   // device port process data in, held still
    Bytes Inputs() const;                               // what the device sends now
    void SetSioInput(int port, std::uint8_t level);    // input of a port in digital-input mode
    // Moves the device port to `state` and sends the events a master sends for it. Has no
    // effect (and returns false) when the port is not in an IO-Link mode.
    bool SetPortState(PortState state);
    PortState GetPortState() const;
    std::uint8_t ReportedMode(int port) const;  // what command 14 answers in byte 1

    // ---- Frames of its own ------------------------------------------------------------------
    void SendEvent(const Event& event);
    void SendRaw(const Bytes& bytes);           // any bytes, in line with the other output
    // SendRaw in one write, returning once the bytes are on the line (false when the master is
    // unplugged or stopped first): whatever the client reads after this comes behind them. With
    // `onLineOf` (an UnplugCount), only onto the line plugged in after that many unplugs: a
    // client's port on an earlier line would never see them.
    bool SendRawAndWait(const Bytes& bytes, int onLineOf = -1);
    // Bytes written to the line since it was plugged (in): those the client may have received.
    std::uint64_t BytesOnLine() const;
    // Log samples (command 32) go out at the interval of command 30; these count them.
    std::uint64_t LogSamplesSent() const;
    bool Logging() const;

    // ---- Faults -----------------------------------------------------------------------------
    void InjectFault(const Fault& fault);
    void ClearFaults();
    // The status byte answered for a command (1, 15, 21, 23, 24, 30, 31, 111, 112); the
    // default is 0. For 15 a status of 0 or 21 applies the configuration.
    void SetStatus(std::uint8_t command, std::uint8_t status);
    // A hung master: its port stays, but it answers nothing (the open's identification
    // included) until Resume; what it takes in meanwhile is recorded and never answered.
    void Pause();
    // A master hung whole: as Pause, and what it was still sending (the rest of a paced upload's
    // chunks) stays unsent as well, until Resume sends it on.
    void Hang();
    // Answers due by now still wait to go out: the master's thread runs behind a clock that a test
    // moves itself, which then waits for it (nothing is behind while hung).
    bool OutputBehind() const;
    void Resume();
    // Closes the pty master (the other side sees a hang-up) and removes what was published.
    void Unplug();
    // Goes as a simulator killed outright does: the line closes (the other side sees a hang-up),
    // and what was published, which nobody removes then, stays behind. It counts as an unplug.
    void Kill();
    bool Unplugged() const;
    // Plugs an unplugged master back in, as a fresh one: a new line published under the same COM
    // name and USB identity, every port off and the device not yet started. False when it was not
    // unplugged or is stopped. Not to be called while another thread stops the simulator.
    bool Replug();
    // How often the master was unplugged (by Unplug or by a fault) since it was made.
    int UnplugCount() const;
    // Frames of answers that late-reply faults hold back and that have not yet gone out on the
    // line (an unplugging drops them).
    std::size_t LateFramesPending() const;
    // The next upload request is answered by `stream` (once).
    void ShapeNextUpload(const UploadStream& stream);

    // ---- What the master received -----------------------------------------------------------
    std::vector<Frame> Requests() const;        // every complete frame received, in order
    std::size_t RequestCount() const;
    void ClearRequests();
    // When each frame of Requests() arrived, on the platform clock (in the same order).
    std::vector<std::uint64_t> RequestTimes() const;
    // Blocks (on the platform clock) until `count` frames have been received; false on time-out.
    bool WaitForRequests(std::size_t count, std::uint32_t timeoutMs) const;
    std::optional<std::array<std::uint8_t, 31>> LastPortConfig(int port) const;
    Bytes Outputs(int port) const;              // process data out the master holds for the port
    bool OutputsValid(int port) const;          // as the last port command 6 or 7 set it
    std::vector<std::uint8_t> PortCommands(int port) const; // command-1 bytes received, in order
    std::vector<std::uint8_t> DsCommands() const;           // command-21 bytes received, in order
    Bytes DsContent() const;                    // the master's data-storage content now
    void SetDsContent(Bytes content);
    DsTransfer LastDsDownload() const;          // chunks of the last command-24/23 transfer
    bool InTransparentMode() const;             // set after a command 111 answered with status 0

    // ---- Which answer went to which request (with Options::echo.on) -------------------------
    // Every request from running number `from` on, with what went out in answer to it so far.
    std::vector<Answered> AnswerRecord(std::uint64_t from = 1) const;
    std::uint64_t LastRequestNumber() const;    // 0 before the first frame

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace simmaster
