/*
 * Pins down the byte form in which numbers, texts, variants and objects are kept on a stream, and
 * the errors that arise when a stream or a value does not fit. Most tests write into a memory
 * stream and compare the bytes, or read prepared bytes and compare the value or the exception.
 * Streams with built-in faults stand in for broken media. All calls on a wrapper move the one
 * position of its stream, so the order of reads, writes and seeks matters; the position tests deal
 * with the place the wrapper keeps to return to.
 */
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>
#include "DTMCore/CStreamWrapper.h"
#include "StreamValuesTestSupport.h"
#include "tests/support/RecordingLogger.h"

using namespace streamtests;
using testsupport::Contents;
using testsupport::MemoryStream;
using testsupport::Position;
using testsupport::SeekTo;
using testsupport::StreamOf;

namespace {

// Gives the callback a wrapper around an empty stream and returns all bytes it left there.
std::vector<BYTE> Written(const std::function<void(CStreamWrapper&)>& write)
{
    IStreamPtr stream = MemoryStream();
    CStreamWrapper wrapper(stream);
    write(wrapper);
    return Contents(stream);
}

// Sets the type and the raw bits without any conversion, which allows types and contents that the
// _variant_t constructors do not offer. Narrow types use the low bytes: Raw(VT_I1, 0xFE) is the
// number -2. Bits of 0 give a null pointer for VT_BSTR.
VARIANT Raw(VARTYPE vt, ULONGLONG bits)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.ullVal = bits;
    return v;
}

} // namespace

TEST(StreamValues, DwordsAndStringsInTheirStoredForm)
{
    EXPECT_EQ(Written([](CStreamWrapper& w) { w.WriteDWORD(0x12345678); }), Hex("78 56 34 12"));
    EXPECT_EQ(Written([](CStreamWrapper& w) { w.WriteString(u""); }), Hex("00 00 00 00"));
    // The length in front counts bytes and leaves out the terminator: three code units make 6.
    EXPECT_EQ(Written([](CStreamWrapper& w) { w.WriteString(u"abc"); }), Hex("06 00 00 00 61 00 62 00 63 00"));

    // The three values lie one behind the other, so each read must stop exactly where the next one
    // begins.
    CStreamWrapper reader(StreamOf(Hex("78 56 34 12 06 00 00 00 61 00 62 00 63 00 00 00 00 00")));
    EXPECT_EQ(reader.ReadDWORD(), 0x12345678u);
    EXPECT_EQ(reader.ReadString(), u"abc");
    EXPECT_EQ(reader.ReadString(), u"");
}

