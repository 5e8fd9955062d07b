#include "MasterConnection.h"
#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>
#include "DataLogging.h"
#include "clock.h"
#include "commport.h"
#include "tessivo_products.h"

namespace tessivo {
namespace {

// How long the receiver waits for bytes while no frame is in progress: bytes, hang-ups, stop
// requests and frames handed over by a request all wake it, so an idle master costs nothing.
constexpr DWORD kIdleWaitMs = INFINITE;
// How long a request that reads its own reply waits for bytes before it looks whether its
// connection is being closed.
constexpr DWORD kReadSliceMs = 100;
// Frames a stream may hold back: more than the chunks of the largest content at one byte each.
constexpr std::size_t kMaxQueued = 8192;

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

// The codes under which the master answers `command` (the same code twice when there is one):
// the reply of the request, or, where a request takes any frame, the codes its answer most
// likely has.
void RepliesTo(std::uint8_t command, std::uint8_t codes[2])
{
    switch (command) {
    case kIsduRead: codes[0] = kIsduReadOk; codes[1] = kIsduReadError; return;
    case kIsduWrite: codes[0] = kIsduWriteOk; codes[1] = kIsduWriteError; return;
    case kDsContentGet: codes[0] = kDsContentGet; codes[1] = kDsNoContent; return;
    default: codes[0] = codes[1] = command; return;
    }
}

std::atomic<int> g_failReceiverStarts{0};

bool ReceiverStartMustFail()
{
    int left = g_failReceiverStarts.load();
    while (left > 0)
        if (g_failReceiverStarts.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

} // namespace

void FailNextReceiverStarts(int count) { g_failReceiverStarts.store(count); }

MasterConnection::MasterConnection(HANDLE portHandle, int handleNumber, const char* name)
    : port(portHandle), handle(handleNumber), due_(DueReplies::ForPort(plat::CommDevicePath(portHandle)))
{
    if (name) std::strncpy(comName, name, sizeof comName - 1);
}

MasterConnection::~MasterConnection()
{
    if (receiver_.joinable()) receiver_.detach(); // only when the receiver itself lets go last
    // A close that did not wait for the receiver ends here, once neither the receiver nor a
    // request of another thread can still use the port.
    if (detached_) CloseHandle(port);
}

// ---- requests ----------------------------------------------------------------------------------

int MasterConnection::SendFrame(RequestFrame& frame, int portNumber, int length, Await await)
{
    std::uint8_t codes[2];
    RepliesTo(frame.Command(), codes);
    if (await != Await::Nothing) {
        // Before anything is touched: the reply slot may be another thread's request's.
        if (OnReceiverThread()) return IOL_E_IN_CALLBACK;
        // Without the connection lock, which the receiver needs to pass the late reply over.
        // The frame is this request's own, so whatever is sent meanwhile, it goes out as built.
        if (int r = AwaitDueReplies(codes)) return r;
    }
    std::lock_guard guard(lock);
    if (state_.load() != kRunning) return -7; // closed meanwhile (from a callback)
    if (!connected.load()) return -5;         // found gone meanwhile: nothing to write to
    bool reading = false;
    {
        // A reply that came after an earlier time-out must not answer this request.
        std::lock_guard reply(replyMutex_);
        replyFull_ = false;
        replyLength_ = 0;
        queued_.clear();
        streaming_ = await == Await::Stream;
        awaiting_ = await != Await::Nothing;
        ownCodes_[0] = codes[0];
        ownCodes_[1] = codes[1];
        // The request reads its reply itself when nobody else reads the port, from before the
        // frame goes out, so that the reply wakes nobody but its caller.
        if (await != Await::Nothing && reader_ == Reader::None && handoff_ == 0 && !OnReceiverThread()) {
            reader_ = Reader::Request;
            requestReader_ = std::this_thread::get_id();
            reading = true;
        }
    }
    if (reading) plat::WatchCommInput(port, FALSE);
    std::uint8_t* bytes = frame.bytes;
    bytes[0] = static_cast<std::uint8_t>(length & 0xFF);
    bytes[1] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    bytes[2] = kMarker;
    bytes[4] = static_cast<std::uint8_t>(portNumber);
    DWORD written = 0;
    if (!WriteFile(port, bytes, static_cast<DWORD>(length), &written, nullptr) ||
        written < static_cast<DWORD>(length)) {
        if (reading) ReleaseRequestReader(false);
        return -1;
    }
    return 0;
}

int MasterConnection::AwaitDueReplies(const std::uint8_t codes[2])
{
    plat::Clock& clock = plat::CurrentClock();
    std::unique_lock guard(replyMutex_);
    bool counted = false;
    int result = 0;
    while (true) {
        if (!connected.load()) {
            result = -5;
            break;
        }
        if (state_.load() != kRunning) {
            result = -7;
            break;
        }
        const std::uint64_t now = clock.NowMs();
        const std::uint64_t until = due_->DueUntil(codes, now);
        // An unplug clears the connected flag, under the lock SendFrame takes next, before this
        // memory: found empty for that reason, the request is answered -5 there, not written.
        if (until == 0) break;
        if (!counted) {
            ++dueWaiters_;
            counted = true;
        }
        // The receiver reads the port meanwhile and wakes this wait when it passes a due reply over.
        replyCv_.wait_for(guard, clock.RealSlice(until - now + 1));
    }
    if (counted) --dueWaiters_;
    return result;
}

int MasterConnection::WaitForReply()
{
    plat::Clock& clock = plat::CurrentClock();
    const std::uint64_t deadline = clock.NowMs() + kReplyTimeoutMs;
    // A callback runs on the receiver, which reads the port already: it can only wait.
    const bool mayRead = !OnReceiverThread();
    const auto self = std::this_thread::get_id();
    std::unique_lock guard(replyMutex_);
    while (true) {
        if (reader_ == Reader::Request && requestReader_ == self) {
            guard.unlock();
            ReadOwnReply(deadline);
            guard.lock();
            const bool handedOver = handoff_ != 0 || head_ < tail_;
            guard.unlock();
            ReleaseRequestReader(handedOver);
            guard.lock();
        }
        if (replyFull_) return 0;
        if (!connected.load()) return -5;
        if (state_.load() != kRunning) return -7;
        const std::uint64_t now = clock.NowMs();
        if (now >= deadline) {
            // The reply may still come: it must answer no later request.
            if (awaiting_) {
                // A series of frames stays due until its last frame.
                due_->Add(ownCodes_, now + kLateReplyBoundMs, streaming_);
                awaiting_ = false;
            }
            return -6;
        }
        const auto mayTakeReader = [&] { return mayRead && reader_ == Reader::None && handoff_ == 0; };
        if (mayTakeReader()) {
            reader_ = Reader::Request;
            requestReader_ = self;
            guard.unlock();
            plat::WatchCommInput(port, FALSE);
            guard.lock();
            continue;
        }
        replyCv_.wait_for(guard, clock.RealSlice(deadline - now), [&] {
            return replyFull_.load() || !connected.load() || state_.load() != kRunning || mayTakeReader();
        });
    }
}

void MasterConnection::ReadOwnReply(std::uint64_t deadline)
{
    plat::Clock& clock = plat::CurrentClock();
    while (!replyFull_.load() && state_.load() == kRunning) {
        const std::uint64_t now = clock.NowMs();
        if (now >= deadline) return;
        const DWORD wait = static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, kReadSliceMs));
        if (plat::WaitForCommBytes(port, wait) == plat::CommWait::Timeout) continue;
        switch (ReadPort(Reader::Request)) {
        case ReadResult::Idle: break;
        case ReadResult::Gone: MarkGone(); return;
        case ReadResult::Failed: Sleep(5); break; // as the receiver does: no spinning on an error
        default: return;                          // handed over, or closed by a callback
        }
    }
}

void MasterConnection::ReleaseRequestReader(bool wakeReceiver)
{
    // The port is not touched once it is given back: a close may be waiting for that.
    plat::WatchCommInput(port, TRUE);
    if (wakeReceiver) plat::CancelCommWait(port); // bytes read already, which no watch can see
    {
        std::lock_guard guard(replyMutex_);
        reader_ = Reader::None;
        requestReader_ = {};
    }
    readerCv_.notify_all();
}

void MasterConnection::EmptyReply()
{
    if (OnReceiverThread()) return;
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
    std::unique_lock guard(lock);
    callbacks_ = table ? *table : CallbackTable{};
    if (pendingCommand_ == 0 || AsyncMode(pendingCommand_)) return;
    if (completing_) {
        // Its reply came and its callback runs: once this returns, the record is the caller's.
        if (!OnReceiverThread()) completed_.wait(guard, [this] { return !completing_; });
        return;
    }
    std::uint8_t codes[2];
    RepliesTo(static_cast<std::uint8_t>(pendingCommand_), codes);
    due_->Add(codes, plat::CurrentClock().NowMs() + kLateReplyBoundMs);
    pendingRequest_ = nullptr;
    pendingCommand_ = 0;
}

bool MasterConnection::AsyncMode(int command)
{
    std::lock_guard guard(lock);
    return command == kIsduRead ? callbacks_.readCompleted != nullptr : callbacks_.writeCompleted != nullptr;
}

bool MasterConnection::AsyncBusy(int command)
{
    std::lock_guard guard(lock);
    if (!AsyncMode(command)) return false;
    if (pendingCommand_ != 0) return true;
    // Nor while the reply of a given-up request of the kind, or of a synchronous one that timed
    // out, is due.
    std::uint8_t codes[2];
    RepliesTo(static_cast<std::uint8_t>(command), codes);
    return due_->DueUntil(codes, plat::CurrentClock().NowMs()) != 0;
}

void MasterConnection::SetPending(IsduRequest* request, int command)
{
    std::lock_guard guard(lock);
    pendingRequest_ = request;
    pendingCommand_ = command;
}

// ---- receiver ----------------------------------------------------------------------------------

bool MasterConnection::StartReceiver(std::shared_ptr<MasterConnection> self)
{
    // Running from here on, without waiting for the thread to be scheduled: a busy machine can
    // take a time slice for that, and the first request reads its own reply anyway.
    {
        std::lock_guard guard(stateMutex_);
        state_ = kRunning;
    }
    try {
        if (ReceiverStartMustFail())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        receiver_ = std::thread([self = std::move(self)] { self->Receive(); });
        return true;
    } catch (const std::exception&) {
        std::lock_guard guard(stateMutex_);
        state_ = kStopped;
        return false;
    }
}

bool MasterConnection::StopReceiver(std::uint32_t timeoutMs)
{
    if (!receiver_.joinable()) return true;
    {
        std::lock_guard guard(stateMutex_);
        state_ = kStopRequested;
    }
    stateCv_.notify_all();
    {
        std::lock_guard guard(replyMutex_); // the receiver may wait there for the port
    }
    readerCv_.notify_all();
    replyCv_.notify_all();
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
        detached_ = true; // it may still finish: the port is closed when the last user lets go
        guard.unlock();
        receiver_.detach();
        return false;
    }
    guard.unlock();
    receiver_.join();
    // A request still reading the port on another thread lets go of it at its next look.
    std::unique_lock reply(replyMutex_);
    plat::WaitFor(readerCv_, reply, timeoutMs, [&] { return reader_ != Reader::Request; });
    return true;
}

