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
#include "winreg.h"
#include "wtext.h"

namespace {

using orvandi::testing::FunctionCall;
using orvandi::testing::ScratchLibrary;
using orvandi::testing::ScriptedDtm;

HRESULT CallEntry(const std::string& module, const char* entry)
{
    void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return CO_E_DLLNOTFOUND;
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, entry));
    const HRESULT hr = fn == nullptr ? CO_E_ERRORINDLL : fn();
    dlclose(h);
    return hr;
}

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
    ~Module() override
    {
        CoFreeUnusedLibraries();
        plat::ClearRegistry();
    }
    plat::ScopedCoInit com;
    ScratchLibrary lib;
    std::string module;
    ScriptedDtm dtm;
    std::shared_ptr<plat::ui::ScriptedMessageBoxes> boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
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
    VARIANT_BOOL answer = VARIANT_TRUE;
    const _bstr_t invokeId(u"invoke-1");
    ASSERT_EQ(control->Init(invokeId.GetBSTR(), _bstr_t(u"<FDT/>").GetBSTR(), dtm.Dtm(), &answer), S_OK);
    EXPECT_EQ(answer, VARIANT_FALSE);
    const _bstr_t about(FunctionCall(u"functionId=\"3\""));
    ASSERT_EQ(control->Init(invokeId.GetBSTR(), about.GetBSTR(), dtm.Dtm(), &answer), S_OK);
    EXPECT_EQ(answer, VARIANT_TRUE);
    EXPECT_TRUE(boxes->Requests().empty()) << "a message box of the module would reach the host's provider";
    EXPECT_EQ(dtm->registrations.size(), 1u);
    EXPECT_EQ(control->PrepareToRelease(nullptr), E_POINTER);
    ASSERT_EQ(control->PrepareToRelease(&answer), S_OK);
    EXPECT_EQ(answer, VARIANT_TRUE);
    EXPECT_EQ(dtm->unregistrations, (std::vector<std::u16string>{u"invoke-1"}));

    control = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(plat::IsModuleLoaded(module));
    ASSERT_EQ(CallEntry(module, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"Orvandi.DTMGUI", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Module, AFailureInsideTheModuleReachesTheHostsMessageBoxes)
{
    ASSERT_EQ(CallEntry(module, "DllRegisterServer"), S_OK);
    IDtmActiveXControlPtr control;
    ASSERT_EQ(control.CreateInstance(u"Orvandi.DTMGUI"), S_OK);
    dtm->registerResult = E_FAIL;
    VARIANT_BOOL answer = VARIANT_TRUE;
    const _bstr_t invokeId(u"invoke-2");
    const _bstr_t call(FunctionCall(u"functionId=\"1\""));
    ASSERT_EQ(control->Init(invokeId.GetBSTR(), call.GetBSTR(), dtm.Dtm(), &answer), S_OK);
    EXPECT_EQ(answer, VARIANT_FALSE);
    ASSERT_EQ(boxes->Requests().size(), 1u);
    EXPECT_EQ(boxes->Requests()[0].text, u"Register fehler: registration refused");
}

} // namespace
