// The module as a frame application meets it: installed in a directory of its own with its
// translation file, registered into the class registry, created by ProgID, asked through its
// interfaces, released and unregistered.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include "atlcom.h"
#include "fdt.h"
#include "objidl.h"
#include "ScratchDirectory.h"
#include "privateinterfaces.h"
#include "tests/dtmcore/FrameDouble.h"
#include "tests/parameterdocument/ChannelDoubles.h"
#include "winmsg.h"
#include "winreg.h"
#include "wtext.h"

namespace {

namespace fs = std::filesystem;

constexpr CLSID kClassId = plat::MakeGuid("00155FED-59E1-41BD-884B-0D08F70BD698");
constexpr IID kIDTMCore = plat::MakeGuid("6B1B7D63-1A28-4056-A5CD-7494FEF3B00D");
// The registry text keeps a lower-case "41bd" while kClassId above is written in upper case. Both
// name one class, but the tests compare registry values as exact strings, so the case here must
// match what the module writes.
const std::u16string kClassKey = u"CLSID\\{00155FED-59E1-41bd-884B-0D08F70BD698}";

// A failed read comes back as a visible marker instead of an empty string, so a missing key or
// value shows up as such in the failed comparison and can't be mistaken for a value that exists
// but is empty.
std::u16string Text(const std::u16string& key, const std::u16string& value = u"")
{
    std::u16string out;
    return plat::ReadRegistryText(HKEY_CLASSES_ROOT, key, value, &out) ? out : u"<absent>";
}

// Serves keys of which only the presence is tested. Any failure to open counts as absent, whatever
// the error.
bool KeyExists(const std::u16string& key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

// Calls an entry point of a module, loading it for the call.
HRESULT CallEntry(const std::string& module, const char* entry)
{
    // The two error codes tell a module that would not load from one that lacks the entry point.
    // dlclose gives back only the reference taken here, so a module already loaded elsewhere stays
    // in the process.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return CO_E_DLLNOTFOUND;
    auto function = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
    // The call has to come before dlclose, because the function pointer leads into the module's
    // image.
    const HRESULT hr = function == nullptr ? CO_E_ERRORINDLL : function();
    dlclose(handle);
    return hr;
}

const std::u16string kDeviceType =
    u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType>"
    u"<fdt:VersionInformation name='Quarnel Master 2.0' vendor='IO-Link' version='2.01.0020' date='2021-12-15'/>"
    u"</fdt:DtmDeviceType></FDT>";
const std::u16string kUserInformation =
    u"<FDT xmlns='x-schema:FDTUserInformationSchema.xml'><UserInformation userLevel='planningEngineer'/></FDT>";
const std::u16string kFrameInformation =
    u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><FDTVersion major='1' minor='2' release='1'/></FDT>";

// Takes ownership of the BSTR: it copies the text by its stored length and frees the original, so
// the caller must not touch or free it afterwards. A null pointer gives an empty string.
std::u16string Str(BSTR text)
{
    std::u16string out = text == nullptr ? u"" : std::u16string(text, SysStringLen(text));
    SysFreeString(text);
    return out;
}

// Each test gets a fresh directory, registry and frame, so what one test registers or unregisters
// can't reach the next.
class VarnexModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        plat::SetRegistryFile("");
        plat::ClearRegistry(); // nothing registered but what the module registers itself
        // An installation: the module and its translation file side by side.
        m_module = (m_directory / "libvarnex.so").string();
        // Both files must be in place before registration, since the registry then names this copy
        // by its path and CoCreateInstance loads it from there.
        fs::copy_file(VARNEX_MODULE, m_module);
        fs::copy_file(VARNEX_TRANSLATION_FILE, m_directory / "DTMTranslation.xml");
        ASSERT_EQ(CallEntry(m_module, "DllRegisterServer"), S_OK);
        m_frame = testsupport::MakeComObject<dtmcoretest::FrameDoubleBase>();
        // This reference belongs to the fixture and is given back in TearDown, so the frame
        // outlives the DTMs that a test creates and releases.
        m_frame->AddRef();
    }
    void TearDown() override
    {
        // COM is shut down last, because CoFreeUnusedLibraries needs it to unload modules that
        // report no remaining use. The scratch directory is a member and goes only after this
        // method, when the fixture is destroyed.
        m_frame->Release();
        CoFreeUnusedLibraries();
        plat::ClearRegistry();
        CoUninitialize();
    }

