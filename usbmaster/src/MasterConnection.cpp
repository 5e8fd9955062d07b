#include "MasterConnection.h"
#include <algorithm>
#include <chrono>
#include <cstring>
#include "DataLogging.h"
#include "clock.h"
#include "commport.h"
#include "tessivo_products.h"

namespace tessivo {
namespace {

// How long the receiver waits for bytes while no frame is in progress. Stop requests and
// hang-ups wake it at once, so this only bounds how stale a missed wake-up can get.
constexpr DWORD kIdleWaitMs = 1000;
// Frames a stream may hold back: more than the chunks of the largest content at one byte each.
constexpr std::size_t kMaxQueued = 8192;
// A reply that comes within this time is awaited spinning: waking a blocked waiter would cost a
// good part of a fast round trip. Once a master's replies are known to take longer, they are
// awaited blocked at once, so a slow line costs no processor time.
constexpr std::int64_t kSpinWaitNs = 500'000;

// Real time, whatever clock the rest of the library runs on: spinning is about real latency.
std::int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint8_t StateFromEvent(std::uint16_t code, std::uint8_t qualifier, std::uint8_t current)
{
    if (code == 0x0010) {
        if (qualifier == 0xC0) return 1;
        if (qualifier == 0x80) return 2;
        return current;
    }
    if (code == 0x0024) return 3;
    if (code == 0x001A || (code >= 0x0040 && code <= 0x0048)) return 4;
    return current;
}

} // namespace

MasterConnection::MasterConnection(HANDLE portHandle, int handleNumber, const char* name)
    : port(portHandle), handle(handleNumber)
{
    if (name) std::strncpy(comName, name, sizeof comName - 1);
}

MasterConnection::~MasterConnection()
{
    if (receiver_.joinable()) receiver_.detach(); // only when the receiver itself lets go last
}

// ---- requests ----------------------------------------------------------------------------------

int MasterConnection::SendFrame(int portNumber, int length)
{
    std::lock_guard guard(lock);
    {
        // A reply that came after an earlier time-out must not answer this request.
        std::lock_guard reply(replyMutex_);
        replyFull_ = false;
        replyLength_ = 0;
        queued_.clear();
    }
    send_[0] = static_cast<std::uint8_t>(length & 0xFF);
    send_[1] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    send_[2] = kMarker;
    send_[4] = static_cast<std::uint8_t>(portNumber);
    DWORD written = 0;
    if (!WriteFile(port, send_, static_cast<DWORD>(length), &written, nullptr) ||
        written < static_cast<DWORD>(length))
        return -1;
    return 0;
}

int MasterConnection::WaitForReply()
{
    // Measured from here, not from the send: a stream's later frames are awaited here too.
    const std::int64_t start = SteadyNs();
    std::int64_t roundTrip = roundTripNs_.load(std::memory_order_relaxed);
    if (roundTrip < kSpinWaitNs) {
        while (!replyFull_.load(std::memory_order_acquire) && connected.load(std::memory_order_relaxed) &&
               SteadyNs() - start < kSpinWaitNs)
            std::this_thread::yield(); // a receiver woken on this processor runs at once
    }
    std::unique_lock guard(replyMutex_);
    plat::WaitFor(replyCv_, guard, kReplyTimeoutMs, [&] { return replyFull_.load() || !connected.load(); });
    // Smoothed, so that one reply delayed by the scheduler does not end the spinning; bounded,
    // so that a time-out does not keep it off long after the master answers fast again.
    const std::int64_t sample = std::min(SteadyNs() - start, 4 * kSpinWaitNs);
    roundTrip += (sample - roundTrip) / 8;
    roundTripNs_.store(roundTrip, std::memory_order_relaxed);
    if (replyFull_) return 0;
    return connected.load() ? -6 : -5;
}

void MasterConnection::EmptyReply()
{
    {
        std::lock_guard guard(replyMutex_);
        replyFull_ = false;
        replyLength_ = 0;
        if (queued_.empty()) return;
        const std::vector<std::uint8_t>& next = queued_.front();
        std::memcpy(reply_, next.data(), next.size() - 2);
        replyLength_ = next[next.size() - 2] | (next[next.size() - 1] << 8);
        replyFull_ = true;
        queued_.pop_front();
    }
    replyCv_.notify_all();
}

void MasterConnection::BeginStream()
{
    std::lock_guard guard(replyMutex_);
    streaming_ = true;
}

void MasterConnection::EndStream()
{
    std::lock_guard guard(replyMutex_);
    streaming_ = false;
    queued_.clear();
}

// ---- shared state ------------------------------------------------------------------------------

std::uint8_t MasterConnection::GetPortStatus(int portNumber)
{
    std::lock_guard guard(lock);
    std::uint8_t status = 0;
    if (portNumber >= 0 && portNumber < kPorts) {
        switch (portState_[portNumber]) {
        case 1: status = IOL_STATUS_KNOWN; break;
        case 2: status = IOL_STATUS_KNOWN | IOL_STATUS_STATE2 | (pdValid_[portNumber] ? IOL_STATUS_PD_VALID : 0); break;
        case 3: status = IOL_STATUS_KNOWN | IOL_STATUS_STATE3 | (pdValid_[portNumber] ? IOL_STATUS_PD_VALID : 0); break;
        case 4: status = IOL_STATUS_KNOWN | IOL_STATUS_STATE4; break;
        default: break;
        }
    }
    if (readIndex_ != writeIndex_) status |= IOL_STATUS_EVENT;
    return status;
}

int MasterConnection::CheckFirmwareSupport(int command) const
{
    products::FirmwareVersion minimum{};
    if (command == kTransparentMode)
        minimum = products::kTransparentModeFirmware;
    else if (command == kCommand114)
        minimum = products::kCommand114Firmware;
    else
        return -13;
    const int have[3] = {firmware[0], firmware[1], firmware[2]};
    const int need[3] = {minimum.major, minimum.minor, minimum.patch};
    for (int i = 0; i < 3; ++i)
        if (have[i] != need[i]) return have[i] > need[i] ? 0 : -13;
    return 0;
}

void MasterConnection::SetProcessDataValid(int portNumber, bool valid)
{
    std::lock_guard guard(lock);
    if (portNumber >= 0 && portNumber < kPorts) pdValid_[portNumber] = valid;
}

void MasterConnection::ResetPortState(int portNumber)
{
    std::lock_guard guard(lock);
    if (portNumber >= 0 && portNumber < kPorts) portState_[portNumber] = 0;
}

int MasterConnection::ReadEvent(EventRecord* record)
{
    std::lock_guard guard(lock);
    if (readIndex_ == writeIndex_) return -8;
    *record = ring_[readIndex_];
    readIndex_ = (readIndex_ + 1) % kRingSlots;
    return 0;
}

void MasterConnection::SetCallbacks(const CallbackTable* table)
{
    std::lock_guard guard(lock);
    callbacks_ = table ? *table : CallbackTable{};
}

bool MasterConnection::AsyncMode(int command)
{
    std::lock_guard guard(lock);
    return command == kIsduRead ? callbacks_.readCompleted != nullptr : callbacks_.writeCompleted != nullptr;
}

bool MasterConnection::AsyncBusy(int command)
{
    std::lock_guard guard(lock);
    return AsyncMode(command) && pendingCommand_ != 0;
}

void MasterConnection::SetPending(IsduRequest* request, int command)
{
    std::lock_guard guard(lock);
    pendingRequest_ = request;
    pendingCommand_ = command;
}

// ---- receiver ----------------------------------------------------------------------------------

void MasterConnection::StartReceiver(std::shared_ptr<MasterConnection> self)
{
    receiver_ = std::thread([self = std::move(self)] { self->Receive(); });
    std::unique_lock guard(stateMutex_);
    plat::WaitFor(stateCv_, guard, INFINITE, [&] { return state_.load() != kCreated; });
}

bool MasterConnection::StopReceiver(std::uint32_t timeoutMs)
{
    if (!receiver_.joinable()) return true;
    {
        std::lock_guard guard(stateMutex_);
        state_ = kStopRequested;
    }
    stateCv_.notify_all();
    if (OnReceiverThread()) {
        // Closed from a callback: the receiver cannot wait for itself. It finishes the close
        // when the callback has returned.
        detached_ = true;
        receiver_.detach();
        return true;
    }
    plat::CancelCommWait(port);
    std::unique_lock guard(stateMutex_);
    if (!plat::WaitFor(stateCv_, guard, timeoutMs, [&] { return state_.load() == kStopped; })) {
        detached_ = true; // it may still finish: then it closes the port itself
        guard.unlock();
        receiver_.detach();
        return false;
    }
    guard.unlock();
    receiver_.join();
    return true;
}

void MasterConnection::DeviceGone()
{
    {
        std::lock_guard guard(lock);
        connected = false;
    }
    {
        std::lock_guard guard(replyMutex_);
    }
    replyCv_.notify_all();
    // Idle until the connection is closed.
    std::unique_lock guard(stateMutex_);
    plat::WaitFor(stateCv_, guard, INFINITE, [&] { return connected.load() || state_.load() != kRunning; });
}

int FrameAssembler::Feed(std::uint8_t b, std::uint64_t now)
{
    switch (step_) {
    case 0:
        length_ = b;
        frame_[0] = b;
        header_ = true;
        headerStart_ = now;
        step_ = 1;
        return 0;
    case 1:
        length_ |= b << 8;
        frame_[1] = b;
        step_ = length_ > kMaxFrame ? 0 : 2;
        header_ = step_ != 0;
        return 0;
    case 2:
        if (b != kMarker) {
            step_ = 0;
            header_ = false;
            return 0;
        }
        frame_[2] = b;
        step_ = 3;
        return 0;
    case 3:
        frame_[3] = b;
        header_ = false;
        step_ = 4;
        return 0;
    case 4:
        frame_[4] = b;
        count_ = kHeaderSize;
        if (length_ < 6) {
            step_ = 0;
            return length_;
        }
        step_ = 5;
        return 0;
    default:
        frame_[count_++] = b;
        if (count_ < length_) return 0;
        step_ = 0;
        return length_;
    }
}

void FrameAssembler::Expire(std::uint64_t now)
{
    if (header_ && now - headerStart_ > kHeaderLimitMs) {
        step_ = 0; // too slow: the next byte starts a new frame
        header_ = false;
    }
}

std::uint32_t FrameAssembler::HeaderWait(std::uint64_t now, std::uint32_t idleMs) const
{
    if (!header_) return idleMs;
    const std::uint64_t elapsed = now - headerStart_;
    return static_cast<std::uint32_t>(kHeaderLimitMs + 1 - std::min<std::uint64_t>(elapsed, kHeaderLimitMs));
}

void MasterConnection::Receive()
{
    receiverId_ = std::this_thread::get_id();
    {
        std::lock_guard guard(stateMutex_);
        state_ = kRunning;
    }
    stateCv_.notify_all();

    // The frame protocol is read a byte at a time; one read of the port serves many of those
    // bytes from here. Every byte of a batch counts as received when the batch was read.
    BYTE batch[kMaxFrame];
    DWORD head = 0, tail = 0;
    std::uint64_t batchTime = 0;
    bool drained = false; // the last read left nothing behind: wait for the line before reading
    const auto waitForLine = [this] {
        const DWORD wait = assembler_.HeaderWait(GetTickCount64(), kIdleWaitMs);
        if (plat::WaitForCommInput(port, wait) == plat::CommWait::Failed) Sleep(5);
    };
    while (state_.load() == kRunning) {
        if (head == tail) {
            assembler_.Expire(GetTickCount64());
            if (drained) {
                drained = false;
                waitForLine();
                continue;
            }
            DWORD n = 0;
            if (!ReadFile(port, batch, sizeof batch, &n, nullptr)) {
                if (GetLastError() == ERROR_ACCESS_DENIED)
                    DeviceGone();
                else
                    Sleep(5); // a persistent error must not make this loop spin
                continue;
            }
            if (n == 0) {
                waitForLine();
                continue;
            }
            head = 0;
            tail = n;
            drained = n < sizeof batch;
            batchTime = GetTickCount64();
        }
        assembler_.Expire(batchTime);
        if (const int length = assembler_.Feed(batch[head++], batchTime)) Dispatch(length);
    }

    bool detached;
    {
        std::lock_guard guard(stateMutex_);
        state_ = kStopped;
        detached = detached_.load();
    }
    stateCv_.notify_all();
    if (detached) CloseHandle(port); // a close that did not wait for this thread ends here
}

void MasterConnection::Dispatch(int length)
{
    const std::uint8_t command = frame_[3];
    if (command == kEvent) {
        OnEvent(length);
    } else if (command == kLogSample) {
        if (length > kHeaderSize) WriteLogSample(*this, frame_ + kHeaderSize, length - kHeaderSize);
    } else if (!CompleteAsync(length)) {
        PutReply(length);
    }
}

void MasterConnection::OnEvent(int length)
{
    if (length < kHeaderSize + 7) return; // no room for the event bytes and code
    const std::uint8_t* p = frame_ + kHeaderSize;
    std::lock_guard guard(lock);
    ++eventNumber_;
    EventRecord& e = ring_[writeIndex_];
    e.number = eventNumber_;
    e.port = frame_[4];
    e.code = static_cast<std::uint16_t>(p[5] | (p[6] << 8));
    e.instance = p[0];
    e.qualifier = p[1];
    e.type = p[2];
    e.pdFlag = p[3];
    e.source = p[4];
    const int portNumber = frame_[4];
    if (portNumber < kPorts) {
        portState_[portNumber] = StateFromEvent(e.code, e.qualifier, portState_[portNumber]);
        pdValid_[portNumber] = !(e.pdFlag == 0x40 || e.code == 0x0024);
    }
    if (callbacks_.event) {
        callbacks_.event(handle, portNumber, &e);
        return;
    }
    writeIndex_ = (writeIndex_ + 1) % kRingSlots;
    if (writeIndex_ == readIndex_) readIndex_ = (readIndex_ + 1) % kRingSlots; // drop the oldest
}

bool MasterConnection::CompleteAsync(int length)
{
    const std::uint8_t command = frame_[3];
    const std::uint8_t* p = frame_ + kHeaderSize;
    const int payload = std::max(0, length - kHeaderSize);
    IsduRequest* request = nullptr;
    IOL_IsduCallback callback = nullptr;
    {
        std::lock_guard guard(lock);
        const bool read = pendingCommand_ == kIsduRead && callbacks_.readCompleted &&
                          (command == kIsduReadOk || command == kIsduReadError);
        const bool write = pendingCommand_ == kIsduWrite && callbacks_.writeCompleted &&
                           (command == kIsduWriteOk || command == kIsduWriteError);
        if (!read && !write) return false;
        request = pendingRequest_;
        callback = read ? callbacks_.readCompleted : callbacks_.writeCompleted;
        request->error = 0;
        request->additional = 0;
        request->length = 0;
        if (command == kIsduReadOk) {
            // Never more than the frame carries.
            const int n = payload >= 1 ? std::min<int>(p[0], payload - 1) : 0;
            request->length = static_cast<std::uint8_t>(n);
            std::memcpy(request->data, p + 1, static_cast<std::size_t>(n));
        } else if (command != kIsduWriteOk) {
            request->error = payload >= 1 ? p[0] : 0;
            request->additional = payload >= 2 ? p[1] : 0;
        }
    }
    callback(handle, frame_[4], request);
    SetPending(nullptr, 0);
    return true;
}

void MasterConnection::PutReply(int length)
{
    {
        std::lock_guard guard(replyMutex_);
        const std::size_t bytes = static_cast<std::size_t>(std::max(length, kHeaderSize));
        if (replyFull_) {
            // The slot holds an unexamined reply: drop this one, unless it continues a stream.
            if (streaming_ && queued_.size() < kMaxQueued) {
                std::vector<std::uint8_t> copy(frame_, frame_ + bytes);
                copy.push_back(static_cast<std::uint8_t>(length & 0xFF));
                copy.push_back(static_cast<std::uint8_t>(length >> 8));
                queued_.push_back(std::move(copy));
            }
            return;
        }
        std::memcpy(reply_, frame_, bytes);
        replyLength_ = length;
        replyFull_ = true;
    }
    replyCv_.notify_all();
}

} // namespace tessivo