// Each value is written in its form, read back, and written again to the same bytes.
TEST(StreamValues, VariantFormsByTypeRoundTrip)
{
    // These two are what the by-reference cases point at. They have to live until the loop is
    // done, since the lambdas capture them by reference.
    LONG pointee = 0x01020304;
    _variant_t pointeeText(u"xy");
    // A text inside a variant counts its terminator, unlike WriteString: "abc" takes 8 bytes here
    // and 6 there. That keeps the null text with length 0 apart from the empty text with length 2.
    // The argument false makes _variant_t take over the raw value instead of copying it.
    const struct {
        const char* name;
        std::function<_variant_t()> value;
        std::string bytes;
        VARTYPE readType;
    } cases[] = {
        {"text", [] { return _variant_t(u"abc"); }, "08 00 08 00 00 00 61 00 62 00 63 00 00 00", VT_BSTR},
        {"empty text", [] { return _variant_t(u""); }, "08 00 02 00 00 00 00 00", VT_BSTR},
        {"null text", [] { return _variant_t(Raw(VT_BSTR, 0), false); }, "08 00 00 00 00 00", VT_BSTR},
        {"bool true", [] { return _variant_t(true); }, "0B 00 FF FF", VT_BOOL},
        {"bool false", [] { return _variant_t(false); }, "0B 00 00 00", VT_BOOL},
        {"I1", [] { return _variant_t(Raw(VT_I1, 0xFE), false); }, "10 00 FE", VT_I1},
        {"UI1", [] { return _variant_t(BYTE{0xAB}); }, "11 00 AB", VT_UI1},
        {"I2", [] { return _variant_t(SHORT{-2}); }, "02 00 FE FF", VT_I2},
        {"UI2", [] { return _variant_t(Raw(VT_UI2, 0xBEEF), false); }, "12 00 EF BE", VT_UI2},
        {"I4", [] { return _variant_t(LONG{0x01020304}); }, "03 00 04 03 02 01", VT_I4},
        {"R4", [] { return _variant_t(Raw(VT_R4, 0x3F800000), false); }, "04 00 00 00 80 3F", VT_R4},
        {"ERROR", [] { return _variant_t(Raw(VT_ERROR, 0x80004005), false); }, "0A 00 05 40 00 80", VT_ERROR},
        {"UI4", [] { return _variant_t(ULONG{0xA0B0C0D0}); }, "13 00 D0 C0 B0 A0", VT_UI4},
        {"INT", [] { return _variant_t(Raw(VT_INT, 7), false); }, "16 00 07 00 00 00", VT_INT},
        {"UINT", [] { return _variant_t(Raw(VT_UINT, 8), false); }, "17 00 08 00 00 00", VT_UINT},
        {"R8", [] { return _variant_t(1.0); }, "05 00 00 00 00 00 00 00 F0 3F", VT_R8},
        {"CY", [] { return _variant_t(Raw(VT_CY, 10000), false); }, "06 00 10 27 00 00 00 00 00 00", VT_CY},
        {"DATE", [] { return _variant_t(2.0, VT_DATE); }, "07 00 00 00 00 00 00 00 00 40", VT_DATE},
        {"I8", [] { return _variant_t(LONGLONG{-1}); }, "14 00 FF FF FF FF FF FF FF FF", VT_I8},
        {"UI8", [] { return _variant_t(Raw(VT_UI8, 0x0102030405060708ull), false); }, "15 00 08 07 06 05 04 03 02 01",
         VT_UI8},
        // Every other type goes as its text, terminator counted.
        {"empty", [] { return _variant_t(); }, "00 00 02 00 00 00 00 00", VT_EMPTY},
        // A by-reference value is written as the value it points at, under that value's type.
        {"number by reference",
         [&] {
             VARIANT v = Raw(VT_BYREF | VT_I4, 0);
             // Raw can only store bits, so the pointer is filled in afterwards. Copying v into a
             // _variant_t keeps it a reference, so the writer really gets a by-reference value.
             v.plVal = &pointee;
             return _variant_t(v);
         },
         "03 00 04 03 02 01", VT_I4},
        {"text by reference",
         [&] {
             VARIANT v = Raw(VT_BYREF | VT_BSTR, 0);
             // Borrowed from pointeeText, which stays the owner of the string.
             v.pbstrVal = &pointeeText.bstrVal;
             return _variant_t(v);
         },
         "08 00 06 00 00 00 78 00 79 00 00 00", VT_BSTR},
    };
    for (const auto& c : cases) {
        const _variant_t value = c.value();
        const VARTYPE typeBefore = value.vt;
        const std::vector<BYTE> bytes = Written([&](CStreamWrapper& w) { w.WriteVariant(value); });
        EXPECT_EQ(bytes, Hex(c.bytes)) << c.name;
        // Following a reference or converting to text must happen on a copy inside the writer.
        EXPECT_EQ(value.vt, typeBefore) << c.name << ": the caller's value is not changed";

        CStreamWrapper reader(StreamOf(bytes));
        const _variant_t back = reader.ReadVariant();
        // The reference itself is not restored: what was written by reference comes back under the
        // plain type.
        EXPECT_EQ(back.vt, c.readType) << c.name;
        // Comparing the bytes of a second writing checks the value for all types at once, without
        // a comparison for each type.
        EXPECT_EQ(Written([&](CStreamWrapper& w) { w.WriteVariant(back); }), bytes) << c.name;
    }
}

