/*
 * Loads the built module the way a COM host does and drives it from outside, through its exported
 * entries, the registry and COM interfaces. The fixture puts a copy of the library into a scratch
 * directory and supplies the registry contents, the DTM and the message boxes. The life cycle runs
 * in a fixed order: register, create by ProgID, use, release, free unused libraries, unregister.
 * The release has to come before the freeing, because a live object keeps the module loaded. One
 * test follows the main control through this cycle, another repeats it for a table of further
 * classes.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include "DTMGUI/DTMGUI.h"
#include "atlcom.h"
#include "fdt.h"
#include "messagebox.h"
#include "objbase.h"
#include "scopedcoinit.h"
#include "tests/support/FakeDtm.h"
#include "tests/support/MainControlFixture.h"
#include "tests/support/ScratchLibrary.h"
#include "usercontrol.h"
#include "winreg.h"
#include "wtext.h"

namespace {

using orvandi::testing::FunctionCall;
using orvandi::testing::ScratchLibrary;
using orvandi::testing::ScriptedDtm;

// Loads the module, calls an entry that takes no arguments and closes it again. A library that
// does not load and an entry that is not exported give different codes, so a failed assertion
// tells the two apart.
HRESULT CallEntry(const std::string& module, const char* entry)
{
    void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return CO_E_DLLNOTFOUND;
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, entry));
    const HRESULT hr = fn == nullptr ? CO_E_ERRORINDLL : fn();
    // The entry's result is taken before this, because its code may be unmapped once the handle is
    // closed.
    dlclose(h);
    return hr;
}

// A missing entry reads as "<absent>", which keeps it distinct from an entry with empty text and
// shows up plainly in a failed comparison.
std::u16string RegistryText(const std::u16string& key)
{
    std::u16string out;
    return plat::ReadRegistryText(HKEY_CLASSES_ROOT, key, u"", &out) ? out : u"<absent>";
}

// The library installed as the frame finds it: the module with its translation file beside it.
class Module : public ::testing::Test {
protected:
    Module()
    {
        plat::SetRegistryFile("");
        plat::ClearRegistry();
        module = (lib.Dir() / "liborvandi.so").string();
        std::filesystem::copy_file(ORVANDI_MODULE, module);
        lib.Write("DTMTranslation.xml", ScratchLibrary::File(ScratchLibrary::kLanguages, u""));
        dtm->Answer(u"DTMDate", u"2024-05-17");
        dtm->Answer(u"USBDevice", u"USB200A1BCOM3");
        dtm->Answer(u"Language", u"1033");
        dtm->Answer(u"IOL::Connect", u"TRUE");
    }
    // The body runs before the members go, so the module is freed while COM is still initialised
    // and the scratch copy still exists.
    ~Module() override
    {
        CoFreeUnusedLibraries();
        plat::ClearRegistry();
    }
    // Declared first, so COM is initialised before the other members are built and ends after they
    // are destroyed.
    plat::ScopedCoInit com;
    ScratchLibrary lib;
    std::string module;
    ScriptedDtm dtm;
    std::shared_ptr<plat::ui::ScriptedMessageBoxes> boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    // Must follow boxes, from which it is initialised. The tests read the requests from the same
    // provider object that this scope installs.
    plat::ui::ScopedMessageBoxProvider boxScope{boxes};
};

TEST_F(Module, TheFrameCreatesTheMainControlByItsProgIdAndDrivesIt)
{
    ASSERT_EQ(CallEntry(module, "DllRegisterServer"), S_OK);
    const std::u16string clsidKey = u"CLSID\\{920CE82F-3C60-46E8-B565-4F062AB029DA}";
    EXPECT_EQ(RegistryText(clsidKey + u"\\InprocServer32"), plat::Utf8ToUtf16(module));
    EXPECT_EQ(RegistryText(clsidKey + u"\\ProgID"), u"Orvandi.DTMGUI");
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Orvandi.DTMGUI", &clsid), S_OK);
    EXPECT_EQ(clsid, orvandi::DTMGUI::ClassId);

    IDtmActiveXControlPtr control;
    ASSERT_EQ(control.CreateInstance(u"Orvandi.DTMGUI"), S_OK);
    // Starts with the opposite of the expected answer, so the VARIANT_FALSE checked below must
    // have been written by Init.
    VARIANT_BOOL answer = VARIANT_TRUE;
    const _bstr_t invokeId(u"invoke-1");
    // The HRESULT and the answer are separate: a document without a function call is a successful
    // call that is answered with VARIANT_FALSE. The temporary _bstr_t lives until the end of the
    // full expression, so its BSTR stays valid during the call.
    ASSERT_EQ(control->Init(invokeId.GetBSTR(), _bstr_t(u"<FDT/>").GetBSTR(), dtm.Dtm(), &answer), S_OK);
    EXPECT_EQ(answer, VARIANT_FALSE);
    const _bstr_t about(FunctionCall(u"functionId=\"3\""));
    ASSERT_EQ(control->Init(invokeId.GetBSTR(), about.GetBSTR(), dtm.Dtm(), &answer), S_OK);
    EXPECT_EQ(answer, VARIANT_TRUE);
    EXPECT_TRUE(boxes->Requests().empty()) << "a message box of the module would reach the host's provider";
    // Init ran twice, but the document that was turned down must not add a registration of its
    // own.
    EXPECT_EQ(dtm->registrations.size(), 1u);
    EXPECT_EQ(control->PrepareToRelease(nullptr), E_POINTER);
    // The call with a null pointer must leave the registration in place: the list checked below
    // holds a single unregistration, under the id that was given to Init.
    ASSERT_EQ(control->PrepareToRelease(&answer), S_OK);
    EXPECT_EQ(answer, VARIANT_TRUE);
    EXPECT_EQ(dtm->unregistrations, (std::vector<std::u16string>{u"invoke-1"}));

    // Drops the last reference. Without it the module would still be in use and
    // CoFreeUnusedLibraries would leave it loaded.
    control = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(plat::IsModuleLoaded(module));
    // The module is unloaded at this point, so CallEntry loads it afresh for the unregistration.
    ASSERT_EQ(CallEntry(module, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"Orvandi.DTMGUI", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Module, AFailureInsideTheModuleReachesTheHostsMessageBoxes)
{
    ASSERT_EQ(CallEntry(module, "DllRegisterServer"), S_OK);
    IDtmActiveXControlPtr control;
    ASSERT_EQ(control.CreateInstance(u"Orvandi.DTMGUI"), S_OK);
    // Makes the registration fail while Init runs. The failure does not come back as an HRESULT:
    // Init returns S_OK, answers VARIANT_FALSE and puts the text into a message box of the host's
    // provider.
    dtm->registerResult = E_FAIL;
    VARIANT_BOOL answer = VARIANT_TRUE;
    const _bstr_t invokeId(u"invoke-2");
    const _bstr_t call(FunctionCall(u"functionId=\"1\""));
    ASSERT_EQ(control->Init(invokeId.GetBSTR(), call.GetBSTR(), dtm.Dtm(), &answer), S_OK);
    EXPECT_EQ(answer, VARIANT_FALSE);
    ASSERT_EQ(boxes->Requests().size(), 1u);
    EXPECT_EQ(boxes->Requests()[0].text, u"Register fehler: registration refused");
}

// Each page, page host and part of a page with a class id of its own, under the identity it is
// registered with: ProgID, class id and default dispatch interface, and the name of the control it
// hosts.
struct ControlClass {
    const char16_t* progId;
    // Both ids must be well-formed GUID text, because the test dereferences the result of
    // ParseGuid directly.
    const char* clsid;
    const char* dispatch;
    const char16_t* control;
};
constexpr ControlClass kControlClasses[] = {
    {u"Orvandi.UCGeneral", "4283C0C4-66D0-4982-BD6C-93316E6A2C59", "581F6BDB-90E2-4F10-BBC2-96C0C7905549", u"UCGeneral1"},
    {u"Orvandi.UCDeviceInfo", "6420DE32-77D7-4160-B30C-D0AC1F1C5097", "832C801E-6EBE-4C15-955A-7E71010FB1DF", u"UCDeviceInfo1"},
    {u"Orvandi.IOLinkData", "EED16C33-3DF0-4E18-9AD1-A52B6FF67B7A", "0AB38492-CDB3-48BB-9CB8-AFE3FA6155F6", u"IOLinkData1"},
    {u"Orvandi.IOLinkParam", "D504CC39-924D-46F7-8DDB-2C7F20F2CA26", "C229DE1C-C7CA-4B39-AA48-6166B9585670", u"IOLinkParam1"},
    {u"Orvandi.IOLinkParameterStorage", "F2A9A7FE-9091-46C0-B1F5-7DF378C7250D", "BD3C4AE6-B67D-4F5E-901D-EAD948164253",
     u"IOLinkParameterStorage1"},
    {u"Orvandi.IOLinkSIOConfiguration", "EC0220C7-4532-4DC3-A48A-6510B35E5F63", "3FE2EA9C-EDDF-4A72-8EE4-74BAC396D65C",
     u"IOLinkSIOConfiguration1"},
    {u"Orvandi.IOLinkCommunication", "5DF0A60D-5C86-432B-BD18-A797BC22161B", "FD4957B5-EA3D-487C-87FA-E3B122FB1FE1",
     u"IOLinkCommunication1"},
    {u"Orvandi.UCEventData", "965386B5-5674-43A5-AF5C-ECDF6444AD9B", "415490C2-8B69-4EAC-9B6F-DFE8B33225DE", u"UCEventData1"},
    {u"Orvandi.UCParameter", "091AC441-6F79-48D6-8DB6-82A2110B1AFF", "5A49E6B2-B82A-4D4D-9651-E1BB96BDF676", u"UCParameter1"},
    {u"Orvandi.UCProcessData", "E7DB1001-ACF3-4C9F-935D-0957D29A09C4", "6301F781-7D12-448A-A3D3-E2E31A70BB62", u"UCProcessData1"},
    {u"Orvandi.UCDataStorage", "1FC5FCC0-FBD0-4A9D-920C-59DE2D543DAD", "98C3C636-CFDA-4853-A301-4DCCE55CA945", u"UCDataStorage1"},
    {u"Orvandi.UCSIOConfig", "F1CC702D-1024-4D21-BD30-457ADC24B4B2", "9560DE37-47CA-4A90-B9B9-6EE262F41A29", u"UCSIOConfig1"},
};

// The controls of the calling thread that stand alone under this name.
int StandingAlone(std::u16string_view name)
{
    int count = 0;
    for (const plat::ui::Control* control : plat::ui::StandAloneControls()) count += control->Name() == name;
    return count;
}

TEST_F(Module, EveryPageAndPartWithAClassIdIsACreatableClassUnderItsIdentity)
{
    ASSERT_EQ(CallEntry(module, "DllRegisterServer"), S_OK);
    // The classes share one registration and are created one after the other, each released before
    // the next, so the counts by control name start from zero in each round.
    for (const ControlClass& c : kControlClasses) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.progId));
        const CLSID expected = *plat::ParseGuid(std::string_view(c.clsid));
        const std::u16string clsidKey = u"CLSID\\" + plat::FormatGuidW(expected);
        EXPECT_EQ(RegistryText(clsidKey + u"\\InprocServer32"), plat::Utf8ToUtf16(module));
        EXPECT_EQ(RegistryText(clsidKey + u"\\ProgID"), c.progId);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
        EXPECT_EQ(clsid, expected);

        IUnknown* object = nullptr;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
                  S_OK);
        EXPECT_EQ(StandingAlone(c.control), 1) << "the object hosts its control";
        // A successful QueryInterface adds a reference. It is given back at once, otherwise the
        // Release further down would not be the last one and the control would live on.
        void* dispatch = nullptr;
        EXPECT_EQ(object->QueryInterface(*plat::ParseGuid(std::string_view(c.dispatch)), &dispatch), S_OK);
        if (dispatch != nullptr) static_cast<IUnknown*>(dispatch)->Release();
        // The pages are not main controls and must refuse that interface. A refused query adds no
        // reference, so there is nothing to release.
        void* other = nullptr;
        EXPECT_EQ(object->QueryInterface(IDtmActiveXControl::iid, &other), E_NOINTERFACE);
        object->Release();
        EXPECT_EQ(StandingAlone(c.control), 0) << "the last reference ends the control";
    }
    // Done once after the loop: a single object left over from any of the classes would keep the
    // module loaded and fail the next check.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(plat::IsModuleLoaded(module));
    ASSERT_EQ(CallEntry(module, "DllUnregisterServer"), S_OK);
    // A second pass over the table shows that unregistering removes the ProgID of each class in
    // it, not just of the one created last.
    for (const ControlClass& c : kControlClasses) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), CO_E_CLASSSTRING) << plat::Utf16ToUtf8(c.progId);
    }
}

} // namespace
