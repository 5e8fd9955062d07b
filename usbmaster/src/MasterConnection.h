// One open master: its serial port, the receiver thread that reassembles the master's frames and
// routes each to its one owner (the waiting request's exchange, an asynchronous completion, the
// event ring, the process-data log), the port states and the log.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include "CommandTable.h"
#include "ConnectionLock.h"
#include "FrameAssembler.h"
#include "HangUpWatch.h"
#include "DueReplies.h"
#include "PendingIsdu.h"
#include "handle.h"
#include "tessivo.h"

namespace plat {
class CommPortObject;
enum class CommWait;
}

namespace tessivo {

inline constexpr int kSendFrameSize = 385;   // longest frame the library sends
inline constexpr int kMaxPayload = kSendFrameSize - kHeaderSize;
inline constexpr int kPorts = 16;            // ports with a state of their own
inline constexpr int kRingSlots = 11;        // holds at most 10 unread events
inline constexpr std::uint32_t kReplyTimeoutMs = 1000 * 10; // 1000 polls of 10 ms
// How long the receiver waits for bytes while no frame is in progress: bytes, hang-ups, stop
// requests and frames handed over by a request all wake it, so an idle master costs nothing.
inline constexpr DWORD kIdleWaitMs = INFINITE;
// How long after a request timed out its reply is still looked for (see Exchange): a reply later
// than twice the reply wait is taken to be lost.
inline constexpr std::uint32_t kLateReplyBoundMs = kReplyTimeoutMs;
// How long an upload waits, before its frame goes out, for the rest of an earlier one whose chunks
// still come: past that it answers -6. Those chunks stay due meanwhile and after, each one within
// a reply wait of the last, until the last one (DueReplies), however long that takes.
inline constexpr std::uint32_t kStreamBoundMs = 3 * kLateReplyBoundMs;
// How long a request waits for its turn, beyond the late replies due for it when it began (see
// Exchange): then it answers -6 with nothing sent, so a queue of unanswered requests before it
// does not add up. Half a reply wait more than one, so that a request behind a single unanswered
// one still goes out.
inline constexpr std::uint32_t kTurnWaitMs = kReplyTimeoutMs + kReplyTimeoutMs / 2;

enum ThreadState : int { kCreated = 0, kRunning = 1, kStopRequested = 2, kStopped = 3 };

// The frame of one request, built by that request alone: no other request, one made from a
// callback among them, can write it while it waits to go out, so it goes out as it was built.
struct RequestFrame {
    explicit RequestFrame(std::uint8_t command) { bytes[3] = command; }
    std::uint8_t* Payload() { return bytes + kHeaderSize; }
    std::uint8_t Command() const { return bytes[3]; }
    std::uint8_t bytes[kSendFrameSize] = {};
};

// Tests: the next `count` receiver threads fail to start, as when the system has none left.
void FailNextReceiverStarts(int count);

class Exchange;

class MasterConnection {
public:
    MasterConnection(HANDLE port, int handle, const char* comName);
    ~MasterConnection();
    MasterConnection(const MasterConnection&) = delete;
    MasterConnection& operator=(const MasterConnection&) = delete;

    // ---- requests (the caller's thread) ----------------------------------------------------
    // A request that waits for its answer does so through an Exchange (Exchange.h), one at a
    // time per connection. This writes a frame that waits for nothing and touches no exchange:
    // an asynchronous ISDU request, made from any thread or from a callback. 0; -1 when the
    // write failed (the caller closes the connection); -7 when the connection is being closed;
    // -5 when the device went away.
    int Write(RequestFrame& frame, int port, int length);

