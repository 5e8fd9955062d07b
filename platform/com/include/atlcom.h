// The class framework: object roots, interface maps, creation, class factories, dispatch stubs
// and the registration helpers that a module's DllRegisterServer uses.
#pragma once
#include <new>
#include <span>
#include <string>
#include <vector>
#include "atlbase.h"
#include "comdef.h"
#include "counters.h"

namespace plat {

// Interface map entries, in the order QueryInterface tries them. IUnknown is answered with the
// first entry's part.
template <class I>
struct ComEntry {};           // I's IID answered with the object's I part
template <class I, class Via>
struct ComEntryAs {};         // I's IID answered with the I of the object's Via part (IDispatch of a dual)
template <class I>
struct ComEntryHook {};       // I's IID decided by the object's QueryInterfaceHook(riid, ppv)
template <class... Entries>
struct ComMap {};

namespace detail {
template <class T, class E>
struct MapEntry;
template <class T, class I>
struct MapEntry<T, ComEntry<I>> {
    static bool Try(T* self, REFIID riid, void** ppv, HRESULT* hr)
    {
        if (riid != I::iid) return false;
        *ppv = static_cast<I*>(self);
        self->InternalAddRef();
        *hr = S_OK;
        return true;
    }
    static IUnknown* Unknown(T* self) { return static_cast<I*>(self); }
};
template <class T, class I, class Via>
struct MapEntry<T, ComEntryAs<I, Via>> {
    static bool Try(T* self, REFIID riid, void** ppv, HRESULT* hr)
    {
        if (riid != I::iid) return false;
        *ppv = static_cast<I*>(static_cast<Via*>(self));
        self->InternalAddRef();
        *hr = S_OK;
        return true;
    }
    static IUnknown* Unknown(T* self) { return static_cast<Via*>(self); }
};
template <class T, class I>
struct MapEntry<T, ComEntryHook<I>> {
    static bool Try(T* self, REFIID riid, void** ppv, HRESULT* hr)
    {
        if (riid != I::iid) return false;
        *hr = self->QueryInterfaceHook(riid, ppv);
        if (FAILED(*hr)) *ppv = nullptr;
        return true;
    }
    static IUnknown* Unknown(T* self) { return static_cast<I*>(self); }
};

template <class T, class First, class... Rest>
HRESULT QueryMap(T* self, ComMap<First, Rest...>*, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
        *ppv = MapEntry<T, First>::Unknown(self);
        self->InternalAddRef();
        return S_OK;
    }
    HRESULT hr = E_NOINTERFACE;
    (MapEntry<T, First>::Try(self, riid, ppv, &hr) || ... || MapEntry<T, Rest>::Try(self, riid, ppv, &hr));
    return hr;
}
} // namespace detail

} // namespace plat

// The root of an object: its reference count (plain or atomic by ThreadModel) and the two
// construction phases. Derived classes declare `using ComMap = plat::ComMap<...>;`.
template <class ThreadModel>
class CComObjectRootEx {
public:
    using ThreadModelType = ThreadModel;

    ULONG InternalAddRef() noexcept { return ThreadModel::Increment(m_dwRef); }
    ULONG InternalRelease() noexcept { return ThreadModel::Decrement(m_dwRef); }
    // Second construction phase: a failure destroys the object before anyone sees it.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void Lock() { m_critsec.lock(); }
    void Unlock() { m_critsec.unlock(); }

    template <class T>
    static HRESULT InternalQueryInterface(T* self, REFIID riid, void** ppv)
    {
        return plat::detail::QueryMap(self, static_cast<typename T::ComMap*>(nullptr), riid, ppv);
    }

protected:
    CComObjectRootEx() = default;
    ~CComObjectRootEx() = default;

    typename ThreadModel::RefCount m_dwRef{0};
    typename ThreadModel::AutoCriticalSection m_critsec;
};

// The concrete object around a class: implements IUnknown, deletes itself at count 0 and
// keeps the module locked while it lives.
template <class Base, bool LockModule = true>
class CComObjectT final : public Base {
public:
    template <class... Args>
    explicit CComObjectT(Args&&... args) : Base(std::forward<Args>(args)...)
    {
        if constexpr (LockModule) plat::ThisModule().Lock();
        plat::CountUp(plat::Counter::LiveComObjects);
    }
    ~CComObjectT()
    {
        this->FinalRelease();
        plat::CountDown(plat::Counter::LiveComObjects);
        if constexpr (LockModule) plat::ThisModule().Unlock();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Base::InternalQueryInterface(this, riid, ppv); }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0) delete this;
        return left;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(Q::iid, reinterpret_cast<void**>(pp));
    }

    // Creates the object with count 0. A throwing constructor answers E_OUTOFMEMORY, a failing
    // FinalConstruct its own HRESULT; either way no object is left.
    static HRESULT CreateInstance(CComObjectT** pp)
    {
        if (pp == nullptr) return E_POINTER;
        *pp = nullptr;
        CComObjectT* p = nullptr;
        try {
            p = new CComObjectT();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // Guards the object against a FinalConstruct that hands itself out and back.
        p->InternalAddRef();
        HRESULT hr;
        try {
            hr = p->FinalConstruct();
        } catch (...) {
            hr = E_OUTOFMEMORY;
        }
        p->InternalRelease();
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }
};

