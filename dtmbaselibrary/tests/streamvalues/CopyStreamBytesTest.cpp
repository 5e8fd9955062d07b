/*
 * Checks CopyStreamBytes against memory streams: how many bytes it copies, where both stream
 * positions end, and how failures surface. The copy cases run from a table, each on fresh streams,
 * so no position or content carries over. A missing stream is expected as a _com_error, caught by
 * CatchComError, while a failing read or write is expected as a CBaseException, caught by
 * CatchBase.
 */
#include <gtest/gtest.h>
#include "DTMCore/CopyStreamBytes.h"
#include "StreamValuesTestSupport.h"

using namespace streamtests;
using testsupport::Contents;
using testsupport::MemoryStream;
using testsupport::Position;
using testsupport::SeekTo;
using testsupport::StreamOf;

TEST(CopyStreamBytes, CopiesWhatTheSourceHoldsFromPositionToPosition)
{
    const struct {
        const char* name;
        LONGLONG sourceAt;
        ULONG count;
        // When true, a read that yields fewer bytes than asked still answers S_OK, so the copy
        // must go by the byte count and not by the result code.
        bool shortReadsAnswerOk;
        ULONG copied;
        std::string destination;
    } cases[] = {
        {"part of the source", 1, 2, false, 2, "AA 01 02 DD"},
        {"more than the source holds", 2, 10, false, 3, "AA 02 03 04"},
        {"more than the source holds, S_OK answered", 2, 10, true, 3, "AA 02 03 04"},
        {"nothing", 0, 0, false, 0, "AA BB CC DD"},
    };
    for (const auto& c : cases) {
        IStreamPtr source = StreamOf(Hex("00 01 02 03 04"), S_OK, c.shortReadsAnswerOk);
        SeekTo(source, c.sourceAt);
        IStreamPtr destination = StreamOf(Hex("AA BB CC DD"));
        SeekTo(destination, 1);
        // For "part of the source", bytes 01 02 overwrite BB CC from offset 1. AA and DD stay, and
        // both streams end at position 3.
        EXPECT_EQ(CopyStreamBytes(source, destination, c.count), c.copied) << c.name;
        EXPECT_EQ(Contents(destination), Hex(c.destination)) << c.name;
        EXPECT_EQ(Position(destination), 1u + c.copied) << c.name;
        EXPECT_EQ(Position(source), static_cast<ULONGLONG>(c.sourceAt) + c.copied) << c.name;
    }
}

TEST(CopyStreamBytes, MissingStreamsAreComErrors)
{
    IStreamPtr stream = StreamOf(Hex("00 01 02 03"));
    EXPECT_EQ(CatchComError([&] { CopyStreamBytes(nullptr, stream, 2); }), E_POINTER);
    EXPECT_EQ(Position(stream), 0u);
    // The source has been read when the missing destination is noticed.
    EXPECT_EQ(CatchComError([&] { CopyStreamBytes(stream, nullptr, 2); }), E_POINTER);
    EXPECT_EQ(Position(stream), 2u);
}

// A copy that did not reach its destination must not pass for one that did: a save to the
// frame's stream would otherwise be reported done with the data set lost.
TEST(CopyStreamBytes, FailedReadsAndWritesAreStreamErrors)
{
    plat::StreamFaults writeFault;
    writeFault.writeResult = STG_E_WRITEFAULT;
    plat::StreamFaults tooSmall;
    // Room for 2 bytes against the 4 copied below, so the write stops partway and STG_E_MEDIUMFULL
    // is expected.
    tooSmall.capacity = 2;
    const struct {
        const char* name;
        HRESULT readResult;
        plat::StreamFaults destinationFaults;
        HRESULT code;
    } cases[] = {
        {"source cannot be read", STG_E_READFAULT, {}, STG_E_READFAULT},
        {"destination cannot be written", S_OK, writeFault, STG_E_WRITEFAULT},
        {"destination takes only part", S_OK, tooSmall, STG_E_MEDIUMFULL},
    };
    for (const auto& c : cases) {
        IStreamPtr source = StreamOf(Hex("00 01 02 03"), c.readResult);
        const Failure f = CatchBase([&] { CopyStreamBytes(source, MemoryStream(c.destinationFaults), 4); });
        EXPECT_EQ(f.code, 522) << c.name;
        // The exception's text is the failing HRESULT as a signed decimal number, so each case
        // shows which stream call failed although all share one error code.
        EXPECT_EQ(f.text, Decimal(c.code)) << c.name;
        EXPECT_TRUE(StartsWith(f.location, "CopyStreamBytes (")) << f.location;
    }
}
