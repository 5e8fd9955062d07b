// The entries that serve information, the controls, the frame's events and the linked DTM list, and
// the release of a DTM initialised without its own interface.
#include <dlfcn.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include "Decoupling/CMessageDecoupler.h"
#include "Language/CLanguageSupport.h"
#include "winreg.h"
#include "tests/dtmentries/EntryFixture.h"

namespace dtmentriestest {
namespace {

using EntryServices = EntryTest;

// Without an interface of its own the DTM is in mode 2: the implementation is gone when the entry
// returns, and the report to the frame comes from a separate thread, not from the message loop.
// The test therefore has to wait for it instead of pumping.
TEST_F(EntryServices, ReleaseWithoutOwnInterfaceIsReportedFromAThreadOfItsOwn)
{
    ASSERT_TRUE(dtm->Initialize(TestModule()));
    EXPECT_EQ(dtm->GetInitializationMode(), 2);
    NewInstanceTo(DTMState_Configured, "0");
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToRelease(r); }));
    EXPECT_EQ(dtm->GetImplementation(), nullptr);
    ASSERT_TRUE(frame->WaitForCall("OnPreparedToRelease"));
    const auto released = frame->CallsOf("OnPreparedToRelease");
    EXPECT_EQ(released[0].arguments, std::vector<std::string>{"sys/9"});
    EXPECT_NE(released[0].thread, std::this_thread::get_id());
    // Configured: the data set was locked, published and unlocked on the way.
    EXPECT_EQ(frame->CallsOf("LockDataSet").size(), 1u);
}

// A frame that holds the release thread in OnPreparedToRelease until it is let go.
class GatedFrame : public FrameDoubleBase {
public:
    HRESULT OnPreparedToRelease(BSTR systemTag) override
    {
        // The base records the call before the thread blocks, so WaitForCall returns while the
        // release thread is still held here.
        const HRESULT hr = FrameDoubleBase::OnPreparedToRelease(systemTag);
        std::unique_lock lock(mutex);
        // The predicate covers an Open that came before the wait as well as a wakeup without a
        // notification.
        opened.wait(lock, [&] { return open; });
        return hr;
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

TEST_F(EntryServices, TheReleaseThreadMayHoldTheLastReferenceOfItsModule)
{
    CComObject<GatedFrame>* gated = testsupport::MakeComObject<GatedFrame>();
    const CComPtr<IFdtContainer> container(static_cast<IFdtContainer*>(gated));
    void* module = dlopen(RELEASE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto release = reinterpret_cast<int (*)(IFdtContainer*)>(dlsym(module, "ReleaseFromThisModule"));
    ASSERT_NE(release, nullptr);
    // On a thread of its own, which takes the module's per-thread objects with it when it ends.
    int started = -1;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        started = release(container);
        CoUninitialize();
    }).join();
    EXPECT_EQ(started, 0);
    // The order counts: wait until the release thread is inside the frame, give back the test's
    // handle, and only then open the gate. Opening first could let the thread end while the test
    // still held the module, and nothing would be shown about the last reference.
    ASSERT_TRUE(gated->WaitForCall("OnPreparedToRelease"));
    // The release thread now holds the module's only reference; it gives it back as it ends.
    dlclose(module);
    gated->Open();
    bool unloaded = false;
    for (int i = 0; i < 5000 && !unloaded; ++i) {
        // RTLD_NOLOAD loads nothing and returns null once the module is gone. While it is still
        // there the probe adds a reference, which dlclose must give back, or the probe itself
        // would keep the module loaded. 5000 tries with at least 1 ms between them allow five
        // seconds or more.
        void* still = dlopen(RELEASE_MODULE, RTLD_NOW | RTLD_NOLOAD);
        unloaded = still == nullptr;
        if (still != nullptr) dlclose(still);
        if (!unloaded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(gated->CallsOf("OnPreparedToRelease")[0].arguments, std::vector<std::string>{"sys/module"});
}

// A DTM whose message window could not be made.
class WindowlessDtm : public TestDtm {
public:
    void CreateMessageDecoupler() override {}
};

TEST_F(EntryServices, ReleaseWithOwnInterfaceButNoWindowStillReachesTheFrame)
{
    dtm = std::make_unique<WindowlessDtm>();
    CComObject<testsupport::ChildDtmDouble>* self = testsupport::MakeComObject<testsupport::ChildDtmDouble>();
    IUnknown* selfUnknown = static_cast<IDtmParameter*>(self);
    selfUnknown->AddRef();
    ASSERT_TRUE(dtm->Initialize(TestModule(), selfUnknown));
    EXPECT_EQ(dtm->GetInitializationMode(), 1);
    NewInstanceTo(DTMState_Configured, "0");
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToRelease(r); }));
    // Nothing is asserted about the report before the pump, so the test leaves open whether it
    // came during the entry or through the message queue; it must only have come exactly once.
    plat::PumpUntilIdle();
    const auto released = frame->CallsOf("OnPreparedToRelease");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].arguments, std::vector<std::string>{"sys/9"});
    EXPECT_EQ(dtm->GetImplementation(), nullptr);
    EXPECT_EQ(testsupport::References(selfUnknown), 1u);
    selfUnknown->Release();
}

