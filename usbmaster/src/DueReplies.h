// Replies still due on one master's port: the reply of a request that timed out, or of an
// asynchronous request its caller gave up, may still come for a while. The protocol has no
// sequence numbers, so such a reply looks like the answer to whatever waits next on the port: on
// the connection that sent the request, or on a new one to the same master after a close. The
// memory therefore belongs to the device, shared by every connection to it in this process,
// whatever path each one opened. It forgets nothing before its bound: when it holds
// kMaxDueReplies, a request whose reply could become due waits for room before its frame goes out.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "handle.h"

namespace tessivo {

class DueReplies {
public:
    // Replies due at once on one device: a bound on the memory that costs a master that leaves
    // more unanswered a wait, never an answer.
    static constexpr std::size_t kMaxDueReplies = 64;

    // The memory of the device with this number (plat::CommDeviceNumber), made on first use.
    // Every path to the device's node leads to it (the node itself, a symlink, a link of /proc),
    // and it stays with the number whatever happens to the node (its mode, owner or times changed;
    // the node made again, a master unplugged while no connection had it open and another one, or
    // the same, plugged in): what is due stays due for its bound, which is all a new device with
    // the number waits. Only Gone ends it sooner. `instance` (plat::CommDeviceInstance) names the
    // node opened, for Gone. A number that no connection has open and under which nothing is owed
    // any more is forgotten. Number 0 (no device) gets a memory of its own.
    static std::shared_ptr<DueReplies> ForPort(std::uint64_t device, const std::string& instance);
    // The memory of the device that `port` (a serial port's handle) has open.
    static std::shared_ptr<DueReplies> ForPort(HANDLE port);
    // A connection on `port` found its device gone: what `memory` holds will not come. The number
    // gets a new memory, so that what the connection still leaves due answers nothing on the next
    // device, unless another node with the number was opened since (it may owe what is there:
    // then nothing is dropped).
    static void Gone(const std::shared_ptr<DueReplies>& memory, HANDLE port);
    // Whether the memory of the device with this number is kept (tests).
    static bool Remembers(std::uint64_t device);
    // Forgets every port's due replies (the module's unload).
    static void ForgetAll();

