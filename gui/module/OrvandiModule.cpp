// liborvandi.so: the control library that the frame loads as an in-process COM server. Its main
// control, which the frame creates by the ProgID "Orvandi.DTMGUI" and drives through
// IDtmActiveXControl, and each page, page host and part of a page that has a class id of its own
// are creatable classes under their identities. A COM object hosts one user control: it creates it
// visible, as a container shows the controls it sites, and terminates it when the last reference
// goes.
#include <new>
#include <span>
#include <string>
#include "DTMGUI/DTMGUI.h"
#include "IOLinkCommunication/IOLinkCommunication.h"
#include "IOLinkData/IOLinkData.h"
#include "IOLinkParam/IOLinkParam.h"
#include "IOLinkParameterStorage/IOLinkParameterStorage.h"
#include "IOLinkSIOConfiguration/IOLinkSIOConfiguration.h"
#include "UCDataStorage/UCDataStorage.h"
#include "UCDeviceInfo/UCDeviceInfo.h"
#include "UCEventData/UCEventData.h"
#include "UCGeneral/UCGeneral.h"
#include "UCParameter/UCParameter.h"
#include "UCProcessData/UCProcessData.h"
#include "UCSIOConfig/UCSIOConfig.h"
#include "atlcom.h"
#include "fdt.h"

namespace {

using orvandi::DTMGUI;

// Creates the hosted control; what fails leaves no object.
template <class Control>
HRESULT CreateHosted(plat::ui::UserControlPtr<Control>& control)
{
    try {
        control = plat::ui::CreateUserControl<Control>();
        control->SetVisible(true);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

class CDTMGUI : public CComObjectRootEx<CComSingleThreadModel>,
                public CComCoClass<CDTMGUI, &DTMGUI::ClassId>,
                public IDispatchImpl<IDtmActiveXControl> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IDtmActiveXControl>, plat::ComEntryAs<IDispatch, IDtmActiveXControl>>;

    HRESULT FinalConstruct() { return CreateHosted(m_control); }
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

// A control's default dispatch interface. Its methods are the control's own, which a host reaches
// through the toolkit as it reaches the main control's pages; it offers no type information.
template <GUID Id>
struct DefaultInterface : IDispatch {
    static constexpr IID iid = Id;
};

template <class Control>
class CControlObject : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CControlObject<Control>, &Control::ClassId>,
                       public IDispatchImpl<DefaultInterface<Control::DispatchId>> {
public:
    using Default = DefaultInterface<Control::DispatchId>;
    using ComMap = plat::ComMap<plat::ComEntry<Default>, plat::ComEntryAs<IDispatch, Default>>;

    HRESULT FinalConstruct() { return CreateHosted(m_control); }
    void FinalRelease() { m_control.reset(); }

private:
    plat::ui::UserControlPtr<Control> m_control;
};

// A control class's registration: its class id's text, its class name (the ProgID's last part) as
// description and its ProgID, apartment threaded.
struct Registered {
    Registered(const CLSID& classId, std::u16string_view progId)
        : clsid(plat::FormatGuidW(classId)), description(progId.substr(progId.rfind(u'.') + 1)), progIdText(progId),
          registration{clsid.c_str(), description.c_str(), progIdText.c_str(), nullptr, u"Apartment", nullptr, {}, true}
    {
    }
    std::u16string clsid;
    std::u16string description;
    std::u16string progIdText;
    plat::ClassRegistration registration;
};

template <class Control>
plat::ObjectMapEntry Entry()
{
    static const Registered registered(Control::ClassId, Control::kProgId);
    return {&Control::ClassId, &CControlObject<Control>::CreateInstance, &registered.registration};
}

const plat::ClassRegistration kMainControl{
    u"{920CE82F-3C60-46E8-B565-4F062AB029DA}", u"DTMGUI", u"Orvandi.DTMGUI", nullptr, u"Apartment", nullptr, {}, true,
};

std::span<const plat::ObjectMapEntry> ObjectMap()
{
    using namespace orvandi;
    static const plat::ObjectMapEntry map[] = {
        {&DTMGUI::ClassId, &CDTMGUI::CreateInstance, &kMainControl},
        Entry<UCGeneral>(), Entry<UCDeviceInfo>(), Entry<IOLinkData>(), Entry<IOLinkParam>(),
        Entry<IOLinkParameterStorage>(), Entry<IOLinkSIOConfiguration>(), Entry<IOLinkCommunication>(),
        Entry<UCEventData>(), Entry<UCParameter>(), Entry<UCProcessData>(), Entry<UCDataStorage>(), Entry<UCSIOConfig>(),
    };
    return map;
}

} // namespace

PLATCOM_MODULE_ENTRY_POINTS(ObjectMap())