// A DTM whose item callback fills the value and then fails.
class FailingItemDtm : public TestDtm {
public:
    void Callback_GetItem(const std::u16string&, VARIANT& value) override
    {
        // Either value owns something when the exception leaves: an interface reference, or a
        // string from SysAllocString. The caller has to clear what was filled in so far, although
        // the callback never returned.
        if (object != nullptr) {
            value.vt = VT_UNKNOWN;
            value.punkVal = object;
            object->AddRef();
        } else {
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocString(u"half an answer");
        }
        throw std::runtime_error("the device went away");
    }
    IUnknown* object = nullptr;
};

TEST_F(EntryServices, AnItemCallbackThatFillsAndThrowsLeavesTheReplyAndFreesItsValue)
{
    auto owned = std::make_unique<FailingItemDtm>();
    FailingItemDtm& failing = *owned;
    dtm = std::move(owned);
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    CComObject<testsupport::ChildDtmDouble>* object = testsupport::MakeComObject<testsupport::ChildDtmDouble>();
    IUnknown* unknown = static_cast<IDtmParameter*>(object);
    unknown->AddRef();
    for (IUnknown* filled : {unknown, static_cast<IUnknown*>(nullptr)}) {
        SCOPED_TRACE(filled != nullptr ? "object" : "text");
        failing.object = filled;
        VARIANT reply;
        VariantInit(&reply);
        reply.vt = VT_I4;
        reply.lVal = 77;
        // 550 is 0x226, so the expected result is 0x80040226. The reply must still hold the VT_I4
        // with 77 from before the call, which means that the half-filled value may not reach it.
        EXPECT_EQ(dtm->_GetItem(Bstr(u"item"), &reply), static_cast<HRESULT>(0x80040000u + 550));
        EXPECT_EQ(reply.vt, VT_I4);
        EXPECT_EQ(reply.lVal, 77);
    }
    // The reference the callback added has been given back; a count of 2 would mean that the
    // filled value was leaked.
    EXPECT_EQ(testsupport::References(unknown), 1u);
    unknown->Release();
}

TEST_F(EntryServices, ALanguageTextThatIsNoTextAtAllIsNull)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    CLanguageSupport& language = CLanguageSupport::Instance();
    language.SetText(u"EMPTY", u"");
    language.SetText(u"FULL", u"a text");
    // A text that is found comes back without the prefix; a missing key comes back as prefix plus
    // key, so ## and MISSING give ##MISSING. Where the result has no characters, be it a stored
    // empty text or an empty key with an empty prefix, the BSTR is null.
    struct Case {
        const char16_t* key;
        const char16_t* prefix;
        const char16_t* text; // null: a null text
    } cases[] = {
        {u"FULL", u"##", u"a text"}, {u"MISSING", u"##", u"##MISSING"}, {u"EMPTY", u"##", nullptr}, {u"", u"", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.key));
        language.SetMissingTextPrefix(c.prefix);
        // An address that is no BSTR, so that a null afterwards can only have been written by the
        // entry.
        BSTR text = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(dtm->GetLanguageText(Bstr(c.key), &text), S_OK);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::u16string(text, SysStringLen(text)), c.text);
        }
        SysFreeString(text);
    }
    // The language support is one shared instance, so the prefix is set back and the texts are
    // removed for whatever uses it next.
    language.SetMissingTextPrefix(u"##");
    language.Clear();
    EXPECT_EQ(dtm->GetLanguageText(Bstr(u"x"), nullptr), E_POINTER);
}