    // ---- state the exports share with the receiver ----------------------------------------
    // A caller's thread waits for the connection lock at most kTurnWaitMs of the clock: an event
    // callback holds it while it runs, and may itself wait for that caller. 0 holding it; else
    // what the caller answers, having done nothing: -6 when the bound passed, -7 (-5) once a
    // close (an unplug) came.
    int LockForCaller(std::unique_lock<ConnectionLock>& guard);
    // The port's state, its process data's validity and whether events wait are read without the
    // lock, so that neither a status query nor a request that has its answer waits for a
    // callback; they are changed under it (events), or alone (the process-data exports).
    std::uint8_t GetPortStatus(int port) const;
    int CheckFirmwareSupport(int command) const;
    void SetProcessDataValid(int port, bool valid);
    void ResetPortState(int port);
    int ReadEvent(EventRecord* record); // 0, -8, or LockForCaller's refusal
    // Clearing the completion callback of a pending asynchronous request gives the request up:
    // its record is the caller's, who may reuse it once the callback is gone, so the connection
    // forgets it, and its reply, should it still come, is passed over (it is due). A completion
    // already under way ends before this returns (except on the receiver thread, where it is
    // the caller's own). Under the connection lock, which the receiver holds while it decides
    // what a frame is, so a frame is either completed or passed over, never handed to a request.
    // 0, or LockForCaller's refusal with nothing changed.
    int SetCallbacks(const CallbackTable* table);
    // A close gives the pending asynchronous request up as clearing its callback does (unless its
    // completion runs already), once the receiver has stopped: its reply, should it still come,
    // is due on the port, and answers no request of a connection opened next; so is the answer
    // of the request on the wire, at once, whenever its thread ends its exchange.
    void GiveUpPending();
    // How an ISDU request of `command` (2 read, 3 write) goes, decided in one hold of the
    // connection lock, so that callbacks set or cleared meanwhile cannot split the decision:
    // Async when its completion callback is set (the request is then pending: `asyncRecord` is
    // cleared and holds `index` and `subindex`, and the receiver fills it), and its frame may
    // go out now; Deferred as Async, but a reply owed to an earlier request of its kind may still
    // come (a synchronous request of the kind, begun before the callback was set, has not ended,
    // or the reply of a given-up request of the kind or of a synchronous one that timed out or
    // refused a wrong reply is still due, or may lie unread), which would complete it: its frame
    // goes out later (Defer); Busy when that callback is set and another request is pending;
    // InCallback for a synchronous request from a callback of this connection, which only the
    // receiver thread could answer; Sync otherwise, and for the library's own request (no
    // `asyncRecord`), which never reaches the caller's callback. Nothing is touched unless the answer is Async
    // or Deferred. The caller holds the connection lock, and keeps it until an asynchronous
    // request's frame went out, was cancelled or deferred.
    // Full, with nothing touched, for an asynchronous request while the port's memory of due
    // replies is full: its reply becomes due should it be given up, so it waits for room first,
    // holding nothing (AwaitRoom), as every request that waits for an answer does.
    enum class IsduRoad { Sync, Async, Deferred, Busy, InCallback, Full };
    IsduRoad BeginIsdu(int command, IsduRequest* asyncRecord, std::uint16_t index, std::uint8_t subindex);
    // Waits, holding nothing, until the port's memory of due replies has room, at most until `by`
    // (0 on the first call: then set to the moment the first reply due passes its bound, plus
    // kTurnWaitMs). 0; -6 past `by`; -7, -5 once a close, an unplug came.
    int AwaitRoom(std::uint64_t& by);
    // The pending request's frame (BeginIsdu answered Deferred) is kept, and the receiver thread
    // sends it once no reply owed to an earlier request of its kind can come any more: that reply
    // came and was passed over, or its bound passed. Under the connection lock.
    void Defer(const RequestFrame& frame, int port, int length);
    // A synchronous ISDU request (BeginIsdu answered Sync) has ended, its late reply remembered.
    void EndSyncIsdu(int command);
    // The asynchronous request's frame did not go out: it is pending no more.
    void CancelPending(IsduRequest* record);
    // Its frame went out (Write answered 0): its reply is owed from when the port took the last
    // byte, however long that took. Under the connection lock.
    void PendingSent();
    // Whether ISDU requests of `command` go asynchronously: their completion callback is set
    // (read without the lock; BeginIsdu decides under it).
    bool AsyncMode(int command) const;