TEST(StreamValues, TextsUpToTheReadersLimitOnly)
{
    // 1,048,576 bytes with the terminator is the largest text a reader takes.
    const _variant_t largest(std::u16string(524287, u'x').c_str());
    const std::vector<BYTE> bytes = Written([&](CStreamWrapper& w) { w.WriteVariant(largest); });
    // 2 bytes of type code and 4 of length, then (524287 + 1) * 2 = 1048576 bytes of text.
    ASSERT_EQ(bytes.size(), 2u + 4u + 1048576u);
    CStreamWrapper reader(StreamOf(bytes));
    // SysStringLen counts code units without the terminator.
    EXPECT_EQ(SysStringLen(reader.ReadVariant().bstrVal), 524287u);

    // One code unit more is refused before anything is written: it could not be loaded again.
    IStreamPtr stream = MemoryStream();
    CStreamWrapper writer(stream);
    // (524288 + 1) * 2 = 1048578 bytes, 2 more than the limit.
    const _variant_t tooLong(std::u16string(524288, u'x').c_str());
    const Failure f = CatchBase([&] { writer.WriteVariant(tooLong); });
    EXPECT_EQ(f.code, 522);
    EXPECT_EQ(f.text, Decimal(E_ACCESSDENIED));
    // Not even the type code may be there, so the length has to be checked before the first write.
    EXPECT_TRUE(Contents(stream).empty());
}

TEST(StreamValues, ReadingRefusesBrokenVariantsWithStreamError)
{
    // All cases end in code 522; the result code behind it is carried as the decimal text of the
    // exception. The case that is both odd and too long expects E_ACCESSDENIED, so the limit is
    // checked before the evenness of the length.
    const struct {
        const char* name;
        std::string bytes;
        HRESULT code;
    } cases[] = {
        {"no type code", "", E_FAIL},
        {"half a type code", "08", E_FAIL},
        {"value cut short", "03 00 01 02", E_FAIL},
        {"length 1", "08 00 01 00 00 00 00", E_FAIL},
        {"odd length", "08 00 03 00 00 00 61 00 00", E_FAIL},
        {"longer than the limit", "08 00 02 00 10 00 61 00", E_ACCESSDENIED},
        {"odd and longer than the limit", "08 00 01 00 10 00 61 00", E_ACCESSDENIED},
        {"text cut short", "08 00 06 00 00 00 61 00", E_FAIL},
        {"terminator missing", "08 00 04 00 00 00 61 00", E_FAIL},
        {"object id cut short", "0D 00 01 02 03", E_FAIL},
        {"null type", "01 00 02 00 00 00 00 00", DISP_E_TYPEMISMATCH},
        {"type outside the table", "18 00 02 00 00 00 00 00", DISP_E_BADVARTYPE},
        {"array type", "08 20 02 00 00 00 00 00", DISP_E_BADVARTYPE},
    };
    for (const auto& c : cases) {
        CStreamWrapper reader(StreamOf(Hex(c.bytes)));
        const Failure f = CatchBase([&] { reader.ReadVariant(); });
        EXPECT_EQ(f.code, 522) << c.name;
        EXPECT_EQ(f.text, Decimal(c.code)) << c.name;
        EXPECT_TRUE(StartsWith(f.location, "CStreamWrapper::ReadVariant (")) << f.location;
    }
    // The bytes themselves are in order. The stream's own error must come through instead of the
    // general E_FAIL.
    CStreamWrapper failing(StreamOf(Hex("08 00 00 00 00 00"), STG_E_READFAULT));
    EXPECT_EQ(CatchBase([&] { failing.ReadVariant(); }).text, Decimal(STG_E_READFAULT));
    // A stream that answers S_OK for a short read is caught by its count.
    CStreamWrapper quiet(StreamOf(Hex("08 00 06 00 00 00 61 00"), S_OK, true));
    EXPECT_EQ(CatchBase([&] { quiet.ReadVariant(); }).text, Decimal(E_FAIL));
}