TEST_F(EntryServices, InitializeWithoutTheSatelliteFailsAndLeavesNothingBehind)
{
    plat::ClearRegistry();
    NowhereLoader loader;
    // Install returns the loader that was in place. It goes back right after the call, because
    // loader is a local object and must not stay installed beyond this test.
    CModuleLoader* previous = CModuleLoader::Install(&loader);
    const LONG count = CDTMBaseImpl::GetInitializationCount();
    EXPECT_FALSE(dtm->Initialize(TestModule(), nullptr));
    CModuleLoader::Install(previous);
    EXPECT_EQ(dtm->GetImplementation(), nullptr);
    // A failed Initialize has to undo its own counting, so the number is compared with the one
    // taken before the call.
    EXPECT_EQ(CDTMBaseImpl::GetInitializationCount(), count);
    EXPECT_EQ(LinesWith("Failed to create a COM object").size(), 1u);
    // After the failed start a request for the collection throws error 534 with the class name as
    // its text; a normal return is reported as a failure.
    try {
        dtm->OnCreateChannelCollection();
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 534);
        EXPECT_EQ(e.GetText(), u"CChannelDictionary");
    }
    // Puts back the registration that ClearRegistry removed, so that later tests find the
    // satellite again.
    RegisterSatellite();
}

TEST_F(EntryServices, FunctionsAndParametersAnswerWhatTheyReached)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_Configured, "0");
    BSTR text = nullptr;
    // An operation phase that is no operation-phase document: logged, and the empty text.
    EXPECT_EQ(dtm->_GetFunctions(Bstr(u"<phase/>"), &text), S_OK);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);
    EXPECT_EQ(LinesWith("Invalid XML format").size(), 1u);

    ASSERT_EQ(dtm->_GetParameters(Bstr(u"any"), &text), S_OK);
    const _bstr_t parameters(text, false);
    EXPECT_NE(N(parameters.str()).find("DtmDevice"), std::string::npos);
    const auto returned = LinesWith("Returned parameter document");
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(U(returned[0].details), parameters.str());
}

TEST_F(EntryServices, InformationIsBuiltByTheDeviceOrFilledAndLoggedOnReturn)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    BSTR text = nullptr;
    // Up: refused, empty, and still the return line.
    ASSERT_EQ(dtm->_GetInformation(&text), S_OK);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);
    const auto returned = LinesWith("Returned information XML");
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0].details, "");
    EXPECT_EQ(LinesWith("Operation rejected by the state machine").size(), 1u);
}

TEST_F(EntryServices, DeviceIdentificationReportsUnsupportedProtocolsAndMissingSchemas)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_NewEnabled, "1");
    const std::u16string withProtocol =
        u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType>"
        u"<fdt:BusCategory busCategory='proto-1'/></fdt:DtmDeviceType></FDT>";
    // Each row fails for one reason: proto-2 is not in the document, which lists only proto-1;
    // proto-1 with a refusing device fails on the device type; proto-1 with an accepting device
    // gets as far as the missing schema.
    const struct {
        const char* name;
        const char16_t* protocol;
        bool accept;
        const char* error;
    } cases[] = {
        {"unknown protocol", u"proto-2", true, "Protocol is not supported"},
        {"refused device type", u"proto-1", false, "Device type not supported"},
        {"no schema for the protocol", u"proto-1", true, "Protocol specific schema not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame->ClearCalls();
        dtm->acceptDeviceType = c.accept;
        BSTR text = nullptr;
        EXPECT_EQ(dtm->_GetDeviceIdentificationInformation(Bstr(withProtocol), Bstr(c.protocol), &text), S_OK);
        SysFreeString(text);
        const auto errors = frame->CallsOf("OnErrorMessage");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].arguments[1], c.error);
    }
}

TEST_F(EntryServices, ControlsRegisterLockAndUnlockThroughTheirEntries)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_Configured, "0");
    uimtest::Journal journal;
    uimtest::ControlRef control(journal, "control");

    // The frame refuses the lock. done then answers false although the control is registered, as
    // HasControls shows: the flag speaks of the lock, not of the registration.
    frame->Script("LockDataSet", {S_OK, VARIANT_FALSE});
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_EQ(dtm->_RegisterActiveXControl(Bstr(u"Prog"), Bstr(u"inv-1"), control.Unknown(), VARIANT_TRUE, &done),
              S_OK);
    EXPECT_EQ(done, VARIANT_FALSE);
    EXPECT_TRUE(dtm->GetUIManager().HasControls());
    // Open controls keep the DTM from being deleted.
    EXPECT_FALSE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToDelete(r); }));
    EXPECT_EQ(LinesWith("DTM has open view(s)").size(), 1u);

    // VARIANT_TRUE is -1, so VARIANT_BOOL(1) is true without being equal to it, and the entry has
    // to cope with that.
    EXPECT_EQ(dtm->_UnregisterActiveXControl(Bstr(u"inv-1"), VARIANT_BOOL(1), &done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    EXPECT_FALSE(dtm->GetUIManager().HasControls());

    frame->Script("LockDataSet", {S_OK, VARIANT_TRUE});
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_LockDataSet(r); }));
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_LockDataSet(r); }));
    // Two calls in all: the refused one at the registration and the first _LockDataSet. The second
    // _LockDataSet only nests in the lock already held, and two unlocks follow to match.
    EXPECT_EQ(frame->CallsOf("LockDataSet").size(), 2u);
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_UnlockDataSet(r); }));
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_UnlockDataSet(r); }));
    EXPECT_EQ(dtm->_RegisterActiveX(Bstr(u"Prog"), Bstr(u"inv-2")), S_OK);
    EXPECT_EQ(dtm->_CloseRequest(Bstr(u"never")), S_OK);
    // The request reaches the frame from a thread of its own, which must be done before the DTM goes.
    EXPECT_TRUE(frame->WaitForCall("CloseActiveXControlRequest"));
    EXPECT_EQ(dtm->_UnregisterActiveX(Bstr(u"inv-2")), S_OK);
    EXPECT_FALSE(dtm->GetUIManager().HasControls());
}

