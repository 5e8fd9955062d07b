// The arguments inside the user interface's text commands: "key=value" words, read by plain
// substring search for the key.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include "IOLink/CSimpleIOLinkDriver.h"
#include "TextCommandFileName.h"
#include "wtext.h"

namespace {

using Driver = CSimpleIOLinkDriver;

TEST(TextCommandArgs, IntegerReadersFindTheirKeyOrTheAlternativeAndNarrowTheValue)
{
    using Reader = std::function<long long(std::string_view)>;
    const Reader index = [](std::string_view t) { return Driver::ParseIndexArg(t); };
    const Reader subIndex = [](std::string_view t) { return Driver::ParseSubIndexArg(t); };
    const Reader mode = [](std::string_view t) { return Driver::ParseModeArg(t); };
    const Reader cycle = [](std::string_view t) { return Driver::ParseCycleArg(t); };
    const Reader loggingCycle = [](std::string_view t) { return Driver::ParseLoggingCycleArg(t); };
    const Reader preop = [](std::string_view t) { return Driver::ParsePreopArg(t) ? 1 : 0; };
    const Reader port = [](std::string_view t) { return Driver::ParsePortArg(t); };
    const Reader config = [](std::string_view t) { return Driver::ParseConfigArg(t); };
    const Reader command = [](std::string_view t) { return Driver::ParseCommandArg(t); };
    const struct {
        const char* name;
        const Reader& read;
        const char* text;
        long long expected;
    } cases[] = {
        {"index", index, "IOL::Read Index=16 SubIndex=0", 16},
        {"index", index, "IOL::Read index=3", 3},
        {"index", index, "IOL::Read Index=0x10", 16},
        {"index", index, "IOL::Read Index=010", 8},
        {"index", index, "IOL::Read Index=65537", 1},
        {"index", index, "IOL::Read Index=-1", 65535},
        {"index", index, "IOL::Read", 0},
        // "Index=" is found first inside "SubIndex=".
        {"index", index, "IOL::Read SubIndex=2 Index=7", 2},
        {"subindex", subIndex, "IOL::Read Index=3 subIndex=1", 1},
        {"subindex", subIndex, "IOL::Read Index=3 SubIndex=258", 2},
        {"subindex", subIndex, "IOL::Read Index=3", 0},
        {"mode", mode, "IOL::SetMode Mode=1 Cycle=40Port=0 Preop=1", 1},
        {"mode", mode, "IOL::SetMode mode=4", 4},
        {"mode", mode, "IOL::SetMode", 1},
        {"cycle", cycle, "IOL::SetMode Mode=1 Cycle=40Port=0 Preop=1", 40},
        {"cycle", cycle, "IOL::ChangeCycle cycle=300", 44},
        {"cycle", cycle, "IOL::ChangeCycle", 0},
        // The logging interval takes "cycle=" first and keeps 32 bits.
        {"logging cycle", loggingCycle, "IOL::StartLogging Cycle=100 filename=a.csv", 100},
        {"logging cycle", loggingCycle, "IOL::StartLogging cycle=70000 Cycle=5", 70000},
        {"logging cycle", loggingCycle, "IOL::StartLogging cycle=4294967295", -1},
        {"logging cycle", loggingCycle, "IOL::StartLogging filename=a.csv", -1},
        {"preop", preop, "IOL::SetMode Mode=1 Cycle=40Port=0 Preop=1", 1},
        {"preop", preop, "IOL::SetMode preop=7", 1},
        {"preop", preop, "IOL::SetMode Preop=0", 0},
        {"preop", preop, "IOL::SetMode", 0},
        {"port", port, "IOL::SetMode Mode=1 Cycle=40Port=0 Preop=1", 0},
        {"port", port, "IOL::SetMode port=2", 1},
        {"port", port, "IOL::SetMode Port=1", 1},
        {"port", port, "IOL::SetMode", 0},
        {"config", config, "IOL::DsConfigure config=0x81", 0x81},
        {"config", config, "IOL::DsConfigure Config=3", 0},
        {"command", command, "IOL::DsCommand command=2", 2},
        {"command", command, "IOL::DsCommand", 0},
        // A key without a number behind it gives the reader's default.
        {"index", index, "IOL::Read Index=abc SubIndex=1", 0},
        {"index", index, "IOL::Read Index=", 0},
        {"mode", mode, "IOL::SetMode Mode= Preop=1", 1},
        {"logging cycle", loggingCycle, "IOL::StartLogging cycle=x", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.name << " of '" << c.text << "'";
}

TEST(TextCommandArgs, DataIsTheListOfHexadecimalBytesUpToTheEnd)
{
    const struct {
        const char* text;
        int count;
        std::array<BYTE, 4> bytes;
    } cases[] = {
        {"IOL::Write Index=24 SubIndex=0 Data=0A ff 1", 3, {0x0A, 0xFF, 0x01, 0xEE}},
        {"IOL::Write Data=0x12   34 ", 2, {0x12, 0x34, 0xEE, 0xEE}},
        {"IOL::Write Data=100", 1, {0x00, 0xEE, 0xEE, 0xEE}},
        // A token that is no number keeps its byte and still counts.
        {"IOL::Write Data=01 zz 03", 3, {0x01, 0xEE, 0x03, 0xEE}},
        {"IOL::Write Data=", 0, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"IOL::Write Index=1", 0, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        std::array<BYTE, 4> buffer;
        buffer.fill(0xEE);
        EXPECT_EQ(Driver::ParseDataArg(c.text, buffer), c.count) << c.text;
        EXPECT_EQ(buffer, c.bytes) << c.text;
    }

    // A list longer than the buffer stores what fits and tells how long it was, also beyond
    // what 8 bits count.
    std::string text = "IOL::Write Data=";
    for (int i = 0; i < 300; ++i) text += "AB ";
    std::array<BYTE, 8> small{};
    EXPECT_EQ(Driver::ParseDataArg(text, small), 300);
    for (BYTE b : small) EXPECT_EQ(b, 0xAB);
}

TEST(TextCommandArgs, FileNamesEndAtTheirFirstBlankAndTurnHashesIntoBlanks)
{
    EXPECT_EQ(Driver::ParseFileNameArg(u"IOL::DsLoad filename=C:\\My#Files\\DS.ds"), u"C:\\My Files\\DS.ds");
    EXPECT_EQ(Driver::ParseFileNameArg(u"IOL::DsStore filename=a b"), u"a");
    EXPECT_EQ(Driver::ParseFileNameArg(u"IOL::StartLogging cycle=100 filename=/tmp/log#1.csv"), u"/tmp/log 1.csv");
    EXPECT_EQ(Driver::ParseFileNameArg(u"IOL::DsLoad"), u"");
    EXPECT_EQ(Driver::ParseFileNameArg(u"IOL::DsLoad filename="), u"");
    // No length limit: a long name arrives whole.
    const std::u16string longName(3000, u'n');
    EXPECT_EQ(Driver::ParseFileNameArg(u"IOL::DsLoad filename=" + longName), longName);
    EXPECT_EQ(Driver::ParseIndexArg(std::string(2000, ' ') + "Index=77" + std::string(2000, 'x')), 77);
}

// "#" is a blank unless it begins an escape: "#<", one to six hexadecimal digits of a character's
// code, ">". What is no escape reads as it always did.
TEST(TextCommandArgs, AHashThatBeginsAnEscapeStandsForItsCharacter)
{
    const struct {
        std::u16string word, name;
    } cases[] = {
        {u"Sensor#<23>2.ds", u"Sensor#2.ds"},
        {u"a##<23>#", u"a # "},
        {u"#<3A>#<3a>#<3C>", u"::<"},
        {u"#<436>#<0436>", u"\u0436\u0436"},
        {u"#<1F4C1>", u"\U0001F4C1"},
        {u"\u0436\u0443\u0440\u043D\u0430\u043B#1.ds", u"\u0436\u0443\u0440\u043D\u0430\u043B 1.ds"},
        // No escapes: the "#" is a blank.
        {u"a##b", u"a  b"},
        {u"#<>", u" <>"},
        {u"#<23", u" <23"},
        {u"#<0>", u" <0>"},
        {u"#<D800>", u" <D800>"},
        {u"#<110000>", u" <110000>"},
        {u"#<0000023>", u" <0000023>"},
        {u"#<x>", u" <x>"},
        {u"#<2 3>", u" <2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.word));
        EXPECT_EQ(Driver::ParseFileNameArg(u"IOL::DsLoad filename=" + c.word), c.name);
    }
}

// Whatever a name holds, the word the user interface writes for it is one word without a command's
// name in it, and the DTM reads back the name. A name without "#", "::" and "<" travels as it
// always did: only its blanks change.
TEST(TextCommandArgs, EveryFileNameTheUserInterfaceWritesIsReadBackWhole)
{
    const std::u16string names[] = {
        u"/tmp/Sensor 2.ds",
        u"/tmp/Sensor#2.ds",
        u"/tmp/Line# 1 #.csv",
        u"/tmp/#<23> # <3A>.ds",
        u"/tmp/IOL::Read.ds",
        u"/tmp/a:::b:.ds",
        u"C:\\My Files\\DS.ds",
        u"/tmp/\u0436\u0443\u0440\u043D\u0430\u043B.ds",
        u"/tmp/\U0001F4C1  2.ds",
        u"/tmp/" + std::u16string(250, u'x') + u"#.ds",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(plat::Utf16ToUtf8(name));
        const std::u16string word = textcommand::EncodeFileName(name);
        EXPECT_EQ(word.find(u' '), std::u16string::npos) << plat::Utf16ToUtf8(word);
        EXPECT_EQ(word.find(u"::"), std::u16string::npos) << plat::Utf16ToUtf8(word);
        EXPECT_EQ(Driver::ParseFileNameArg(u"IOL::StartLogging cycle=100 filename=" + word), name);
        if (name.find_first_of(u"#<") == std::u16string::npos && name.find(u"::") == std::u16string::npos) {
            std::u16string blanksAsHashes = name;
            std::replace(blanksAsHashes.begin(), blanksAsHashes.end(), u' ', u'#');
            EXPECT_EQ(word, blanksAsHashes);
        }
    }
}

} // namespace