TEST(StreamValues, WritingRefusesWhatHasNoStoredForm)
{
    plat::StreamFaults writeFault;
    writeFault.writeResult = STG_E_WRITEFAULT;
    // The failures come from three places: the conversion to text, the object that cannot save
    // itself, and the stream. All are reported alike, with code 522 and the result code as text.
    const struct {
        const char* name;
        std::function<_variant_t()> value;
        plat::StreamFaults faults;
        HRESULT code;
    } cases[] = {
        {"null has no text", [] { return _variant_t(Raw(VT_NULL, 0), false); }, {}, DISP_E_TYPEMISMATCH},
        {"object without persistence", [] { return _variant_t(MakeTransient()); }, {}, E_NOINTERFACE},
        {"stream that cannot be written", [] { return _variant_t(u"abc"); }, writeFault, STG_E_WRITEFAULT},
    };
    for (const auto& c : cases) {
        // Each case gets its own stream with the faults from the table; empty braces there mean a
        // stream without faults.
        IStreamPtr stream = MemoryStream(c.faults);
        CStreamWrapper writer(stream);
        const _variant_t value = c.value();
        const Failure f = CatchBase([&] { writer.WriteVariant(value); });
        EXPECT_EQ(f.code, 522) << c.name;
        EXPECT_EQ(f.text, Decimal(c.code)) << c.name;
        EXPECT_TRUE(StartsWith(f.location, "CStreamWrapper::WriteVariant (")) << f.location;
    }
    // Nothing of a value without a text form is left on the stream.
    IStreamPtr stream = MemoryStream();
    CStreamWrapper writer(stream);
    // The conversion to text has to come before the type code is written, or a failed value would
    // leave half a record behind.
    EXPECT_EQ(CatchBase([&] { writer.WriteVariant(Raw(VT_NULL, 0)); }).code, 522);
    EXPECT_TRUE(Contents(stream).empty());

    // A value that cannot even be copied is the class framework's failure, not a stream error.
    try {
        // Copying the value already fails here, before anything is converted or written. The
        // exception is a CAtlException, which a handler for CBaseException does not catch.
        writer.WriteVariant(Raw(VT_DECIMAL, 0));
        ADD_FAILURE() << "nothing thrown";
    } catch (const CAtlException& e) {
        EXPECT_EQ(static_cast<HRESULT>(e), DISP_E_BADVARTYPE);
    }
}

// A wrapper may be built around a null stream; it is the calls that fail. They do so in three
// ways: code 528 from the methods in the table, a COM error from the two that reset or measure the
// position, and a CBaseException with E_POINTER as its text from the variant methods.
TEST(StreamValues, WithoutAStream)
{
    CStreamWrapper none(nullptr);
    const struct {
        const char* method;
        std::function<void()> call;
    } notInitialized[] = {
        {"StoreSeekPointer", [&] { none.StoreSeekPointer(); }},
        {"RestoreSeekPointer", [&] { none.RestoreSeekPointer(); }},
        {"FindInitialReadPosition", [&] { none.FindInitialReadPosition(); }},
        {"ReadDWORD", [&] { none.ReadDWORD(); }},
        {"WriteDWORD", [&] { none.WriteDWORD(1); }},
        {"ReadString", [&] { none.ReadString(); }},
        {"WriteString", [&] { none.WriteString(u"x"); }},
    };
    for (const auto& c : notInitialized) {
        const Failure f = CatchBase(c.call);
        EXPECT_EQ(f.code, 528) << c.method;
        // There is no result code from a stream to pass on, so the text stays empty.
        EXPECT_EQ(f.text, "") << c.method;
        EXPECT_TRUE(StartsWith(f.location, std::string("CStreamWrapper::") + c.method + " (")) << f.location;
    }
    EXPECT_EQ(CatchComError([&] { none.ResetSeekPointer(); }), E_POINTER);
    EXPECT_EQ(CatchComError([&] { none.GetDataSizeInBytes(); }), E_POINTER);
    // The static form takes the stream as an argument and answers a null one in the same way as
    // the method.
    EXPECT_EQ(CatchComError([&] { CStreamWrapper::GetDataSizeInBytes(nullptr); }), E_POINTER);
    EXPECT_EQ(CatchBase([&] { none.ReadVariant(); }).text, Decimal(E_POINTER));
    EXPECT_EQ(CatchBase([&] { none.WriteVariant(_variant_t(u"x")); }).text, Decimal(E_POINTER));
}

