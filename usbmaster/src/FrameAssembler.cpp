/*
 * Rebuilds length-prefixed frames byte by byte, with step_ holding the position between calls.
 * NewRead goes before the bytes of each read, since it decides whether a leftover header is
 * dropped or kept on trial. Feed then returns the length of a completed frame, which frame_ holds
 * only until the next byte.
 */
#include "FrameAssembler.h"
#include <algorithm>
#include <utility>

namespace tessivo {

int FrameAssembler::Feed(std::uint8_t b, std::uint64_t now)
{
    switch (step_) {
    case 0:
        length_ = b;
        frame_[0] = b;
        header_ = true;
        trial_ = false; // a frame of the read's own
        headerStart_ = now;
        step_ = 1;
        return 0;
    case 1:
        length_ |= b << 8;
        frame_[1] = b;
        if (length_ > kMaxFrame) return Broken();
        step_ = 2;
        return 0;
    case 2:
        if (b != kMarker) return Broken();
        frame_[2] = b;
        step_ = 3;
        return 0;
    case 3:
        frame_[3] = b;
        header_ = false;
        trial_ = false;
        step_ = 4;
        return 0;
    case 4:
        frame_[4] = b;
        count_ = kHeaderSize;
        if (length_ < 6) {
            step_ = 0;
            return length_;
        }
        step_ = 5;
        return 0;
    default:
        // Stays inside frame_ because step 1 refused a length above kMaxFrame.
        frame_[count_++] = b;
        if (count_ < length_) return 0;
        step_ = 0;
        return length_;
    }
}

int FrameAssembler::Broken()
{
    step_ = 0;
    header_ = false;
    // Clearing trial_ here keeps the refed bytes from asking for another refeed.
    return std::exchange(trial_, false) ? kRefeed : 0;
}

void FrameAssembler::Expire(std::uint64_t drainedAt)
{
    if (header_ && drainedAt > headerStart_ + kHeaderLimitMs) {
        step_ = 0; // too slow: the next byte starts a new frame
        header_ = false;
        trial_ = false;
    }
}

void FrameAssembler::NewRead(std::uint64_t drainedAt, std::uint64_t readAt)
{
    Expire(drainedAt);
    trial_ = header_ && readAt > headerStart_ + kHeaderLimitMs;
}

std::uint32_t FrameAssembler::HeaderWait(std::uint64_t now, std::uint32_t idleMs) const
{
    if (!header_) return idleMs;
    const std::uint64_t elapsed = now - headerStart_;
    // Expire needs strictly more than the limit, hence the extra 1: 30 ms elapsed gives 71, 100 or
    // more gives 1.
    return static_cast<std::uint32_t>(kHeaderLimitMs + 1 - std::min<std::uint64_t>(elapsed, kHeaderLimitMs));
}

} // namespace tessivo
