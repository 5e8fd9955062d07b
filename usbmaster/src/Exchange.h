// One request's exchange with the master: its turn on the connection, the frame it sends and the
// frames that answer it. The protocol carries no sequence numbers, so an answer belongs to a
// request only by coming while that request waits; the exchange makes "while it waits" precise.
// Synchronous requests on one connection take turns: one exchange at a time is on the wire, and
// a second thread's request waits for its turn when it first sends. Before it takes its place in
// line it waits, holding nothing, while a late reply that could be taken for its answer is due,
// so requests of other kinds go on meanwhile; and while the port's memory of due replies is full,
// it waits for room, so that its own answer, should it become due, pushes none out. The whole
// wait before its frame goes out is bounded (kTurnWaitMs beyond the bound of the late replies due
// when it began, and of the first of them to pass in a full memory): past that it answers -6 with
// nothing sent. The receiver (or the request
// reading its own reply) hands the exchange only the replies that are neither due late replies
// nor asynchronous completions, and only while it is armed: from just before its frame goes out
// until its answer is in. What it is handed is its own: no other sender resets it.
// An exchange that ends without its answer (time-out, a wrong frame in mid-stream, a close) leaves
// that answer due on the port (DueReplies), so that no later request takes it for its own.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <thread>
#include <vector>
#include "ConnectionTable.h"

namespace tessivo {

class Exchange {
public:
    enum Kind { kForRequest, kForClose };
    // The turn is taken by the first Send, AwaitDue or Expect. A connection that is closing
    // (kForRequest) or whose device has gone gives no turn: they then answer -7 or -5 without
    // writing. The close's own exchange waits only for the request on the wire.
    explicit Exchange(const ConnectionPtr& connection, Kind kind = kForRequest);
    // Ends the exchange and passes the turn on.
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Writes the frame (length field, marker and port completed here). A frame whose answer is
    // awaited first waits until no late reply that could be taken for that answer is due on the
    // port, then arms the exchange. 0, -1 (write failed), -5 (device gone), -7 (closing), -6 (the
    // first frame's turn did not come in time; nothing was sent). On -1 and -5 the connection has
    // been closed and must not be used again.
    int Send(RequestFrame& frame, int port, int length, Await await);
    // Send, awaiting the answer as the command table says the frame's command is answered.
    int Send(RequestFrame& frame, int port, int length) { return Send(frame, port, length, AnswerTo(frame.Command()).await); }
    // The next frame of the answer, at most kReplyTimeoutMs away (the first one counted from when
    // the frame went out, so a pause of the request's own before it waits is part of the wait):
    // 0 once it is in hand, -6 after the time-out, -5 when the device went away (the connection is then closed), -7 when the
    // connection is being closed.
    int Wait() { return Wait(kReplyTimeoutMs); }
    // The same, waiting at most `boundMs` for the frame (a close's own exchange, whose answer
    // nobody needs, waits less than a request does).
    int Wait(std::uint32_t boundMs);
    int Request(RequestFrame& frame, int port, int length, Await await)
    {
        if (int r = Send(frame, port, length, await)) return r;
        return Wait();
    }
    int Request(RequestFrame& frame, int port, int length)
    {
        return Request(frame, port, length, AnswerTo(frame.Command()).await);
    }
    // A frame the caller built: the library's own request of its command (CommandTable), ordered
    // behind the late replies due under the codes that answer it and remembered under them, but
    // answered by the first frame of its answer whatever its code. An upload's other frames are
    // its own too: those that come before the exchange ends are dropped, and the rest stays due
    // as a stream. A frame of an ISDU kind first waits, holding nothing, while an asynchronous
    // request of its kind is pending (past its bound -6, nothing sent), since that request would
    // take whichever answer of the kind comes first; from then until the exchange ends an
    // asynchronous request of the kind is deferred behind it, as behind a synchronous one. A
    // command whose answer the receiver hands to the events or the log is refused (-10) with
    // nothing sent: no request could ever have it.
    int RequestBuilt(RequestFrame& frame, int port, int length);
    // Arms the exchange for the answer to `command` without sending a frame (a download with
    // nothing to send still waits for the master's final reply).
    void Expect(std::uint8_t command);
    // Before a request of several frames starts: waits until no late reply under the codes of
    // `command` is due, and takes the turn, so that the wait does not fall between its frames.
    int AwaitDue(std::uint8_t command);

