// The master's frames as they come off the line, byte by byte.
#pragma once
#include <cstdint>

namespace tessivo {

inline constexpr int kMaxFrame = 500;        // longest frame the receiver accepts
inline constexpr int kHeaderSize = 5;        // length (2), marker, command, port
inline constexpr std::uint64_t kHeaderLimitMs = 100;
inline constexpr std::uint8_t kMarker = 0x02;

// Reassembles the master's frames from single bytes. A header (length, marker, command) must
// arrive within kHeaderLimitMs of its first byte, or the bytes so far are dropped; after the
// command byte the rest of the frame may take any time. Times are the caller's, in milliseconds.
// What counts is the line, not the reader: a byte counts as come when it was read (it came no
// later), and a header is dropped only once the port was found holding nothing unread more than
// the limit after that, so a reader held up (running a callback, a stalled thread) never drops a
// header whose rest came in time and lay unread.
class FrameAssembler {
public:
    // Feed's answer when the bytes of the read (NewRead) fed so far start a frame of their own
    // and are to be fed again.
    static constexpr int kRefeed = -1;
    // Takes one byte read at `now`; the length of a frame completed by it, kRefeed, else 0.
    int Feed(std::uint8_t b, std::uint64_t now);
    // Drops a header whose next byte had not come by `drainedAt`, a moment when every byte the
    // port had received was read and fed, more than the limit after the header's first byte.
    void Expire(std::uint64_t drainedAt);
    // Before the bytes of one read of the port: `drainedAt` as for Expire, `readAt` when they were
    // read. A header left over whose limit had passed by `readAt`, though not by `drainedAt`, may
    // or may not go on in them: the reader may have been held up while they lay unread, or they
    // came late after stray bytes. It goes on on trial: bytes that do not make it a header (a
    // length above kMaxFrame, no marker) drop it, and Feed answers kRefeed, once, before any
    // frame of the read.
    void NewRead(std::uint64_t drainedAt, std::uint64_t readAt);
    // How long the receiver may wait for the next byte before a header in progress expires.
    std::uint32_t HeaderWait(std::uint64_t now, std::uint32_t idleMs) const;
    // A header is in progress: the line must be looked at once its limit has passed.
    bool InHeader() const { return header_; }
    // A frame is begun and not ended.
    bool InFrame() const { return step_ != 0; }
    const std::uint8_t* Frame() const { return frame_; }

private:
    // The header in progress is not one: dropped; kRefeed when it was on trial.
    int Broken();

    int step_ = 0;          // 0 length low .. 5 payload
    int length_ = 0;        // the frame's length field
    int count_ = 0;         // bytes of the frame received
    bool header_ = false;   // first byte in, command byte not yet
    bool trial_ = false;    // the header goes on in a read that may not continue it (NewRead)
    std::uint64_t headerStart_ = 0;
    std::uint8_t frame_[kMaxFrame] = {};
};

} // namespace tessivo
