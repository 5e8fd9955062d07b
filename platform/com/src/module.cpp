/*
 * Serves a COM module's standard entry points from a table of object map entries: finding class
 * factories, counting locks for unloading, and writing or removing registry keys. A class object
 * request builds a factory around the entry's creator, and the factory later calls that creator
 * for each instance. Registration looks up the module's own file path and writes it under the
 * CLSID key of each class it registers, so that a class id leads back to the file. Unregistration
 * deletes whole key trees and ignores keys that are absent.
 */
#include <dlfcn.h>
#include "atlcom.h"
#include "winreg.h"
#include "wtext.h"

namespace plat {

CAtlModule& ThisModule()
{
    // Created on first use, so it is ready even for calls made during static initialisation; the
    // lock count kept in it decides ModuleCanUnloadNow.
    static CAtlModule module;
    return module;
}

std::string ThisModulePath()
{
    Dl_info info{};
    // dladdr maps an address to the loaded object that contains it, so the address of this very
    // function yields the path of the binary it is linked into. An empty string means the lookup
    // failed.
    if (dladdr(reinterpret_cast<void*>(&ThisModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (m_creator == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return m_creator(riid, ppv);
}

HRESULT ClassFactory::LockServer(BOOL fLock)
{
    if (fLock) ThisModule().Lock();
    else ThisModule().Unlock();
    return S_OK;
}

HRESULT ModuleGetClassObject(std::span<const ObjectMapEntry> map, REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    for (const auto& e : map) {
        if (*e.clsid != rclsid || e.create == nullptr) continue;
        CComObjectNoLock<ClassFactory>* factory = nullptr;
        HRESULT hr = CComObjectNoLock<ClassFactory>::CreateInstance(&factory);
        if (FAILED(hr)) return hr;
        factory->SetCreator(e.create);
        // The temporary reference brackets the query: if riid is not supported, the Release
        // destroys the factory, otherwise the reference from QueryInterface keeps it alive.
        factory->AddRef();
        hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow() { return ThisModule().GetLockCount() == 0 ? S_OK : S_FALSE; }

namespace {

LSTATUS SetText(HKEY root, const std::u16string& key, const char16_t* name, const char16_t* value)
{
    HKEY k = nullptr;
    LSTATUS s = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
    if (s != ERROR_SUCCESS) return s;
    // A null value creates the bare key; a null name writes the key's default value.
    if (value != nullptr) {
        const std::u16string v = value;
        // The byte count includes the terminator: "abc" is stored as 4 units, 8 bytes.
        s = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
    }
    RegCloseKey(k);
    return s;
}

void DeleteTree(const std::u16string& key)
{
    // An empty path would make the tree delete empty HKEY_CLASSES_ROOT itself, since no subkey
    // means the key that was passed in.
    if (key.empty()) return;
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS) RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
}

} // namespace

HRESULT RegisterClassKeys(const ClassRegistration& reg, const std::u16string& modulePath)
{
    if (reg.clsidText == nullptr) return E_INVALIDARG;
    const std::u16string clsidKey = std::u16string(u"CLSID\\") + reg.clsidText;
    LSTATUS s = ERROR_SUCCESS;
    auto set = [&](const std::u16string& key, const char16_t* name, const char16_t* value) {
        // The first failure sticks in s and turns the later calls into no-ops, so one check at the
        // end covers the whole sequence. Keys already written stay in place.
        if (s == ERROR_SUCCESS) s = SetText(HKEY_CLASSES_ROOT, key, name, value);
    };
    if (reg.progId != nullptr) {
        set(reg.progId, nullptr, reg.description);
        set(std::u16string(reg.progId) + u"\\CLSID", nullptr, reg.clsidText);
    }
    if (reg.versionIndependentProgId != nullptr) {
        set(reg.versionIndependentProgId, nullptr, reg.description);
        set(std::u16string(reg.versionIndependentProgId) + u"\\CLSID", nullptr, reg.clsidText);
        if (reg.progId != nullptr) set(std::u16string(reg.versionIndependentProgId) + u"\\CurVer", nullptr, reg.progId);
    }
    set(clsidKey, nullptr, reg.description);
    if (reg.progId != nullptr) set(clsidKey + u"\\ProgID", nullptr, reg.progId);
    if (reg.versionIndependentProgId != nullptr)
        set(clsidKey + u"\\VersionIndependentProgID", nullptr, reg.versionIndependentProgId);
    if (reg.programmable) set(clsidKey + u"\\Programmable", nullptr, nullptr);
    set(clsidKey + u"\\InprocServer32", nullptr, modulePath.c_str());
    if (reg.threadingModel != nullptr) set(clsidKey + u"\\InprocServer32", u"ThreadingModel", reg.threadingModel);
    if (reg.typeLib != nullptr) set(clsidKey + u"\\TypeLib", nullptr, reg.typeLib);
    for (const char16_t* category : reg.implementedCategories)
        set(clsidKey + u"\\Implemented Categories\\" + category, nullptr, nullptr);
    return s == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterClassKeys(const ClassRegistration& reg)
{
    if (reg.clsidText == nullptr) return E_INVALIDARG;
    // Results are dropped, so a class that was never or only partly registered can be unregistered
    // too.
    DeleteTree(std::u16string(u"CLSID\\") + reg.clsidText);
    if (reg.progId != nullptr) DeleteTree(reg.progId);
    if (reg.versionIndependentProgId != nullptr) DeleteTree(reg.versionIndependentProgId);
    return S_OK;
}

HRESULT RegisterTypeLibKeys(const char16_t* libId, const char16_t* version, const char16_t* name,
                            const std::u16string& modulePath)
{
    if (libId == nullptr || version == nullptr) return E_INVALIDARG;
    const std::u16string key = std::u16string(u"TypeLib\\") + libId + u"\\" + version;
    if (SetText(HKEY_CLASSES_ROOT, key, nullptr, name) != ERROR_SUCCESS ||
        SetText(HKEY_CLASSES_ROOT, key + u"\\0\\linux", nullptr, modulePath.c_str()) != ERROR_SUCCESS)
        return SELFREG_E_TYPELIB;
    return S_OK;
}

HRESULT UnregisterTypeLibKeys(const char16_t* libId)
{
    if (libId == nullptr) return E_INVALIDARG;
    // Removes the library with all its registered versions, because versions are subkeys of the
    // id.
    DeleteTree(std::u16string(u"TypeLib\\") + libId);
    return S_OK;
}

HRESULT ModuleRegisterServer(std::span<const ObjectMapEntry> map)
{
    const std::u16string path = Utf8ToUtf16(ThisModulePath());
    for (const auto& e : map) {
        if (e.registration == nullptr) continue;
        const HRESULT hr = RegisterClassKeys(*e.registration, path);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT ModuleUnregisterServer(std::span<const ObjectMapEntry> map)
{
    for (const auto& e : map)
        if (e.registration != nullptr) UnregisterClassKeys(*e.registration);
    return S_OK;
}

} // namespace plat
