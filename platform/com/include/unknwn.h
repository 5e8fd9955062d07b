// The root interface of every COM object.
#pragma once
#include "guid.h"
#include "hresult.h"
#include "wintypes.h"

// Every interface carries its IID as a static member `iid`; plat::uuidof<T>() reads it so that
// templates (smart pointers, QueryInterface helpers) need no compiler extension.
struct IUnknown {
    static constexpr IID iid = plat::MakeGuid("00000000-0000-0000-C000-000000000046");

    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // Typed convenience form: answers the interface T in *pp.
    template <class T>
    HRESULT QueryInterface(T** pp)
    {
        return QueryInterface(T::iid, reinterpret_cast<void**>(pp));
    }

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

inline constexpr const IID& IID_IUnknown = IUnknown::iid;

namespace plat {
template <class T>
constexpr const IID& uuidof()
{
    return T::iid;
}
template <class T>
constexpr const IID& uuidof(const T*)
{
    return T::iid;
}
} // namespace plat

struct IClassFactory : IUnknown {
    static constexpr IID iid = plat::MakeGuid("00000001-0000-0000-C000-000000000046");
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
inline constexpr const IID& IID_IClassFactory = IClassFactory::iid;
