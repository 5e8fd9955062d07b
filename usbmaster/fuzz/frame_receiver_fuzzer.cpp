// The receiver's frame reassembly: the master's byte stream in arbitrary pieces, with pauses
// between them on the receiver's clock, so that the header rule (a header within 100 ms of its
// first byte) is tried as well as the framing.
#include <cstdlib>
#include <cstring>
#include "FuzzInput.h"
#include "MasterConnection.h"

using namespace tessivo;

// Pieces: a pause byte (milliseconds before the piece), a count byte, then that many stream bytes.
// The stream is read twice: each piece as it came, the line found quiet for its pause before it;
// and by a reader held up for every pause, which cannot tell when in it the piece came.
IOLINK_FUZZ_TARGET(bytes)
{
    for (const bool held : {false, true}) {
        FrameAssembler assembler;
        fuzzinput::Bytes rest = bytes;
        std::uint64_t now = 1000;
        while (!rest.empty()) {
            const std::uint64_t before = now;
            now += fuzzinput::TakeByte(rest);
            std::size_t count = fuzzinput::TakeByte(rest);
            count = std::min(count, rest.size());
            // As the receiver does: the look at the line before the read, then the read's bytes.
            assembler.NewRead(held ? before : now, now);
            const std::uint32_t wait = assembler.HeaderWait(now, 1000);
            if (wait == 0 || wait > 1000) std::abort();
            bool refed = false;
            int frames = 0;
            for (std::size_t i = 0; i < count;) {
                const int length = assembler.Feed(rest[i++], now);
                if (length == FrameAssembler::kRefeed) {
                    // Once a read, on a byte the stale header lacked, before any frame of the read.
                    if (refed || frames > 0 || i > 2) std::abort();
                    refed = true;
                    i = 0;
                    continue;
                }
                if (length == 0) continue;
                ++frames;
                const std::uint8_t* frame = assembler.Frame();
                // A frame handed on is whole: its own length field, the marker, at most the longest frame.
                if (length < 0 || length > kMaxFrame) std::abort();
                if ((frame[0] | frame[1] << 8) != length || frame[2] != kMarker) std::abort();
            }
            rest = rest.subspan(count);
        }
    }
}
