// _com_error and the _com_ptr_t smart pointer.
#pragma once
#include <string>
#include <type_traits>
#include <memory>
#include <utility>
#include "comutil.h"
#include "objbase.h"

// A throwable COM failure: its HRESULT and, when the failing call left one, the error object.
class _com_error {
public:
    explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept;
    _com_error(const _com_error& other) noexcept;
    _com_error& operator=(const _com_error& other) noexcept;
    virtual ~_com_error();

    HRESULT Error() const noexcept { return m_hr; }
    WORD WCode() const noexcept;
    IErrorInfo* ErrorInfo() const noexcept; // a new reference, or null
    _bstr_t Description() const;
    _bstr_t Source() const;
    // The system's text for the HRESULT; never empty.
    const char16_t* ErrorMessage() const;
    const char* ErrorMessageA() const;

    static HRESULT WCodeToHRESULT(WORD wCode) noexcept { return MakeHr(0x80040200u) + wCode; }
    static WORD HRESULTToWCode(HRESULT hr) noexcept;

private:
    HRESULT m_hr;
    IErrorInfo* m_info;
    mutable std::u16string m_message;
    mutable std::string m_messageA;
};

namespace plat {
// The text the platform gives for an HRESULT ("Unspecified error", "No such interface
// supported", "IDispatch error #16", "Unknown error 0x80041234"...).
std::u16string HResultMessage(HRESULT hr);
} // namespace plat

// Throws _com_error for the HRESULT alone; the thread's error information stays where it is.
[[noreturn]] void _com_issue_error(HRESULT hr);
// Throws _com_error with the thread's error information, taken only when punk says through
// ISupportErrorInfo that its interface riid sets it.
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);

// A counted interface pointer; assigning another interface queries for this one.
template <class Interface>
class _com_ptr_t {
public:
    using Itf = Interface;

    _com_ptr_t() noexcept = default;
    _com_ptr_t(std::nullptr_t) noexcept {}
    _com_ptr_t(Interface* p) noexcept : m_p(p) { AddRefIf(); }
    _com_ptr_t(Interface* p, bool fAddRef) noexcept : m_p(p)
    {
        if (fAddRef) AddRefIf();
    }
    _com_ptr_t(const _com_ptr_t& o) noexcept : m_p(o.m_p) { AddRefIf(); }
    _com_ptr_t(_com_ptr_t&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class Other>
    _com_ptr_t(const _com_ptr_t<Other>& o)
    {
        QueryFrom(o.GetInterfacePtr());
    }
    // Any other interface: queried, null when not offered; other failures throw.
    template <class Other>
        requires(!std::is_same_v<Other, Interface> && std::is_base_of_v<IUnknown, Other>)
    _com_ptr_t(Other* p)
    {
        QueryFrom(p);
    }
    _com_ptr_t(const _variant_t& v)
    {
        if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) QueryFrom(v.punkVal);
        else if (v.vt != VT_EMPTY && v.vt != VT_NULL) _com_issue_error(DISP_E_TYPEMISMATCH);
    }
    explicit _com_ptr_t(REFCLSID clsid, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL)
    {
        const HRESULT hr = CreateInstance(clsid, outer, ctx);
        if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
    }
    ~_com_ptr_t() { Release(); }

    _com_ptr_t& operator=(const _com_ptr_t& o) noexcept
    {
        if (o.m_p != nullptr) o.m_p->AddRef();
        Interface* old = std::exchange(m_p, o.m_p);
        if (old != nullptr) old->Release();
        return *this;
    }
    _com_ptr_t& operator=(_com_ptr_t&& o) noexcept
    {
        if (this != std::addressof(o)) {
            Release();
            m_p = std::exchange(o.m_p, nullptr);
        }
        return *this;
    }
    _com_ptr_t& operator=(Interface* p) noexcept { return *this = _com_ptr_t(p); }
    _com_ptr_t& operator=(std::nullptr_t) noexcept
    {
        Release();
        return *this;
    }
    template <class Other>
    _com_ptr_t& operator=(const _com_ptr_t<Other>& o)
    {
        _com_ptr_t tmp(o);
        return *this = std::move(tmp);
    }

    HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL)
    {
        Release();
        return CoCreateInstance(clsid, outer, ctx, Interface::iid, reinterpret_cast<void**>(&m_p));
    }
    HRESULT CreateInstance(const char16_t* progId, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL)
    {
        CLSID clsid;
        const HRESULT hr = CLSIDFromString(progId, &clsid);
        if (FAILED(hr)) return hr;
        return CreateInstance(clsid, outer, ctx);
    }
    template <class Q>
    HRESULT QueryInterface(REFIID riid, Q** pp) const
    {
        if (m_p == nullptr) return E_POINTER;
        return m_p->QueryInterface(riid, reinterpret_cast<void**>(pp));
    }

    void Attach(Interface* p) noexcept
    {
        Release();
        m_p = p;
    }
    Interface* Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Release() noexcept
    {
        if (Interface* p = std::exchange(m_p, nullptr)) p->Release();
    }
    Interface* GetInterfacePtr() const noexcept { return m_p; }
    Interface*& GetInterfacePtr() noexcept { return m_p; }

    Interface* operator->() const
    {
        if (m_p == nullptr) _com_issue_error(E_POINTER);
        return m_p;
    }
    Interface& operator*() const
    {
        if (m_p == nullptr) _com_issue_error(E_POINTER);
        return *m_p;
    }
    // The address for an out parameter: what was held is released first.
    Interface** operator&() noexcept
    {
        Release();
        return &m_p;
    }
    operator Interface*() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    bool operator!() const noexcept { return m_p == nullptr; }
    bool operator==(std::nullptr_t) const noexcept { return m_p == nullptr; }
    template <class Other>
    bool operator==(Other* p) const noexcept
    {
        return static_cast<const void*>(m_p) == static_cast<const void*>(p);
    }

private:
    void AddRefIf() noexcept
    {
        if (m_p != nullptr) m_p->AddRef();
    }
    void QueryFrom(IUnknown* p)
    {
        if (p == nullptr) return;
        const HRESULT hr = p->QueryInterface(Interface::iid, reinterpret_cast<void**>(&m_p));
        if (FAILED(hr)) {
            m_p = nullptr;
            if (hr != E_NOINTERFACE) _com_issue_error(hr);
        }
    }

    Interface* m_p = nullptr;
};

using IUnknownPtr = _com_ptr_t<IUnknown>;
using IDispatchPtr = _com_ptr_t<IDispatch>;
using IStreamPtr = _com_ptr_t<IStream>;
using IErrorInfoPtr = _com_ptr_t<IErrorInfo>;
using ICreateErrorInfoPtr = _com_ptr_t<ICreateErrorInfo>;
using IGlobalInterfaceTablePtr = _com_ptr_t<IGlobalInterfaceTable>;
using IClassFactoryPtr = _com_ptr_t<IClassFactory>;
using IPersistStreamInitPtr = _com_ptr_t<IPersistStreamInit>;
