// Memory streams for tests of the stream forms: made from given bytes, read out whole, moved.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include "comdef.h"
#include "objbase.h"

namespace testsupport {

inline IStreamPtr MemoryStream(const plat::StreamFaults& faults = {})
{
    IStream* stream = nullptr;
    EXPECT_EQ(plat::CreateMemoryStream(faults, &stream), S_OK);
    return IStreamPtr(stream, false);
}

inline ULONGLONG SeekTo(IStream* stream, LONGLONG offset, DWORD origin = STREAM_SEEK_SET)
{
    LARGE_INTEGER move;
    move.QuadPart = offset;
    ULARGE_INTEGER position{};
    EXPECT_EQ(stream->Seek(move, origin, &position), S_OK);
    return position.QuadPart;
}

inline ULONGLONG Position(IStream* stream) { return SeekTo(stream, 0, STREAM_SEEK_CUR); }

// The whole content; the position is where it was.
inline std::vector<BYTE> Contents(IStream* stream)
{
    const ULONGLONG position = Position(stream);
    std::vector<BYTE> bytes(static_cast<std::size_t>(SeekTo(stream, 0, STREAM_SEEK_END)));
    SeekTo(stream, 0);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    SeekTo(stream, static_cast<LONGLONG>(position));
    return bytes;
}

// A stream holding the bytes, positioned at 0. Only faults of reading can be given here: the
// bytes must go in first.
inline IStreamPtr StreamOf(const std::vector<BYTE>& bytes, HRESULT readResult = S_OK, bool shortReadsAnswerOk = false)
{
    plat::StreamFaults faults;
    faults.readResult = readResult;
    faults.shortReadsAnswerOk = shortReadsAnswerOk;
    IStreamPtr stream = MemoryStream(faults);
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    SeekTo(stream, 0);
    return stream;
}

} // namespace testsupport