    // A reply under one of `codes` may come until `now` + kLateReplyBoundMs (the layer's clock;
    // `now` may lie ahead, by at most the reply wait, for a request ended before its time-out).
    // A `stream` is a reply of several frames (an upload's chunks): it stays due until its last
    // frame, each frame of it giving the rest the same time again, however long a master that
    // sends in short chunks or slowly takes for all of them. A master that keeps sending without
    // ever ending must not hold the port for ever: a stream ends once its frames brought more
    // content than a master holds (IOL_DS_CONTENT_MAX), counted as Take is told. A request under
    // its codes waits for it to end at most until kStreamBoundMs after `now` (DueBound).
    // `line` and `after` tell where on the line its request's frame went out: the connection's
    // own count of the port's bytes (`line` names whose count it is, 0: unknown). A frame that
    // ended by then was on the line before that request and is not its reply.
    // Nothing is dropped to make room: requests wait for it (FullUntil) before their frames go
    // out, so the memory holds at most kMaxDueReplies and what requests already under way leave.
    void Add(const std::uint8_t codes[2], std::uint64_t now, bool stream = false, std::uint64_t line = 0,
             std::uint64_t after = 0);
    // Whether a frame under `code`, carrying `bytes` of content (a chunk's data, without its
    // header; a frame counts as one byte at least), is a due reply. It counts as
    // come in time when its bound had not passed at `since`, the moment from which it may have
    // been on the line (the port was last found drained then): a frame that came in time but was
    // read late, while the reader ran a callback, is still the late reply it is. A single reply
    // is then no longer due; a stream only when the frame `endsStream` or its bounds are reached,
    // else the rest of it is due for another bound from `now`.
    // `line` and `end` place the frame on the line as Add places a request's frame.
    bool Take(std::uint8_t code, bool endsStream, int bytes, std::uint64_t since, std::uint64_t now,
              std::uint64_t line = 0, std::uint64_t end = 0);
    // A frame lost unseen (a connection stopped reading in the middle of it) may be one of an
    // upload's: every stream that Take would have let it renew is due as if it had come `now`.
    void Renew(std::uint64_t since, std::uint64_t now);
    // Every byte that reached the port before `at` has been read and dispatched. A due reply is
    // forgotten only once its bound has passed by then: until that, it may still be unread.
    void Drained(std::uint64_t at);
    // The moment the port was last found drained (0 when not yet on this clock).
    std::uint64_t DrainedAt() const;
    // Whether a reply under one of `codes` whose bound has passed by `now` may still be unread.
    bool MayBeUnread(const std::uint8_t codes[2], std::uint64_t now);
    // The last moment a reply under one of `codes` may still come; 0 when none is due.
    std::uint64_t DueUntil(const std::uint8_t codes[2], std::uint64_t now);
    // How long a request under one of `codes` waits for the replies due under them: the latest
    // they are due, or a stream's kStreamBoundMs from when it became due when that is later (its
    // renewals may go on past it); 0 when none is due.
    std::uint64_t DueBound(const std::uint8_t codes[2], std::uint64_t now);
    // When kMaxDueReplies replies are due at `now`, the moment the first of them passes its bound
    // (room then, unless one comes or goes sooner); else 0. A request whose reply could become due
    // sends only while there is room.
    std::uint64_t FullUntil(std::uint64_t now);
    // All in one look: DueUntil in `until`, DueBound in `bound`, FullUntil in `full`.
    void Probe(const std::uint8_t codes[2], std::uint64_t now, std::uint64_t& until, std::uint64_t& bound,
               std::uint64_t& full);
    // Nothing due will come any more (the device went away).
    void Clear();
    // Whether any reply is remembered as due: every request asks, and almost always none is, so
    // the answer costs no lock.
    bool Any() const { return count_.load(std::memory_order_acquire) != 0; }

private:
    struct Entry {
        std::uint8_t codes[2];
        std::uint64_t until;
        std::uint64_t waitBound; // a stream: how long a request under its codes waits for its end
        // The latest `until` may lie: set from the clock itself where it became due, and moved by
        // the renewals only. Beyond it the entry no longer tells when its reply is due.
        std::uint64_t ceiling;
        int bytesLeft;       // a stream: content it may still bring
        std::uint64_t clock; // whose time `until` is (plat::Clock::Id)
        bool stream;
        std::uint64_t line;  // whose count of the port's bytes `after` is (0: none)
        std::uint64_t after; // where its request's frame went out
        // A stream's frame came at `now`: the rest is due for another bound, up to its last.
        void Renew(std::uint64_t now);
    };
    // Under mutex_: the latest `until` of the entries under `codes` still due at `now`, with
    // `renewals` a stream's last bound.
    std::uint64_t Latest(const std::uint8_t codes[2], bool renewals, std::uint64_t now) const;
    // Under mutex_: FullUntil's answer.
    std::uint64_t Room(std::uint64_t now) const;
    // Under mutex_: drops the entries whose bound had passed when the port was last drained.
    void Expire();
    // Nothing is due, nor may lie unread.
    bool Settled();
    // Under mutex_, after every change of entries_.
    void Count() { count_.store(entries_.size(), std::memory_order_release); }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::atomic<std::size_t> count_{0};
    // When the port was last found drained, and whose time that is: written under mutex_, read
    // without it (every read of the port asks), the pair kept whole by the sequence count (odd
    // while it is being written).
    std::atomic<std::uint32_t> drainedSeq_{0};
    std::atomic<std::uint64_t> drainedAt_{0};
    std::atomic<std::uint64_t> drainedClock_{0};
};

} // namespace tessivo
