// The entry points of libvarnex.so, the in-process server of the DTM class. Registration writes
// the class, its two ProgIDs, its type library and the FDT DTM categories into the class registry,
// with this module's own path as the server; unregistration takes them out again and leaves the
// registry's CLSID key itself alone.
#include "CDTMCore.h"
#include "comexport.h"
#include "wtext.h"

namespace {

constexpr const char16_t* kTypeLibId = u"{5A3565C3-42D9-4a30-B98A-7B4E5A7F974D}";

const plat::ClassRegistration kRegistration{
    u"{00155FED-59E1-41bd-884B-0D08F70BD698}",
    u"DTMCore Class",
    u"VarnexDTM2.DTMCore.1",
    u"VarnexDTM2.DTMCore",
    u"Apartment",
    kTypeLibId,
    {u"{036D1490-387B-11D4-86E1-00E0987270B9}", u"{036D1494-387B-11D4-86E1-00E0987270B9}"},
    true,
};

const plat::ObjectMapEntry kObjectMap[] = {
    {&CLSID_DTMCore, &CDTMCore::CreateInstance, &kRegistration},
};

// The module directory is taken when the module is loaded, before any object exists.
[[maybe_unused]] const std::string kModuleDirectory = CDTMCore::ModuleDirectory();

} // namespace

extern "C" {

PLATCOM_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return plat::ModuleGetClassObject(kObjectMap, rclsid, riid, ppv);
}

PLATCOM_API HRESULT DllCanUnloadNow()
{
    return plat::ModuleCanUnloadNow();
}

PLATCOM_API HRESULT DllRegisterServer()
{
    const std::u16string path = plat::Utf8ToUtf16(plat::ThisModulePath());
    HRESULT hr = plat::RegisterClassKeys(kRegistration, path);
    if (SUCCEEDED(hr)) hr = plat::RegisterTypeLibKeys(kTypeLibId, u"1.0", u"VarnexDTM2 1.0 Type Library", path);
    return hr;
}

PLATCOM_API HRESULT DllUnregisterServer()
{
    plat::UnregisterClassKeys(kRegistration);
    plat::UnregisterTypeLibKeys(kTypeLibId);
    return S_OK;
}

} // extern "C"