    std::mutex closeMutex; // one close at a time (ConnectionTable)

    // ---- process-data log (DataLogging) ----------------------------------------------------
    std::mutex logMutex;       // "test the flag and write the row" against closing the file
    std::FILE* logFile = nullptr;
    bool logging = false;
    int logLanguage = 0;       // primary language id captured at start
    // The master may be sending samples: from the moment a start's frame may go out until a
    // stop's answer came (or the start was refused). A close then asks it to stop, whatever
    // became of the file or of an IOL_StopDataLogging that the close refused.
    bool stopOwed = false;

    // ---- life ------------------------------------------------------------------------------
    // Starts the receiver; the connection counts as running at once. The receiver keeps the
    // connection alive until it ends. false when no thread could be started: the connection
    // stays stopped, and the caller closes the port.
    bool StartReceiver(std::shared_ptr<MasterConnection> self);
    // The start of a close: every request waiting on the connection, for its turn, for a late
    // reply or for its answer, answers -7 at once, and every later one at its start; only the
    // close's own exchange (Exchange::kForClose) may still go out.
    void BeginClose();
    // Asks the receiver to stop and waits for it, at most `timeoutMs` (INFINITE: no limit), or,
    // with `leaveToCallback`, only while it runs no callback: one that runs (or starts) is left to
    // finish the close when it returns. false when it did not stop in time. Called on the
    // receiver thread itself it only asks. Either way without the wait (Detached), the port is
    // closed with the connection, when the receiver and every request that still holds it have
    // let go.
    bool StopReceiver(std::uint32_t timeoutMs, bool leaveToCallback = false);
    bool OnReceiverThread() const { return std::this_thread::get_id() == receiverId_.load(); }
    // Whether this thread's request holds the connection's turn (a request that closes its
    // connection on a failure does so holding it).
    bool HoldsTurn() const;
    // Requests that wait, before their frames go out, for a due reply (diagnostics and tests).
    int RequestsAwaitingDueReplies() const { return dueWaiters_.load(); }
    // Built ISDU frames waiting for an asynchronous request of their kind to end (tests).
    int BuiltFramesAwaitingPending() const { return isduWaiters_.load(); }
    // Callers of SetCallbacks waiting for a completion callback to return (tests).
    int CallersAwaitingCompletion() const { return pending_.Waiters(); }
    // Requests in line for the connection's turn (diagnostics and tests).
    int RequestsWaitingForTurn() const;
    // The receiver's native thread (diagnostics: its processor time).
    std::thread::native_handle_type ReceiverThread() { return receiver_.native_handle(); }
    // How often the receiver's read of the port brought bytes (tests: whether answers reached
    // their requests directly). The terminal may wake the receiver too for bytes a request waits
    // for; it then finds them taken.
    std::uint64_t ReceiverReads() const { return receiverReads_.load(); }
    bool ReceiverStopped() const { return !receiver_.joinable(); }
    bool Detached() const { return detached_; }
    // Whether the receiver thread has come to its end (or never ran).
    bool ReceiverEnded() const { return state_.load() == kStopped || state_.load() == kCreated; }
    // Since when (the layer's clock) the master has owed an answer and sent nothing: the first
    // frame written after the last bytes it sent; 0 while it owes nothing. A long piece of work
    // (a content handed out in many chunks) thus tells a master that went quiet from a slow one.
    std::uint64_t OwedSinceMs() const { return owedSinceMs_.load(); }
    // When the master last sent bytes (the layer's clock); 0: never.
    std::uint64_t HeardMs() const { return heardMs_.load(); }

