/*
 * Provides the error object and the per-thread slot that carries it from a failing call to its
 * caller. The failing side fills an object from CreateErrorInfo and stores it with SetErrorInfo;
 * the caller must fetch it with GetErrorInfo on the same thread, which empties the slot. The slot
 * owns a counted reference, and the object's mutex guards its fields because its holders may be on
 * different threads.
 */
#include <atomic>
#include <mutex>
#include <string>
#include "comruntime.h"
#include "oleauto.h"
#include "wtext.h"

namespace {

// Passes the length along, so zeros inside the text survive. The receiver frees the result with
// SysFreeString.
BSTR CopyOut(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// The error object that CreateErrorInfo hands out: written through ICreateErrorInfo,
// read through IErrorInfo, possibly from another thread than the writer.
class ErrorInfo final : public plat::detail::CountedObject<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        // Both bases contain an IUnknown; answering always with the one under IErrorInfo gives the
        // object a single identity, as COM requires.
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) *ppv = static_cast<IErrorInfo*>(this);
        else if (riid == IID_ICreateErrorInfo) *ppv = static_cast<ICreateErrorInfo*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    HRESULT GetGUID(GUID* p) override
    {
        if (p == nullptr) return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        *p = m_guid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* p) override { return Get(m_source, p); }
    HRESULT GetDescription(BSTR* p) override { return Get(m_description, p); }
    HRESULT GetHelpFile(BSTR* p) override { return Get(m_helpFile, p); }
    HRESULT GetHelpContext(DWORD* p) override
    {
        if (p == nullptr) return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        *p = m_helpContext;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID g) override
    {
        std::lock_guard lock(m_mutex);
        m_guid = g;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR s) override { return Set(m_source, s); }
    HRESULT SetDescription(LPOLESTR s) override { return Set(m_description, s); }
    HRESULT SetHelpFile(LPOLESTR s) override { return Set(m_helpFile, s); }
    HRESULT SetHelpContext(DWORD c) override
    {
        std::lock_guard lock(m_mutex);
        m_helpContext = c;
        return S_OK;
    }

private:
    // Release in the base deletes the derived object and so needs the private destructor, which
    // keeps other code from deleting it directly.
    friend class plat::detail::CountedObject<ErrorInfo, IErrorInfo, ICreateErrorInfo>;
    ~ErrorInfo() = default;

    HRESULT Get(const std::u16string& field, BSTR* out)
    {
        if (out == nullptr) return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        *out = CopyOut(field);
        // An unset field comes back as an empty BSTR, not as null, so null here means that the
        // allocation failed.
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT Set(std::u16string& field, LPOLESTR s)
    {
        std::lock_guard lock(m_mutex);
        // A null argument clears the field; building a string from null would be undefined.
        field = s == nullptr ? u"" : s;
        return S_OK;
    }

    std::mutex m_mutex;
    GUID m_guid = GUID_NULL;
    std::u16string m_source;
    std::u16string m_description;
    std::u16string m_helpFile;
    DWORD m_helpContext = 0;
};

// The slot releases what it still holds when its thread ends.
struct ThreadErrorSlot {
    IErrorInfo* info = nullptr;
    ~ThreadErrorSlot()
    {
        if (info != nullptr) info->Release();
    }
};
thread_local ThreadErrorSlot t_error;

} // namespace

HRESULT SetErrorInfo(ULONG, IErrorInfo* perrinfo)
{
    if (perrinfo != nullptr) perrinfo->AddRef();
    // The slot takes the new object before the old one is released, since that release may run a
    // destructor that uses the slot itself.
    IErrorInfo* old = t_error.info;
    t_error.info = perrinfo;
    if (old != nullptr) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr) return E_INVALIDARG;
    *pperrinfo = t_error.info;
    // The slot's reference passes to the caller, so there is no AddRef. A second call in a row
    // finds nothing and returns S_FALSE.
    t_error.info = nullptr;
    return *pperrinfo == nullptr ? S_FALSE : S_OK;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr) return E_INVALIDARG;
    *pperrinfo = new (std::nothrow) ErrorInfo();
    // The new object starts with a count of 1, which belongs to the caller.
    return *pperrinfo == nullptr ? E_OUTOFMEMORY : S_OK;
}