void MasterConnection::MarkGone()
{
    // The flag first: a request that finds the port owing nothing any more must also find the
    // device gone (-5), not write to it (-1).
    {
        std::lock_guard guard(lock);
        connected = false;
    }
    due_->Clear(); // what the master owed will not come
    {
        std::lock_guard guard(replyMutex_);
    }
    replyCv_.notify_all();
}

void MasterConnection::DeviceGone()
{
    MarkGone();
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

    DWORD wait = kIdleWaitMs;
    while (state_.load() == kRunning) {
        const plat::CommWait woke = plat::WaitForCommInput(port, wait);
        if (woke == plat::CommWait::Failed) Sleep(5);
        int handoff = 0;
        {
            std::unique_lock guard(replyMutex_);
            // A request reading the port turned the watch off: only the time-out woke this
            // thread, and the request hands the watch back when it is done.
            if (reader_ == Reader::Request && woke == plat::CommWait::Timeout) continue;
            readerCv_.wait(guard, [&] { return reader_ == Reader::None || state_.load() != kRunning; });
            if (state_.load() != kRunning) break;
            reader_ = Reader::Receiver;
            handoff = std::exchange(handoff_, 0);
        }
        ReadResult r = ReadResult::Idle;
        if (handoff) {
            Dispatch(handoff, Reader::Receiver);
            if (state_.load() != kRunning) r = ReadResult::Stopped;
        }
        if (r == ReadResult::Idle) r = ConsumeBatch(Reader::Receiver);
        if (r == ReadResult::Idle) r = ReadPort(Reader::Receiver);
        const std::uint64_t now = GetTickCount64();
        assembler_.Expire(now);
        wait = assembler_.HeaderWait(now, kIdleWaitMs);
        {
            std::lock_guard guard(replyMutex_);
            reader_ = Reader::None;
        }
        replyCv_.notify_all();
        if (r == ReadResult::Gone)
            DeviceGone();
        else if (r == ReadResult::Failed)
            Sleep(5); // a persistent error must not make this loop spin
    }

    {
        std::lock_guard guard(stateMutex_);
        state_ = kStopped;
    }
    stateCv_.notify_all();
}

