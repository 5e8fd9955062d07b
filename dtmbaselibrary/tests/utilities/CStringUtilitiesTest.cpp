/*
 * Exercises string comparison and searching, the stream format for strings, and the helpers for
 * paths and module names. The stream tests work on in-memory streams, filled with chosen bytes or
 * told to fail, and take the expected errors as text through Failure. A stored string is a
 * four-byte count followed by UTF-16 text, and the reader must not trust that count; the
 * allocation probe, run around a single read, shows this.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <vector>
#include "Utilities/CStringUtilities.h"
#include "Utilities/ModulePaths.h"
#include "comdef.h"
#include "objbase.h"
#include "process.h"
#include "AllocationProbe.h"
#include "tests/support/MemoryStreams.h"

using testsupport::Contents;
using testsupport::MemoryStream;
using testsupport::StreamOf;

namespace {

// Answers the message of the exception f throws, or an empty string if it throws none, so
// comparing with an expected message also fails when nothing was thrown.
std::string Failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(CStringUtilities, ComparingAndSearching)
{
    EXPECT_TRUE(CStringUtilities::Compare(u"", u"", false));
    EXPECT_FALSE(CStringUtilities::Compare(u"ab", u"abc", true));
    // With true as the third argument case is ignored, and the later lines show that this reaches
    // beyond ASCII, as in Ä and ä.
    EXPECT_TRUE(CStringUtilities::Compare(u"036d1498-AbC", u"036D1498-aBc", true));
    EXPECT_FALSE(CStringUtilities::Compare(u"036d1498", u"036D1498", false));
    EXPECT_TRUE(CStringUtilities::Compare(u"Ärger", u"ärger", true));
    EXPECT_EQ(CStringUtilities::ToLower(u"ÄBC-x"), u"äbc-x");

    EXPECT_EQ(CStringUtilities::GetTextAfterLast(u"a.b.c", u"."), u"c");
    // Without the separator the whole text comes back.
    EXPECT_EQ(CStringUtilities::GetTextAfterLast(u"abc", u"."), u"abc");
    EXPECT_EQ(CStringUtilities::GetTextAfterLast(u"a::b", u"::"), u"b");
    // Only the first occurrence is replaced.
    EXPECT_EQ(CStringUtilities::Replace(u"x{0}y{0}", u"{0}", u"-5"), u"x-5y{0}");
    EXPECT_EQ(CStringUtilities::Replace(u"xy", u"{0}", u"-5"), u"xy");
    EXPECT_TRUE(CStringUtilities::Contains(u"hello", u"ell"));
    EXPECT_FALSE(CStringUtilities::Contains(u"hello", u"elo"));
    EXPECT_TRUE(CStringUtilities::StartsWith(u"fdt:Name", u"fdt:"));
    EXPECT_FALSE(CStringUtilities::StartsWith(u"x fdt:", u"fdt:"));
    // A check that looked only at the first match would find "aa" at 0 in "aaa" and miss the one
    // at 1 that ends the text. "txt" is shorter than its suffix, and an empty suffix matches.
    const std::tuple<const char16_t*, const char16_t*, bool> endings[] = {
        {u"log.txt", u".txt", true}, {u"a.txt.bak", u".txt", false}, {u".txt.txt", u".txt", true},
        {u"aaa", u"aa", true},       {u"txt", u".txt", false},         {u"abc", u"", true},
    };
    for (const auto& [text, suffix, expected] : endings) EXPECT_EQ(CStringUtilities::EndsWith(text, suffix), expected);
}

TEST(CStringUtilities, StreamStringsRoundTrip)
{
    IStreamPtr stream = MemoryStream();
    CStringUtilities::WriteToStream(u"AB", stream);
    // The count is in bytes, not characters: two UTF-16 units make 4. Low bytes come first and no
    // terminator is written.
    EXPECT_EQ(Contents(stream), (std::vector<BYTE>{4, 0, 0, 0, 0x41, 0, 0x42, 0}));

    // Covers empty text, a surrogate pair, and 70000 characters, which are 140000 bytes and too
    // many for a 16-bit count.
    for (const std::u16string& text : {std::u16string(), std::u16string(u"Grüße § \U0001F600"), std::u16string(70000, u'x')}) {
        IStreamPtr s = MemoryStream();
        CStringUtilities::WriteToStream(text, s);
        // The second string shows that reading the first stops exactly at its end.
        CStringUtilities::WriteToStream(u"next", s);
        LARGE_INTEGER zero{};
        // Writing leaves the position behind the last byte, so it has to go back before reading.
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(CStringUtilities::ReadFromStream(s), text);
        EXPECT_EQ(CStringUtilities::ReadFromStream(s), u"next");
    }
    EXPECT_EQ(Contents(StreamOf({0, 0, 0, 0})).size(), 4u);
}

TEST(CStringUtilities, ReadingRefusesBrokenStreamStrings)
{
    EXPECT_EQ(Failure([] { CStringUtilities::ReadFromStream(nullptr); }),
              "CStringUtilities::ReadFromStream: Stream is null");
    // Truncated: the length field itself, the text, and a length announcing 4 GiB - 2 with two bytes behind it.
    for (const std::vector<BYTE>& bytes : {std::vector<BYTE>{4, 0}, std::vector<BYTE>{6, 0, 0, 0, 0x41, 0},
                                           std::vector<BYTE>{0xFE, 0xFF, 0xFF, 0xFF, 0x41, 0}}) {
        const std::string message = Failure([&] { CStringUtilities::ReadFromStream(StreamOf(bytes)); });
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // rest of the message is left open.
        EXPECT_EQ(message.rfind("CStringUtilities::ReadFromStream: Failed reading", 0), 0u) << message;
    }
    // Three bytes do follow, but an odd count cannot be whole two-byte characters.
    EXPECT_EQ(Failure([] { CStringUtilities::ReadFromStream(StreamOf({3, 0, 0, 0, 0x41, 0, 0x42})); }),
              "CStringUtilities::ReadFromStream: Invalid length 3");

    plat::StreamFaults failing;
    // STG_E_READFAULT is 0x8003001E, which the message shows as a signed 32-bit number.
    failing.readResult = STG_E_READFAULT;
    EXPECT_EQ(Failure([&] { CStringUtilities::ReadFromStream(MemoryStream(failing)); }),
              "CStringUtilities::ReadFromStream: Failed reading length from stream. HRESULT=-2147287010");
}

TEST(CStringUtilities, ACorruptLengthAllocatesNoMoreThanTheStreamHolds)
{
    // The count reads 0x7FFFFFFE. It is even, so it is not refused as an odd length, yet only four
    // bytes follow.
    const std::vector<BYTE> corrupt{0xFE, 0xFF, 0xFF, 0x7F, 0x41, 0, 0x42, 0};
    // Built before Start, so that the stream's own memory is not measured.
    IStreamPtr stream = StreamOf(corrupt);
    allocationprobe::Start();
    const std::string message = Failure([&] { CStringUtilities::ReadFromStream(stream); });
    const std::size_t largest = allocationprobe::Stop();
    EXPECT_EQ(message.rfind("CStringUtilities::ReadFromStream: Failed reading text", 0), 0u) << message;
    // Bounded pieces: far below the 2 GiB the length announces.
    EXPECT_LE(largest, std::size_t{1} << 20);
}

TEST(CStringUtilities, WritingReportsTheStreamsFailure)
{
    EXPECT_EQ(Failure([] { CStringUtilities::WriteToStream(u"x", nullptr); }),
              "CStringUtilities::WriteToStream: Stream is null");
    plat::StreamFaults failing;
    failing.writeResult = STG_E_WRITEFAULT;
    EXPECT_EQ(Failure([&] { CStringUtilities::WriteToStream(u"x", MemoryStream(failing)); }),
              "CStringUtilities::WriteToStream: Failed writing to stream. HRESULT=-2147287011");
    plat::StreamFaults small;
    // "xyz" takes 4 + 6 = 10 bytes, so a capacity of 6 runs out within the text. The expected code
    // is STG_E_MEDIUMFULL, 0x80030070.
    small.capacity = 6;
    EXPECT_EQ(Failure([&] { CStringUtilities::WriteToStream(u"xyz", MemoryStream(small)); }),
              "CStringUtilities::WriteToStream: Failed writing to stream. HRESULT=-2147286928");
}

TEST(ModulePaths, JoiningAndModuleNames)
{
    // An empty directory becomes "./", and one that already ends in a slash or backslash gets no
    // second separator.
    EXPECT_EQ(JoinPath(std::string_view(""), "a.xml"), "./a.xml");
    EXPECT_EQ(JoinPath(std::string_view("dir/"), "a.xml"), "dir/a.xml");
    EXPECT_EQ(JoinPath(std::string_view("dir\\"), "a.xml"), "dir\\a.xml");
    EXPECT_EQ(JoinPath(std::string_view("dir"), "a.xml"), "dir/a.xml");
    EXPECT_EQ(JoinPath(std::u16string_view(u"d"), u"ü.xml"), u"d/ü.xml");
    EXPECT_EQ(JoinUrl(u"http://h/p", u"x.xsd"), u"http://h/p/x.xsd");
    EXPECT_EQ(JoinUrl(u"http://h/p/", u"x.xsd"), u"http://h/p/x.xsd");
    // Unlike JoinPath, an empty base adds nothing in front of the name.
    EXPECT_EQ(JoinUrl(u"", u"x.xsd"), u"x.xsd");

    const std::string exe = plat::CurrentExecutablePath();
    EXPECT_TRUE(FileExists(exe));
    // A directory counts as existing too.
    EXPECT_TRUE(FileExists(std::filesystem::path(exe).parent_path().string()));
    EXPECT_FALSE(FileExists(exe + ".missing"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_EQ(GetModulePathA(nullptr), std::filesystem::path(exe).parent_path().string() + "/");
    // The address of a function in the test program serves as the module handle, so the lookups
    // have to lead back to this executable.
    const HMODULE self = reinterpret_cast<HMODULE>(&Contents);
    EXPECT_EQ(GetModuleFilePath(self), std::filesystem::canonical(exe).string());
    // Tied to the name of the test binary: renaming the build target breaks this check.
    EXPECT_EQ(GetModuleNameWithoutExtension(self), u"dtmbase_utilities_tests");
}
