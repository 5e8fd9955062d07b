// The commands of the frame protocol and how the master answers each. One table serves every
// request, whether the library built its frame or the caller did (IOL_Command): the codes under
// which its answer comes order it behind a late reply that could be taken for that answer, make
// up what it waits for, and are what the port remembers as due when it ends without its answer.
#pragma once
#include <cstdint>
#include <span>

namespace tessivo {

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

// A data-storage chunk's header, before its data: flags or sequence number, chunk length (2).
inline constexpr int kChunkHeaderSize = 3;

// What a request's frame waits for. Reply: an answer under a code of its own; a frame under any
// other code is a wrong reply, which the request refuses. AnyFrame: whatever frame comes is the
// answer (the status replies, whose code the master chooses, and frames the caller built).
// Stream: AnyFrame answered by a series of frames (a data-storage upload), every one of which is
// kept, however fast the master sends them. Nothing: a frame that waits for no answer (an
// asynchronous request, a download's middle chunk).
enum class Await { Reply, AnyFrame, Stream, Nothing };

enum class AnswerKind : std::uint8_t {
    Frame,     // one frame
    Isdu,      // one frame of an ISDU kind: while an asynchronous request of that kind is
               // pending, it would complete that request instead
    Stream,    // frames up to the last one (EndsStream)
    Elsewhere, // under a code the receiver hands to the events or the process-data log, never to
               // a request
};

// Where the receiver hands a frame under a code: to the routing of replies, or elsewhere.
enum class Taker : std::uint8_t { Replies, Events, Log };

struct Answer {
    AnswerKind kind;
    // The codes the answer comes under (the same code twice where there is one); for a request
    // that takes any frame, the codes its answer most likely has.
    std::uint8_t codes[2];
    // How the library's own request of the command waits.
    Await await;
    // Isdu: the asynchronous requests its answer would complete (kIsduRead or kIsduWrite).
    std::uint8_t isdu;
    // Elsewhere: who takes frames under its code instead.
    Taker taker = Taker::Replies;
};

// The row of `command`. A command the table does not know is answered by one frame, taken
// whatever its code, most likely under the command's own.
const Answer& AnswerTo(std::uint8_t command);
// The commands the table has a row for.
std::span<const std::uint8_t> KnownCommands();
// How a frame the caller built (IOL_Command) waits: for the first frame of its answer, whatever
// its code; an upload also for the rest of its stream, which stays its own until the last frame.
Await BuiltAwait(const Answer& answer);
// AnswerTo(command).codes, copied.
void RepliesTo(std::uint8_t command, std::uint8_t codes[2]);
// Whether the receiver hands frames under `code` to the events or the log.
inline bool TakenElsewhere(std::uint8_t code) { return AnswerTo(code).kind == AnswerKind::Elsewhere; }
// The last frame of an upload: its no-content answer, or the chunk that says it is the last.
bool EndsStream(const std::uint8_t* frame, int length);
// The content an upload's frame brings: its chunk's data, the bytes behind the chunk's header
// (flags and length), whatever length that header announces.
int StreamContent(int length);

} // namespace tessivo