    HANDLE port;
    const int handle;
    char comName[10] = {};
    std::atomic<bool> connected{true};
    ConnectionLock lock; // the connection lock
    // Written while the connection opens, before any caller can reach it; read-only after.
    std::uint8_t firmware[3] = {};
    // The port mode of the last port configuration the master accepted, and its keeping
    // (requests of several threads read and write it).
    std::uint8_t LastPortMode();
    void SetLastConfig(const std::uint8_t config[31]);
    // A frame could not be written: the connection is closing and nothing is sent on it any more
    // (a close does not ask a master it cannot write to to stop logging).
    bool WriteFailed() const { return writeFailed_.load(); }
    // A close has begun: every request but the close's own is refused.
    bool Closing() const { return closing_.load(); }

private:
    friend class Exchange;
    // Who reads the port and assembles its frames: the receiver thread while no request waits,
    // or the waiting request itself, which then reads its own reply with no thread in between.
    enum class Reader { None, Receiver, Request };
    // Completion: the receiver has a completion callback to run, once it has let go of the port.
    enum class ReadResult { Idle, Handoff, Gone, Failed, Stopped, Completion };

    // -7 when the connection is closing for `exchange` (null: any request), -5 when the device
    // went away, else 0 (atomics: under routeMutex_ where the answer must hold for a decision).
    int Refusal(const Exchange* exchange) const;
    // A request that waits on routeCv_ (for the port's reading role, the frames it handed to the
    // receiver, its turn, a due reply, room in the port's memory) waits `ms` and a slice at most
    // (under routeMutex_, held by `route`), and then looks whether the device hung up: the port's
    // reader may be held by a callback, which reads nothing meanwhile.
    void AwaitRoute(std::unique_lock<std::mutex>& route, std::uint64_t ms);
    // Notes a hang-up of the master (MarkGone) that no reader of the port saw. Every wait of a
    // caller's thread runs it each slice, holding none of its locks.
    void LookForHangUp();
    // Writes the frame under the connection lock, after Refusal for `exchange` (null: a frame of
    // no exchange). In the same hold, before the write, it marks the line (the bytes the port has
    // received), and raises the mark to what the port had received as the write began: a frame
    // that ended within the mark came before this frame and answers nobody, neither the exchange
    // nor the pending asynchronous request. With `arm` the exchange
    // waits for the frame's answer: it is armed in that hold, and its request is the port's
    // reader from before it waits for the lock, so it dispatches what the line brought first.
    // kDueAgain, with nothing sent, when what it dispatched so made a reply under the frame's
    // codes due again: an upload's chunk that came in time but was read late gives the rest of
    // that upload another bound, and whatever is still to come of it would answer this frame.
    int WriteFrame(RequestFrame& frame, int port, int length, Exchange* exchange, bool arm);
    static constexpr int kDueAgain = 1;
    void Receive(const std::shared_ptr<MasterConnection>& self);
    // Under the connection lock: whether a reply owed to an earlier ISDU request of `command`'s
    // kind may still come or lie unread, so that a frame of the kind sent now with no look at the
    // line could be completed by it; `until` is when it stops being due by time (0: not by time,
    // but by a request that ends or bytes that are read). `reading`: the caller is the port's
    // reader, and has dispatched what the line held.
    bool ReplyOwed(int command, std::uint64_t now, std::uint64_t& until, bool reading);
    // Receiver thread, as the port's reader with the line drained: sends the deferred frame when
    // it may go. How long the receiver may sleep before it looks again (INFINITE: until woken).
    DWORD SendDeferred(const std::shared_ptr<MasterConnection>& self);
    // Wakes the receiver when a deferred frame waits for what just happened.
    void WakeForDeferred();
    // Reads what the port holds and dispatches its frames, as `as`; Idle once the line is drained.
    ReadResult ReadPort(Reader as);
    // Dispatches the frames of the batch in hand. A request stops at a frame that only the
    // receiver thread may dispatch (Handoff).
    ReadResult ConsumeBatch(Reader as);
    // The length of the batch's next whole frame, assembled in frame_; 0 once the batch is used up.
    int NextFrame();
    // The waiting request reads the port until `exchange` has a frame, or it has to stop. `since`:
    // a moment of the clock by which the line had been read and dispatched.
    void ReadOwnReply(const Exchange& exchange, std::uint64_t deadline, std::uint64_t since);
    // The request takes the port's reading role when nobody holds it (under routeMutex_).
    bool TakeReader();
    // The request gives the port back; `wakeReceiver` when a frame or bytes await the receiver.
    void ReleaseRequestReader(bool wakeReceiver);
    // Under routeMutex_: the request's part of that, with nothing left for the receiver.
    void GiveReaderBackLocked();
    bool HoldsReader() const { return reader_ == Reader::Request && requestReader_ == std::this_thread::get_id(); }
    // Dispatches the complete frame of `length`, read `as`. Callbacks run on the receiver thread
    // only: a frame that runs one is left alone when a request reads it (false), decided under
    // the same hold of the connection lock as the dispatch, so that a callback set meanwhile
    // cannot end up on the request's thread.
    bool Dispatch(int length, Reader as);
    bool OnEvent(int length, Reader as);
    // A reply: passed over when due, else it completes the pending asynchronous request, else it
    // goes to the exchange that waits; with none waiting it is dropped. false: only the
    // receiver thread may complete it.
    bool RouteReply(int length, Reader as);
    // Receiver thread, holding no lock and not the port: runs the completion callback that
    // RouteReply found, and ends the pending request.
    void RunCompletion();
    // Receiver thread: whether it runs a callback (a close after a failure leaves it the rest).
    void InCallback(bool running);
    // Receiver thread, stopping after a close that did not wait for it: once no request reads
    // the port, what is left of the batch, a frame handed over among it, is passed over.
    void PassOverAtStop();
    // Under the reading role: whether the reply in frame_ is due, passed over then.
    bool TakeDue(int length);
    // Under the reading role, as the connection stops reading: the frame handed to the receiver
    // (`pending` bytes, 0: none) and the rest of the batch are passed over when due; a frame begun
    // renews every upload due, whose frame it may be.
    void PassOverRest(int pending);
    void CompleteAsync(IOL_IsduCallback callback, IsduRequest* request);
    void GiveUpPendingLocked(); // under the connection lock, a request pending
    // Before a frame answered under `codes` goes out: waits (under routeMutex_, held by `guard`)
    // until no reply under them is due on the port (null: none asked) and, with `room`, the
    // port's memory has room for one more. 0, Refusal's code when the device went away or the connection closed
    // meanwhile, or -6 at `deadline` (0: none).
    int AwaitDueReplies(const std::uint8_t codes[2], const Exchange* exchange, std::unique_lock<std::mutex>& guard,
                        std::uint64_t deadline, bool room);
    void MarkGone();
    void DeviceGone();
    // StopReceiver's part for the thread: false when it did not stop in time (then detached).
    bool StopReceiverThread(std::uint32_t timeoutMs, bool leaveToCallback);