MasterConnection::ReadResult MasterConnection::ReadPort(Reader as)
{
    while (true) {
        DWORD n = 0;
        if (!ReadFile(port, batch_, sizeof batch_, &n, nullptr))
            return GetLastError() == ERROR_ACCESS_DENIED ? ReadResult::Gone : ReadResult::Failed;
        head_ = 0;
        tail_ = n;
        batchTime_ = GetTickCount64();
        if (const ReadResult r = ConsumeBatch(as); r != ReadResult::Idle) return r;
        // A read that did not fill the batch took all there was: wait for the line.
        if (n < sizeof batch_) return ReadResult::Idle;
    }
}

MasterConnection::ReadResult MasterConnection::ConsumeBatch(Reader as)
{
    while (head_ < tail_) {
        assembler_.Expire(batchTime_);
        const int length = assembler_.Feed(batch_[head_++], batchTime_);
        if (!length) continue;
        if (!Dispatch(length, as)) {
            // The frame and the bytes behind it go to the receiver thread.
            std::lock_guard guard(replyMutex_);
            handoff_ = length;
            return ReadResult::Handoff;
        }
        if (state_.load() != kRunning) return ReadResult::Stopped; // closed from a callback
    }
    return ReadResult::Idle;
}

bool MasterConnection::Dispatch(int length, Reader as)
{
    const std::uint8_t command = frame_[3];
    if (command == kEvent) return OnEvent(length, as);
    if (command == kLogSample) {
        if (length > kHeaderSize) WriteLogSample(*this, frame_ + kHeaderSize, length - kHeaderSize);
        return true;
    }
    if (PassOverDueReply(length)) return true;
    switch (CompleteAsync(length, as)) {
    case Completion::Completed: return true;
    case Completion::ReceiverOnly: return false;
    case Completion::NotPending: break;
    }
    PutReply(length);
    return true;
}

