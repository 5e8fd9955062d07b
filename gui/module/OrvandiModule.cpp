// liborvandi.so: the control library that the frame loads as an in-process COM server. It offers
// one class, the main control, which the frame creates by the ProgID "Orvandi.DTMGUI" and drives
// through IDtmActiveXControl. The COM object hosts the user control: it creates it visible, as a
// container shows the controls it sites, and terminates it when the last reference goes.
#include <new>
#include "DTMGUI/DTMGUI.h"
#include "atlcom.h"
#include "fdt.h"

namespace {

using orvandi::DTMGUI;

class CDTMGUI : public CComObjectRootEx<CComSingleThreadModel>,
                public CComCoClass<CDTMGUI, &DTMGUI::ClassId>,
                public IDispatchImpl<IDtmActiveXControl> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IDtmActiveXControl>, plat::ComEntryAs<IDispatch, IDtmActiveXControl>>;

    HRESULT FinalConstruct()
    {
        try {
            m_control = plat::ui::CreateUserControl<DTMGUI>();
            m_control->SetVisible(true);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }
    void FinalRelease() { m_control.reset(); }

    HRESULT Init(BSTR invokeId, BSTR functionCall, IDtm* dtm, VARIANT_BOOL* result) override
    {
        if (result == nullptr) return E_POINTER;
        return Answer(result, [&] { return m_control->Init(Text(invokeId), Text(functionCall), dtm); });
    }
    HRESULT PrepareToRelease(VARIANT_BOOL* result) override
    {
        if (result == nullptr) return E_POINTER;
        return Answer(result, [&] { return m_control->PrepareToRelease(); });
    }

private:
    static std::u16string Text(BSTR s) { return s == nullptr ? std::u16string() : std::u16string(s, SysStringLen(s)); }

    // The control answers failures itself; what still escapes is a failure of the call.
    template <class Call>
    static HRESULT Answer(VARIANT_BOOL* result, Call&& call)
    {
        try {
            *result = call() ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

    plat::ui::UserControlPtr<DTMGUI> m_control;
};

const plat::ClassRegistration kRegistration{
    u"{920CE82F-3C60-46E8-B565-4F062AB029DA}",
    u"DTMGUI",
    u"Orvandi.DTMGUI",
    nullptr,
    u"Apartment",
    nullptr,
    {},
    true,
};

const plat::ObjectMapEntry kObjectMap[] = {
    {&DTMGUI::ClassId, &CDTMGUI::CreateInstance, &kRegistration},
};

} // namespace

PLATCOM_MODULE_ENTRY_POINTS(kObjectMap)
