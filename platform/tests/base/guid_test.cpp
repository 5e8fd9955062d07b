/*
 * Checks that GUIDs keep their value through text and through the 16-byte form, that malformed
 * text is refused, and that comparison and hashing tell different values apart. The tests share
 * one sample value and keep no state.
 */
#include <gtest/gtest.h>
#include "guid.h"

namespace {

// All sixteen bytes differ, so a swapped or repeated byte shows up in every comparison with it.
// Being constexpr, it also requires MakeGuid to work at compile time.
constexpr GUID kIid = plat::MakeGuid("6563A3BC-9DCE-4D6C-8435-B9C4932192A7");

TEST(Guid, FormatsInEveryForm)
{
    EXPECT_EQ(plat::FormatGuid(kIid), "{6563A3BC-9DCE-4D6C-8435-B9C4932192A7}");
    EXPECT_EQ(plat::FormatGuid(kIid, plat::GuidFormat::Upper), "6563A3BC-9DCE-4D6C-8435-B9C4932192A7");
    EXPECT_EQ(plat::FormatGuid(kIid, plat::GuidFormat::Lower), "6563a3bc-9dce-4d6c-8435-b9c4932192a7");
    EXPECT_EQ(plat::FormatGuidW(kIid, plat::GuidFormat::Lower), u"6563a3bc-9dce-4d6c-8435-b9c4932192a7");
    EXPECT_EQ(plat::FormatGuid(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsesBracedUnbracedAndEitherCase)
{
    for (const char* text : {"{6563A3BC-9DCE-4D6C-8435-B9C4932192A7}", "6563A3BC-9DCE-4D6C-8435-B9C4932192A7",
                             "6563a3bc-9dce-4d6c-8435-b9c4932192a7", "{6563a3bc-9DCE-4d6c-8435-B9C4932192A7}"}) {
        auto g = plat::ParseGuid(std::string_view(text));
        ASSERT_TRUE(g) << text;
        EXPECT_EQ(*g, kIid) << text;
    }
    auto w = plat::ParseGuid(std::u16string_view(u"{6563A3BC-9DCE-4D6C-8435-B9C4932192A7}"));
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, kIid);
}

TEST(Guid, RefusesMalformedText)
{
    // Covers one digit too few or too many, a lone brace, a wrong separator and a non-hex G. The
    // entries with a leading blank or plus sign keep the right length of 36, so a length check
    // alone would not catch them, and a strtoul-style parser would accept them.
    for (const char* text : {"", "{}", "6563A3BC-9DCE-4D6C-8435-B9C4932192A", "6563A3BC-9DCE-4D6C-8435-B9C4932192A70",
                             "{6563A3BC-9DCE-4D6C-8435-B9C4932192A7", "6563A3BC-9DCE-4D6C-8435-B9C4932192A7}",
                             "6563A3BC_9DCE-4D6C-8435-B9C4932192A7", "6563A3BG-9DCE-4D6C-8435-B9C4932192A7",
                             "(6563A3BC-9DCE-4D6C-8435-B9C4932192A7)", " 6563A3BC-9DCE-4D6C-8435-B9C4932192A", "+563A3BC-9DCE-4D6C-8435-B9C4932192A7"}) {
        EXPECT_FALSE(plat::ParseGuid(std::string_view(text))) << text;
    }
}

TEST(Guid, BinaryFormIsLittleEndianInTheFirstThreeFields)
{
    const auto bytes = plat::GuidToBytes(kIid);
    // 0x6563A3BC is stored as BC A3 63 65 and 0x9DCE as CE 9D, while the last eight bytes keep
    // their text order.
    const std::array<BYTE, 16> expected{0xBC, 0xA3, 0x63, 0x65, 0xCE, 0x9D, 0x6C, 0x4D,
                                        0x84, 0x35, 0xB9, 0xC4, 0x93, 0x21, 0x92, 0xA7};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(plat::GuidFromBytes(bytes.data()), kIid);
}

TEST(Guid, RoundTripsThroughTextAndOrdersConsistently)
{
    const GUID other = plat::MakeGuid("036D1490-387B-11D4-86E1-00E0987270B9");
    for (const GUID& g : {kIid, other, GUID_NULL})
        for (auto f : {plat::GuidFormat::BracedUpper, plat::GuidFormat::Upper, plat::GuidFormat::Lower})
            EXPECT_EQ(plat::ParseGuid(plat::FormatGuid(g, f)), g);
    // Exactly one of the two comparisons must hold for different values.
    EXPECT_NE(other < kIid, kIid < other);
    EXPECT_TRUE(IsEqualGUID(kIid, kIid));
    EXPECT_FALSE(IsEqualGUID(kIid, other));
    // Different values may share a hash in general; this only expects that these two do not.
    EXPECT_NE(std::hash<GUID>{}(kIid), std::hash<GUID>{}(other));
}

} // namespace
