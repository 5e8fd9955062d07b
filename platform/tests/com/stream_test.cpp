/*
 * Tests the in-memory stream and the marshalling built on streams. The first part follows
 * position, size and byte counts through reads, writes and seeks, then uses injected faults to
 * force failures. The second part sends an interface through a carrier stream, within a thread and
 * to another one, and counts references to show that the carrier lets go of the interface whether
 * it is consumed, refused or abandoned.
 */
#include <gtest/gtest.h>
#include <thread>
#include "comdef.h"
#include "scopedcoinit.h"

namespace {

LARGE_INTEGER Offset(LONGLONG v)
{
    LARGE_INTEGER li;
    li.QuadPart = v;
    return li;
}

TEST(MemoryStream, GrowsSeeksIn64BitsAndAnswersShortCountAtTheEnd)
{
    IStreamPtr s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("abcdef", 6, &n), S_OK);
    EXPECT_EQ(n, 6u);
    ULARGE_INTEGER pos{};
    ASSERT_EQ(s->Seek(Offset(0), STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 6u);
    // Two bytes before the end of six is position 4, so the read of four bytes below gets only
    // "ef" and answers S_FALSE with a count of 2.
    ASSERT_EQ(s->Seek(Offset(-2), STREAM_SEEK_END, &pos), S_OK);
    char buf[8] = {};
    EXPECT_EQ(s->Read(buf, 4, &n), S_FALSE);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(s->Read(buf, 1, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    // Seven back from a size of 6 would be position -1, which is refused.
    EXPECT_EQ(s->Seek(Offset(-7), STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);

    // Writing past the end fills the gap with zeros.
    ASSERT_EQ(s->Seek(Offset(0x100000000LL), STREAM_SEEK_SET, &pos), S_OK);
    // This position needs 33 bits, so a seek that kept only the low half would report 0. Seeking
    // alone does not enlarge the stream: the size checked further down is 9.
    EXPECT_EQ(pos.QuadPart, 0x100000000ull);
    ASSERT_EQ(s->Seek(Offset(8), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write("z", 1, &n), S_OK);
    STATSTG st{};
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 9u);
    ASSERT_EQ(s->Seek(Offset(6), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Read(buf, 3, &n), S_OK);
    // The explicit length is required because the expected text begins with null characters, which
    // would otherwise end it at once.
    EXPECT_EQ(std::string(buf, 3), std::string("\0\0z", 3));
}

TEST(MemoryStream, FailingWritesAndReadsForTests)
{
    const struct {
        const char* name;
        // In the order of the initialisers: the result for reads, the result for writes, and the
        // number of bytes that fit. With room for 3, a write of 4 stores 3 and reports a full
        // medium.
        plat::StreamFaults faults;
        ULONG toWrite;
        HRESULT expected;
        ULONG written;
    } cases[] = {
        {"write fails", {S_OK, STG_E_WRITEFAULT, plat::StreamFaults::kUnlimited}, 4, STG_E_WRITEFAULT, 0},
        {"medium fills up", {S_OK, S_OK, 3}, 4, STG_E_MEDIUMFULL, 3},
        {"fits exactly", {S_OK, S_OK, 4}, 4, S_OK, 4},
    };
    for (const auto& c : cases) {
        IStreamPtr s;
        ASSERT_EQ(plat::CreateMemoryStream(c.faults, &s), S_OK);
        // Starts at 99 so that an expected 0 proves the count is written on failure too.
        ULONG n = 99;
        EXPECT_EQ(s->Write("1234", c.toWrite, &n), c.expected) << c.name;
        EXPECT_EQ(n, c.written) << c.name;
    }
    IStreamPtr broken;
    ASSERT_EQ(plat::CreateMemoryStream({STG_E_READFAULT, S_OK, plat::StreamFaults::kUnlimited}, &broken), S_OK);
    char b;
    ULONG n = 5;
    EXPECT_EQ(broken->Read(&b, 1, &n), STG_E_READFAULT);
    EXPECT_EQ(n, 0u);

    plat::StreamFaults unseekable;
    unseekable.seekResult = STG_E_INVALIDFUNCTION;
    IStreamPtr fixed;
    ASSERT_EQ(plat::CreateMemoryStream(unseekable, &fixed), S_OK);
    ULARGE_INTEGER pos{};
    EXPECT_EQ(fixed->Seek(Offset(0), STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);

    plat::StreamFaults quiet;
    quiet.shortReadsAnswerOk = true;
    IStreamPtr q;
    ASSERT_EQ(plat::CreateMemoryStream(quiet, &q), S_OK);
    ASSERT_EQ(q->Write("ab", 2, &n), S_OK);
    ASSERT_EQ(q->Seek(Offset(1), STREAM_SEEK_SET, nullptr), S_OK);
    char buf[4] = {};
    EXPECT_EQ(q->Read(buf, 4, &n), S_OK) << "cut short, yet no S_FALSE";
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(buf[0], 'b');
}

TEST(MarshalStream, HandsTheInterfaceOutOnce)
{
    plat::ScopedCoInit init;
    IStreamPtr target;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
    IStream* carrier = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IStream, target, &carrier), S_OK);
    IStream* out = nullptr;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(carrier, IID_IStream, reinterpret_cast<void**>(&out)), S_OK);
    EXPECT_EQ(out, target.GetInterfacePtr());
    out->Release();
    IStreamPtr plain;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &plain), S_OK);
    // Detach gives up the smart pointer's reference, because the call releases the stream it is
    // given. Nothing was marshalled into this stream, so the call is refused.
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(plain.Detach(), IID_IStream, reinterpret_cast<void**>(&out)), E_INVALIDARG);
}