    // The frame in hand: its length field, and the bytes as received (at least the five header
    // bytes; a length field below 5 does not shrink them).
    int ReplyLength() const { return length_; }
    const std::uint8_t* Reply() const { return frame_; }
    std::uint8_t ReplyCommand() const { return frame_[3]; }
    std::uint8_t ReplyPort() const { return frame_[4]; }
    const std::uint8_t* ReplyPayload() const { return frame_ + kHeaderSize; }
    // Payload bytes the reply's length field covers (negative for a length field below 5).
    int ReplyPayloadLength() const { return length_ - kHeaderSize; }
    // Done with the frame in hand: a stream's next frame, when one came meanwhile, moves in.
    void Next();
    // The port's state is reported afresh once the next frame has gone out (a new port mode); a
    // frame that never went out changed nothing at the master.
    void ResetPortStateWhenSent(int port) { resetPort_ = port; }

private:
    friend class MasterConnection;
    // Waits, holding nothing, until no reply under `codes` is due, then for its turn; again when
    // such a reply became due meanwhile. 0 with the turn; -5, -7, or -6 past sendBy_.
    int Begin(const std::uint8_t codes[2]);
    // Begin's part for a built ISDU frame (RequestBuilt): waits until no asynchronous request of
    // its kind is pending, then counts as a synchronous request of that kind. 0; -5, -7, or -6
    // past sendBy_.
    int OrderAsIsdu();
    // An asynchronous request ended (completed or given up): a built frame of its kind that waits
    // for that looks again. Under the connection lock, or after the change made under it.
    static void PendingEnded(MasterConnection& c);
    // Gives the turn back at once (a failed request, before it closes its connection).
    void Release();
    // Under the connection's route mutex.
    // Arms for the answer to a frame of `command` (and Send's await) that goes out at `nowMs`, when
    // the line has brought `lineMark` bytes: a frame that ended within them is not its answer.
    void Arm(std::uint8_t command, std::uint64_t lineMark, std::uint64_t nowMs);
    // The armed frame's write returned at `nowMs`: the master has had it only since then, however
    // long the port took it in, so the reply wait and the due bound count from here.
    void Written(std::uint64_t nowMs)
    {
        armedMs_.store(nowMs, std::memory_order_relaxed);
        writing_.store(false, std::memory_order_release);
    }
    std::uint64_t LineMark() const { return lineMark_; }
    // The write found the line further on as it began (WriteFrame, holding the connection lock).
    void RaiseLineMark(std::uint64_t lineMark) { lineMark_ = std::max(lineMark_, lineMark); }
    void Disarm() { armed_ = false; }
    // Ends the wait for its answer, which is then due on the port when it may still come.
    void LeaveDue();
    // A reply for this exchange; false when it takes none (not armed, or it has its answer).
    bool Take(const std::uint8_t* frame, int length, bool endsStream);
    // Whether the exchange's answer is still to come (a stream: its last frame).
    bool Awaiting() const { return armed_ && (await_ == Await::Stream ? !streamEnded_ : !received_); }
    bool HasFrame() const { return full_.load(); }
    bool ForClose() const { return kind_ == kForClose; }
    std::thread::id Owner() const { return owner_; }
    int Fail(int code);

    const ConnectionPtr connection_;
    MasterConnection& c_;
    const Kind kind_;
    const std::thread::id owner_ = std::this_thread::get_id();
    int refused_ = 0;      // no turn: what Send answers
    bool hasTurn_ = false;
    std::uint64_t sendBy_ = 0; // the first frame goes out by then, or -6 (0: not yet begun)
    bool sentOnce_ = false;    // a frame went out: later ones have their own bound
    int resetPort_ = -1;       // ResetPortStateWhenSent
    std::uint8_t isduKind_ = 0; // a built frame's ISDU kind (kIsduRead, kIsduWrite; 0: none)
    bool countedIsdu_ = false;  // counted among the synchronous requests of that kind
    // Its place in the line for the turn (under the route mutex).
    Exchange* ahead_ = nullptr;
    Exchange* behind_ = nullptr;
    bool inLine_ = false;

    // Under the route mutex.
    bool armed_ = false;
    Await await_ = Await::Reply;
    Await sending_ = Await::Reply; // the owner's, until Arm takes it over
    std::uint8_t codes_[2] = {};
    // When the frame awaiting an answer went out (its write returned). The request's own thread
    // writes it; a close reads it under the route mutex, also while the write is under way.
    std::atomic<std::uint64_t> armedMs_{0};
    std::atomic<bool> writing_{false}; // armed, its write not yet returned
    std::uint64_t lineMark_ = 0; // the port's received bytes then
    bool firstWait_ = false;    // no wait since: the reply wait counts from armedMs_
    bool received_ = false;     // its answer came since the exchange was armed (for a Reply: a
                                // frame under one of codes_; another one is refused, its own
                                // answer still owed)
    bool streamEnded_ = false;  // the stream's last frame came
    // A stream's frames behind the one in hand (a list: made with every exchange, it allocates
    // nothing until a frame is queued).
    std::list<std::vector<std::uint8_t>> queued_;

    // The frame in hand: written by the port's reader only while empty, read by the request.
    std::atomic<bool> full_{false};
    int length_ = 0;
    std::uint8_t frame_[kMaxFrame] = {};
};

} // namespace tessivo
