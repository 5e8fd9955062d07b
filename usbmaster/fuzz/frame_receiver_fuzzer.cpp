// The receiver's frame reassembly: the master's byte stream in arbitrary pieces, with pauses
// between them on the receiver's clock, so that the header rule (a header within 100 ms of its
// first byte) is tried as well as the framing.
#include <cstdlib>
#include <cstring>
#include "FuzzInput.h"
#include "MasterConnection.h"

using namespace tessivo;

// Pieces: a pause byte (milliseconds before the piece), a count byte, then that many stream bytes.
IOLINK_FUZZ_TARGET(bytes)
{
    FrameAssembler assembler;
    std::uint64_t now = 1000;
    while (!bytes.empty()) {
        now += fuzzinput::TakeByte(bytes);
        std::size_t count = fuzzinput::TakeByte(bytes);
        count = std::min(count, bytes.size());
        for (std::size_t i = 0; i < count; ++i) {
            // As the receiver does: expire a slow header, then take the byte.
            assembler.Expire(now);
            const std::uint32_t wait = assembler.HeaderWait(now, 1000);
            if (wait == 0 || wait > 1000) std::abort();
            const int length = assembler.Feed(bytes[i], now);
            if (length == 0) continue;
            const std::uint8_t* frame = assembler.Frame();
            // A frame handed on is whole: its own length field, the marker, at most the longest frame.
            if (length < 0 || length > kMaxFrame) std::abort();
            if ((frame[0] | frame[1] << 8) != length || frame[2] != kMarker) std::abort();
        }
        bytes = bytes.subspan(count);
    }
}
