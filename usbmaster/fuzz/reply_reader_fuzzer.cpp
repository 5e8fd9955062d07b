// The exports' readers of the master's replies: one request of a kind the input picks, answered
// by the frames the input scripts (replies, events, log samples, anything), written by a stand-in
// master on a pseudo-terminal and taken in by the real receiver. Time runs a thousand times
// faster, so an answer that never completes costs 10 ms.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "ConnectionTable.h"
#include "FuzzInput.h"
#include "clock.h"
#include "commport.h"
#include "tessivo.h"

using namespace tessivo;

namespace {

using Frame = std::vector<std::uint8_t>;
using Group = std::vector<Frame>;

// The master's side of the line: answers every request with the next scripted group of frames,
// and once the script is used up with an empty success of the request's own kind.
class StandInMaster {
public:
    StandInMaster()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
        slavePath_ = ptsname(master_);
        thread_ = std::thread([this] { Run(); });
    }
    ~StandInMaster()
    {
        stop_ = true;
        thread_.join();
        close(master_);
    }
    const std::string& SlavePath() const { return slavePath_; }

    void Script(std::deque<Group> groups)
    {
        std::lock_guard guard(mutex_);
        script_ = std::move(groups);
    }

private:
    void Run()
    {
        std::vector<std::uint8_t> in;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buffer[1024];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            in.insert(in.end(), buffer, buffer + n);
            // Requests are whole frames of the library's own making.
            while (in.size() >= static_cast<std::size_t>(kHeaderSize)) {
                const std::size_t length = std::max<std::size_t>(in[0] | in[1] << 8, kHeaderSize);
                if (in.size() < length) break;
                Answer(in[3], in[4]);
                in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
            }
        }
    }

    void Answer(std::uint8_t command, std::uint8_t port)
    {
        Group group;
        {
            std::lock_guard guard(mutex_);
            if (!script_.empty()) {
                group = std::move(script_.front());
                script_.pop_front();
            }
        }
        if (group.empty()) {
            const std::uint8_t reply =
                command == kDsContentGet ? static_cast<std::uint8_t>(kDsNoContent) : command;
            group.push_back({10, 0, kMarker, reply, port, 0, 0, 0, 0, 0});
        }
        std::vector<std::uint8_t> out;
        for (const Frame& f : group) out.insert(out.end(), f.begin(), f.end());
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = write(master_, out.data() + done, out.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    int master_ = -1;
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<Group> script_;
};

// Opens the connection as the library does after finding the master; firmware new enough for
// every command.
int Open(const std::string& path)
{
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) std::abort();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) std::abort();
    dcb.BaudRate = 921600;
    dcb.ByteSize = 8;
    if (!SetCommState(port, &dcb)) std::abort();
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(port, &timeouts);
    ConnectionPtr c;
    const int handle = ConnectionTable::AllocConnection(port, "COM1", c);
    if (handle < 0) std::abort();
    c->firmware[0] = 9;
    if (!c->StartReceiver(c)) std::abort();
    ConnectionTable::Publish(c);
    return handle;
}

