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

} // namespace tessivo