    // The loaded module's DllCanUnloadNow.
    HRESULT CanUnloadNow()
    {
        // RTLD_NOLOAD finds the module only if it is already in the process, so the question goes
        // to the copy that COM loaded. If there is none, the error code matches neither S_OK nor
        // S_FALSE and the caller's expectation fails. A successful dlopen still adds a reference,
        // hence the dlclose.
        void* handle = dlopen(m_module.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return CO_E_DLLNOTFOUND;
        auto function = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
        const HRESULT hr = function();
        dlclose(handle);
        return hr;
    }

    // A new instance as a frame sets it up: created by ProgID, given its environment and device
    // type, configured.
    CComPtr<IDtm> Create()
    {
        CComPtr<IDtm> dtm;
        // Googletest's ASSERT macros need a function returning void, so a failed creation is
        // recorded here and a null pointer returned. Callers therefore assert on the pointer
        // before using it.
        EXPECT_EQ(dtm.CoCreateInstance(u"VarnexDTM2.DTMCore"), S_OK);
        if (!dtm) return dtm;
        CComQIPtr<IPersistStreamInit> persist(dtm.p);
        CComQIPtr<IDtm2> dtm2(dtm.p);
        // Set back to false before each later call as well, so that a true left by the previous
        // step can't pass for the answer of the next. The additional interface pointers are locals
        // and are released on return, leaving the caller with the only reference taken here.
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(persist->InitNew(), S_OK);
        EXPECT_EQ(dtm2->Environment2(_bstr_t(u"sys/1").GetBSTR(), static_cast<IFdtContainer*>(m_frame),
                                     _bstr_t(kFrameInformation).GetBSTR(), &result),
                  S_OK);
        EXPECT_EQ(result, VARIANT_TRUE);
        result = VARIANT_FALSE;
        EXPECT_EQ(dtm->InitNew(_bstr_t(kDeviceType).GetBSTR(), &result), S_OK);
        EXPECT_EQ(result, VARIANT_TRUE);
        result = VARIANT_FALSE;
        EXPECT_EQ(dtm->Config(_bstr_t(kUserInformation).GetBSTR(), &result), S_OK);
        EXPECT_EQ(result, VARIANT_TRUE);
        return dtm;
    }

    // The frame's last call: the DTM lets go of itself once its window has closed.
    static void PrepareToReleaseAndRelease(CComPtr<IDtm>& dtm)
    {
        // Callers release their other interface pointers first, so that dtm holds the test's last
        // reference. Messages are pumped once so that work posted by PrepareToRelease runs while
        // the object is still held, and again for whatever the release itself posts. The pointer
        // is passed by reference and is null afterwards.
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(dtm->PrepareToRelease(&result), S_OK);
        plat::PumpUntilIdle();
        dtm.Release();
        plat::PumpUntilIdle();
    }

    // Must stay declared before m_directory, which is initialised from it; members are built in
    // order of declaration.
    testsupport::ScratchDirectory m_scratch{"varnex-module-"};
    const fs::path m_directory = m_scratch.Path();
    std::string m_module;
    dtmcoretest::FrameDouble* m_frame = nullptr;
};

TEST_F(VarnexModule, RegistrationWritesTheClassKeysAndUnregistrationRemovesThem)
{
    EXPECT_EQ(Text(u"VarnexDTM2.DTMCore.1"), u"DTMCore Class");
    EXPECT_EQ(Text(u"VarnexDTM2.DTMCore.1\\CLSID"), u"{00155FED-59E1-41bd-884B-0D08F70BD698}");
    EXPECT_EQ(Text(u"VarnexDTM2.DTMCore"), u"DTMCore Class");
    EXPECT_EQ(Text(u"VarnexDTM2.DTMCore\\CLSID"), u"{00155FED-59E1-41bd-884B-0D08F70BD698}");
    EXPECT_EQ(Text(u"VarnexDTM2.DTMCore\\CurVer"), u"VarnexDTM2.DTMCore.1");
    EXPECT_EQ(Text(kClassKey), u"DTMCore Class");
    EXPECT_EQ(Text(kClassKey + u"\\ProgID"), u"VarnexDTM2.DTMCore.1");
    EXPECT_EQ(Text(kClassKey + u"\\VersionIndependentProgID"), u"VarnexDTM2.DTMCore");
    EXPECT_TRUE(KeyExists(kClassKey + u"\\Programmable"));
    // The server path has to be the copy in the scratch directory, not the built file it was
    // copied from.
    EXPECT_EQ(Text(kClassKey + u"\\InprocServer32"), plat::Utf8ToUtf16(m_module));
    EXPECT_EQ(Text(kClassKey + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(Text(kClassKey + u"\\TypeLib"), u"{5A3565C3-42D9-4a30-B98A-7B4E5A7F974D}");
    EXPECT_TRUE(KeyExists(u"TypeLib\\{5A3565C3-42D9-4a30-B98A-7B4E5A7F974D}"));
    for (const char16_t* category : {u"{036D1490-387B-11D4-86E1-00E0987270B9}", u"{036D1494-387B-11D4-86E1-00E0987270B9}"})
        EXPECT_TRUE(KeyExists(kClassKey + u"\\Implemented Categories\\" + category)) << plat::Utf16ToUtf8(category);

    ASSERT_EQ(CallEntry(m_module, "DllUnregisterServer"), S_OK);
    // All entries of the braced list must have one type, hence c_str() on the class key. Each pass
    // then makes its own string.
    for (const std::u16string key : {u"VarnexDTM2.DTMCore.1", u"VarnexDTM2.DTMCore", kClassKey.c_str(),
                                     u"TypeLib\\{5A3565C3-42D9-4a30-B98A-7B4E5A7F974D}"})
        EXPECT_FALSE(KeyExists(key)) << plat::Utf16ToUtf8(key);
    EXPECT_TRUE(KeyExists(u"CLSID")) << "the root of the classes stays";
    CLSID found{};
    EXPECT_NE(CLSIDFromProgID(u"VarnexDTM2.DTMCore", &found), S_OK);
}

TEST_F(VarnexModule, CreatedByProgIdOffersItsInterfaceMapAndUnloadsOnlyWhenReleased)
{
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID(u"VarnexDTM2.DTMCore", &found), S_OK);
    EXPECT_EQ(found, kClassId);
    CComPtr<IDtm> dtm = Create();
    ASSERT_TRUE(dtm);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);

    CComPtr<IUnknown> unknown;
    ASSERT_EQ(dtm.QueryInterface(&unknown), S_OK);
    const IID offered[] = {kIDTMCore,           ISupportErrorInfo::iid,        IDispatch::iid,
                           IDtm::iid,           IDtm2::iid,                    IDtmInformation::iid,
                           IDtmInformation2::iid, IDtmParameter::iid,          IDtmActiveXInformation::iid,
                           IDtmChannel::iid,    IFdtEvents::iid,               IPersistStreamInit::iid,
                           ILinkedDTMList::iid, IPrivateActiveXCommunication::iid, IPrivateActiveXRegistration::iid};
    // Every successful query adds a reference, which is dropped at once so that the unload check
    // at the end still balances. EXPECT lets the loop go on and report each missing interface by
    // its GUID.
    for (const IID& iid : offered) {
        void* part = nullptr;
        EXPECT_EQ(unknown->QueryInterface(iid, &part), S_OK) << plat::FormatGuid(iid);
        if (part != nullptr) static_cast<IUnknown*>(part)->Release();
    }
    for (const IID& iid : {IPersistStream::iid, IPersist::iid, IFdtContainer::iid}) {
        // Starts as a non-null value, so the null check proves that the refusing QueryInterface
        // cleared the pointer itself.
        void* part = reinterpret_cast<void*>(1);
        EXPECT_EQ(unknown->QueryInterface(iid, &part), E_NOINTERFACE);
        EXPECT_EQ(part, nullptr);
    }
    // IDispatch is the class's own dual interface.
    void* dispatch = nullptr;
    void* own = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IDispatch::iid, &dispatch), S_OK);
    ASSERT_EQ(unknown->QueryInterface(kIDTMCore, &own), S_OK);
    EXPECT_EQ(dispatch, own);
    static_cast<IUnknown*>(dispatch)->Release();
    static_cast<IUnknown*>(own)->Release();

    CComQIPtr<ISupportErrorInfo> errorInfo(unknown.p);
    ASSERT_TRUE(errorInfo);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(kIDTMCore), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IDtm::iid), S_FALSE);
    // This pointer, persist and unknown are let go before the DTM is, since any reference still
    // held would keep the object alive and the final answer at S_FALSE.
    errorInfo.Release();

    CComQIPtr<IPersistStreamInit> persist(unknown.p);
    CLSID classId{};
    ASSERT_EQ(persist->GetClassID(&classId), S_OK);
    EXPECT_EQ(classId, kClassId);
    persist.Release();
    unknown.Release();

    PrepareToReleaseAndRelease(dtm);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(VarnexModule, ARefusedLanguageAnswersFalseAndAnAcceptedOneReachesTheEngine)
{
    CComPtr<IDtm> dtm = Create();
    ASSERT_TRUE(dtm);
    // Preset to the opposite of the expected answer, here and before the accepted language, so
    // each check shows that the call wrote the variable. A refusal travels in the result, while
    // the HRESULT stays S_OK.
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(dtm->SetLanguage(1036, &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE) << "never leave the frame's variable as if it had succeeded";
    result = VARIANT_FALSE;
    EXPECT_EQ(dtm->SetLanguage(1031, &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);

    CComQIPtr<IPrivateActiveXCommunication> privateCommunication(dtm.p);
    ASSERT_TRUE(privateCommunication);
    VARIANT reply;
    VariantInit(&reply);
    ASSERT_EQ(privateCommunication->GetItem(_bstr_t(u"Language").GetBSTR(), &reply), S_OK);
    // Asserted because bstrVal may be read only when the variant holds a string. The language set
    // as the number 1031 comes back as the text "1031".
    ASSERT_EQ(reply.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(reply.bstrVal), u"1031");
    VariantClear(&reply);
    privateCommunication.Release();
    PrepareToReleaseAndRelease(dtm);
}

TEST_F(VarnexModule, TheInformationDocumentNamesTheLanguagesAndSchemaBesideTheModule)
{
    CComPtr<IDtm> dtm = Create();
    ASSERT_TRUE(dtm);
    CComQIPtr<IDtmInformation> information(dtm.p);
    ASSERT_TRUE(information);
    BSTR text = nullptr;
    ASSERT_EQ(information->GetInformation(_bstr_t(u"").GetBSTR(), &text), S_OK);
    const std::u16string document = Str(text);
    // An exact substring, so the order of the two languages and the spacing inside the tags are
    // part of what is tested.
    EXPECT_NE(document.find(u"<fdt:LanguageId languageId='1031' /><fdt:LanguageId languageId='1033' />"),
              std::u16string::npos)
        << plat::Utf16ToUtf8(document);
    // The expected path is built from the installation directory: a module in /tmp/x must answer
    // '/tmp/x/Schema/'. SetUp creates no such folder, so only the text is checked.
    EXPECT_NE(document.find(u"fdt:path='" + plat::Utf8ToUtf16(m_directory.string()) + u"/Schema/'"),
              std::u16string::npos)
        << plat::Utf16ToUtf8(document);
    information.Release();
    PrepareToReleaseAndRelease(dtm);
}

} // namespace
