// Entry points of the satellite module that serves the channel collection.
#include "ChannelCollection.h"

namespace {

const plat::ClassRegistration kRegistration{
    u"{1F876E6A-6836-4A46-A725-71C7CC9E8772}",
    u"ChannelCollection Class",
    u"Brevantis.ChannelCollection.1",
    u"Brevantis.ChannelCollection",
    u"Both",
    nullptr,
    {},
    false,
};

const plat::ObjectMapEntry kObjectMap[] = {
    {&CLSID_ChannelCollection, &CChannelCollection::CreateInstance, &kRegistration},
};

} // namespace

extern "C" {
PLATCOM_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return plat::ModuleGetClassObject(kObjectMap, rclsid, riid, ppv);
}
PLATCOM_API HRESULT DllCanUnloadNow() { return plat::ModuleCanUnloadNow(); }
PLATCOM_API HRESULT DllRegisterServer() { return plat::ModuleRegisterServer(kObjectMap); }
PLATCOM_API HRESULT DllUnregisterServer() { return plat::ModuleUnregisterServer(kObjectMap); }
}