    // The port's calls of every exchange (the read, the write, the waits, the look at the line),
    // on the port's object when the handle names one: no look-up of the handle each time.
    bool ReadBytes(void* buffer, DWORD size, DWORD* done);
    // `tookAtMs`: when the port took the last byte, where it had to wait for it, else 0.
    // `inputSeen`: the port's InputSeen as the write began (just before the first byte went out).
    bool WriteBytes(const void* buffer, DWORD size, DWORD* done, std::uint64_t* tookAtMs, std::uint64_t* inputSeen);
    std::uint64_t InputSeen();
    plat::CommWait WaitForBytes(DWORD timeoutMs);
    plat::CommWait WaitForInput(DWORD timeoutMs);
    // Ends the wait of the request that reads the port for its reply (a close, the device gone).
    void WakeRequestReader();
    const std::shared_ptr<plat::CommPortObject> serial_;
    const HangUpLook lookForHangUp_{[this] { LookForHangUp(); }};
    std::atomic<std::uint64_t> receiverReads_{0};
    std::atomic<std::uint64_t> owedSinceMs_{0};
    std::atomic<std::uint64_t> heardMs_{0};
    // When the port took the last frame written, where it had to wait for it; else 0. Under the
    // connection lock.
    std::uint64_t wentOutMs_ = 0;

