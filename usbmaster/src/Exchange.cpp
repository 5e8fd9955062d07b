#include "Exchange.h"
#include <algorithm>
#include <cstring>
#include "clock.h"
#include "commport.h"

namespace tessivo {
namespace {

// Frames a stream may hold back: more than the chunks of the largest content at one byte each.
constexpr std::size_t kMaxQueued = 8192;

} // namespace

Exchange::Exchange(const ConnectionPtr& connection, Kind kind) : connection_(connection), c_(*connection), kind_(kind) {}

Exchange::~Exchange()
{
    bool notify = false;
    {
        std::lock_guard guard(c_.routeMutex_);
        LeaveDue();
        if (hasTurn_) c_.turn_ = nullptr;
        notify = hasTurn_;
    }
    if (notify) c_.routeCv_.notify_all();
    // After its answer was left due: an asynchronous request deferred behind it waits for that.
    if (countedIsdu_) c_.EndSyncIsdu(isduKind_);
}

void Exchange::LeaveDue()
{
    // Its answer may still come: it must answer no later request, on this connection or on
    // the next one to the port. A device that has gone owes nothing any more.
    // Ended early (a close, a refused wrong reply), it stays due as long as it would after a
    // time-out.
    if (Awaiting() && c_.connected.load()) {
        const std::uint64_t now = plat::CurrentClock().NowMs();
        // A frame still being written reaches the master no earlier than now.
        const std::uint64_t out = writing_.load(std::memory_order_acquire) ? now : armedMs_.load(std::memory_order_relaxed);
        c_.due_->Add(codes_, std::max(now, out + kReplyTimeoutMs), await_ == Await::Stream, c_.line_, lineMark_);
    }
    armed_ = false;
}

int Exchange::Begin(const std::uint8_t codes[2])
{
    if (hasTurn_) return 0;
    if (refused_) return refused_;
    plat::Clock& clock = plat::CurrentClock();
    std::unique_lock guard(c_.routeMutex_);
    bool mayBeDue = true; // a reply under its codes may be due (one look at the memory decides)
    if (sendBy_ == 0) {
        const std::uint64_t now = clock.NowMs();
        std::uint64_t until = 0, bound = 0, full = 0;
        c_.due_->Probe(codes, now, until, bound, full);
        sendBy_ = std::max({now, bound, full}) + kTurnWaitMs;
        mayBeDue = until != 0 || full != 0;
    }
    if (isduKind_ != 0 && !countedIsdu_) {
        guard.unlock();
        const int r = OrderAsIsdu();
        guard.lock();
        if (r) return refused_ = r;
        mayBeDue = true; // an asynchronous request given up meanwhile left its reply due
    }
    const auto leaveLine = [&] {
        if (!inLine_) return;
        (ahead_ ? ahead_->behind_ : c_.lineHead_) = behind_;
        (behind_ ? behind_->ahead_ : c_.lineTail_) = ahead_;
        ahead_ = behind_ = nullptr;
        inLine_ = false;
    };
    while (true) {
        // Holding no turn: requests of other kinds go on while its late reply is awaited. The
        // close's stop of the log waits for none: its answer does not matter, and a due one is
        // passed over anyway.
        if (kind_ == kForRequest && mayBeDue)
            if (const int r = c_.AwaitDueReplies(codes, this, guard, sendBy_, true)) return refused_ = r;
        mayBeDue = false;
        if (kind_ == kForRequest) {
            // First come, first served, so that no thread waits for ever behind busier ones.
            ahead_ = c_.lineTail_;
            (ahead_ ? ahead_->behind_ : c_.lineHead_) = this;
            c_.lineTail_ = this;
            inLine_ = true;
        }
        int r = 0;
        bool waited = false; // in line: a request of its kind may have timed out meanwhile
        while (true) {
            if ((r = c_.Refusal(this)) != 0) break;
            // The close's exchange waits only for the request on the wire: every other one has
            // been told to leave.
            if (c_.turn_ == nullptr && (kind_ == kForClose || c_.lineHead_ == this)) break;
            const std::uint64_t now = clock.NowMs();
            if (now >= sendBy_) {
                r = -6;
                break;
            }
            c_.AwaitRoute(guard, sendBy_ - now);
            waited = true;
        }
        const bool wasHead = c_.lineHead_ == this;
        leaveLine();
        if (r != 0) {
            if (wasHead && c_.turn_ == nullptr) c_.routeCv_.notify_all(); // the next in line
            return refused_ = r;
        }
        c_.turn_ = this;
        hasTurn_ = true;
        // A request of its kind that timed out while it waited in line may have left a reply due,
        // or the last one the port's memory has room for.
        if (kind_ == kForClose || !waited) return 0;
        const std::uint64_t now = clock.NowMs();
        if (c_.due_->DueUntil(codes, now) == 0 && c_.due_->FullUntil(now) == 0) return 0;
        c_.turn_ = nullptr;
        hasTurn_ = false;
        c_.routeCv_.notify_all();
        mayBeDue = true;
    }
}

int Exchange::OrderAsIsdu()
{
    plat::Clock& clock = plat::CurrentClock();
    bool counted = false; // among the waiters PendingEnded wakes
    int r = 0;
    while (true) {
        // The pending request and the synchronous count are decided under the connection lock
        // (BeginIsdu), so that no asynchronous request of the kind goes out between the look and
        // the count. An event callback may hold it: bounded as every wait of the request.
        if ((r = c_.lock.LockBy(sendBy_)) != 0) break;
        std::unique_lock<ConnectionLock> held(c_.lock, std::adopt_lock);
        std::unique_lock route(c_.routeMutex_);
        if ((r = c_.Refusal(this)) != 0) break;
        if (c_.pending_.Command() != isduKind_) {
            ++c_.syncIsdu_[isduKind_ == kIsduRead ? 0 : 1];
            countedIsdu_ = true;
            break;
        }
        if (!counted) {
            ++c_.isduWaiters_; // before the lock is let go: the request's end then sees it
            counted = true;
        }
        held.unlock();
        const std::uint64_t now = clock.NowMs();
        if (now >= sendBy_) {
            r = -6;
            break;
        }
        c_.AwaitRoute(route, sendBy_ - now);
    }
    if (counted) --c_.isduWaiters_;
    return r;
}

void Exchange::PendingEnded(MasterConnection& c)
{
    if (c.isduWaiters_.load() == 0) return;
    {
        std::lock_guard route(c.routeMutex_); // a waiter between its look and its wait is woken too
    }
    c.routeCv_.notify_all();
}

int Exchange::RequestBuilt(RequestFrame& frame, int port, int length)
{
    const Answer& answer = AnswerTo(frame.Command());
    if (answer.kind == AnswerKind::Elsewhere) return -10;
    isduKind_ = answer.isdu;
    return Request(frame, port, length, BuiltAwait(answer));
}

int MasterConnection::RequestsWaitingForTurn() const
{
    std::lock_guard guard(routeMutex_);
    int n = 0;
    for (const Exchange* x = lineHead_; x; x = x->behind_) ++n;
    return n;
}

bool MasterConnection::HoldsTurn() const
{
    std::lock_guard guard(routeMutex_);
    return turn_ && turn_->Owner() == std::this_thread::get_id();
}

void Exchange::Release()
{
    {
        std::lock_guard guard(c_.routeMutex_);
        armed_ = false;
        if (!hasTurn_) return;
        c_.turn_ = nullptr;
        hasTurn_ = false;
    }
    c_.routeCv_.notify_all();
}

int Exchange::Fail(int code)
{
    if ((code == -1 || code == -5) && kind_ == kForRequest) {
        // Not holding the turn, which a close under way may wait for to send its stop of the log:
        // the close would wait for this request, this request for the close.
        Release();
        ConnectionTable::CloseAfterFailure(connection_);
    }
    return code;
}

int Exchange::AwaitDue(std::uint8_t command)
{
    std::uint8_t codes[2];
    RepliesTo(command, codes);
    if (!hasTurn_) return Fail(Begin(codes));
    if (refused_) return Fail(refused_);
    if (kind_ == kForClose) return 0;
    std::unique_lock guard(c_.routeMutex_);
    // Its turn began with room in the port's memory: a later frame of the request waits for none.
    const int r = c_.AwaitDueReplies(codes, this, guard, 0, false);
    guard.unlock();
    return Fail(r);
}

int Exchange::Send(RequestFrame& frame, int port, int length, Await await)
{
    const bool awaits = await != Await::Nothing;
    while (true) {
        if (awaits || !hasTurn_) {
            // Without the connection lock, which the receiver needs to pass the late reply over.
            // The frame is this request's own, so whatever is sent meanwhile, it goes out as built.
            if (int r = AwaitDue(frame.Command())) return r;
            sending_ = await;
        }
        const int r = c_.WriteFrame(frame, port, length, this, awaits);
        if (r == MasterConnection::kDueAgain) {
            // Waits again, within the same bound; before its first frame holding no turn, as
            // every wait for a late reply, and between its frames holding it.
            if (!sentOnce_) Release();
            continue;
        }
        if (r == 0) sentOnce_ = true;
        return Fail(r);
    }
}

void Exchange::Expect(std::uint8_t command)
{
    if (AwaitDue(command) != 0) return; // Wait answers the refusal
    std::lock_guard guard(c_.routeMutex_);
    sending_ = AnswerTo(command).await;
    Arm(command, 0, plat::CurrentClock().NowMs()); // no frame goes out that the line could be marked for
}

void Exchange::Arm(std::uint8_t command, std::uint64_t lineMark, std::uint64_t nowMs)
{
    RepliesTo(command, codes_);
    lineMark_ = lineMark;
    await_ = sending_;
    armedMs_.store(nowMs, std::memory_order_relaxed);
    writing_.store(false, std::memory_order_relaxed);
    firstWait_ = true;
    armed_ = true;
    received_ = false;
    streamEnded_ = false;
    queued_.clear();
    full_ = false;
    length_ = 0;
}

bool Exchange::Take(const std::uint8_t* frame, int length, bool endsStream)
{
    if (!Awaiting()) return false; // a repeated answer, or one for nobody
    // A frame under a code its answer never has is refused (-11), but it is not its answer: that
    // is still owed, and stays due when the exchange ends.
    const std::uint8_t code = frame[3];
    if (await_ != Await::Reply || code == codes_[0] || code == codes_[1]) {
        received_ = true;
        streamEnded_ = endsStream;
    }
    const std::size_t bytes = static_cast<std::size_t>(std::max(length, kHeaderSize));
    if (await_ != Await::Stream && full_) return true; // its request decides on the first
    if (!full_) {
        std::memcpy(frame_, frame, bytes);
        length_ = length;
        full_ = true;
    } else if (queued_.size() < kMaxQueued) {
        std::vector<std::uint8_t> copy(frame, frame + bytes);
        copy.push_back(static_cast<std::uint8_t>(length & 0xFF));
        copy.push_back(static_cast<std::uint8_t>(length >> 8));
        queued_.push_back(std::move(copy));
    }
    return true;
}

void Exchange::Next()
{
    std::lock_guard guard(c_.routeMutex_);
    full_ = false;
    length_ = 0;
    if (queued_.empty()) return;
    const std::vector<std::uint8_t>& next = queued_.front();
    std::memcpy(frame_, next.data(), next.size() - 2);
    length_ = next[next.size() - 2] | (next[next.size() - 1] << 8);
    full_ = true;
    queued_.pop_front();
}

int Exchange::Wait(std::uint32_t boundMs)
{
    if (refused_) return Fail(refused_);
    plat::Clock& clock = plat::CurrentClock();
    std::unique_lock guard(c_.routeMutex_);
    std::uint64_t now = firstWait_ ? armedMs_.load() : clock.NowMs();
    const std::uint64_t deadline = now + boundMs;
    firstWait_ = false;
    while (true) {
        if (c_.HoldsReader()) {
            guard.unlock();
            c_.ReadOwnReply(*this, deadline, now);
            guard.lock();
            if (c_.handoff_ != 0 || c_.head_ < c_.tail_ || c_.assembler_.InHeader()) {
                // Frames that only the receiver may dispatch, and the bytes behind them, or a
                // header begun that the receiver must watch.
                guard.unlock();
                c_.ReleaseRequestReader(true);
                guard.lock();
            } else {
                c_.GiveReaderBackLocked();
            }
        }
        if (full_) return 0;
        if (const int r = c_.Refusal(this)) {
            guard.unlock();
            return Fail(r);
        }
        now = clock.NowMs();
        if (now >= deadline) return -6; // its answer is due from the end of the exchange
        if (c_.TakeReader()) continue;
        c_.AwaitRoute(guard, deadline - now);
    }
}

} // namespace tessivo