TEST(StreamValues, StreamFailuresCarryTheResultCode)
{
    plat::StreamFaults seekFault;
    // Makes seeking fail. The five methods below all depend on it, even those that just ask for
    // the position.
    seekFault.seekResult = STG_E_INVALIDFUNCTION;
    CStreamWrapper unseekable(MemoryStream(seekFault));
    const struct {
        const char* method;
        std::function<void()> call;
    } seeks[] = {
        {"StoreSeekPointer", [&] { unseekable.StoreSeekPointer(); }},
        {"RestoreSeekPointer", [&] { unseekable.RestoreSeekPointer(); }},
        {"ResetSeekPointer", [&] { unseekable.ResetSeekPointer(); }},
        {"FindInitialReadPosition", [&] { unseekable.FindInitialReadPosition(); }},
        {"GetDataSizeInBytes", [&] { unseekable.GetDataSizeInBytes(); }},
    };
    for (const auto& c : seeks) {
        const Failure f = CatchBase(c.call);
        EXPECT_EQ(f.code, 522) << c.method;
        // STG_E_INVALIDFUNCTION, 0x80030001, read as a signed 32-bit number. Written out here, so
        // that the form of the text is checked without the Decimal helper.
        EXPECT_EQ(f.text, "-2147287039") << c.method;
        EXPECT_TRUE(StartsWith(f.location, std::string("CStreamWrapper::") + c.method + " (")) << f.location;
    }

    plat::StreamFaults writeFault;
    writeFault.writeResult = STG_E_WRITEFAULT;
    CStreamWrapper unwritable(MemoryStream(writeFault));
    EXPECT_EQ(CatchBase([&] { unwritable.WriteDWORD(1); }).text, Decimal(STG_E_WRITEFAULT));
    plat::StreamFaults full;
    // One byte less than a DWORD needs, so the write runs into the end of the medium.
    full.capacity = 3;
    CStreamWrapper tooSmall(MemoryStream(full));
    EXPECT_EQ(CatchBase([&] { tooSmall.WriteDWORD(1); }).text, Decimal(STG_E_MEDIUMFULL));

    // The text "1" is S_FALSE. A short read of a DWORD is reported with it even if the stream
    // answered S_OK, whereas ReadVariant reports a short read as E_FAIL.
    const struct {
        const char* name;
        IStreamPtr stream;
        std::string code;
    } reads[] = {
        {"read fault", StreamOf(Hex("01 02 03 04"), STG_E_READFAULT), Decimal(STG_E_READFAULT)},
        {"short read answered S_FALSE", StreamOf(Hex("01 02")), "1"},
        // A truncated data set must not load its missing numbers as zeros.
        {"short read answered S_OK", StreamOf(Hex("01 02"), S_OK, true), "1"},
        {"nothing delivered, S_OK answered", StreamOf({}, S_OK, true), "1"},
    };
    for (const auto& c : reads) {
        CStreamWrapper reader(c.stream);
        const Failure f = CatchBase([&] { reader.ReadDWORD(); });
        EXPECT_EQ(f.code, 522) << c.name;
        EXPECT_EQ(f.text, c.code) << c.name;
        EXPECT_TRUE(StartsWith(f.location, "CStreamWrapper::ReadDWORD (")) << f.location;
    }

    // The text routine's own failures pass unchanged.
    CStreamWrapper truncated(StreamOf(Hex("06 00 00 00 61 00")));
    // The length announces 6 bytes and 2 follow. The text methods report stream failures as
    // std::runtime_error, so a caller who handles just code 522 misses them.
    EXPECT_THROW(truncated.ReadString(), std::runtime_error);
    EXPECT_THROW(unwritable.WriteString(u"x"), std::runtime_error);
}