    // Guards the routing of replies (the exchange that holds the turn and what it is handed,
    // the due replies' test and taking) and who reads the port.
    mutable std::mutex routeMutex_;
    // An exchange's answer, the turn, the port free to read for a request, a due reply passed
    // over, a close or an unplug.
    std::condition_variable routeCv_;
    std::condition_variable readerCv_; // the port free to read, for the receiver
    Exchange* turn_ = nullptr;         // the exchange whose request has the connection's turn
    // Turns go in the order asked for: the line of exchanges waiting for one (a request that
    // leaves it, refused or out of time, takes itself out).
    Exchange* lineHead_ = nullptr;
    Exchange* lineTail_ = nullptr;
    std::atomic<bool> writeFailed_{false};
    std::atomic<bool> closing_{false};
    // Replies still due on the master's port, which later connections to it share.
    const std::shared_ptr<DueReplies> due_;
    const std::uint64_t line_; // names this connection's count of the port's bytes for due_
    std::atomic<int> dueWaiters_{0};
    Reader reader_ = Reader::None;
    std::thread::id requestReader_;   // the request's thread while it reads
    int handoff_ = 0;                 // length of a frame a request left to the receiver

    // The port's reader's own (whoever holds the role).
    FrameAssembler assembler_;
    const std::uint8_t* frame_ = assembler_.Frame();
    // The frame protocol is read a byte at a time; one read of the port serves many of those
    // bytes from here. Every byte of a batch counts as received when the batch was read.
    std::uint8_t batch_[kMaxFrame] = {};
    DWORD head_ = 0;
    DWORD tail_ = 0;
    std::uint64_t batchTime_ = 0;
    std::uint64_t batchSince_ = 0; // the batch's bytes came after this moment (the port drained then)
    std::uint64_t batchStart_ = 0; // how many bytes the port gave before the batch's first (its
                                   // reads' count: CommInputTaken, without asking the port)

    // Receiver.
    std::thread receiver_;
    std::atomic<std::thread::id> receiverId_{};
    std::atomic<int> state_{kCreated};
    std::atomic<bool> inCallback_{false}; // it runs a callback (changed under stateMutex_)
    std::mutex stateMutex_;
    std::condition_variable stateCv_;
    // Closed without waiting for the receiver (from a callback, or at unload when it did not stop
    // in time), or for the lock's holder after an unplug: the destructor closes the port.
    std::atomic<bool> detached_{false};

    // Read without the lock (GetPortStatus).
    std::atomic<std::uint8_t> portState_[kPorts] = {};
    std::atomic<bool> pdValid_[kPorts] = {};
    std::atomic<bool> eventsWaiting_{false}; // the ring holds an unread event
    std::atomic<bool> asyncRead_{false};      // the completion callbacks are set
    std::atomic<bool> asyncWrite_{false};
    std::atomic<int> syncIsdu_[2] = {};       // synchronous reads and writes under way
    std::atomic<int> isduWaiters_{0};         // built ISDU frames waiting for a pending request's end
    std::mutex configMutex_;                  // lastConfig_
    std::uint8_t lastConfig_[31] = {};

    // Under the connection lock.
    EventRecord ring_[kRingSlots] = {};
    int readIndex_ = 0;
    int writeIndex_ = 0;
    std::uint16_t eventNumber_ = 0;
    CallbackTable callbacks_{};
    PendingIsdu pending_; // the asynchronous ISDU request pending, and its completion
    // The pending request's frame, not yet sent (Defer): it is pending, but nothing is owed to it.
    std::atomic<bool> deferred_{false};
    RequestFrame deferredFrame_{0};
    int deferredPort_ = 0;
    int deferredLength_ = 0;
};

} // namespace tessivo
