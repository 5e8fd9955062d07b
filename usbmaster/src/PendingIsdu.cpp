#include "PendingIsdu.h"
#include <algorithm>
#include <cstring>
#include <utility>
#include "DueReplies.h"
#include "MasterConnection.h"
#include "clock.h"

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

int PendingIsdu::AwaitCompletion(std::uint64_t byMs, const std::function<int()>& refusal)
{
    plat::Clock& clock = plat::CurrentClock();
    std::unique_lock wait(mutex_);
    ++waiters_;
    int ended = 0;
    while (completing_ && (ended = refusal()) == 0) {
        const std::uint64_t now = clock.NowMs();
        if (now >= byMs) break;
        completed_.wait_for(wait, clock.RealSlice(byMs - now));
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

} // namespace tessivo
