// The asynchronous ISDU request a connection has pending, from its start until its completion
// callback has returned: its record, where its frame went out on the line, and the completion the
// receiver runs holding neither the connection's lock nor its port, with the callers that wait
// for that callback to return. The connection holds its lock around every call but the run of the
// completion and the waits for it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include "HangUpWatch.h"
#include "tessivo.h"

namespace tessivo {

class DueReplies;

class PendingIsdu {
public:
    // ---- under the connection lock ----------------------------------------------------------
    // kIsduRead or kIsduWrite while a request is pending, else 0.
    int Command() const { return command_; }
    bool Holds(const IsduRequest* record) const { return request_ == record; }
    // A request of `command` is pending from `nowMs`: its record is cleared but for `index` and
    // `subindex`, and nothing completes it before its frame goes out (MarkLine).
    void Begin(int command, IsduRequest* record, std::uint16_t index, std::uint8_t subindex, std::uint64_t nowMs);
    // The line's mark as its frame went out: a frame that ends within it came before that frame.
    void MarkLine(std::uint64_t mark) { after_ = mark; }
    // Its reply may come from `atMs` on.
    void Sent(std::uint64_t atMs) { sinceMs_ = atMs; }
    // Pending no more, with nothing owed to it.
    void End();
    // Given up once its frame went out: its reply, should it still come, stays due on the port
    // under `line` for as long as the reply of a synchronous request sent at the same time would.
    void LeaveDue(DueReplies& due, std::uint64_t line);
    // The completion callback of `callbacks` that a reply under `code`, ending at `end` of the
    // line's bytes, completes; null when it completes nothing.
    IOL_IsduCallback CompletionFor(std::uint8_t code, std::uint64_t end, const CallbackTable& callbacks) const;
    // The reply in `frame` completes the request: its record is filled, and `callback` waits for
    // the receiver to run it (RunCompletion) once it has let go of the port.
    void Complete(IOL_IsduCallback callback, const std::uint8_t* frame, int length);
    // Its callback runs or is about to: a reply under its codes read meanwhile completes nothing
    // (also read without the lock).
    bool Completing() const { return completing_.load(); }
    // Its callback has returned: the request has ended.
    void Completed();

    // ---- the receiver thread -------------------------------------------------------------------
    bool CompletionDue() const { return run_.callback != nullptr; }
    // Runs the completion callback Complete kept, holding no lock.
    void RunCompletion(int handle);

    // ---- other threads ---------------------------------------------------------------------------
    // Waits, without the connection lock, until the callback that runs has returned: 0 then;
    // `refusal`'s code once it is not 0 (the connection ended); -6 at `byMs`, with it running still.
    // The callback holds up the receiver, the port's only reader while no request reads it: `look`
    // looks for a hang-up each slice.
    int AwaitCompletion(std::uint64_t byMs, const std::function<int()>& refusal, const HangUpLook& look);
    // Wakes those waits: the callback returned, or the connection ended.
    void WakeWaiters();
    int Waiters() const { return waiters_.load(); }

private:
    IsduRequest* request_ = nullptr;
    int command_ = 0;
    std::uint64_t sinceMs_ = 0;
    std::uint64_t after_ = 0;
    std::atomic<bool> completing_{false};
    struct Run {
        IOL_IsduCallback callback = nullptr;
        IsduRequest* request = nullptr;
        int port = 0;
    } run_; // the receiver's own
    std::mutex mutex_;
    std::condition_variable completed_;
    std::atomic<int> waiters_{0};
};

} // namespace tessivo
