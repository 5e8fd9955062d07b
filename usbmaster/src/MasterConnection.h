// One open master: its serial port, the receiver thread that reassembles the master's frames, the
// reply slot that hands the one outstanding request its answer, the event ring, the port states
// and the process-data log.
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
#include "DueReplies.h"
#include "handle.h"
#include "tessivo.h"

namespace tessivo {

inline constexpr int kMaxFrame = 500;        // longest frame the receiver accepts
inline constexpr int kSendFrameSize = 385;   // longest frame the library sends
inline constexpr int kHeaderSize = 5;        // length (2), marker, command, port
inline constexpr int kMaxPayload = kSendFrameSize - kHeaderSize;
inline constexpr int kPorts = 16;            // ports with a state of their own
inline constexpr int kRingSlots = 11;        // holds at most 10 unread events
inline constexpr std::uint32_t kReplyTimeoutMs = 1000 * 10; // 1000 polls of 10 ms
// How long after a request timed out its reply is still looked for (see SendFrame): a reply later
// than twice the reply wait is taken to be lost.
inline constexpr std::uint32_t kLateReplyBoundMs = kReplyTimeoutMs;
inline constexpr std::uint64_t kHeaderLimitMs = 100;
inline constexpr std::uint8_t kMarker = 0x02;

// Reassembles the master's frames from single bytes. A header (length, marker, command) must
// arrive within kHeaderLimitMs of its first byte, or the bytes so far are dropped; after the
// command byte the rest of the frame may take any time. Times are the caller's, in milliseconds.
class FrameAssembler {
public:
    // Takes one byte received at `now`; the length of a frame completed by it, else 0.
    int Feed(std::uint8_t b, std::uint64_t now);
    // Drops a header that has taken too long by `now`.
    void Expire(std::uint64_t now);
    // How long the receiver may wait for the next byte before a header in progress expires.
    std::uint32_t HeaderWait(std::uint64_t now, std::uint32_t idleMs) const;
    const std::uint8_t* Frame() const { return frame_; }

private:
    int step_ = 0;          // 0 length low .. 5 payload
    int length_ = 0;        // the frame's length field
    int count_ = 0;         // bytes of the frame received
    bool header_ = false;   // first byte in, command byte not yet
    std::uint64_t headerStart_ = 0;
    std::uint8_t frame_[kMaxFrame] = {};
};

enum Command : std::uint8_t {
    kSetCommand = 1,
    kIsduRead = 2,
    kIsduWrite = 3,
    kEvent = 4,
    kIsduReadError = 6,
    kIsduWriteError = 7,
    kIsduWriteOk = 8,
    kIsduReadOk = 9,
    kReadInputs = 10,
    kWriteOutputs = 11,
    kTransferProcessData = 12,
    kReadOutputs = 13,
    kGetMode = 14,
    kSetPortConfig = 15,
    kDsCommand = 21,
    kDsContentGet = 22,
    kDsChunk = 23,
    kDsContentSetOpen = 24,
    kDsNoContent = 25,
    kStartLogging = 30,
    kStopLogging = 31,
    kLogSample = 32,
    kMasterInfo = 103,
    kTransparentMode = 111,
    kCpuPin = 112,
    kCommand114 = 114,
};

enum ThreadState : int { kCreated = 0, kRunning = 1, kStopRequested = 2, kStopped = 3 };

// Whether a request waits for an answer to the frame it sends. Reply: the answer comes under a
// code of its own, and a frame under any other code is a wrong reply, which the request refuses.
// AnyFrame: whatever frame comes is the answer (the status replies, whose code the master
// chooses, and frames the caller built). Stream: AnyFrame answered by a series of frames (a
// data-storage upload): while it lasts, frames that find the slot full queue behind it instead of
// being dropped, so that none of the series is lost however fast the master sends it; EndStream
// ends it. Nothing waits not. Every wait passes over the late reply of a request that timed out
// (see SendFrame).
enum class Await { Reply, AnyFrame, Stream, Nothing };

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

class MasterConnection {
public:
    MasterConnection(HANDLE port, int handle, const char* comName);
    ~MasterConnection();
    MasterConnection(const MasterConnection&) = delete;
    MasterConnection& operator=(const MasterConnection&) = delete;

