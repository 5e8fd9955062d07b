/*
 * Finds class objects and creates instances from them, and converts between CLSIDs, ProgIDs and
 * their text. CoCreateInstance gets its factory from CoGetClassObject, which tries injected
 * failures, then objects registered in the process, then the built-in interface table, and last
 * the module named in the registry. One ClassState behind a mutex holds the injected codes,
 * registrations and loaded modules. The lock is let go before a class object is called or a module
 * is loaded, because either may call back into these functions.
 */
#include <dlfcn.h>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "comruntime.h"
#include "winreg.h"
#include "wtext.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// A module kept open by one dlopen reference, which CoFreeUnusedLibraries gives back. LoadModule
// finds it by comparing path as plain text.
struct LoadedModule {
    std::string path;
    void* handle;
};

// The object pointer is a counted reference, taken in CoRegisterClassObject and given back in
// CoRevokeClassObject.
struct RegisteredClass {
    CLSID clsid;
    IUnknown* object;
};

struct ClassState {
    std::mutex mutex;
    // Holds failure codes only: InjectCreationFailure erases the entry when it is given a success
    // code.
    std::map<CLSID, HRESULT> injected;
    // Keyed by cookie, so one CLSID may be registered several times; the search runs in key order
    // and the lowest cookie wins.
    std::map<DWORD, RegisteredClass> registered;
    // Raised before use, so the first cookie is 1.
    DWORD nextCookie = 0;
    std::vector<LoadedModule> modules;
};

ClassState& State()
{
    // Never deleted, so code that runs while the process shuts down can still reach the state.
    static ClassState* s = new ClassState();
    return *s;
}

// Hands out the process's global interface table as a creatable class.
class GlobalTableFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object that no count may destroy. The fixed answers here and in
    // Release are why QueryInterface hands it out without counting.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        // Creates nothing new: each request gets an interface on the process's one table.
        return plat::detail::TheGlobalInterfaceTable()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

GlobalTableFactory g_globalTableFactory;

bool InApartment() { return plat::CurrentApartmentState().kind != plat::Apartment::None; }

void* LoadModule(const std::string& path, HRESULT* hr)
{
    ClassState& s = State();
    {
        std::lock_guard lock(s.mutex);
        for (const auto& m : s.modules)
            if (m.path == path) return m.handle;
    }
    // Outside the lock: loading runs the module's constructors, which may use the runtime.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // With RTLD_NOW a module that has unresolved symbols fails here too, and not later in the
    // middle of a call.
    if (handle == nullptr) {
        *hr = CO_E_DLLNOTFOUND;
        return nullptr;
    }
    std::lock_guard lock(s.mutex);
    // Looks again because the lock was open during the load and another thread may have added the
    // same path.
    for (const auto& m : s.modules) {
        if (m.path == path) {
            dlclose(handle); // another thread was quicker; its handle stays the one we keep
            return m.handle;
        }
    }
    s.modules.push_back(LoadedModule{path, handle});
    return handle;
}

HRESULT FromRegistry(REFCLSID rclsid, REFIID riid, void** ppv)
{
    std::u16string path;
    const std::u16string key = u"CLSID\\" + plat::FormatGuidW(rclsid) + u"\\InprocServer32";
    // A key whose path is empty counts as not registered, just like a missing key.
    if (!plat::ReadRegistryText(HKEY_CLASSES_ROOT, key, u"", &path) || path.empty()) return REGDB_E_CLASSNOTREG;
    HRESULT hr = S_OK;
    void* handle = LoadModule(plat::Utf16ToUtf8(path), &hr);
    if (handle == nullptr) return hr;
    // Modules export this function under the same name, so it is looked up through this module's
    // own handle.
    auto fn = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (fn == nullptr) return CO_E_ERRORINDLL;
    return fn(rclsid, riid, ppv);
}

