#include "MasterConnection.h"
#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>
#include "ConnectionTable.h"
#include "DataLogging.h"
#include "Exchange.h"
#include "clock.h"
#include "commport.h"
#include "tessivo_products.h"

namespace tessivo {
namespace {

// How long a request that reads its own reply waits for bytes before it looks whether its
// connection is being closed.
constexpr DWORD kReadSliceMs = kHangUpSliceMs;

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

// Names a connection's count of its port's bytes for the due-reply memory, which outlives the
// connection: never 0, never used twice (an address could be).
static std::uint64_t NextLine()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

MasterConnection::MasterConnection(HANDLE portHandle, int handleNumber, const char* name)
    : port(portHandle), handle(handleNumber), serial_(plat::CommPortOf(portHandle)),
      due_(DueReplies::ForPort(portHandle)), line_(NextLine())
{
    if (name) std::strncpy(comName, name, sizeof comName - 1);
    lock.WatchWith(lookForHangUp_);
}

bool MasterConnection::ReadBytes(void* buffer, DWORD size, DWORD* done)
{
    return serial_ ? serial_->Read(buffer, size, done) : ReadFile(port, buffer, size, done, nullptr) != FALSE;
}

bool MasterConnection::WriteBytes(const void* buffer, DWORD size, DWORD* done, std::uint64_t* tookAtMs,
                                  std::uint64_t* inputSeen)
{
    *tookAtMs = 0;
    if (serial_) return serial_->WriteTelling(buffer, size, done, tookAtMs, inputSeen);
    *inputSeen = plat::CommInputSeen(port);
    return WriteFile(port, buffer, size, done, nullptr) != FALSE;
}

std::uint64_t MasterConnection::InputSeen() { return serial_ ? serial_->InputSeen() : plat::CommInputSeen(port); }

plat::CommWait MasterConnection::WaitForBytes(DWORD timeoutMs)
{
    return serial_ ? serial_->WaitForBytes(timeoutMs) : plat::WaitForCommBytes(port, timeoutMs);
}

plat::CommWait MasterConnection::WaitForInput(DWORD timeoutMs)
{
    return serial_ ? serial_->WaitForInput(timeoutMs) : plat::WaitForCommInput(port, timeoutMs);
}

MasterConnection::~MasterConnection()
{
    if (receiver_.joinable()) receiver_.detach(); // only when the receiver itself lets go last
    // A close that did not wait for the receiver ends here, once neither the receiver nor a
    // request of another thread can still use the port.
    if (detached_) CloseHandle(port);
}

// ---- requests ----------------------------------------------------------------------------------

int MasterConnection::Refusal(const Exchange* exchange) const
{
    // The device gone first: every request waiting at an unplug answers -5, also when the first
    // of them to see it has begun the close meanwhile. Else closing: the request answers -7 and
    // leaves the close to its closer.
    if (!connected.load()) return -5;
    if (state_.load() != kRunning) return -7;
    if (closing_.load() && !(exchange && exchange->ForClose())) return -7;
    return 0;
}

int MasterConnection::Write(RequestFrame& frame, int portNumber, int length)
{
    return WriteFrame(frame, portNumber, length, nullptr, false);
}

int MasterConnection::WriteFrame(RequestFrame& frame, int portNumber, int length, Exchange* exchange, bool arm)
{
    // A request that waits for its answer reads the line itself before its frame goes out: it
    // takes the port's reading role once the receiver has let go of it, so that nobody reads the
    // port while it waits for the connection lock, and it then reads its own reply with no thread
    // in between. The receiver thread, which cannot wait for itself, does not.
    const bool look = arm && !OnReceiverThread();
    plat::Clock& clock = plat::CurrentClock();
    // The first frame within the request's bound; a later one (a download's last chunk) within a
    // bound of its own.
    std::uint64_t lookBy = 0; // read from the clock only when it has to wait
    const auto bound = [&] {
        if (lookBy == 0)
            lookBy = !exchange || exchange->sentOnce_ || exchange->sendBy_ == 0 ? clock.NowMs() + kTurnWaitMs
                                                                                : exchange->sendBy_;
        return lookBy;
    };
    // A close's stop of the log has no bound: the close waits until a callback that holds the
    // port or the lock has returned anyway, and the master must not log on after it.
    const bool unbounded = exchange && exchange->ForClose();
    bool reading = false;
    std::unique_lock<ConnectionLock> guard(lock, std::defer_lock);
    std::uint64_t mark = 0;
    std::uint64_t before = 0; // the look's moment, from which the answer is waited for
    while (true) {
        if (look) {
            std::unique_lock route(routeMutex_);
            while (!(reader_ == Reader::None && handoff_ == 0) && Refusal(exchange) == 0) {
                const std::uint64_t now = clock.NowMs();
                if (unbounded) {
                    AwaitRoute(route, kReadSliceMs);
                    continue;
                }
                if (now >= bound()) return -6; // nothing sent
                AwaitRoute(route, lookBy - now);
            }
            if (int r = Refusal(exchange)) return r;
            reading = TakeReader();
            route.unlock();
        }
        if (unbounded) {
            lock.lock();
        } else if (const int r = lock.try_lock() ? 0 : lock.LockBy(bound())) {
            // An event callback holds it (perhaps waiting for this thread), or a close or unplug came: nothing sent.
            if (reading) ReleaseRequestReader(false);
            return r;
        }
        guard = std::unique_lock<ConnectionLock>(lock, std::adopt_lock);
        // The line is marked here, under the lock, and again as the write begins: what it
        // brought until then came before the frame (a repeated or stray reply of an earlier
        // request, another request's answer that came while this one waited for the lock) and
        // answers nobody. A request that reads the port dispatches it first, so events and
        // samples go their way and a due reply is passed over; the frames it hands to the
        // receiver (a callback's) go with the bytes behind them, and it looks again once the
        // receiver has dispatched them all. An asynchronous request, which may be made on the
        // receiver thread in the middle of its batch, leaves them to whoever reads them: the
        // mark tells them from its answer.
        before = clock.NowMs();
        mark = InputSeen();
        if (!reading) break;
        ReadResult r = ConsumeBatch(Reader::Request);
        if (r == ReadResult::Idle) {
            if (mark != batchStart_ + tail_) {
                r = ReadPort(Reader::Request);
                mark = batchStart_ + tail_; // all of it dispatched
            } else {
                due_->Drained(before);
            }
        }
        if (r == ReadResult::Idle) break;
        if (r == ReadResult::Gone) MarkGone();
        if (r == ReadResult::Handoff) guard.unlock(); // the receiver needs the lock to dispatch
        ReleaseRequestReader(r == ReadResult::Handoff);
        reading = false;
        if (r != ReadResult::Handoff) break;
    }
    if (!exchange) pending_.MarkLine(mark);
    if (arm && !exchange->ForClose() && due_->Any()) {
        // The wait for due replies ended before this look: a stream whose time had passed by then
        // may have had a chunk on the line all the while, which renewed it just now. (The close's
        // stop of the log waits for none.)
        std::uint8_t codes[2];
        RepliesTo(frame.Command(), codes);
        if (due_->DueUntil(codes, before) != 0) {
            if (reading) ReleaseRequestReader(false);
            return kDueAgain;
        }
    }
    int refused = 0;
    {
        std::lock_guard route(routeMutex_);
        refused = Refusal(exchange);
        if (!refused && arm) {
            exchange->Arm(frame.Command(), mark, before);
            exchange->writing_.store(true, std::memory_order_relaxed);
        }
    }
    if (!refused && writeFailed_.load()) refused = -1; // the port failed already: closing
    if (refused) {
        if (reading) ReleaseRequestReader(false);
        if (refused == -1 && arm) {
            std::lock_guard route(routeMutex_);
            exchange->Disarm();
        }
        return refused;
    }
    if (exchange && exchange->resetPort_ >= 0) {
        // Under the lock, before the write: what the master says about the port after the frame
        // comes after this, and only a frame that goes out resets anything.
        ResetPortState(exchange->resetPort_);
        exchange->resetPort_ = -1;
    }
    std::uint8_t* bytes = frame.bytes;
    bytes[0] = static_cast<std::uint8_t>(length & 0xFF);
    bytes[1] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    bytes[2] = kMarker;
    bytes[4] = static_cast<std::uint8_t>(portNumber);
    DWORD written = 0;
    // Only the first frame since the master last sent anything starts what it owes.
    std::uint64_t nothingOwed = 0;
    owedSinceMs_.compare_exchange_strong(nothingOwed, std::max<std::uint64_t>(plat::CurrentClock().NowMs(), 1));
    std::uint64_t seen = 0;
    const bool wrote = WriteBytes(bytes, static_cast<DWORD>(length), &written, &wentOutMs_, &seen);
    if (seen > mark) {
        // What the port received from the mark until the write began (after the port's write lock,
        // perhaps a stall) came before the frame too: the master sent it before it had the frame.
        // None of it has been dispatched yet, this thread holding the lock that every dispatch of a
        // reply takes: whoever reads it treats it as what came before the first mark (events and
        // samples go their way, a due reply is passed over, any other answers nobody).
        if (!exchange) {
            pending_.MarkLine(seen);
        } else if (arm) {
            std::lock_guard route(routeMutex_);
            exchange->RaiseLineMark(seen);
        }
    }
    if (!wrote || written < static_cast<DWORD>(length)) {
        // A device that went (unplugged while the port took the bytes, or before) fails the
        // write as it fails a read: every request on the connection answers -5, this one and
        // those that wait, not -1 and -7 as after a port's own failure.
        const bool gone = !wrote && GetLastError() == ERROR_ACCESS_DENIED;
        if (gone)
            MarkGone();
        else
            writeFailed_ = true;
        if (reading) ReleaseRequestReader(false);
        if (arm) {
            std::lock_guard route(routeMutex_);
            exchange->Disarm();
        }
        return gone ? -5 : -1;
    }
    // A port that kept the frame a while gave it to the master only then: its answer is awaited,
    // and due, from that moment.
    if (arm) exchange->Written(wentOutMs_ ? wentOutMs_ : before);
    return 0;
}

int MasterConnection::AwaitDueReplies(const std::uint8_t codes[2], const Exchange* exchange,
                                      std::unique_lock<std::mutex>& guard, std::uint64_t deadline, bool room)
{
    plat::Clock& clock = plat::CurrentClock();
    bool counted = false;
    int result = 0;
    while (true) {
        if ((result = Refusal(exchange)) != 0) break;
        const std::uint64_t now = clock.NowMs();
        const std::uint64_t due = codes ? due_->DueUntil(codes, now) : 0;
        const std::uint64_t full = room ? due_->FullUntil(now) : 0;
        // An unplug clears the connected flag before this memory: found empty for that reason,
        // the request is answered -5 where its frame would be written.
        if (due == 0 && full == 0) break;
        const std::uint64_t until = due == 0 ? full : full == 0 ? due : std::min(due, full);
        if (deadline && now >= deadline) {
            result = -6;
            break;
        }
        if (!counted) {
            ++dueWaiters_;
            counted = true;
        }
        // The port's reader wakes this wait when it passes a due reply over (which also makes room).
        const std::uint64_t end = deadline ? std::min(until + 1, deadline) : until + 1;
        AwaitRoute(guard, end - now);
    }
    if (counted) --dueWaiters_;
    return result;
}

bool MasterConnection::TakeReader()
{
    if (reader_ != Reader::None || handoff_ != 0) return false;
    reader_ = Reader::Request;
    requestReader_ = std::this_thread::get_id();
    return true;
}

void MasterConnection::AwaitRoute(std::unique_lock<std::mutex>& route, std::uint64_t ms)
{
    AwaitSlice(routeCv_, route, ms, lookForHangUp_);
}

void MasterConnection::LookForHangUp()
{
    if (connected.load() && plat::CommHungUp(port)) MarkGone();
}

void MasterConnection::ReadOwnReply(const Exchange& exchange, std::uint64_t deadline, std::uint64_t since)
{
    plat::Clock& clock = plat::CurrentClock();
    // What the receiver left of its batch when it went to run a completion callback comes first.
    if (head_ < tail_) {
        switch (ConsumeBatch(Reader::Request)) {
        case ReadResult::Idle: break;
        case ReadResult::Gone: MarkGone(); return;
        default: return; // handed over, or closed
        }
    }
    // `now` is at most a little behind the clock: the first wait is then counted from the moment
    // the frame went out, which the request read just before.
    std::uint64_t now = since;
    for (bool first = true; !exchange.HasFrame() && Refusal(&exchange) == 0; first = false) {
        if (!first) now = clock.NowMs();
        if (now >= deadline) return;
        // A header begun waits for its rest until the line was quiet past its limit: the slice
        // ends then, and a read that finds nothing marks the line drained after the slice.
        assembler_.Expire(due_->DrainedAt());
        const DWORD wait = static_cast<DWORD>(
            std::min<std::uint64_t>({deadline - now, kReadSliceMs, assembler_.HeaderWait(now, kReadSliceMs)}));
        if (WaitForBytes(wait) == plat::CommWait::Timeout && !assembler_.InHeader()) {
            due_->Drained(now); // nothing came while it watched the port
            continue;
        }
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
    // The port is not touched once it is given back: a close may be waiting for that. Bytes read
    // already, which no watch can see, and a header begun, whose limit only a look at the line
    // can end, need the receiver.
    if (wakeReceiver || assembler_.InHeader() || head_ < tail_) plat::CancelCommWait(port);
    std::lock_guard guard(routeMutex_);
    GiveReaderBackLocked();
}

void MasterConnection::GiveReaderBackLocked()
{
    reader_ = Reader::None;
    requestReader_ = {};
    readerCv_.notify_all();
}

void MasterConnection::BeginClose()
{
    bool reading = false;
    {
        std::lock_guard guard(routeMutex_);
        closing_ = true;
        reading = reader_ == Reader::Request;
    }
    // Every request that meets an unplug answers -5, also one waiting for the lock when the close
    // of the unplug's first witness comes.
    lock.End(connected.load() ? -7 : -5);
    routeCv_.notify_all();
    pending_.WakeWaiters();
    // A request that takes the reading role later finds the connection closing before it waits.
    if (reading) WakeRequestReader();
}

void MasterConnection::WakeRequestReader()
{
    if (serial_)
        serial_->CancelBytesWait();
    else
        plat::CancelCommBytesWait(port);
}

// ---- shared state ------------------------------------------------------------------------------

int MasterConnection::LockForCaller(std::unique_lock<ConnectionLock>& guard)
{
    const int r = lock.LockWithin(kTurnWaitMs);
    if (r == 0) guard = std::unique_lock<ConnectionLock>(lock, std::adopt_lock);
    // The device gone first, as for every request: a close that ended the wait just before the
    // unplug was noted does not make an unplug's answer -7.
    return r == -7 && !connected.load() ? -5 : r;
}

std::uint8_t MasterConnection::GetPortStatus(int portNumber) const
{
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
    if (eventsWaiting_.load()) status |= IOL_STATUS_EVENT;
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
    if (portNumber >= 0 && portNumber < kPorts) pdValid_[portNumber] = valid;
}

std::uint8_t MasterConnection::LastPortMode()
{
    std::lock_guard guard(configMutex_);
    return lastConfig_[1];
}

void MasterConnection::SetLastConfig(const std::uint8_t config[31])
{
    std::lock_guard guard(configMutex_);
    std::memcpy(lastConfig_, config, sizeof lastConfig_);
}

void MasterConnection::ResetPortState(int portNumber)
{
    if (portNumber >= 0 && portNumber < kPorts) portState_[portNumber] = 0;
}

int MasterConnection::ReadEvent(EventRecord* record)
{
    std::unique_lock<ConnectionLock> guard;
    if (const int r = LockForCaller(guard)) return r;
    if (readIndex_ == writeIndex_) return -8;
    *record = ring_[readIndex_];
    readIndex_ = (readIndex_ + 1) % kRingSlots;
    eventsWaiting_ = readIndex_ != writeIndex_;
    return 0;
}

int MasterConnection::SetCallbacks(const CallbackTable* table)
{
    // Once this returns, the pending request's record is the caller's: while its completion
    // callback runs, nothing changes until it has returned (on the receiver thread, which runs
    // it, at once). That wait and the lock share one bound, and the lock is let go meanwhile: an
    // event callback may take it as soon as the completion ends and hold it for as long as it runs.
    // A close or an unplug ends the wait at once: the record is the caller's then anyway, since
    // the connection gives nothing to it any more but the completion that runs.
    plat::Clock& clock = plat::CurrentClock();
    const std::uint64_t by = clock.NowMs() + kTurnWaitMs;
    std::unique_lock<ConnectionLock> guard(lock, std::defer_lock);
    while (true) {
        if (const int r = lock.LockBy(by)) return r;
        guard = std::unique_lock<ConnectionLock>(lock, std::adopt_lock);
        if (!pending_.Completing() || OnReceiverThread()) break;
        guard.unlock();
        if (const int r = pending_.AwaitCompletion(by, [this] { return Refusal(nullptr); }, lookForHangUp_))
            return r;
    }
    callbacks_ = table ? *table : CallbackTable{};
    asyncRead_ = callbacks_.readCompleted != nullptr;
    asyncWrite_ = callbacks_.writeCompleted != nullptr;
    // Its own completion callback changed them: the request ends as that callback returns.
    if (pending_.Command() == 0 || AsyncMode(pending_.Command()) || pending_.Completing()) return 0;
    GiveUpPendingLocked();
    return 0;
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
        receiver_ = std::thread([self = std::move(self)] { self->Receive(self); });
        return true;
    } catch (const std::exception&) {
        std::lock_guard guard(stateMutex_);
        state_ = kStopped;
        return false;
    }
}

bool MasterConnection::StopReceiver(std::uint32_t timeoutMs, bool leaveToCallback)
{
    if (receiver_.joinable() && !StopReceiverThread(timeoutMs, leaveToCallback)) return false;
    if (detached_) return true; // closed from a callback: the port goes with the connection
    // A request still reading the port on another thread lets go of it at its next look.
    std::unique_lock reply(routeMutex_);
    if (!plat::WaitFor(readerCv_, reply, timeoutMs, [&] { return reader_ != Reader::Request; })) return true;
    const int pending = std::exchange(handoff_, 0);
    reply.unlock();
    PassOverRest(pending); // nobody reads the port any more: a frame begun when the reading stopped
    return true;
}

bool MasterConnection::StopReceiverThread(std::uint32_t timeoutMs, bool leaveToCallback)
{
    {
        std::lock_guard guard(stateMutex_);
        state_ = kStopRequested;
    }
    stateCv_.notify_all();
    {
        std::lock_guard guard(routeMutex_); // the receiver may wait there for the port
    }
    readerCv_.notify_all();
    routeCv_.notify_all();
    if (OnReceiverThread()) {
        // Closed from a callback: the receiver cannot wait for itself. It finishes the close
        // when the callback has returned.
        detached_ = true;
        receiver_.detach();
        return true;
    }
    plat::CancelCommWait(port);
    std::unique_lock guard(stateMutex_);
    const bool stopped = plat::WaitFor(stateCv_, guard, timeoutMs, [&] {
        return state_.load() == kStopped || (leaveToCallback && inCallback_.load());
    });
    if (!stopped || state_.load() != kStopped) {
        // It may still finish (a callback returns): the port is closed when the last user lets go.
        detached_ = true;
        guard.unlock();
        receiver_.detach();
        return stopped;
    }
    guard.unlock();
    receiver_.join();
    return true;
}

void MasterConnection::InCallback(bool running)
{
    {
        std::lock_guard guard(stateMutex_);
        inCallback_ = running;
    }
    if (running) stateCv_.notify_all();
}

void MasterConnection::MarkGone()
{
    // The flag before the lock's end: a waiter the end lets go answers -5 and may begin a close,
    // whose wake-up of the other waiters must find the device gone (-5) and not only the close
    // (-7); a close that finds the flag cleared ends the lock's waits with -5 itself. The flag
    // before the port's memory: a request that finds the port owing nothing any more must also
    // find the device gone (-5), not write to it (-1). Noted without waiting for the lock's holder.
    connected = false;
    lock.End(-5);
    DueReplies::Gone(due_, port); // what the master owed will not come
    bool reading = false;
    {
        std::lock_guard guard(routeMutex_);
        reading = reader_ == Reader::Request && requestReader_ != std::this_thread::get_id();
    }
    routeCv_.notify_all();
    pending_.WakeWaiters();
    if (reading) WakeRequestReader();
}

void MasterConnection::DeviceGone()
{
    MarkGone();
    // Idle until the connection is closed.
    std::unique_lock guard(stateMutex_);
    plat::WaitFor(stateCv_, guard, INFINITE, [&] { return connected.load() || state_.load() != kRunning; });
}

void MasterConnection::Receive(const std::shared_ptr<MasterConnection>& self)
{
    receiverId_ = std::this_thread::get_id();

    DWORD wait = kIdleWaitMs;
    while (state_.load() == kRunning) {
        const plat::CommWait woke = WaitForInput(wait);
        if (woke == plat::CommWait::Failed) Sleep(5);
        int handoff = 0;
        {
            std::unique_lock guard(routeMutex_);
            // A request reading the port turned the watch off: only the time-out woke this
            // thread, and the request hands the watch back when it is done.
            if (reader_ == Reader::Request && woke == plat::CommWait::Timeout) {
                // The request wakes this thread for what it leaves unread.
                if (wait == 0) wait = kIdleWaitMs;
                // A deferred frame whose owed reply's time has passed goes out once that request
                // lets go of the port: look again soon, not a whole wait later.
                if (deferred_.load()) wait = std::min<DWORD>(wait, kReadSliceMs);
                continue;
            }
            // The request may wait for the lock's holder meanwhile: an unplug is looked for each slice.
            const auto free = [&] { return reader_ == Reader::None || state_.load() != kRunning; };
            while (!readerCv_.wait_for(guard, std::chrono::milliseconds(kReadSliceMs), free)) {
                guard.unlock();
                LookForHangUp();
                guard.lock();
            }
            if (state_.load() != kRunning && handoff_ == 0) break;
            reader_ = Reader::Receiver;
            handoff = std::exchange(handoff_, 0);
        }
        ReadResult r = ReadResult::Idle;
        if (state_.load() != kRunning) {
            PassOverRest(handoff); // handed over as the close came
            r = ReadResult::Stopped;
        } else if (handoff) {
            Dispatch(handoff, Reader::Receiver);
            if (pending_.CompletionDue())
                r = ReadResult::Completion;
            else if (state_.load() != kRunning)
                r = ReadResult::Stopped;
        }
        if (r == ReadResult::Idle) r = ConsumeBatch(Reader::Receiver);
        if (r == ReadResult::Idle) r = ReadPort(Reader::Receiver);
        // The line drained: a deferred asynchronous frame goes out once nothing owed can come.
        const DWORD deferredWait = r == ReadResult::Idle ? SendDeferred(self) : kIdleWaitMs;
        const std::uint64_t now = GetTickCount64();
        assembler_.Expire(due_->DrainedAt());
        wait = std::min(assembler_.HeaderWait(now, kIdleWaitMs), deferredWait);
        {
            std::lock_guard guard(routeMutex_);
            reader_ = Reader::None;
        }
        routeCv_.notify_all();
        if (r == ReadResult::Completion) {
            // Not holding the port: other threads' requests read it and take their answers
            // meanwhile, and the rest of the batch, which they may dispatch, is looked at at once.
            RunCompletion();
            wait = 0;
        } else if (r == ReadResult::Gone) {
            DeviceGone();
        } else if (r == ReadResult::Failed) {
            Sleep(5); // a persistent error must not make this loop spin
        }
    }

    // A close that could not wait for this thread (it ran a callback) left it the rest: what was
    // read and not dispatched, and what was pending or on the wire, is due from now.
    if (detached_) {
        PassOverAtStop();
        GiveUpPending();
    }
    {
        std::lock_guard guard(stateMutex_);
        state_ = kStopped;
    }
    stateCv_.notify_all();
}

void MasterConnection::PassOverAtStop()
{
    int pending = 0;
    {
        std::unique_lock route(routeMutex_);
        // A request that reads the port finds the connection closing at its next look.
        readerCv_.wait(route, [&] { return reader_ == Reader::None; });
        reader_ = Reader::Receiver;
        pending = std::exchange(handoff_, 0);
    }
    PassOverRest(pending);
    {
        std::lock_guard route(routeMutex_);
        reader_ = Reader::None;
    }
    routeCv_.notify_all();
}

MasterConnection::ReadResult MasterConnection::ReadPort(Reader as)
{
    plat::Clock& clock = plat::CurrentClock();
    while (true) {
        const std::uint64_t before = clock.NowMs();
        DWORD n = 0;
        if (!ReadBytes(batch_, sizeof batch_, &n))
            return GetLastError() == ERROR_ACCESS_DENIED ? ReadResult::Gone : ReadResult::Failed;
        if (as == Reader::Receiver && n > 0) receiverReads_.fetch_add(1, std::memory_order_relaxed);
        if (n > 0) {
            heardMs_.store(std::max<std::uint64_t>(before, 1));
            owedSinceMs_.store(0);
        }
        // Only the port's reader reads it, so what it read so far is what the port gave.
        batchStart_ += tail_;
        head_ = 0;
        tail_ = n;
        batchTime_ = before; // the read takes microseconds: one reading of the clock serves both
        batchSince_ = due_->DrainedAt();
        // A header left over from an earlier batch is dropped only when the port was found drained
        // more than the limit after it began, before this batch was read: a reader held up
        // meanwhile (a callback, a stalled thread) may find the rest of it come in time. Every byte
        // of a batch was read at one moment, so one look serves the whole batch.
        assembler_.NewRead(batchSince_, batchTime_);
        if (const ReadResult r = ConsumeBatch(as); r != ReadResult::Idle) return r;
        // A read that did not fill the batch took all there was, and all of it is dispatched:
        // whatever came before the read began is seen. Then wait for the line.
        if (n < sizeof batch_) {
            due_->Drained(before);
            return ReadResult::Idle;
        }
    }
}

int MasterConnection::NextFrame()
{
    while (head_ < tail_) {
        const int length = assembler_.Feed(batch_[head_++], batchTime_);
        if (length == FrameAssembler::kRefeed)
            head_ = 0; // the batch did not go on with the stale header: its bytes start afresh
        else if (length)
            return length;
    }
    return 0;
}

MasterConnection::ReadResult MasterConnection::ConsumeBatch(Reader as)
{
    while (const int length = NextFrame()) {
        if (!Dispatch(length, as)) {
            // The frame and the bytes behind it go to the receiver thread.
            std::lock_guard guard(routeMutex_);
            handoff_ = length;
            return ReadResult::Handoff;
        }
        // The receiver's, run without the port (a request hands such a frame over).
        if (as == Reader::Receiver && pending_.CompletionDue()) return ReadResult::Completion;
        if (state_.load() != kRunning) { // closed from a callback, or on another thread
            PassOverRest(0);
            return ReadResult::Stopped;
        }
    }
    return ReadResult::Idle;
}

void MasterConnection::PassOverRest(int pending)
{
    // Events, samples and completions of a closed connection go nowhere; a reply still counts for
    // the port's memory, so that an upload's rest stays due as its frames came.
    const auto passOver = [&](int length) {
        if (!TakenElsewhere(frame_[3])) TakeDue(length);
    };
    if (pending) passOver(pending);
    while (const int length = NextFrame()) passOver(length);
    // A frame begun goes on to whoever reads the port next, who cannot tell what it was.
    if (assembler_.InFrame()) due_->Renew(batchSince_, plat::CurrentClock().NowMs());
}

bool MasterConnection::TakeDue(int length)
{
    return due_->Any() && due_->Take(frame_[3], EndsStream(frame_, length), StreamContent(length), batchSince_,
                                     plat::CurrentClock().NowMs(), line_, batchStart_ + head_);
}

bool MasterConnection::Dispatch(int length, Reader as)
{
    switch (AnswerTo(frame_[3]).taker) {
    case Taker::Events: return OnEvent(length, as);
    case Taker::Log:
        if (length > kHeaderSize) WriteLogSample(*this, frame_ + kHeaderSize, length - kHeaderSize);
        return true;
    case Taker::Replies: break;
    }
    return RouteReply(length, as);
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
        InCallback(true);
        callbacks_.event(handle, portNumber, &e);
        InCallback(false);
        return true;
    }
    writeIndex_ = (writeIndex_ + 1) % kRingSlots;
    if (writeIndex_ == readIndex_) readIndex_ = (readIndex_ + 1) % kRingSlots; // drop the oldest
    eventsWaiting_ = true;
    return true;
}

bool MasterConnection::RouteReply(int length, Reader as)
{
    // One hold for the whole decision: a request that gives up its asynchronous request, or times
    // out, does so under these locks, so its reply is either passed over or taken by its owner,
    // never by whoever waits next.
    std::lock_guard guard(lock);
    std::unique_lock route(routeMutex_);
    const std::uint64_t end = batchStart_ + head_;
    if (TakeDue(length)) {
        route.unlock();
        routeCv_.notify_all(); // a request may wait for this reply to have come
        WakeForDeferred();     // ... or a deferred asynchronous frame
        return true;
    }
    // A frame on the line before a request's frame went out answers it not (WriteFrame).
    const IOL_IsduCallback callback = pending_.CompletionFor(frame_[3], end, callbacks_);
    if (!callback) {
        const bool taken = turn_ && end > turn_->LineMark() && turn_->Take(frame_, length, EndsStream(frame_, length));
        route.unlock();
        if (taken) routeCv_.notify_all();
        return true; // with nobody waiting for it, a reply answers nothing
    }
    if (as != Reader::Receiver) return false;
    // Run once the receiver has let go of the port (Receive), so that a long callback holds up
    // nobody's request.
    pending_.Complete(callback, frame_, length);
    return true;
}

void MasterConnection::RunCompletion()
{
    InCallback(true);
    pending_.RunCompletion(handle);
    InCallback(false);
    {
        std::lock_guard guard(lock);
        pending_.Completed();
    }
    pending_.WakeWaiters();
    Exchange::PendingEnded(*this);
}

} // namespace tessivo
