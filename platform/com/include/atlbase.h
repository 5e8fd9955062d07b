// The class framework's basics: CComPtr, the threading models and the module lock count.
#pragma once
#include <atomic>
#include <mutex>
#include <memory>
#include <utility>
#include "objbase.h"

// The framework's own exception: a failure code and nothing else. Thrown where the framework
// cannot answer an HRESULT (a value wrapper that cannot be copied, for instance).
class CAtlException {
public:
    explicit CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
    operator HRESULT() const noexcept { return m_hr; }

    HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

// A counted interface pointer with the framework's conventions (public member p).
template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    CComPtr(T* lp) noexcept : p(lp)
    {
        if (p != nullptr) p->AddRef();
    }
    CComPtr(const CComPtr& o) noexcept : CComPtr(o.p) {}
    CComPtr(CComPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(const CComPtr& o) noexcept { return *this = o.p; }
    CComPtr& operator=(CComPtr&& o) noexcept
    {
        if (this != std::addressof(o)) {
            Release();
            p = std::exchange(o.p, nullptr);
        }
        return *this;
    }
    CComPtr& operator=(T* lp) noexcept
    {
        if (lp != nullptr) lp->AddRef();
        T* old = std::exchange(p, lp);
        if (old != nullptr) old->Release();
        return *this;
    }

    void Release() noexcept
    {
        if (T* old = std::exchange(p, nullptr)) old->Release();
    }
    void Attach(T* lp) noexcept
    {
        Release();
        p = lp;
    }
    T* Detach() noexcept { return std::exchange(p, nullptr); }
    HRESULT CopyTo(T** out) const noexcept
    {
        if (out == nullptr) return E_POINTER;
        *out = p;
        if (p != nullptr) p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** out) const noexcept
    {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (p == nullptr) return E_POINTER;
        return p->QueryInterface(Q::iid, reinterpret_cast<void**>(out));
    }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL) noexcept
    {
        Release();
        return ::CoCreateInstance(clsid, outer, ctx, T::iid, reinterpret_cast<void**>(&p));
    }
    HRESULT CoCreateInstance(LPCOLESTR progId, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL) noexcept
    {
        CLSID clsid;
        const HRESULT hr = CLSIDFromProgID(progId, &clsid);
        return FAILED(hr) ? hr : CoCreateInstance(clsid, outer, ctx);
    }

    T* operator->() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    T** operator&() noexcept { return &p; }
    operator T*() const noexcept { return p; }
    bool operator!() const noexcept { return p == nullptr; }

    T* p = nullptr;
};

// A CComPtr filled by QueryInterface from any interface (null when not offered).
template <class T>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
    CComQIPtr(IUnknown* lp) noexcept
        requires(!std::is_same_v<T, IUnknown>)
    {
        if (lp != nullptr) lp->QueryInterface(T::iid, reinterpret_cast<void**>(&this->p));
    }
};

// Objects used by one thread only: a plain count and no locking.
struct CComSingleThreadModel {
    using RefCount = ULONG;
    struct AutoCriticalSection {
        void lock() {}
        void unlock() {}
    };
    static ULONG Increment(RefCount& c) noexcept { return ++c; }
    static ULONG Decrement(RefCount& c) noexcept { return --c; }
};

// Objects used from several threads: an atomic count and a recursive lock.
struct CComMultiThreadModel {
    using RefCount = std::atomic<ULONG>;
    using AutoCriticalSection = std::recursive_mutex;
    static ULONG Increment(RefCount& c) noexcept { return ++c; }
    static ULONG Decrement(RefCount& c) noexcept { return --c; }
};

// The module's lock count: every live object and every LockServer(TRUE) holds the module in
// memory. Each shared library that links platform_com has its own (the library is built with
// hidden symbols, so copies in different modules never merge).
class CAtlModule {
public:
    LONG Lock() noexcept { return ++m_locks; }
    LONG Unlock() noexcept { return --m_locks; }
    LONG GetLockCount() const noexcept { return m_locks.load(); }

private:
    std::atomic<LONG> m_locks{0};
};

namespace plat {
// This module's instance.
CAtlModule& ThisModule();
// The path of the shared library (or program) that this code was linked into.
std::string ThisModulePath();
} // namespace plat