TEST(StreamPositions, WhereAStreamHandedOverStarts)
{
    // Each case keeps position 3 first and then hands the stream over somewhere else. At the start
    // and at the end, reading begins at 0 and the kept 3 remains. In the middle, reading begins
    // where the stream stands, and that place also replaces the kept one: from 4 the restore leads
    // back to 4, not to 3.
    const struct {
        const char* name;
        LONGLONG handedOverAt;
        ULONGLONG readFrom;
        ULONGLONG restoredTo;
        std::vector<std::string> notes;
    } cases[] = {
        {"at the start", 0, 0, 3, {}},
        {"at the end", 10, 0, 3,
         {"Stream pointer is not 0!", "Stream pointer was at the end of the stream. Set pointer to 0!"}},
        {"in the middle", 4, 4, 4, {"Stream pointer is not 0!"}},
    };
    for (const auto& c : cases) {
        testsupport::RecordingLogger log;
        // Each byte holds its own offset, so a value that was read tells where it was read from.
        IStreamPtr stream = StreamOf(Hex("00 01 02 03 04 05 06 07 08 09"));
        CStreamWrapper wrapper(stream);
        SeekTo(stream, 3);
        wrapper.StoreSeekPointer();
        SeekTo(stream, c.handedOverAt);

        wrapper.FindInitialReadPosition();
        EXPECT_EQ(Position(stream), c.readFrom) << c.name;
        // For position 4 this gives 0x03020100 + 4 * 0x01010101 = 0x07060504, the bytes 4 to 7.
        EXPECT_EQ(wrapper.ReadDWORD(), 0x03020100u + 0x01010101u * static_cast<DWORD>(c.readFrom)) << c.name;
        // Reading has moved the position by 4 bytes, so the restore has something to undo in each
        // case.
        wrapper.RestoreSeekPointer();
        EXPECT_EQ(Position(stream), c.restoredTo) << c.name;

        std::vector<std::string> notes;
        for (const auto& line : log.Lines()) {
            // Level 2, because an unexpected starting position is merely noted and reading goes
            // on.
            EXPECT_EQ(line.level, 2) << c.name;
            EXPECT_EQ(line.loggerName, "") << c.name;
            EXPECT_TRUE(StartsWith(line.className, "CStreamWrapper::FindInitialReadPosition (")) << line.className;
            notes.push_back(line.message);
        }
        EXPECT_EQ(notes, c.notes) << c.name;
    }
}

TEST(StreamPositions, KeptPositionIsWholeWhileItsAnswerIsTheLowBits)
{
    IStreamPtr stream = MemoryStream();
    CStreamWrapper wrapper(stream);
    // 2^32 + 5, a position that does not fit into 32 bits. The answers below are its low half, 5,
    // while the wrapper must keep the whole number for the restore.
    SeekTo(stream, 0x100000005LL);
    EXPECT_EQ(wrapper.StoreSeekPointer(), 5u);
    EXPECT_EQ(wrapper.GetDataSizeInBytes(), 5u);
    wrapper.ResetSeekPointer();
    EXPECT_EQ(Position(stream), 0u);
    wrapper.RestoreSeekPointer();
    EXPECT_EQ(Position(stream), 0x100000005ull) << "a reset does not touch the kept position";
}

TEST(StreamPositions, DataSizeIsThePositionNotTheLength)
{
    IStreamPtr stream = StreamOf(std::vector<BYTE>(20, 0xEE));
    CStreamWrapper wrapper(stream);
    wrapper.WriteDWORD(1);
    wrapper.WriteString(u"x");
    // 4 bytes for the DWORD and 4 + 2 for the text "x" make 10, although the stream still holds 20
    // bytes.
    EXPECT_EQ(wrapper.GetDataSizeInBytes(), 10u);
    EXPECT_EQ(CStreamWrapper::GetDataSizeInBytes(stream), 10u);
}

TEST(StreamPositions, MemoryStreamsGrowAndBelongToTheirHolder)
{
    IStreamPtr stream = CStreamWrapper::CreateMemoryStream();
    ASSERT_TRUE(stream);
    // AddRef returns the new count, so 2 means that there was one reference before. The Release
    // that follows gives the extra one back.
    EXPECT_EQ(stream->AddRef(), 2u) << "the caller holds the only reference";
    stream->Release();
    CStreamWrapper wrapper(stream);
    // 1000 numbers of 4 bytes fill 4000 bytes, so the last one starts at 3996, where it is read
    // back below.
    for (DWORD i = 0; i < 1000; ++i) wrapper.WriteDWORD(i);
    wrapper.ResetSeekPointer();
    EXPECT_EQ(wrapper.ReadDWORD(), 0u);
    SeekTo(stream, 3996);
    EXPECT_EQ(wrapper.ReadDWORD(), 999u);
}