    // ---- requests (the caller's thread) ----------------------------------------------------
    // Empties the reply slot, completes the frame's header and writes it. 0; -1 when the write
    // failed (the caller closes the connection); -7 when the connection is being closed; -5 when
    // the device went away; IOL_E_IN_CALLBACK, with nothing touched, for a frame that waits for
    // its answer sent from a callback of this connection (only the receiver thread, which runs
    // the callback, could read the answer; the exports refuse such a request at their entry,
    // before they change anything). A frame sent with an await other than Nothing must be
    // followed by WaitForReply on the same thread.
    // The protocol has no sequence numbers, so the reply of a request that timed out may still
    // come while a later request waits, on this connection or on a later one to the same port.
    // The port remembers the codes of such a reply for kLateReplyBoundMs after the time-out
    // (DueReplies); the first frame under one of them is that reply and is passed over, whoever
    // waits. A request whose own answer could come under such a code would take the late reply
    // for its own, or pass over its own answer: it waits before its frame goes out until the
    // late reply has come or its bound has passed. A request answered by a series of frames (an
    // upload) stays due until its last frame, and every frame of it is passed over. Every other
    // frame is the answer, which the export refuses (-11) when its code is wrong.
    int SendFrame(RequestFrame& frame, int port, int length, Await await = Await::Reply);
    // 0 once a reply is in the slot; -6 after the time-out (the reply is then remembered as due,
    // see SendFrame); -5 when the device went away meanwhile; -7 when the connection was closed
    // meanwhile.
    int WaitForReply();
    // The frame in the reply slot: its length field, and the bytes as received (at least the
    // five header bytes; a length field below 5 does not shrink them).
    int ReplyLength() const { return replyLength_; }
    const std::uint8_t* Reply() const { return reply_; }
    std::uint8_t ReplyCommand() const { return reply_[3]; }
    std::uint8_t ReplyPort() const { return reply_[4]; }
    const std::uint8_t* ReplyPayload() const { return reply_ + kHeaderSize; }
    // Payload bytes the reply's length field covers (negative for a length field below 5).
    int ReplyPayloadLength() const { return replyLength_ - kHeaderSize; }
    // Done with the reply in the slot. While a stream is open the next queued frame moves in.
    // A call from a callback leaves the slot alone: the reply in it is another request's.
    void EmptyReply();
    // Ends the series of frames of a request sent with Await::Stream.
    void EndStream();

    // ---- state the exports share with the receiver ----------------------------------------
    std::uint8_t GetPortStatus(int port);
    int CheckFirmwareSupport(int command) const;
    void SetProcessDataValid(int port, bool valid);
    void ResetPortState(int port);
    int ReadEvent(EventRecord* record); // 0 or -8, under the connection lock
    // Clearing the completion callback of a pending asynchronous request gives the request up:
    // its record is the caller's, who may reuse it once the callback is gone, so the connection
    // forgets it, and its reply, should it still come, is passed over (see AsyncBusy). A
    // completion already under way ends before this returns (except on the receiver thread,
    // where it is the caller's own).
    void SetCallbacks(const CallbackTable* table);
    // Asynchronous ISDU: true when the completion callback for `command` (2 read, 3 write) is set
    // and a request is pending, or the reply of a given-up request of that kind or of a
    // synchronous one that timed out is still due on the port: a new request would take that
    // reply for its own.
    bool AsyncBusy(int command);
    bool AsyncMode(int command);
    void SetPending(IsduRequest* request, int command);

    // ---- process-data log (DataLogging) ----------------------------------------------------
    std::mutex logMutex;       // "test the flag and write the row" against closing the file
    std::FILE* logFile = nullptr;
    bool logging = false;
    int logLanguage = 0;       // primary language id captured at start

    // ---- life ------------------------------------------------------------------------------
    // Starts the receiver; the connection counts as running at once. The receiver keeps the
    // connection alive until it ends. false when no thread could be started: the connection
    // stays stopped, and the caller closes the port.
    bool StartReceiver(std::shared_ptr<MasterConnection> self);
    // Asks the receiver to stop and waits for it, at most `timeoutMs` (INFINITE: no limit).
    // false when it did not stop in time. Called on the receiver thread itself it only asks.
    // Either way without the wait (Detached), the port is closed with the connection, when
    // the receiver and every request that still holds it have let go.
    bool StopReceiver(std::uint32_t timeoutMs);
    bool OnReceiverThread() const { return std::this_thread::get_id() == receiverId_.load(); }
    // Requests that wait, before their frames go out, for a due reply (diagnostics and tests).
    int RequestsAwaitingDueReplies() const { return dueWaiters_.load(); }
    // The receiver's native thread (diagnostics: its processor time).
    std::thread::native_handle_type ReceiverThread() { return receiver_.native_handle(); }
    bool ReceiverStopped() const { return !receiver_.joinable(); }
    bool Detached() const { return detached_; }

