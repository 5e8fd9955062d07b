// The head of the data-set stream: its byte form, and how a reader tells a headed stream from
// one written before the head existed.
#include <gtest/gtest.h>
#include "DTMCore/CStorageHeader.h"
#include "tests/persistence/PersistenceFixture.h"

using namespace persistencetests;
using testsupport::Contents;
using testsupport::MemoryStream;
using testsupport::Position;
using testsupport::StreamOf;

// A fresh header already carries version 4 and a count of 0, so only the count is set before
// writing. The whole stream is compared, which means a changed field order, width or byte order
// fails here, as does any extra byte.
TEST(StorageHeader, WritesMarkerVersionFourAndTheSectionCount)
{
    CStorageHeader header;
    EXPECT_EQ(header.GetVersion(), 4u);
    EXPECT_EQ(header.GetSectionCount(), 0u);
    header.SetSectionCount(3);
    IStreamPtr stream = MemoryStream();
    header.Write(stream);
    const std::vector<BYTE> bytes = Contents(stream);
    EXPECT_EQ(bytes, Bytes().String(kMarker).Dword(4).Dword(3).Data());
    // The marker's length and first unit as stored: 0x48 bytes, then '7'.
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 6), (std::vector<BYTE>{0x48, 0, 0, 0, 0x37, 0}));
}

TEST(StorageHeader, ReadsVersionAndCountAfterTheMarker)
{
    // Version 9 is above the 4 that a new header holds, and the read still reports it unchanged
    // instead of refusing it or capping it.
    for (DWORD version : {1u, 4u, 9u}) {
        CStorageHeader header;
        IStreamPtr stream = StreamOf(Bytes().String(kMarker).Dword(version).Dword(7).String(u"next").Data());
        header.Read(stream);
        EXPECT_EQ(header.GetVersion(), version);
        EXPECT_EQ(header.GetSectionCount(), 7u);
        // 4 bytes of length, 36 marker units of 2 bytes each, then 4 bytes each for version and
        // count give 84. The String "next" stays unread for whoever reads the stream after the
        // header.
        EXPECT_EQ(Position(stream), 4u + 72u + 8u);
    }
}

TEST(StorageHeader, WithoutTheExactMarkerTheStreamIsVersionZeroAndStaysWhereItWas)
{
    // Only the hex letters change, so the text keeps its 72 bytes and a check of the length alone
    // could not tell it from the marker.
    std::u16string lowerCase = kMarker;
    for (char16_t& unit : lowerCase)
        if (unit >= u'A' && unit <= u'F') unit = static_cast<char16_t>(unit - u'A' + u'a');
    const struct {
        const char* name;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"a device type first", Bytes().String(kDeviceType).Data()},
        {"the marker in lower case", Bytes().String(lowerCase).Dword(4).Dword(1).Data()},
        {"an empty stream", {}},
        {"a String longer than the stream", Bytes().Dword(400).Units(u"ab").Data()},
        {"an odd byte count", Bytes().Dword(3).Data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Some bytes before the data set: the position to return to is not 0.
        IStreamPtr stream = StreamOf(Bytes().Dword(0xEEEEEEEE).Append(c.bytes).Data());
        testsupport::SeekTo(stream, 4);
        CStorageHeader header;
        // 5 differs from the initial 0 and from the 1 stored after the lower-case marker, so
        // either a reset or a stray read of the count would show.
        header.SetSectionCount(5);
        header.Read(stream);
        EXPECT_EQ(header.GetVersion(), 0u);
        EXPECT_EQ(header.GetSectionCount(), 5u) << "the count is not touched";
        EXPECT_EQ(Position(stream), 4u);
    }
}

TEST(StorageHeader, AMarkerWithoutVersionOrCountFails)
{
    // The first stream ends right after the marker, the second after two of the count's four
    // bytes. Once the marker has matched there is no falling back to version 0.
    for (const std::vector<BYTE>& bytes :
         {Bytes().String(kMarker).Data(), Bytes().String(kMarker).Dword(4).Word(1).Data()}) {
        CStorageHeader header;
        IStreamPtr stream = StreamOf(bytes);
        EXPECT_EQ(CatchBase([&] { header.Read(stream); }).code, 522);
    }
    CStorageHeader header;
    // A null stream has its own code, apart from the 522 of a truncated one. CatchBase gives 0
    // when nothing is thrown, so silent acceptance would fail too.
    EXPECT_EQ(CatchBase([&] { header.Read(nullptr); }).code, 528);
}