// Objects are kept as their class id and the data they save themselves.
class StreamObjects : public ::testing::Test {
protected:
    // A member of the fixture, so the classes are set up anew before each test body and stay there
    // while it runs.
    RegisteredNumberClasses m_classes;
};

TEST_F(StreamObjects, ObjectsRoundTripThroughTheirClass)
{
    const std::vector<BYTE> numberClass = ClassBytes(kStoredNumberClass);
    const std::vector<BYTE> initClass = ClassBytes(kStoredNumberInitClass);
    // An object is kept as its type code, the 16 bytes of its class id and then whatever it saves
    // itself. Without an object there are 16 zero bytes and no data. The dispatch case shows that
    // the type code of the interface is kept, although the class is the same as in the first case.
    const struct {
        const char* name;
        std::function<_variant_t()> value;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"unknown", [] { return _variant_t(MakeObject<CNumber>(0x2A)); },
         Concat(Concat(Hex("0D 00"), numberClass), Hex("2A 00 00 00"))},
        {"dispatch", [] { return _variant_t(IDispatchPtr(MakeObject<CNumber>(7)).GetInterfacePtr()); },
         Concat(Concat(Hex("09 00"), numberClass), Hex("07 00 00 00"))},
        {"saved through IPersistStreamInit", [] { return _variant_t(MakeObject<CNumberInitOnly>(9)); },
         Concat(Concat(Hex("0D 00"), initClass), Hex("09 00 00 00"))},
        {"no object", [] { return _variant_t(static_cast<IDispatch*>(nullptr)); },
         Concat(Hex("09 00"), std::vector<BYTE>(16, 0))},
    };
    for (const auto& c : cases) {
        const std::vector<BYTE> bytes = Written([&](CStreamWrapper& w) { w.WriteVariant(c.value()); });
        EXPECT_EQ(bytes, c.bytes) << c.name;
        // A boolean is put behind the object as a marker. If loading the object took too few or
        // too many bytes, the second ReadVariant would not find it.
        CStreamWrapper reader(StreamOf(Concat(bytes, Hex("0B 00 FF FF"))));
        const _variant_t back = reader.ReadVariant();
        EXPECT_EQ(back.vt, c.value().vt) << c.name;
        // The object was created again from its class id, so it is compared by what it saves and
        // not by its address.
        EXPECT_EQ(Written([&](CStreamWrapper& w) { w.WriteVariant(back); }), bytes) << c.name << ": a new object";
        EXPECT_EQ(reader.ReadVariant().vt, VT_BOOL) << c.name << ": the object's data was consumed";
    }
}

TEST_F(StreamObjects, UnknownClassesReadAsNoObjectAndFailedLoadsAsStreamErrors)
{
    // An id that the fixture is not expected to know, so no object can be created for it.
    const CLSID elsewhere = plat::MakeGuid("0F0F0F0F-0000-4000-8000-000000000001");
    CStreamWrapper reader(StreamOf(Concat(Hex("0D 00"), ClassBytes(elsewhere))));
    const _variant_t none = reader.ReadVariant();
    // The type is kept and just the pointer is null, so a caller has to check punkVal before using
    // it.
    EXPECT_EQ(none.vt, VT_UNKNOWN);
    EXPECT_EQ(none.punkVal, nullptr);

    // Here the class is known but loading its data fails. That is an error and not a missing
    // object, and the result code of the load is passed on.
    CStreamWrapper failing(StreamOf(Concat(Concat(Hex("0D 00"), ClassBytes(kBrokenLoadClass)), Hex("01 00 00 00"))));
    const Failure f = CatchBase([&] { failing.ReadVariant(); });
    EXPECT_EQ(f.code, 522);
    EXPECT_EQ(f.text, Decimal(STG_E_READFAULT));
}
