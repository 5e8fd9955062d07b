// The entries that serve information, the controls, the frame's events and the linked DTM list, and
// the release of a DTM initialised without its own interface.
#include "Decoupling/CMessageDecoupler.h"
#include "winreg.h"
#include "tests/dtmentries/EntryFixture.h"

namespace dtmentriestest {
namespace {

using EntryServices = EntryTest;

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

// Stages a machine where the satellite module is found nowhere.
class NowhereLoader : public CModuleLoader {
public:
    std::optional<std::string> SystemDirectory() override { return empty.Path(); }
    void* Load(const std::string&) override { return nullptr; }
    testsupport::TempDir empty;
};

TEST_F(EntryServices, InitializeWithoutTheSatelliteFailsAndLeavesNothingBehind)
{
    plat::ClearRegistry();
    NowhereLoader loader;
    CModuleLoader* previous = CModuleLoader::Install(&loader);
    const LONG count = CDTMBaseImpl::GetInitializationCount();
    EXPECT_FALSE(dtm->Initialize(TestModule(), nullptr));
    CModuleLoader::Install(previous);
    EXPECT_EQ(dtm->GetImplementation(), nullptr);
    EXPECT_EQ(CDTMBaseImpl::GetInitializationCount(), count);
    EXPECT_EQ(LinesWith("Failed to create a COM object").size(), 1u);
    try {
        dtm->OnCreateChannelCollection();
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 534);
        EXPECT_EQ(e.GetText(), u"CChannelDictionary");
    }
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

    frame->Script("LockDataSet", {S_OK, VARIANT_FALSE});
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_EQ(dtm->_RegisterActiveXControl(Bstr(u"Prog"), Bstr(u"inv-1"), control.Unknown(), VARIANT_TRUE, &done),
              S_OK);
    EXPECT_EQ(done, VARIANT_FALSE);
    EXPECT_TRUE(dtm->GetUIManager().HasControls());
    // Open controls keep the DTM from being deleted.
    EXPECT_FALSE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToDelete(r); }));
    EXPECT_EQ(LinesWith("DTM has open view(s)").size(), 1u);

    EXPECT_EQ(dtm->_UnregisterActiveXControl(Bstr(u"inv-1"), VARIANT_BOOL(1), &done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    EXPECT_FALSE(dtm->GetUIManager().HasControls());

    frame->Script("LockDataSet", {S_OK, VARIANT_TRUE});
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_LockDataSet(r); }));
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_LockDataSet(r); }));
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
    for (const testsupport::LogLine& line : logger.Lines()) EXPECT_GT(line.level, 2) << line.message;
}

TEST_F(EntryServices, LinkedDtmListAnswersWithErrorInformation)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    LONG count = -1;
    EXPECT_EQ(dtm->_GetCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    BSTR tag = nullptr;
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
    dtm->OnDecoupledMessage(0x8065, 12345, 0);
    EXPECT_TRUE(frame->CallsOf("CloseActiveXControlRequest").empty());
    dtm->OnDecoupledMessage(CMessageDecoupler::DecoupledMessage, reinterpret_cast<WPARAM>(new std::u16string(u"inv")),
                            0);
    EXPECT_EQ(frame->CallsOf("CloseActiveXControlRequest").size(), 1u);
    // Published only from Configured.
    dtm->GetImplementation()->SetState(DTMState_CommunicationSet, true, u"");
    frame->ClearCalls();
    dtm->PublishIfConfigured();
    EXPECT_TRUE(frame->CallsOf("LockDataSet").empty());
}

TEST_F(EntryServices, ChannelsAreTheCollectionMadeAtInitialisation)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_Running, "0");
    IChannelCollection* channels = nullptr;
    ASSERT_EQ(dtm->_GetChannels(&channels), S_OK);
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(channels, static_cast<IChannelCollection*>(dtm->GetChannelCollection()));
    channels->Release();
}

} // namespace
} // namespace dtmentriestest