// The caller owns the copy and frees it with CoTaskMemFree. The extra element carries the
// terminator: 38 characters take 39 * 2 = 78 bytes.
HRESULT CopyOutText(const std::u16string& text, LPOLESTR* out)
{
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (p == nullptr) return E_OUTOFMEMORY;
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    *out = p;
    return S_OK;
}

} // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    if (!InApartment()) return CO_E_NOTINITIALIZED;
    // Only in-process servers are offered; a request for CLSCTX_LOCAL_SERVER alone ends here.
    if ((dwClsContext & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;
    ClassState& s = State();
    IUnknown* registered = nullptr;
    {
        std::lock_guard lock(s.mutex);
        // Comes before every real source, so an injected failure also hides a class that is
        // registered or installed.
        if (auto it = s.injected.find(rclsid); it != s.injected.end()) return it->second;
        for (auto& [cookie, entry] : s.registered) {
            if (entry.clsid == rclsid) {
                registered = entry.object;
                // Taken under the lock, so that a CoRevokeClassObject on another thread cannot
                // destroy the object before it is used below.
                registered->AddRef();
                break;
            }
        }
    }
    if (registered != nullptr) {
        const HRESULT hr = registered->QueryInterface(riid, ppv);
        registered->Release();
        return hr;
    }
    // Checked after the registrations, so an object registered under this CLSID takes precedence
    // over the built-in table.
    if (rclsid == CLSID_StdGlobalInterfaceTable) return g_globalTableFactory.QueryInterface(riid, ppv);
    return FromRegistry(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory is needed only for this one call and is released whether or not creation worked.
    factory->Release();
    return hr;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD, DWORD* lpdwRegister)
{
    if (pUnk == nullptr || lpdwRegister == nullptr) return E_INVALIDARG;
    pUnk->AddRef();
    ClassState& s = State();
    std::lock_guard lock(s.mutex);
    *lpdwRegister = ++s.nextCookie;
    s.registered.emplace(*lpdwRegister, RegisteredClass{rclsid, pUnk});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister)
{
    IUnknown* object = nullptr;
    {
        ClassState& s = State();
        std::lock_guard lock(s.mutex);
        auto it = s.registered.find(dwRegister);
        if (it == s.registered.end()) return E_INVALIDARG;
        object = it->second.object;
        s.registered.erase(it);
    }
    // Released after the lock is gone: this may run the object's destructor, which may call back
    // into these functions and would block on the mutex.
    object->Release();
    return S_OK;
}

void CoFreeUnusedLibraries()
{
    ClassState& s = State();
    std::vector<LoadedModule> candidates;
    {
        std::lock_guard lock(s.mutex);
        // Works on a copy, since DllCanUnloadNow runs module code that must not be called under
        // the lock.
        candidates = s.modules;
    }
    for (const auto& m : candidates) {
        auto canUnload = reinterpret_cast<CanUnloadNowFn>(dlsym(m.handle, "DllCanUnloadNow"));
        // A module that does not export the function stays loaded, as does one that answers
        // anything but S_OK.
        if (canUnload == nullptr || canUnload() != S_OK) continue;
        {
            std::lock_guard lock(s.mutex);
            // The entry goes before the handle is closed, so a later LoadModule opens the file
            // again instead of getting a closed handle.
            std::erase_if(s.modules, [&](const LoadedModule& x) { return x.handle == m.handle; });
        }
        dlclose(m.handle);
    }
}

HRESULT OleRun(IUnknown* pUnknown) { return pUnknown == nullptr ? E_INVALIDARG : S_OK; }

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid)
{
    if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
    *lpclsid = GUID_NULL;
    std::u16string progId = lpszProgID;
    // A version-independent ProgID without its own CLSID key leads on through CurVer.
    for (int hops = 0; hops < 8 && !progId.empty(); ++hops) {
        std::u16string text;
        if (plat::ReadRegistryText(HKEY_CLASSES_ROOT, progId + u"\\CLSID", u"", &text)) {
            auto g = plat::ParseGuid(text);
            // A CLSID entry that does not parse ends the search; CurVer is followed only when the
            // entry cannot be read.
            if (!g) return CO_E_CLASSSTRING;
            *lpclsid = *g;
            return S_OK;
        }
        // With Lib.Thing pointing to Lib.Thing.1, the next round reads Lib.Thing.1\CLSID. The
        // limit of eight rounds ends a chain that leads back to itself.
        std::u16string next;
        if (!plat::ReadRegistryText(HKEY_CLASSES_ROOT, progId + u"\\CurVer", u"", &next)) break;
        progId = next;
    }
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (lplpszProgID == nullptr) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::u16string text;
    if (!plat::ReadRegistryText(HKEY_CLASSES_ROOT, u"CLSID\\" + plat::FormatGuidW(clsid) + u"\\ProgID", u"", &text))
        return REGDB_E_CLASSNOTREG;
    return CopyOutText(text, lplpszProgID);
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    if (lplpsz == nullptr) return E_INVALIDARG;
    *lplpsz = nullptr;
    return CopyOutText(plat::FormatGuidW(rclsid), lplpsz);
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return StringFromCLSID(rclsid, lplpsz); }

INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax)
{
    const std::u16string text = plat::FormatGuidW(rguid);
    // All or nothing: 38 characters need a cchMax of at least 39, and a smaller buffer is left
    // untouched. The result counts the terminator.
    if (lpsz == nullptr || cchMax < static_cast<INT>(text.size() + 1)) return 0;
    std::memcpy(lpsz, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return static_cast<INT>(text.size() + 1);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid)
{
    if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
    // The opening brace decides: text without it is looked up as a ProgID.
    if (lpsz[0] == u'{') {
        auto g = plat::ParseGuid(std::u16string_view(lpsz));
        if (!g) {
            *pclsid = GUID_NULL;
            return CO_E_CLASSSTRING;
        }
        *pclsid = *g;
        return S_OK;
    }
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid)
{
    if (lpsz == nullptr || lpiid == nullptr) return E_INVALIDARG;
    // Unlike CLSIDFromString this has no ProgID fallback, and on failure *lpiid keeps its old
    // value.
    auto g = lpsz[0] == u'{' ? plat::ParseGuid(std::u16string_view(lpsz)) : std::nullopt;
    if (!g) return E_INVALIDARG;
    *lpiid = *g;
    return S_OK;
}

namespace plat {

void InjectCreationFailure(REFCLSID clsid, HRESULT hr)
{
    ClassState& s = State();
    std::lock_guard lock(s.mutex);
    // Passing a success code such as S_OK lifts the injected failure for this class.
    if (SUCCEEDED(hr)) s.injected.erase(clsid);
    else s.injected[clsid] = hr;
}

void ClearCreationFailures()
{
    ClassState& s = State();
    std::lock_guard lock(s.mutex);
    s.injected.clear();
}

std::size_t LoadedModuleCount()
{
    ClassState& s = State();
    std::lock_guard lock(s.mutex);
    return s.modules.size();
}

bool IsModuleLoaded(const std::string& path)
{
    ClassState& s = State();
    std::lock_guard lock(s.mutex);
    for (const auto& m : s.modules)
        if (m.path == path) return true;
    return false;
}

} // namespace plat
