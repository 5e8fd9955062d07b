#include "PendingIsdu.h"
#include <algorithm>
#include <cstring>
#include <utility>
#include "CommandTable.h"
#include "ConnectionTable.h"
#include "DueReplies.h"
#include "Exchange.h"
#include "MasterConnection.h"
#include "clock.h"
#include "commport.h"

namespace tessivo {

void PendingIsdu::Begin(int command, IsduRequest* record, std::uint16_t index, std::uint8_t subindex,
                        std::uint64_t nowMs)
{
    std::memset(record->data, 0, sizeof record->data);
    record->index = index;
    record->subindex = subindex;
    record->length = 0;
    record->error = 0;
    record->additional = 0;
    after_ = UINT64_MAX;
    request_ = record;
    command_ = command;
    sinceMs_ = nowMs;
}

void PendingIsdu::End()
{
    request_ = nullptr;
    command_ = 0;
}

void PendingIsdu::LeaveDue(DueReplies& due, std::uint64_t line)
{
    std::uint8_t codes[2];
    RepliesTo(static_cast<std::uint8_t>(command_), codes);
    const std::uint64_t now = plat::CurrentClock().NowMs();
    // Placed where its frame went out: a frame that was on the line before it, still unread now,
    // is not its reply.
    due.Add(codes, std::max(now, sinceMs_ + kReplyTimeoutMs), false, line, after_ == UINT64_MAX ? 0 : after_);
    End();
}

IOL_IsduCallback PendingIsdu::CompletionFor(std::uint8_t code, std::uint64_t end, const CallbackTable& callbacks) const
{
    if (completing_) return nullptr; // its reply came: another one under its codes is nobody's
    if (end <= after_) return nullptr;
    if (command_ == kIsduRead && (code == kIsduReadOk || code == kIsduReadError)) return callbacks.readCompleted;
    if (command_ == kIsduWrite && (code == kIsduWriteOk || code == kIsduWriteError)) return callbacks.writeCompleted;
    return nullptr;
}

void PendingIsdu::Complete(IOL_IsduCallback callback, const std::uint8_t* frame, int length)
{
    const std::uint8_t code = frame[3];
    const std::uint8_t* p = frame + kHeaderSize;
    const int payload = std::max(0, length - kHeaderSize);
    completing_ = true;
    IsduRequest* request = request_;
    request->error = 0;
    request->additional = 0;
    request->length = 0;
    if (code == kIsduReadOk && payload >= 1 && 1 + p[0] <= payload) {
        request->length = p[0];
        std::memcpy(request->data, p + 1, p[0]);
    } else if (code == kIsduReadOk) {
        // Cut short: a wrong reply, as a synchronous read would answer -11 for it (its first byte
        // as the error, its code as the additional code), not data that were never sent.
        request->error = payload >= 1 ? p[0] : 0;
        request->additional = code;
    } else if (code != kIsduWriteOk) {
        request->error = payload >= 1 ? p[0] : 0;
        request->additional = payload >= 2 ? p[1] : 0;
    }
    run_ = Run{callback, request, frame[4]};
}

void PendingIsdu::RunCompletion(int handle)
{
    const Run run = std::exchange(run_, Run{});
    run.callback(handle, run.port, run.request);
}

void PendingIsdu::Completed()
{
    completing_ = false;
    End();
}

int PendingIsdu::AwaitCompletion(std::uint64_t byMs, const std::function<int()>& refusal, const HangUpLook& look)
{
    plat::Clock& clock = plat::CurrentClock();
    std::unique_lock wait(mutex_);
    ++waiters_;
    int ended = 0;
    while (completing_ && (ended = refusal()) == 0) {
        const std::uint64_t now = clock.NowMs();
        if (now >= byMs) break;
        AwaitSlice(completed_, wait, byMs - now, look);
    }
    --waiters_;
    if (ended) return ended;
    return completing_ ? -6 : 0;
}

void PendingIsdu::WakeWaiters()
{
    {
        std::lock_guard wake(mutex_); // a caller between its look and its wait is woken too
    }
    completed_.notify_all();
}

// ---- the connection's side: how a request becomes the pending one, is sent or deferred, and ends

void MasterConnection::GiveUpPending()
{
    // A device that has gone owes nothing any more: its close waits for no holder of the lock (a
    // write the port holds up), with whose end the port closes (Detached).
    if (!lock.LockUnless(-5)) return void(detached_ = true);
    std::lock_guard guard(lock, std::adopt_lock);
    if (pending_.Command() != 0 && !pending_.Completing() && connected.load()) GiveUpPendingLocked();
    // The request on the wire leaves its answer due now, not when its thread gets round to
    // ending its exchange: by then a connection opened next on the port may have taken it.
    std::lock_guard route(routeMutex_);
    if (turn_) turn_->LeaveDue();
}

void MasterConnection::GiveUpPendingLocked()
{
    Exchange::PendingEnded(*this);
    if (deferred_.exchange(false))
        pending_.End(); // its frame never went out: nothing is owed to it
    else
        pending_.LeaveDue(*due_, line_);
}

void MasterConnection::PendingSent()
{
    if (wentOutMs_) pending_.Sent(wentOutMs_);
}

bool MasterConnection::AsyncMode(int command) const
{
    return command == kIsduRead ? asyncRead_.load() : asyncWrite_.load();
}

MasterConnection::IsduRoad MasterConnection::BeginIsdu(int command, IsduRequest* asyncRecord, std::uint16_t index,
                                                       std::uint8_t subindex)
{
    std::lock_guard guard(lock);
    if (AsyncMode(command) && pending_.Command() != 0) return IsduRoad::Busy;
    if (!AsyncMode(command) || !asyncRecord) {
        if (OnReceiverThread()) return IsduRoad::InCallback;
        ++syncIsdu_[command == kIsduRead ? 0 : 1]; // until EndSyncIsdu: its reply must complete no asynchronous one
        return IsduRoad::Sync;
    }
    if (due_->FullUntil(plat::CurrentClock().NowMs()) != 0) return IsduRoad::Full;
    std::uint64_t until = 0;
    const bool owed = ReplyOwed(command, plat::CurrentClock().NowMs(), until, false);
    pending_.Begin(command, asyncRecord, index, subindex, plat::CurrentClock().NowMs());
    return owed ? IsduRoad::Deferred : IsduRoad::Async;
}

int MasterConnection::AwaitRoom(std::uint64_t& by)
{
    const std::uint64_t now = plat::CurrentClock().NowMs();
    if (by == 0) by = std::max(now, due_->FullUntil(now)) + kTurnWaitMs;
    std::unique_lock guard(routeMutex_);
    return AwaitDueReplies(nullptr, nullptr, guard, by, true);
}

bool MasterConnection::ReplyOwed(int command, std::uint64_t now, std::uint64_t& until, bool reading)
{
    until = 0;
    // The answer of a synchronous request of the kind, begun before the callback was set.
    if (syncIsdu_[command == kIsduRead ? 0 : 1].load() != 0) return true;
    std::uint8_t codes[2];
    RepliesTo(static_cast<std::uint8_t>(command), codes);
    if ((until = due_->DueUntil(codes, now)) != 0) return true;
    // Its frame goes out with no look at the line: a late reply that came in time but is still
    // unread would complete it. Nothing of it can be, when no reader holds bytes and the port
    // has none.
    if (due_->MayBeUnread(codes, now)) {
        std::lock_guard route(routeMutex_);
        if ((!reading && reader_ != Reader::None) || handoff_ != 0 || head_ < tail_ || plat::CommInputQueued(port) != 0)
            return true;
        due_->Drained(now);
    }
    return false;
}

void MasterConnection::Defer(const RequestFrame& frame, int portNumber, int length)
{
    std::lock_guard guard(lock);
    deferredFrame_ = frame;
    deferredPort_ = portNumber;
    deferredLength_ = length;
    deferred_ = true;
    WakeForDeferred(); // it works out how long the owed reply may take
}

void MasterConnection::WakeForDeferred()
{
    if (deferred_.load()) plat::CancelCommWait(port);
}

DWORD MasterConnection::SendDeferred(const std::shared_ptr<MasterConnection>& self)
{
    if (!deferred_.load()) return kIdleWaitMs;
    int r = 0;
    {
        std::lock_guard guard(lock);
        if (!deferred_.load()) return kIdleWaitMs;
        const std::uint64_t now = plat::CurrentClock().NowMs();
        std::uint64_t until = 0;
        if (ReplyOwed(pending_.Command(), now, until, true))
            return until == 0 ? kIdleWaitMs : static_cast<DWORD>(std::min<std::uint64_t>(until + 1 - now, kReplyTimeoutMs));
        deferred_ = false;
        r = WriteFrame(deferredFrame_, deferredPort_, deferredLength_, nullptr, false);
        if (r == 0) {
            pending_.Sent(now); // its reply may come from now on
            PendingSent();
            return kIdleWaitMs;
        }
        pending_.End(); // not sent: nothing is owed to it
    }
    // A port that failed a write, or a device gone: the connection closes, as after any request's
    // failed write (a close from this thread, as from a callback).
    ConnectionTable::CloseIfFailed(self, r);
    return kIdleWaitMs;
}

void MasterConnection::EndSyncIsdu(int command)
{
    // No lock: a request that has its answer waits for no callback. Counted down after its
    // exchange has left its reply due (seen by whoever sees the count).
    if (--syncIsdu_[command == kIsduRead ? 0 : 1] == 0) WakeForDeferred();
}

void MasterConnection::CancelPending(IsduRequest* record)
{
    std::lock_guard guard(lock);
    if (!pending_.Holds(record) || pending_.Completing()) return;
    pending_.End();
    deferred_ = false;
}

} // namespace tessivo