// Groups: a count byte (0..3 frames), then per frame the command, the length field (0..511) and
// the port; the payload the length field asks for follows from the input, zero-padded.
std::deque<Group> ReadScript(fuzzinput::Bytes bytes)
{
    std::deque<Group> groups;
    while (!bytes.empty()) {
        Group group;
        const int frames = fuzzinput::TakeByte(bytes) & 3;
        for (int i = 0; i < frames; ++i) {
            const std::uint8_t command = fuzzinput::TakeByte(bytes);
            const int lengthLow = fuzzinput::TakeByte(bytes);
            const int length = lengthLow | (fuzzinput::TakeByte(bytes) & 1) << 8;
            const std::uint8_t port = fuzzinput::TakeByte(bytes);
            Frame f{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), kMarker, command, port};
            const std::size_t payload = static_cast<std::size_t>(std::max(length - kHeaderSize, 0));
            const std::size_t take = std::min(payload, bytes.size());
            f.insert(f.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            f.resize(kHeaderSize + payload, 0);
            bytes = bytes.subspan(take);
            group.push_back(std::move(f));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

std::atomic<int> completions{0};
void OnIsdu(int, int, IsduRequest*) { ++completions; }
void OnEvent(int, int, EventRecord* e)
{
    if (!e) std::abort();
}

// The asynchronous ISDU request: answered through the callback, or given up after the reply
// time-out, so that the request record is never left to the receiver.
void Async(int handle, bool read, IsduRequest& request)
{
    static IsduRequest pending{};
    pending = request;
    CallbackTable table{};
    table.readCompleted = OnIsdu;
    table.writeCompleted = OnIsdu;
    table.event = OnEvent;
    IOL_SetCallbacks(handle, &table);
    completions = 0;
    const int r = read ? IOL_ReadReq(handle, 0, &pending) : IOL_WriteReq(handle, 0, &pending);
    ConnectionPtr c;
    if (r == -14 && ConnectionTable::CheckHandle(handle, c) == 0) {
        const std::uint64_t end = GetTickCount64() + kReplyTimeoutMs;
        while (completions == 0 && GetTickCount64() < end) Sleep(1);
    }
    IOL_SetCallbacks(handle, nullptr);
}

void Request(int handle, std::uint8_t kind, const std::uint8_t a[4])
{
    static fuzzinput::ScratchFile log(".csv");
    const int port = (a[0] & 0x80) ? IOL_ALL_PORTS : (a[0] & 0x0F);
    IsduRequest isdu{};
    isdu.index = static_cast<std::uint16_t>(a[1] | a[2] << 8);
    isdu.subindex = a[3];
    isdu.length = a[3];
    std::uint8_t data[512] = {};
    int length = 0;
    int status = 0;
    switch (kind % 21) {
    case 0: IOL_ReadReq(handle, port, &isdu); break;
    case 1: IOL_WriteReq(handle, port, &isdu); break;
    case 2: IOL_ReadInputs(handle, port, data, &length, &status); break;
    case 3: IOL_TransferProcessData(handle, port, data, a[1] % 33, data, &length, &status); break;
    case 4: IOL_ReadOutputs(handle, port, data, &length, &status); break;
    case 5: IOL_WriteOutputs(handle, port, data, a[1] % 33); break;
    case 6: {
        MasterInfo info{};
        IOL_GetMasterInfo(handle, &info);
        if (!std::memchr(info.version, 0, sizeof info.version)) std::abort();
        break;
    }
    case 7: {
        PortConfig config{};
        std::memcpy(&config, a, 4);
        IOL_SetPortConfig(handle, port, &config);
        break;
    }
    case 8: IOL_SetCommand(handle, port, a[1]); break;
    case 9: {
        ModeInfo info{};
        IOL_GetMode(handle, port, &info);
        if (!std::memchr(info.comName, 0, sizeof info.comName)) std::abort();
        break;
    }
    case 10: {
        ModeInfoEx info{};
        IOL_GetModeEx(handle, port, &info, a[1] & 1);
        break;
    }
    case 11: IOL_GetSensorStatus(handle, port, &status); break;
    case 12: {
        TransparentConfig config{};
        config.values[5] = 115200;
        IOL_SetTransparentModeExt(handle, port, &config);
        break;
    }
    case 13: IOL_SetCPU_Pin(handle, a[1], a[2]); break;
    case 14: {
        // Exactly the caller's length, so that a reply copied beyond it is caught.
        const int n = kHeaderSize + a[2] % (kSendFrameSize - kHeaderSize + 1);
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(n));
        frame[3] = a[1];
        int replyLength = a[3] & 1 ? n : std::min<int>(a[1], n); // the room the caller offers
        if (IOL_Command(handle, port, frame.data(), n, &replyLength) == 0 && (replyLength < 0 || replyLength > n))
            std::abort();
        break;
    }
    case 15: IOL_DS_Command(handle, port, a[1]); break;
    case 16: {
        static std::uint8_t content[IOL_DS_CONTENT_MAX];
        if (IOL_DS_ContentGet(handle, port, content, &length) == 0 && (length < 0 || length > IOL_DS_CONTENT_MAX))
            std::abort();
        break;
    }
    case 17: IOL_DS_ContentSet(handle, port, data, (a[1] | (a[2] & 1) << 8)); break;
    case 18: {
        std::uint32_t interval = a[1] + 1u;
        if (IOL_StartDataLogging(handle, port, log.Path().c_str(), &interval) == 0) IOL_StopDataLogging(handle);
        break;
    }
    default: Async(handle, kind % 21 == 19, isdu); break;
    }
    // Whatever the frames held, the events they left are readable.
    EventRecord record{};
    while (IOL_ReadEvent(handle, &record, &status) == 0) {
    }
}

// The line and the open connection for the whole run; closed before the library's own state goes.
class Session {
public:
    ~Session() { ConnectionTable::CloseAll(); }
    int Handle()
    {
        if (ConnectionTable::ValidateHandle(handle_) != 0) handle_ = Open(master_.SlavePath());
        return handle_;
    }
    StandInMaster& Master() { return master_; }

private:
    plat::ScopedClock fast_{std::make_shared<plat::ScaledClock>(1000.0)};
    StandInMaster master_;
    int handle_ = Open(master_.SlavePath());
};

} // namespace

// A kind byte, four argument bytes, then the script.
IOLINK_FUZZ_TARGET(bytes)
{
    static Session session;
    const int handle = session.Handle();

    const std::uint8_t kind = fuzzinput::TakeByte(bytes);
    std::uint8_t a[4];
    for (std::uint8_t& b : a) b = fuzzinput::TakeByte(bytes);
    session.Master().Script(ReadScript(bytes));
    Request(handle, kind, a);
    session.Master().Script({});
}
