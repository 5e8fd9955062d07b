// A small in-process server: one class, registered under a ProgID with its version.
#include "atlcom.h"
#include "testcounter.h"

namespace {

// Next changes m_value with a plain increment and no lock, so calls on one object must not
// overlap. The Apartment threading model in kRegistration matches that.
class CTestCounter : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CTestCounter, &CLSID_TestCounter>,
                     public ITestCounter {
public:
    using ComMap = plat::ComMap<plat::ComEntry<ITestCounter>>;
    HRESULT Next(LONG* value) override
    {
        // The pointer is checked before the count moves, so a failed call uses up no number: on a
        // new object, Next(nullptr) followed by Next(&v) still gives 1.
        if (value == nullptr) return E_POINTER;
        *value = ++m_value;
        return S_OK;
    }

private:
    LONG m_value = 0;
};

const plat::ClassRegistration kRegistration{
    u"{5b0e7a4c-1d2f-4e3a-9B8C-7D6E5F4A3B22}",
    u"TestCounter Class",
    u"PlatformTest.Counter.1",
    u"PlatformTest.Counter",
    u"Apartment",
    u"{5B0E7A4C-1D2F-4E3A-9B8C-7D6E5F4A3B23}",
    {u"{036D1490-387B-11D4-86E1-00E0987270B9}"},
    true,
};

const plat::ObjectMapEntry kObjectMap[] = {
    {&CLSID_TestCounter, &CTestCounter::CreateInstance, &kRegistration},
};

} // namespace

PLATCOM_MODULE_ENTRY_POINTS(kObjectMap)
