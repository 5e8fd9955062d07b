/*
 * Covers the two ways a COM failure carries details: the error object stored for a thread, which
 * is handed out once, and _com_error, which combines a result code with such an object. MakeError
 * builds the error objects for both.
 */
#include <gtest/gtest.h>
#include <thread>
#include "comdef.h"

namespace {

// Returns a reference that the caller must release or hand over; the one held by create goes when
// the function ends.
IErrorInfo* MakeError(const char16_t* source, const char16_t* description)
{
    ICreateErrorInfoPtr create;
    EXPECT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetGUID(IID_IStream);
    create->SetSource(const_cast<LPOLESTR>(source));
    create->SetDescription(const_cast<LPOLESTR>(description));
    IErrorInfo* info = nullptr;
    EXPECT_EQ(create->QueryInterface(&info), S_OK);
    return info;
}

TEST(ErrorInfo, BelongsToTheThreadAndIsTakenOnce)
{
    IErrorInfo* info = MakeError(u"Vendor.Class.1", u"Something failed");
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    // The thread's slot holds its own reference, so the creator's can go at once.
    info->Release();

    std::thread([] {
        IErrorInfo* other = reinterpret_cast<IErrorInfo*>(0x1);
        EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE) << "another thread sees none";
        EXPECT_EQ(other, nullptr);
        // Left set when the thread ends: released with the thread.
        IErrorInfo* own = MakeError(u"x", u"y");
        SetErrorInfo(0, own);
        own->Release();
    }).join();

    IErrorInfoPtr taken;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    BSTR text = nullptr;
    taken->GetDescription(&text);
    // With false the _bstr_t takes the string over without a copy and frees it.
    EXPECT_EQ(_bstr_t(text, false), _bstr_t(u"Something failed"));
    GUID g{};
    taken->GetGUID(&g);
    EXPECT_EQ(g, IID_IStream);
    IErrorInfo* again = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
}

TEST(ComError, CarriesDescriptionSourceAndTheSystemMessage)
{
    _com_error plain(E_POINTER);
    EXPECT_EQ(plain.Error(), E_POINTER);
    EXPECT_EQ(plain.Description(), _bstr_t(u""));
    EXPECT_EQ(plain.Source(), _bstr_t(u""));
    EXPECT_EQ(std::u16string(plain.ErrorMessage()), u"Invalid pointer");

    // The exception takes over the reference from MakeError, so there is no Release here.
    _com_error rich(MakeHr(0x80040249u), MakeError(u"Vendor.Class.1", u"Permission not granted"));
    EXPECT_EQ(rich.Description(), _bstr_t(u"Permission not granted"));
    EXPECT_EQ(rich.Source(), _bstr_t(u"Vendor.Class.1"));
    _com_error copied = rich;
    EXPECT_EQ(copied.Source(), _bstr_t(u"Vendor.Class.1"));

    // Codes without a system text fall back to a computed one: 0x80040210 lies 0x10, or 16, above
    // 0x80040200 and becomes "IDispatch error #16", while 0x80071234 is printed in hex.
    const struct {
        HRESULT hr;
        const char16_t* text;
    } messages[] = {
        {E_FAIL, u"Unspecified error"},
        {E_NOINTERFACE, u"No such interface supported"},
        {DISP_E_TYPEMISMATCH, u"Type mismatch."},
        {MakeHr(0x80040210u), u"IDispatch error #16"},
        {MakeHr(0x80071234u), u"Unknown error 0x80071234"},
    };
    for (const auto& m : messages) EXPECT_EQ(std::u16string(_com_error(m.hr).ErrorMessage()), m.text);
}

} // namespace