bool MasterConnection::OnEvent(int length, Reader as)
{
    if (length < kHeaderSize + 7) return true; // no room for the event bytes and code
    const std::uint8_t* p = frame_ + kHeaderSize;
    std::lock_guard guard(lock);
    if (callbacks_.event && as != Reader::Receiver) return false;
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
        return true;
    }
    writeIndex_ = (writeIndex_ + 1) % kRingSlots;
    if (writeIndex_ == readIndex_) readIndex_ = (readIndex_ + 1) % kRingSlots; // drop the oldest
    return true;
}

IOL_IsduCallback MasterConnection::CompletionFor(std::uint8_t command) const
{
    if (pendingCommand_ == kIsduRead && (command == kIsduReadOk || command == kIsduReadError))
        return callbacks_.readCompleted;
    if (pendingCommand_ == kIsduWrite && (command == kIsduWriteOk || command == kIsduWriteError))
        return callbacks_.writeCompleted;
    return nullptr;
}

MasterConnection::Completion MasterConnection::CompleteAsync(int length, Reader as)
{
    const std::uint8_t command = frame_[3];
    const std::uint8_t* p = frame_ + kHeaderSize;
    const int payload = std::max(0, length - kHeaderSize);
    IsduRequest* request = nullptr;
    IOL_IsduCallback callback = nullptr;
    {
        std::lock_guard guard(lock);
        callback = CompletionFor(command);
        if (!callback) return Completion::NotPending;
        if (as != Reader::Receiver) return Completion::ReceiverOnly;
        request = pendingRequest_;
        completing_ = true;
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
    {
        std::lock_guard guard(lock);
        completing_ = false;
        pendingRequest_ = nullptr;
        pendingCommand_ = 0;
    }
    completed_.notify_all();
    return Completion::Completed;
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

bool MasterConnection::PassOverDueReply(int length)
{
    const std::uint8_t code = frame_[3];
    // The last frame of an upload: its no-content answer, or the chunk that says it is the last.
    const bool endsStream = code == kDsNoContent || (length > kHeaderSize && (frame_[kHeaderSize] & 0x80) != 0);
    {
        // Under the reply mutex, where a request waiting for it tests what is due.
        std::lock_guard guard(replyMutex_);
        if (!due_->Take(code, endsStream, plat::CurrentClock().NowMs())) return false;
    }
    replyCv_.notify_all();
    return true;
}

} // namespace tessivo