    HANDLE port;
    const int handle;
    char comName[10] = {};
    std::atomic<bool> connected{true};
    std::recursive_mutex lock; // the connection lock
    std::uint8_t firmware[3] = {};
    std::uint8_t lastConfig[31] = {};
    // The direct-page read of IOL_GetMode and IOL_GetModeEx. With a read-completion callback set
    // the read completes later on the receiver thread, so its record lives with the connection.
    IsduRequest pageRequest{};

private:
    // Who reads the port and assembles its frames: the receiver thread while no request waits,
    // or the waiting request itself, which then reads its own reply with no thread in between.
    enum class Reader { None, Receiver, Request };
    enum class ReadResult { Idle, Handoff, Gone, Failed, Stopped };

    void Receive();
    // Reads what the port holds and dispatches its frames, as `as`; Idle once the line is drained.
    ReadResult ReadPort(Reader as);
    // Dispatches the frames of the batch in hand. A request stops at a frame that only the
    // receiver thread may dispatch (Handoff).
    ReadResult ConsumeBatch(Reader as);
    // The waiting request reads the port until its reply is in, or it has to stop.
    void ReadOwnReply(std::uint64_t deadline);
    // The request gives the port back; `wakeReceiver` when a frame or bytes await the receiver.
    void ReleaseRequestReader(bool wakeReceiver);
    // Dispatches the complete frame of `length`, read `as`. Callbacks run on the receiver thread
    // only: a frame that runs one is left alone when a request reads it (false), decided under
    // the same hold of the connection lock as the dispatch, so that a callback set meanwhile
    // cannot end up on the request's thread.
    bool Dispatch(int length, Reader as);
    bool OnEvent(int length, Reader as);
    // The completion callback a frame with this code completes, or null (under the lock).
    IOL_IsduCallback CompletionFor(std::uint8_t command) const;
    enum class Completion { NotPending, Completed, ReceiverOnly };
    Completion CompleteAsync(int length, Reader as);
    void PutReply(int length);
    // Whether the frame of `length` in hand is a reply still due on the port, which is then
    // passed over.
    bool PassOverDueReply(int length);
    // Before a frame answered under `codes` goes out: waits until no reply under them is due on
    // the port. 0, or -5 / -7 when the device went away or the connection closed meanwhile.
    int AwaitDueReplies(const std::uint8_t codes[2]);
    void MarkGone();
    void DeviceGone();

    // Reply slot: filled by the port's reader only while empty, emptied by the waiting request.
    // The mutex also guards who reads the port.
    std::mutex replyMutex_;
    std::condition_variable replyCv_;  // the reply, or the port free to read, for a waiting request
    std::condition_variable readerCv_; // the port free to read, for the receiver
    std::uint8_t reply_[kMaxFrame] = {};
    int replyLength_ = 0;
    std::atomic<bool> replyFull_{false};
    bool streaming_ = false;
    // The request last sent waits for its reply, which comes under one of these codes (the same
    // code twice when it has one).
    bool awaiting_ = false;
    std::uint8_t ownCodes_[2] = {};
    // Replies still due on the master's port, which later connections to it share.
    const std::shared_ptr<DueReplies> due_;
    std::atomic<int> dueWaiters_{0};
    std::deque<std::vector<std::uint8_t>> queued_;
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

    // Receiver.
    std::thread receiver_;
    std::atomic<std::thread::id> receiverId_{};
    std::atomic<int> state_{kCreated};
    std::mutex stateMutex_;
    std::condition_variable stateCv_;
    // Closed without waiting for the receiver (from a callback, or at unload when it did not stop
    // in time): the destructor closes the port.
    std::atomic<bool> detached_{false};

    // Under the connection lock.
    EventRecord ring_[kRingSlots] = {};
    int readIndex_ = 0;
    int writeIndex_ = 0;
    std::uint16_t eventNumber_ = 0;
    std::uint8_t portState_[kPorts] = {};
    bool pdValid_[kPorts] = {};
    CallbackTable callbacks_{};
    IsduRequest* pendingRequest_ = nullptr;
    int pendingCommand_ = 0;
    bool completing_ = false;                // the pending request's callback runs
    std::condition_variable_any completed_;  // ... and has returned
};

} // namespace tessivo