TEST_F(EntryServices, FrameEventsSetTheFrameLockAndNeverAnswerTrue)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    EXPECT_EQ(dtm->_OnLockDataSet(Bstr(u"a"), Bstr(u"b")), S_OK);
    EXPECT_EQ(dtm->_OnParameterChanged(Bstr(u"a"), Bstr(u"b")), S_OK);
    EXPECT_EQ(dtm->_OnChildParameterChanged(Bstr(u"child")), S_OK);
    EXPECT_FALSE(Ok([&](VARIANT_BOOL* r) { return dtm->_OnUnlockDataSet(Bstr(u"a"), Bstr(u"b"), r); }));
    // A lower level is more severe: the failed communication in the life cycle tests is logged at
    // level 1. No line up to here, those of Initialize included, may be at level 2 or below.
    for (const testsupport::LogLine& line : logger.Lines()) EXPECT_GT(line.level, 2) << line.message;
}

TEST_F(EntryServices, LinkedDtmListAnswersWithErrorInformation)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    LONG count = -1;
    EXPECT_EQ(dtm->_GetCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    BSTR tag = nullptr;
    // The list is empty, so index 0 is already out of range. Besides the error code the text must
    // have length 0; it may be null, which both SysStringLen and SysFreeString accept.
    EXPECT_EQ(dtm->_GetTag(0, &tag), static_cast<HRESULT>(0x80040201));
    EXPECT_EQ(SysStringLen(tag), 0u);
    SysFreeString(tag);
    EXPECT_EQ(dtm->_Clear(), S_OK);
    // Without the frame's container the list cannot refresh.
    EXPECT_EQ(dtm->_Refresh(Bstr(u"sel"), Bstr(u"proto")), S_OK);
}

TEST_F(EntryServices, ADecoupledMessageOtherThanACloseRequestIsIgnored)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_Configured, "0");
    // 12345 is no pointer. The handler must look at the message number before it treats WPARAM as
    // one.
    dtm->OnDecoupledMessage(0x8065, 12345, 0);
    EXPECT_TRUE(frame->CallsOf("CloseActiveXControlRequest").empty());
    // Ownership of the string goes with the message: the test keeps no pointer to it, so the
    // handler has to delete it.
    dtm->OnDecoupledMessage(CMessageDecoupler::DecoupledMessage, reinterpret_cast<WPARAM>(new std::u16string(u"inv")),
                            0);
    EXPECT_EQ(frame->CallsOf("CloseActiveXControlRequest").size(), 1u);
    // Published only from Configured.
    dtm->GetImplementation()->SetState(DTMState_CommunicationSet, true, u"");
    frame->ClearCalls();
    // Publishing locks the data set, so the absence of a LockDataSet call shows that nothing was
    // published.
    dtm->PublishIfConfigured();
    EXPECT_TRUE(frame->CallsOf("LockDataSet").empty());
}

TEST_F(EntryServices, ChannelsAreTheCollectionMadeAtInitialisation)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_Running, "0");
    IChannelCollection* channels = nullptr;
    // The entry hands out a reference of its own, which the caller has to release. The comparison
    // below asks for the same object, not an equal one.
    ASSERT_EQ(dtm->_GetChannels(&channels), S_OK);
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(channels, static_cast<IChannelCollection*>(dtm->GetChannelCollection()));
    channels->Release();
}

} // namespace
} // namespace dtmentriestest
