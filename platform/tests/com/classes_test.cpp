/*
 * Follows COM classes from registration to unloading: modules write their own registry entries,
 * classes are found by CLSID or ProgID, objects are created and released, and unused modules are
 * dropped. CallEntry runs a module's registration entry point and Text reads back what it wrote;
 * tests that create a module's objects must register it first. The Classes fixture clears the
 * registry and injected failures before each test and keeps the thread in an apartment. Further
 * tests cover GUID text, saving the registry to a file, and a channel collection that lives in a
 * module of its own.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include "ScratchDirectory.h"
#include "atlcom.h"
#include "channelcollection.h"
#include "scopedcoinit.h"
#include "testmodule/testcounter.h"
#include "winreg.h"
#include "wtext.h"

namespace {

// Loads the module just for one call to an exported function without parameters. The two error
// codes tell a module that cannot be loaded from one that lacks the entry. The handle is closed
// again, so this helper does not itself keep the module loaded.
HRESULT CallEntry(const char* module, const char* entry)
{
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a call; RTLD_LOCAL
    // keeps the module's symbols out of the lookup for libraries loaded later.
    void* h = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return CO_E_DLLNOTFOUND;
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, entry));
    // The call must finish before dlclose, which may unmap the function's code.
    const HRESULT hr = fn == nullptr ? CO_E_ERRORINDLL : fn();
    dlclose(h);
    return hr;
}

// Reads a text value under HKEY_CLASSES_ROOT; without a value name it is the key's default value.
// The marker is returned whenever the read fails, so it cannot tell a missing key from a key that
// merely lacks the value.
std::u16string Text(const std::u16string& key, const std::u16string& value = u"")
{
    std::u16string out;
    return plat::ReadRegistryText(HKEY_CLASSES_ROOT, key, value, &out) ? out : u"<absent>";
}

// A channel to put into the collection; the tests care about its identity and reference count, not
// its behaviour. IDispatch is answered through IFdtChannel, the interface it is derived from here.
struct CFakeChannel : CComObjectRootEx<CComMultiThreadModel>, IDispatchImpl<IFdtChannel> {
    using ComMap = plat::ComMap<plat::ComEntry<IFdtChannel>, plat::ComEntryAs<IDispatch, IFdtChannel>>;
    // Allocates a new string for each call, which the caller has to free.
    HRESULT GetChannelPath(BSTR* path) override
    {
        *path = SysAllocString(u"fake");
        return S_OK;
    }
    HRESULT GetChannelParameters(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetChannelParameters(BSTR, BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
};

class Classes : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::SetRegistryFile("");
        plat::ClearRegistry();
        plat::ClearCreationFailures();
    }
    void TearDown() override
    {
        // Runs while m_init is still alive, since members are destroyed after TearDown, so the
        // thread is still in its apartment when modules are released.
        CoFreeUnusedLibraries();
        plat::ClearRegistry();
    }
    // Built before SetUp runs and covers the test's thread alone; a thread started by a test
    // begins without an apartment.
    plat::ScopedCoInit m_init;
};

TEST_F(Classes, RegisteredModuleIsCreatedByProgIdAndUnloadedOnlyWhenUnlocked)
{
    ASSERT_EQ(CallEntry(COM_TEST_MODULE, "DllRegisterServer"), S_OK);
    // Mixed case on purpose: the ProgID's CLSID value must come back exactly as the module wrote
    // it, while key names are found whatever their case.
    const std::u16string clsidKey = u"CLSID\\{5b0e7a4c-1d2f-4e3a-9B8C-7D6E5F4A3B22}";
    EXPECT_EQ(Text(clsidKey + u"\\InprocServer32"), plat::Utf8ToUtf16(COM_TEST_MODULE));
    EXPECT_EQ(Text(clsidKey + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(Text(u"PlatformTest.Counter\\CurVer"), u"PlatformTest.Counter.1");
    EXPECT_EQ(Text(u"PlatformTest.Counter.1\\CLSID"), u"{5b0e7a4c-1d2f-4e3a-9B8C-7D6E5F4A3B22}") << "as written";
    EXPECT_EQ(Text(clsidKey + u"\\TypeLib"), u"{5B0E7A4C-1D2F-4E3A-9B8C-7D6E5F4A3B23}");
    EXPECT_EQ(Text(clsidKey + u"\\VersionIndependentProgID"), u"PlatformTest.Counter");
    EXPECT_EQ(Text(clsidKey + u"\\Programmable"), u"<absent>") << "a key without a default value";
    // Text gives the same marker for a missing key and for one without a default value, so opening
    // the key is what proves that it exists.
    HKEY programmable = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (clsidKey + u"\\Programmable").c_str(), 0, KEY_READ, &programmable),
              ERROR_SUCCESS);
    RegCloseKey(programmable);
    HKEY category = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT,
                            (clsidKey + u"\\Implemented Categories\\{036D1490-387B-11D4-86E1-00E0987270B9}").c_str(),
                            0, KEY_READ, &category),
              ERROR_SUCCESS);
    RegCloseKey(category);

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kTestCounterProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestCounter);
    // The string is allocated by the call and must be freed with CoTaskMemFree. The answer is the
    // versioned name, not the version-independent one.
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"PlatformTest.Counter.1");
    CoTaskMemFree(progId);

    _com_ptr_t<ITestCounter> counter;
    ASSERT_EQ(counter.CreateInstance(kTestCounterProgId), S_OK);
    LONG v = 0;
    counter->Next(&v);
    counter->Next(&v);
    EXPECT_EQ(v, 2);
    // Without this the later check that the module is gone could pass merely because it was never
    // seen as loaded.
    ASSERT_TRUE(plat::IsModuleLoaded(COM_TEST_MODULE));

    CoFreeUnusedLibraries();
    EXPECT_TRUE(plat::IsModuleLoaded(COM_TEST_MODULE)) << "an object is alive: the module stays";
    // Releases the last object first; the next CoFreeUnusedLibraries then finds nothing in use and
    // may unload the module.
    counter = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(plat::IsModuleLoaded(COM_TEST_MODULE));

    ASSERT_EQ(CallEntry(COM_TEST_MODULE, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(Text(clsidKey), u"<absent>");
    EXPECT_EQ(Text(u"PlatformTest.Counter.1"), u"<absent>");
    // Unregistering removes the class's own keys but must leave the CLSID key, which other classes
    // share.
    HKEY root = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &root), ERROR_SUCCESS) << "the root stays";
    RegCloseKey(root);
    // The two lookups fail at different stages: the ProgID no longer leads to a class id, while
    // the CLSID is known but has no registration.
    EXPECT_EQ(CLSIDFromProgID(kTestCounterProgId, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(counter.CreateInstance(CLSID_TestCounter), REGDB_E_CLASSNOTREG);
}

TEST_F(Classes, LockServerKeepsTheModule)
{
    ASSERT_EQ(CallEntry(COM_TEST_MODULE, "DllRegisterServer"), S_OK);
    IClassFactoryPtr factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // No factory pointer and no object is left, so the lock alone has to keep the module loaded.
    factory = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_TRUE(plat::IsModuleLoaded(COM_TEST_MODULE));
    // A factory pointer fetched anew can undo the lock, so the count belongs to the module and not
    // to the pointer that took it.
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(FALSE);
    factory = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(plat::IsModuleLoaded(COM_TEST_MODULE));
}

TEST_F(Classes, CreationFailures)
{
    ASSERT_EQ(CallEntry(COM_TEST_MODULE, "DllRegisterServer"), S_OK);
    // A non-null start value, so that a null afterwards proves the failing call cleared the
    // output.
    void* p = reinterpret_cast<void*>(0x1);
    // The fixture's apartment does not extend to a new thread, so creation is refused although the
    // class is registered.
    std::thread([] {
        void* q = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &q), CO_E_NOTINITIALIZED);
        EXPECT_EQ(q, nullptr);
    }).join();

    // The injected code is returned in place of creating the registered class, until S_OK is
    // injected and creation works again.
    plat::InjectCreationFailure(CLSID_TestCounter, E_OUTOFMEMORY);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
    plat::InjectCreationFailure(CLSID_TestCounter, S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();

    // The class can be created but does not offer this interface, which is a different failure
    // from an unknown class.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IStream, &p), E_NOINTERFACE);
    // The module is registered under InprocServer32, which does not serve a request for a local
    // server, so the class counts as not registered.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);

    HKEY key = nullptr;
    // Registers a class whose module does not exist: the lookup succeeds and the load fails, hence
    // CO_E_DLLNOTFOUND and not REGDB_E_CLASSNOTREG.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5B0E7A4C-1D2F-4E3A-9B8C-7D6E5F4A3B29}\\InprocServer32", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string missing = u"/nonexistent/module.so";
    // The size is in bytes and includes the terminator: 22 characters plus 1, at 2 bytes each,
    // make 46.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                   static_cast<DWORD>((missing.size() + 1) * 2));
    RegCloseKey(key);
    EXPECT_EQ(CoCreateInstance(plat::MakeGuid("5B0E7A4C-1D2F-4E3A-9B8C-7D6E5F4A3B29"), nullptr, CLSCTX_ALL,
                               IID_IUnknown, &p),
              CO_E_DLLNOTFOUND);
}

TEST_F(Classes, ProgIdLookupFollowsCurVerWhenTheKeyHasNoClassOfItsOwn)
{
    // ASSERT_EQ returns from the lambda alone, so a failed write is reported but the test goes on.
    auto set = [](const std::u16string& key, const std::u16string& value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
        RegCloseKey(k);
    };
    set(u"Vendor.Thing.2\\CLSID", u"{1F876E6A-6836-4A46-A725-71C7CC9E8772}");
    set(u"Vendor.Thing\\CurVer", u"Vendor.Thing.2");
    set(u"Vendor.Loop\\CurVer", u"Vendor.Loop");
    set(u"Vendor.Broken\\CLSID", u"not a class id");
    // Vendor.Thing has no CLSID and is resolved through CurVer to Vendor.Thing.2. Vendor.Loop
    // names itself as its current version, so the lookup has to stop with an error and not go
    // round forever.
    const struct {
        const char16_t* progId;
        HRESULT expected;
        CLSID clsid;
    } cases[] = {
        {u"Vendor.Thing", S_OK, CLSID_ChannelCollection},
        {u"vendor.thing.2", S_OK, CLSID_ChannelCollection},
        {u"Vendor.Loop", CO_E_CLASSSTRING, GUID_NULL},
        {u"Vendor.Broken", CO_E_CLASSSTRING, GUID_NULL},
        {u"Vendor.Missing", CO_E_CLASSSTRING, GUID_NULL},
    };
    for (const auto& c : cases) {
        // Starts as some other valid id, so the GUID_NULL expected in the failing cases shows that
        // the output is overwritten on failure too.
        CLSID clsid = CLSID_TestCounter;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.expected) << plat::Utf16ToUtf8(c.progId);
        EXPECT_EQ(clsid, c.clsid) << plat::Utf16ToUtf8(c.progId);
    }
}

TEST_F(Classes, GuidTextFunctions)
{
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(CLSID_ChannelCollection, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{1F876E6A-6836-4A46-A725-71C7CC9E8772}");
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, CLSID_ChannelCollection);
    CoTaskMemFree(text);
    // Braces, digits and hyphens take 38 characters and the terminator one more. StringFromGUID2
    // returns the count with the terminator, so 39 fits, while a buffer of 38 gives 0.
    OLECHAR buf[39];
    EXPECT_EQ(StringFromGUID2(CLSID_ChannelCollection, buf, 39), 39);
    EXPECT_EQ(StringFromGUID2(CLSID_ChannelCollection, buf, 38), 0);
    // The last group has 11 digits where 12 are needed.
    EXPECT_EQ(CLSIDFromString(u"{1F876E6A-6836-4A46-A725-71C7CC9E877}", &back), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"No.Such.ProgId", &back), CO_E_CLASSSTRING);
}

TEST_F(Classes, RegistryFileKeepsTheTree)
{
    const testsupport::ScratchDirectory scratch("com-registry-");
    const std::string path = (scratch / "registry.reg").string();
    // Attached before anything is written, so the registration and the odd key below belong to the
    // tree that has to be kept.
    ASSERT_TRUE(plat::SetRegistryFile(path));
    ASSERT_EQ(CallEntry(COM_TEST_MODULE, "DllRegisterServer"), S_OK);
    HKEY key = nullptr;
    // Creates both levels at once. The quotes in the key name, and the backslash, quotes and
    // non-ASCII sign in the text below, must survive being written to the file and read back.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Odd \"Name\"\\Sub", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 0xA5;
    RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    const std::u16string text = u"back\\slash \"quoted\" §";
    RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(key);

    plat::SetRegistryFile(""); // detach, then forget everything in memory
    plat::ClearRegistry();
    // Shows that memory is really empty, so what is found after the next line must come from the
    // file.
    EXPECT_EQ(Text(u"PlatformTest.Counter\\CurVer"), u"<absent>");
    ASSERT_TRUE(plat::SetRegistryFile(path));
    EXPECT_EQ(Text(u"PlatformTest.Counter\\CurVer"), u"PlatformTest.Counter.1");
    EXPECT_EQ(Text(u"odd \"name\"\\SUB", u"text"), text) << "names match without regard to case";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Odd \"Name\"\\Sub", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Two bytes are too few for a DWORD. The first query fails with ERROR_MORE_DATA and sets cb to
    // the needed 4, which the second query then uses.
    DWORD read = 0, type = 0, cb = 2;
    EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&read), &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&read), &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, number);
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Odd \"Name\""), ERROR_ACCESS_DENIED) << "still has a subkey";
    // Detached before scratch goes out of scope, and before TearDown clears the tree.
    plat::SetRegistryFile("");
}

TEST_F(Classes, SatelliteChannelCollection)
{
    ASSERT_EQ(CallEntry(COM_SATELLITE_MODULE, "DllRegisterServer"), S_OK);
    IUnknownPtr unknown;
    ASSERT_EQ(CoCreateInstance(CLSID_ChannelCollection, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);
    ASSERT_EQ(OleRun(unknown), S_OK);
    // Constructing these pointers from another interface queries the object; if it does not offer
    // the interface, the pointer is null, which the asserts below check.
    IChannelCollectionPtr collection(unknown);
    IChannelCollectionExtensionPtr extension(unknown);
    ASSERT_TRUE(collection);
    ASSERT_TRUE(extension);
    unknown = nullptr;

    IFdtChannelPtr first, second;
    ASSERT_EQ(plat::CreateComObject<CFakeChannel>(IFdtChannel::iid, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(plat::CreateComObject<CFakeChannel>(IFdtChannel::iid, reinterpret_cast<void**>(&second)), S_OK);
    // The temporary string lasts until the end of this statement, so the collection needs a copy
    // of the name for the later lookup.
    ASSERT_EQ(extension->Add(_bstr_t(u"Channel_Id_IOLink").GetBSTR(), first), S_OK);
    ASSERT_EQ(extension->Add(_bstr_t(u"Second").GetBSTR(), second), S_OK);
    LONG count = 0;
    ASSERT_EQ(collection->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);

    // Scripting clients pass their arguments by reference.
    const _variant_t secondName(u"Second");
    const _variant_t secondPosition(2);
    // Builds a VARIANT that points at the target without owning it, so the target must outlive it.
    // The table takes it over with false, meaning without a copy, to keep the reference form.
    auto ByRef = [](const _variant_t* target) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = const_cast<_variant_t*>(target);
        return v;
    };
    // Positions count from 1, so with two channels 0 and 3 are out of range. Names match by exact
    // case, unlike registry names: "channel_id_iolink" does not find "Channel_Id_IOLink".
    const struct {
        const char* name;
        _variant_t index;
        IFdtChannel* expected;
    } lookups[] = {
        {"position 1", 1, first},
        {"position 2 as I2", static_cast<SHORT>(2), second},
        {"by name", u"Channel_Id_IOLink", first},
        {"position 0", 0, nullptr},
        {"position 3", 3, nullptr},
        {"unknown name", u"channel_id_iolink", nullptr},
        {"name by reference", _variant_t(ByRef(&secondName), false), second},
        {"position by reference", _variant_t(ByRef(&secondPosition), false), second},
    };
    for (const auto& l : lookups) {
        IFdtChannelPtr found;
        const HRESULT hr = collection->Item(l.index, &found);
        // A miss must show in both ways, as a null channel and as a failure code.
        EXPECT_EQ(found.GetInterfacePtr(), l.expected) << l.name;
        EXPECT_EQ(SUCCEEDED(hr), l.expected != nullptr) << l.name;
    }

    ASSERT_EQ(extension->Clear(), S_OK);
    ASSERT_EQ(collection->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    // The 2 is the reference held by first plus the one just added; a collection still holding the
    // channel would make it 3. The Release below takes the extra one back.
    EXPECT_EQ(first->AddRef(), 2u) << "the collection let go of its reference";
    first->Release();
    // These are the last references to the collection. The channels still alive are built in the
    // test program and do not keep the satellite module loaded.
    collection = nullptr;
    extension = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(plat::IsModuleLoaded(COM_SATELLITE_MODULE));
    EXPECT_EQ(CallEntry(COM_SATELLITE_MODULE, "DllUnregisterServer"), S_OK);
}

} // namespace