template <class Base>
using CComObject = CComObjectT<Base, true>;
template <class Base>
using CComObjectNoLock = CComObjectT<Base, false>;

inline constexpr HRESULT SELFREG_E_TYPELIB = MakeHr(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHr(0x80040201u);

namespace plat {
using CreatorFn = HRESULT (*)(REFIID riid, void** ppv);

// Creates a CComObject<T> and answers the asked interface; the object dies if it has none.
template <class T>
HRESULT CreateComObject(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    CComObject<T>* p = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    p->AddRef();
    hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
}

// A class factory over a creator function; LockServer holds the module.
class ClassFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    using ComMap = plat::ComMap<ComEntry<IClassFactory>>;
    void SetCreator(CreatorFn fn) { m_creator = fn; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL fLock) override;

private:
    CreatorFn m_creator = nullptr;
};

// What DllRegisterServer writes for a class. Texts are written as given (the letter case of
// the GUID texts included); a null text writes nothing.
struct ClassRegistration {
    const char16_t* clsidText;                 // "{...}"
    const char16_t* description;               // default value of the class and ProgID keys
    const char16_t* progId;                    // e.g. "Vendor.Class.1"
    const char16_t* versionIndependentProgId;  // e.g. "Vendor.Class"
    const char16_t* threadingModel;            // "Apartment", "Both", "Free"
    const char16_t* typeLib;                   // "{...}" of the type library, or null
    std::vector<const char16_t*> implementedCategories;
    bool programmable = false;
};

struct ObjectMapEntry {
    const CLSID* clsid;
    CreatorFn create;
    const ClassRegistration* registration; // null: not creatable from outside
};

// The bodies of a module's entry points over its object map.
HRESULT ModuleGetClassObject(std::span<const ObjectMapEntry> map, REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT ModuleCanUnloadNow();
HRESULT ModuleRegisterServer(std::span<const ObjectMapEntry> map);
HRESULT ModuleUnregisterServer(std::span<const ObjectMapEntry> map);
// Writes or removes one class's keys with the given module path.
HRESULT RegisterClassKeys(const ClassRegistration& reg, const std::u16string& modulePath);
HRESULT UnregisterClassKeys(const ClassRegistration& reg);
// A type library record: TypeLib\{libid}\<version> with the module path under 0\linux.
HRESULT RegisterTypeLibKeys(const char16_t* libId, const char16_t* version, const char16_t* name,
                            const std::u16string& modulePath);
HRESULT UnregisterTypeLibKeys(const char16_t* libId);
} // namespace plat

// Defines a module's four exported entry points over its object map (an array of
// plat::ObjectMapEntry). Use once, at namespace scope, in one source of the module.
#define PLATCOM_MODULE_ENTRY_POINTS(objectMap)                                                                       \
    extern "C" {                                                                                                     \
    PLATCOM_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)                                \
    {                                                                                                                \
        return plat::ModuleGetClassObject(objectMap, rclsid, riid, ppv);                                             \
    }                                                                                                                \
    PLATCOM_API HRESULT DllCanUnloadNow() { return plat::ModuleCanUnloadNow(); }                                     \
    PLATCOM_API HRESULT DllRegisterServer() { return plat::ModuleRegisterServer(objectMap); }                        \
    PLATCOM_API HRESULT DllUnregisterServer() { return plat::ModuleUnregisterServer(objectMap); }                    \
    }

// The co-class base: the class id and creation through the framework.
template <class T, const CLSID* pclsid>
class CComCoClass {
public:
    static const CLSID& GetObjectCLSID() { return *pclsid; }
    static HRESULT CreateInstance(REFIID riid, void** ppv) { return plat::CreateComObject<T>(riid, ppv); }
    template <class Q>
    static HRESULT CreateInstance(Q** pp)
    {
        return plat::CreateComObject<T>(Q::iid, reinterpret_cast<void**>(pp));
    }
};

// The four IDispatch methods of a dual interface. Clients call the system's interfaces through
// their slots only, so there is no type information behind them.
template <class I>
class IDispatchImpl : public I {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo == nullptr) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo != nullptr) *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};
