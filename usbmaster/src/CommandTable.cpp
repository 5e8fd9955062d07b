/*
 * Builds, at compile time, a 256-entry table that gives for each command byte how its answer
 * comes, and serves lookups from it. The rows are the single source: they are laid over a default
 * entry to make the table, and their commands are copied out as the list of known ones. The
 * remaining functions adjust an entry for frames the caller built, or judge the frames of an
 * upload's stream.
 */
#include "CommandTable.h"
#include <algorithm>
#include <array>
#include "FrameAssembler.h"

namespace tessivo {
namespace {

struct Row {
    std::uint8_t command;
    Answer answer;
};

constexpr Answer Frame(std::uint8_t code, Await await) { return {AnswerKind::Frame, {code, code}, await, 0}; }
// The answer has two codes, success and error: a kIsduRead request is answered under kIsduReadOk
// or kIsduReadError, and either one completes it.
constexpr Answer Isdu(std::uint8_t ok, std::uint8_t error, std::uint8_t kind)
{
    return {AnswerKind::Isdu, {ok, error}, Await::Reply, kind};
}
constexpr Answer Elsewhere(std::uint8_t code, Taker taker)
{
    return {AnswerKind::Elsewhere, {code, code}, Await::Nothing, 0, taker};
}

constexpr Row kRows[] = {
    {kSetCommand, Frame(kSetCommand, Await::AnyFrame)},
    {kIsduRead, Isdu(kIsduReadOk, kIsduReadError, kIsduRead)},
    {kIsduWrite, Isdu(kIsduWriteOk, kIsduWriteError, kIsduWrite)},
    {kEvent, Elsewhere(kEvent, Taker::Events)},
    // The library sends none of these; the master most likely answers them under their own code,
    // which completes an asynchronous request of their kind.
    {kIsduReadError, Isdu(kIsduReadError, kIsduReadError, kIsduRead)},
    {kIsduWriteError, Isdu(kIsduWriteError, kIsduWriteError, kIsduWrite)},
    {kIsduWriteOk, Isdu(kIsduWriteOk, kIsduWriteOk, kIsduWrite)},
    {kIsduReadOk, Isdu(kIsduReadOk, kIsduReadOk, kIsduRead)},
    {kReadInputs, Frame(kReadInputs, Await::Reply)},
    {kWriteOutputs, Frame(kWriteOutputs, Await::Reply)},
    {kTransferProcessData, Frame(kTransferProcessData, Await::Reply)},
    {kReadOutputs, Frame(kReadOutputs, Await::Reply)},
    {kGetMode, Frame(kGetMode, Await::Reply)},
    {kSetPortConfig, Frame(kSetPortConfig, Await::AnyFrame)},
    {kDsCommand, Frame(kDsCommand, Await::AnyFrame)},
    {kDsContentGet, {AnswerKind::Stream, {kDsContentGet, kDsNoContent}, Await::Stream, 0}},
    // A download's last chunk is answered by the transfer's final reply; its other chunks by nothing.
    {kDsChunk, Frame(kDsChunk, Await::AnyFrame)},
    {kDsContentSetOpen, Frame(kDsContentSetOpen, Await::AnyFrame)},
    {kStartLogging, Frame(kStartLogging, Await::Reply)},
    {kStopLogging, Frame(kStopLogging, Await::Reply)},
    {kLogSample, Elsewhere(kLogSample, Taker::Log)},
    {kMasterInfo, Frame(kMasterInfo, Await::Reply)},
    {kTransparentMode, Frame(kTransparentMode, Await::Reply)},
    {kCpuPin, Frame(kCpuPin, Await::AnyFrame)},
};

constexpr std::array<Answer, 256> MakeTable()
{
    std::array<Answer, 256> table{};
    // The defaults go in first, so that the rows then replace them. A command without a row, such
    // as kCommand114, keeps {114, 114} and AnyFrame. The counter is an int because a byte could
    // never reach 256 and end the loop.
    for (int c = 0; c < 256; ++c) table[c] = Frame(static_cast<std::uint8_t>(c), Await::AnyFrame);
    for (const Row& row : kRows) table[row.command] = row.answer;
    return table;
}

constexpr std::array<Answer, 256> kTable = MakeTable();

constexpr std::array<std::uint8_t, std::size(kRows)> MakeKnown()
{
    std::array<std::uint8_t, std::size(kRows)> known{};
    for (std::size_t i = 0; i < known.size(); ++i) known[i] = kRows[i].command;
    return known;
}

constexpr std::array<std::uint8_t, std::size(kRows)> kKnown = MakeKnown();

} // namespace

const Answer& AnswerTo(std::uint8_t command) { return kTable[command]; }

std::span<const std::uint8_t> KnownCommands() { return kKnown; }

// The table's own `await` is passed over on purpose: kGetMode waits as Reply when the library
// sends it, but as AnyFrame when the caller built the frame.
Await BuiltAwait(const Answer& answer) { return answer.kind == AnswerKind::Stream ? Await::Stream : Await::AnyFrame; }

void RepliesTo(std::uint8_t command, std::uint8_t codes[2])
{
    codes[0] = kTable[command].codes[0];
    codes[1] = kTable[command].codes[1];
}

bool EndsStream(const std::uint8_t* frame, int length)
{
    // The code at index 3 is read unchecked, so the frame must hold at least four bytes; the flags
    // byte is read only when the length covers it. Flags 0x85 end the stream, 0x05 does not.
    return frame[3] == kDsNoContent || (length > kHeaderSize && (frame[kHeaderSize] & 0x80) != 0);
}

// A frame of header, chunk header and 10 bytes gives 10; a bare header would give -3 and is held
// at 0.
int StreamContent(int length) { return std::max(0, length - kHeaderSize - kChunkHeaderSize); }

} // namespace tessivo
