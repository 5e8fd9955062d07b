// What the stream-value tests share: the failures they expect, byte texts, and small objects
// that keep a number through IPersistStream or IPersistStreamInit.
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "Exceptions/CBaseException.h"
#include "atlcom.h"
#include "scopedcoinit.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/TestSupport.h"

namespace streamtests {

using testsupport::N;

// What a CBaseException carried; code 0 when none was thrown.
struct Failure {
    // Zero marks "nothing thrown", so a test must compare against a nonzero code to prove that the
    // operation failed.
    WORD code = 0;
    std::string text;
    std::string location;
};

// Runs the operation and copies the exception's details into strings, so they outlive the
// exception. Other exception types, _com_error among them unless it derives from CBaseException,
// pass through to the test.
inline Failure CatchBase(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const CBaseException& e) {
        return {e.GetErrorCode(), N(e.GetText()), N(e.GetLocation())};
    }
    return {};
}

// S_OK means that no _com_error was thrown. Other exceptions are not translated here and reach the
// caller.
inline HRESULT CatchComError(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const _com_error& e) {
        return e.Error();
    }
    return S_OK;
}

// Failure codes have the top bit set and so come out negative: E_POINTER, 0x80004003, gives
// "-2147467261".
inline std::string Decimal(HRESULT hr) { return std::to_string(static_cast<LONG>(hr)); }

// Searching backwards from position 0 can match only at index 0, so the rest of the text is never
// scanned.
inline bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "08 00 61" -> {0x08, 0x00, 0x61}
inline std::vector<BYTE> Hex(const std::string& text)
{
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Each byte is written as two hex digits, and the spaces between bytes are optional:
        // "0800" gives the same two bytes as "08 00". Text that is not hex makes std::stoi throw,
        // and empty text gives an empty vector.
        bytes.push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// The first vector is taken by value, so appending leaves the caller's own bytes unchanged.
inline std::vector<BYTE> Concat(std::vector<BYTE> a, const std::vector<BYTE>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<BYTE> ClassBytes(const CLSID& clsid)
{
    const auto bytes = plat::GuidToBytes(clsid);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// These are inline variables because their addresses serve as template arguments below: one
// address across all including sources keeps each CStoredNumber instantiation the same type
// everywhere. The values must stay distinct, as each is registered with its own factory.
inline constexpr CLSID kStoredNumberClass = plat::MakeGuid("6A1C2F0E-3B4D-4E5F-8A9B-0C1D2E3F4A51");
inline constexpr CLSID kStoredNumberInitClass = plat::MakeGuid("6A1C2F0E-3B4D-4E5F-8A9B-0C1D2E3F4A52");
inline constexpr CLSID kBrokenLoadClass = plat::MakeGuid("6A1C2F0E-3B4D-4E5F-8A9B-0C1D2E3F4A53");

// An object whose persistent form is one DWORD, saved through Persist (IPersistStream or
// IPersistStreamInit). The broken class fails every Load with STG_E_READFAULT.
template <class Persist, const CLSID* Class>
class CStoredNumber : public CComObjectRootEx<CComSingleThreadModel>, public Persist, public IDispatchImpl<IDispatch> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<Persist>, plat::ComEntry<IDispatch>>;

    HRESULT GetClassID(CLSID* id) override
    {
        *id = *Class;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override
    {
        // Fails before touching the stream, so its position and the number stay as they were. Save
        // has no such check, so an object of this class can be written but not loaded back.
        if (*Class == kBrokenLoadClass) return STG_E_READFAULT;
        ULONG read = 0;
        // Reads the DWORD exactly as Save laid it out in memory, 4 bytes, and passes on the
        // stream's own result. On a little-endian machine the number 7 is stored as 07 00 00 00.
        return stream->Read(&number, sizeof number, &read);
    }
    HRESULT Save(IStream* stream, BOOL) override
    {
        ULONG written = 0;
        return stream->Write(&number, sizeof number, &written);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override
    {
        size->QuadPart = sizeof number;
        return S_OK;
    }
    // Carries no "override" because the template also derives from IPersistStream, which has no
    // InitNew. With IPersistStreamInit as the base it implements that interface's method.
    HRESULT InitNew() { return S_OK; }

    DWORD number = 0;
};

using CNumber = CStoredNumber<IPersistStream, &kStoredNumberClass>;
using CNumberInitOnly = CStoredNumber<IPersistStreamInit, &kStoredNumberInitClass>;
using CNumberBrokenLoad = CStoredNumber<IPersistStream, &kBrokenLoadClass>;

// An object that keeps nothing: it offers neither persistence interface.
class CTransient : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IDispatch> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IDispatch>>;
};

// A new object of class T holding the number, as IUnknown.
template <class T>
IUnknownPtr MakeObject(DWORD number)
{
    CComObject<T>* object = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
    object->number = number;
    // CreateInstance hands out an object with no reference yet, so this smart pointer takes the
    // first one and its release ends the object. The cast through IDispatch picks one IUnknown
    // base, since Persist brings in another.
    return IUnknownPtr(static_cast<IDispatch*>(object));
}

inline IUnknownPtr MakeTransient()
{
    CComObject<CTransient>* object = nullptr;
    EXPECT_EQ(CComObject<CTransient>::CreateInstance(&object), S_OK);
    return IUnknownPtr(static_cast<IDispatch*>(object));
}

// Registers the stored-number classes for creation on this thread's apartment for a scope.
class RegisteredNumberClasses {
public:
    RegisteredNumberClasses()
    {
        Register<CNumber>(kStoredNumberClass);
        Register<CNumberInitOnly>(kStoredNumberInitClass);
        Register<CNumberBrokenLoad>(kBrokenLoadClass);
    }
    ~RegisteredNumberClasses()
    {
        // Revoking runs in the destructor body, before the members are destroyed, so COM is still
        // initialised at this point.
        for (DWORD cookie : m_cookies) CoRevokeClassObject(cookie);
    }

private:
    // Returns void because the ASSERT macros leave by a plain return, which also keeps them out of
    // the constructor itself. A failed step adds no cookie, so only completed registrations are
    // revoked.
    template <class T>
    void Register(const CLSID& clsid)
    {
        CComObject<plat::ClassFactory>* factory = nullptr;
        ASSERT_EQ(CComObject<plat::ClassFactory>::CreateInstance(&factory), S_OK);
        factory->SetCreator(&plat::CreateComObject<T>);
        // Holds the factory during registration. Once this pointer is gone, the reference taken by
        // the registration keeps the factory alive until its cookie is revoked.
        IUnknownPtr hold(static_cast<IClassFactory*>(factory));
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(clsid, hold, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        m_cookies.push_back(cookie);
    }

    // Declared before the cookies and set up before the constructor body runs, because registering
    // a class needs COM initialised on this thread.
    plat::ScopedCoInit m_init;
    std::vector<DWORD> m_cookies;
};

} // namespace streamtests