// The one use: an interface marshalled on one thread and taken out on a thread started for it.
TEST(MarshalStream, CarriesTheInterfaceToAnotherThreadThatEntersAnApartment)
{
    plat::ScopedCoInit init;
    const struct {
        const char* name;
        bool enterApartment;
        HRESULT expected;
    } cases[] = {{"apartment entered", true, S_OK}, {"no apartment", false, CO_E_NOTINITIALIZED}};
    for (const auto& c : cases) {
        IStreamPtr target;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
        IStream* carrier = nullptr;
        ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IStream, target, &carrier), S_OK);
        // Poisoned so that the failing case shows the call clearing it; otherwise the thread would
        // go on to use it as a stream.
        IStream* received = reinterpret_cast<IStream*>(0x1);
        HRESULT hr = E_FAIL;
        std::thread([&] {
            if (c.enterApartment) CoInitialize(nullptr);
            hr = CoGetInterfaceAndReleaseStream(carrier, IID_IStream, reinterpret_cast<void**>(&received));
            if (received != nullptr) {
                ULONG n = 0;
                EXPECT_EQ(received->Write("x", 1, &n), S_OK) << c.name;
                // Has to come before CoUninitialize, since an interface must not be used after its
                // apartment is left.
                received->Release();
            }
            if (c.enterApartment) CoUninitialize();
        }).join();
        EXPECT_EQ(hr, c.expected) << c.name;
        EXPECT_EQ(received == nullptr, FAILED(c.expected)) << c.name;
        // AddRef returns the new count: one reference held by target plus the one just added makes
        // 2. A higher number would mean that the carrier still holds one.
        EXPECT_EQ(target->AddRef(), 2u) << c.name << ": the stream's reference is gone either way";
        target->Release();
    }
}

// A marshalling stream given up on a failure path must not keep the interface alive.
TEST(MarshalStream, AStreamNeverTakenFromLetsTheInterfaceGo)
{
    plat::ScopedCoInit init;
    const struct {
        const char* name;
        bool releaseMarshalDataFirst;
    } cases[] = {{"stream released", false}, {"marshal data released, then the stream", true}};
    for (const auto& c : cases) {
        IStreamPtr target;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
        IStream* carrier = nullptr;
        ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IStream, target, &carrier), S_OK);
        // Three references: target, the carrier, and the one added here and released on the next
        // line.
        EXPECT_EQ(target->AddRef(), 3u) << c.name << ": the stream holds a reference";
        target->Release();
        if (c.releaseMarshalDataFirst) {
            EXPECT_EQ(CoReleaseMarshalData(carrier), S_OK) << c.name;
            EXPECT_EQ(CoReleaseMarshalData(carrier), E_UNEXPECTED) << c.name << ": only once";
        }
        // No call has consumed the carrier, so it must be released by hand, even after its marshal
        // data is gone.
        carrier->Release();
        EXPECT_EQ(target->AddRef(), 2u) << c.name << ": only the caller's reference is left";
        target->Release();
    }
}

} // namespace
