// The DTM's life cycle through its entries as a frame drives it, the data set saved and loaded into
// a second DTM, and the entries whose answers the frame depends on.
#include "tests/dtmentries/EntryFixture.h"
#include "Xml/CXMLLoader.h"
#include "tests/channel/ChannelDoubles.h"
#include "tests/jobhandler/JobHandlerDoubles.h"
#include "tests/support/MemoryStreams.h"

namespace dtmentriestest {
namespace {

using EntryLifecycle = EntryTest;

// A DTM with one channel as a communication DTM has it: created when the device type is taken,
// its job handler's queues running while the frame's communication is set.
class ChannelDtm : public TestDtm {
public:
    // Members are built in the order of their declaration, so script already exists when handler
    // receives it, and it is destroyed after handler.
    ChannelDtm() : handler(this, this, script) {}
    // The base version runs first, so its bookkeeping is done before a channel exists. The id set
    // on the channel and the key it is added under are the same text, which FindChannelByName in
    // the test looks up.
    void Callback_Initialize(CDeviceType& deviceType) override
    {
        TestDtm::Callback_Initialize(deviceType);
        channel = CreateChannel(CChannel::FlagFullChannel, this, &handler, &callbackBase, 0);
        const IChannelConfigurationPtr configuration(channel.p);
        configuration->SetChannelId(_bstr_t(u"Channel_Id_IOLink").GetBSTR());
        configuration->AddSupportedProtocol(_bstr_t(channeltests::kIOLink).GetBSTR(), _bstr_t(u"IOLink").GetBSTR());
        AddChannel(u"Channel_Id_IOLink", channel);
    }
    bool Callback_SetCommunication() override
    {
        handler.StartQueues();
        return true;
    }
    bool Callback_PrepareToReleaseCommunication(bool&) override
    {
        handler.Clear();
        return true;
    }

    jobtests::DeviceScript script;
    jobtests::ScriptedHandler handler;
    CChannelCallbackBase callbackBase;
    // Declared last and so destroyed first: handler and callbackBase, whose addresses
    // CreateChannel received, are still there when this reference is dropped.
    CComPtr<IFdtChannel> channel;
};

TEST_F(EntryLifecycle, NewInstanceFromCreationThroughADeviceConnectionToTheReleaseReportedWhenTheFramePumps)
{
    auto owned = std::make_unique<ChannelDtm>();
    ChannelDtm& channelDtm = *owned;
    dtm = std::move(owned);
    CComObject<testsupport::ChildDtmDouble>* self = testsupport::MakeComObject<testsupport::ChildDtmDouble>();
    IUnknown* selfUnknown = static_cast<IDtmParameter*>(self);
    // The test's own reference keeps the double alive after the DTM lets go, so that its count can
    // still be read. The 2 expected below is this one plus the one Initialize takes; after the
    // release it is 1.
    selfUnknown->AddRef();
    ASSERT_TRUE(dtm->Initialize(TestModule(), selfUnknown));
    EXPECT_EQ(dtm->GetInitializationMode(), 1);
    EXPECT_EQ(testsupport::References(selfUnknown), 2u);
    EXPECT_EQ(dtm->languages, std::vector<std::u16string>{u"1033"});

    NewInstanceTo(DTMState_CommunicationSet, "1");
    EXPECT_EQ(dtm->GetFdtVersion(), 1);
    EXPECT_EQ(dtm->GetSystemTag(), u"sys/9");
    EXPECT_EQ(dtm->initializations, 1);
    EXPECT_EQ(dtm->GetState(), DTMState_CommunicationSet);
    ASSERT_TRUE(channelDtm.channel);
    EXPECT_EQ(static_cast<IFdtChannel*>(dtm->GetImplementation()->FindChannelByName(u"Channel_Id_IOLink")),
              static_cast<IFdtChannel*>(channelDtm.channel));

    // A device DTM below the channel connects, reads and disconnects; answers come on the result thread.
    jobtests::AnswerLog answers;
    jobtests::Requester device(answers);
    const IFdtCommunicationPtr communication(channelDtm.channel.p);
    ASSERT_TRUE(communication);
    VARIANT_BOOL accepted = VARIANT_FALSE;
    // accepted only tells that the request was taken. The outcome arrives later under the invoke
    // id, here ok#connect, so the test waits for that id before it sends the next request.
    ASSERT_EQ(communication->ConnectRequest(&device, Bstr(u"ok#connect"), Bstr(channeltests::kIOLink),
                                            Bstr(u"<connect/>"), &accepted),
              S_OK);
    ASSERT_EQ(accepted, VARIANT_TRUE);
    ASSERT_TRUE(answers.WaitFor("ok#connect"));
    // The communication reference is the text between the first and the last single quote of the
    // answer. For x='42' the first quote is at 2, begin is 3, the last quote is at 5, and
    // substr(3, 2) gives 42. With two quoted values the cut would take everything between the
    // outer quotes.
    const std::string connected = answers.For("ok#connect")[0].response;
    const std::size_t begin = connected.find('\'') + 1;
    const std::u16string reference = U(connected.substr(begin, connected.rfind('\'') - begin));
    ASSERT_EQ(communication->TransactionRequest(Bstr(u"ok#read"), Bstr(reference), &accepted), S_OK);
    ASSERT_EQ(accepted, VARIANT_TRUE);
    ASSERT_TRUE(answers.WaitFor("ok#read"));
    EXPECT_NE(answers.For("ok#read")[0].thread, ::GetCurrentThreadId());
    ASSERT_EQ(communication->DisconnectRequest(Bstr(u"ok#disconnect"), Bstr(reference), &accepted), S_OK);
    ASSERT_EQ(accepted, VARIANT_TRUE);
    ASSERT_TRUE(answers.WaitFor("ok#disconnect"));

    // Communication ends in two steps: preparing tells the frame but leaves the state at
    // CommunicationSet, and _ReleaseCommunication then takes the DTM back to Configured.
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToReleaseCommunication(r); }));
    EXPECT_EQ(frame->CallsOf("OnPreparedToReleaseCommunication").size(), 1u);
    EXPECT_EQ(dtm->GetState(), DTMState_CommunicationSet);
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_ReleaseCommunication(r); }));
    EXPECT_EQ(dtm->GetState(), DTMState_Configured);

    // The entry already makes the DTM a zombie, but with an interface of its own the report to the
    // frame is left for the message loop. The check that no call has been made yet is what tells
    // this from a direct call.
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToRelease(r); }));
    EXPECT_EQ(dtm->GetState(), DTMState_Zombie);
    EXPECT_EQ(LinesWith("DTM is in zombie state").size(), 1u);
    EXPECT_TRUE(frame->CallsOf("OnPreparedToRelease").empty());

    // Pumping on the test's thread delivers the report, hence the equal thread ids. Afterwards the
    // implementation and the DTM's reference to its own interface are gone.
    plat::PumpUntilIdle();
    const auto released = frame->CallsOf("OnPreparedToRelease");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].arguments, std::vector<std::string>{"sys/9"});
    EXPECT_EQ(released[0].thread, std::this_thread::get_id());
    EXPECT_EQ(dtm->GetImplementation(), nullptr);
    EXPECT_EQ(testsupport::References(selfUnknown), 1u);
    selfUnknown->Release();
    // A frame that asks again gets its answer without a DTM behind it.
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToRelease(r); }));
    channelDtm.channel.Release();
}

TEST_F(EntryLifecycle, DataSetSavedAndLoadedIntoASecondDtmSavesTheSameBytes)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_Configured, "0");
    EXPECT_EQ(dtm->GetFdtVersion(), 0);
    const IStreamPtr first = testsupport::MemoryStream();
    // The clear-dirty argument is 5 rather than TRUE: a nonzero BOOL other than 1 has to count as
    // true as well. S_FALSE from _IsDirty then means that nothing is left to save.
    ASSERT_EQ(dtm->_Save(first, 5), S_OK);
    EXPECT_EQ(dtm->_IsDirty(), S_FALSE);
    ULARGE_INTEGER size{};
    ASSERT_EQ(dtm->_GetSizeMax(&size), S_OK);
    const std::vector<BYTE> saved = testsupport::Contents(first);
    EXPECT_EQ(size.QuadPart, saved.size());

    TestDtm second;
    ASSERT_TRUE(second.Initialize(TestModule(), nullptr));
    // _Load takes the place of _InitNew. The device type comes out of the data, which is why
    // initializations is 1 without a call that passes one, and _Environment then leads straight to
    // Running.
    ASSERT_EQ(second._Load(testsupport::StreamOf(saved)), S_OK);
    EXPECT_EQ(second.GetState(), DTMState_ExistingCreated);
    EXPECT_EQ(second.initializations, 1);
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return second._Environment(Bstr(u"sys/10"), Container(), r); }));
    EXPECT_EQ(second.GetState(), DTMState_Running);
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return second._Config(Bstr(kUserInformation), r); }));
    const IStreamPtr again = testsupport::MemoryStream();
    ASSERT_EQ(second._Save(again, TRUE), S_OK);
    // The second DTM runs as sys/10 and the first as sys/9, so equal bytes also show that the
    // system tag is not part of the data set.
    EXPECT_EQ(testsupport::Contents(again), saved);

    // A stored instance cannot be loaded over a configured one.
    EXPECT_EQ(second._Load(testsupport::StreamOf(saved)), E_FAIL);
    EXPECT_EQ(second.GetState(), DTMState_Configured);
    // second is not the fixture's dtm, so the test ends it itself: first the UI manager, then
    // Terminate.
    second.GetUIManager().PrepareToRelease();
    second.Terminate();
}

TEST_F(EntryLifecycle, RefusedDeviceTypeAndFailedCommunicationAreReportedAndUndone)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_NewEnabled, "1");
    // The refusal must leave the DTM at NewEnabled, because the same instance is offered the same
    // device type again further down and has to take it.
    dtm->acceptDeviceType = false;
    EXPECT_FALSE(Ok([&](VARIANT_BOOL* r) { return dtm->_InitNew(Bstr(kDeviceType), r); }));
    EXPECT_EQ(dtm->GetState(), DTMState_NewEnabled);
    const auto refused = LinesWith("Device type was not accepted!");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(U(refused[0].details), kDeviceType);
    const auto errors = frame->CallsOf("OnErrorMessage");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].arguments[1], "Device type not supported");

    dtm->acceptDeviceType = true;
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_InitNew(Bstr(kDeviceType), r); }));
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_Config(Bstr(kUserInformation), r); }));
    // The exception from the callback must not leave the entry: the frame gets a false answer and
    // the state is Configured as before.
    dtm->communicationThrows = true;
    // The refused device type has already left lines in the log, so counting starts behind them.
    // With 12 lines before the call, i starts at 12 and sees only what the failed call added.
    const std::size_t errorsBefore = logger.Lines().size();
    EXPECT_FALSE(Ok([&](VARIANT_BOOL* r) { return dtm->_SetCommunication(nullptr, r); }));
    EXPECT_EQ(dtm->GetState(), DTMState_Configured);
    std::size_t level1 = 0;
    const auto lines = logger.Lines();
    for (std::size_t i = errorsBefore; i < lines.size(); ++i) level1 += lines[i].level == 1 ? 1 : 0;
    EXPECT_EQ(level1, 1u);
}

TEST_F(EntryLifecycle, Environment2AcceptsOnlyFdtOneTwoAndOneTwoOne)
{
    // version is what GetFdtVersion answers afterwards: the release number for an accepted
    // document, with a missing release read as 1, and 0 for a refused one. A 0 therefore does not
    // tell 1.2.0 from a refusal; the state does.
    const struct {
        const char* name;
        std::u16string information;
        bool accepted;
        int version;
    } cases[] = {
        {"1.2.0", FrameInformation("0"), true, 0},
        {"1.2.1", FrameInformation("1"), true, 1},
        {"1.2 without release", FrameInformation(nullptr), true, 1},
        {"1.3", u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><FDTVersion major='1' minor='3'/></FDT>", false, 0},
        {"minor 256", u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><FDTVersion major='1' minor='256'/></FDT>",
         false, 0},
        {"empty", u"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDtm fresh;
        ASSERT_TRUE(fresh.Initialize(TestModule(), nullptr));
        ASSERT_EQ(fresh._InitNew(), S_OK);
        EXPECT_EQ(Ok([&](VARIANT_BOOL* r) {
                      return fresh._Environment2(Bstr(u"sys/9"), Container(), Bstr(c.information), r);
                  }),
                  c.accepted);
        EXPECT_EQ(fresh.GetState(), c.accepted ? DTMState_NewEnabled : DTMState_NewCreated);
        EXPECT_EQ(fresh.GetFdtVersion(), c.version);
        fresh.GetUIManager().PrepareToRelease();
        fresh.Terminate();
    }
    // Three cases are refused, but only one of them gets this line; the other two are turned away
    // on another path.
    EXPECT_EQ(LinesWith("Unsupported FDT version").size(), 1u);
}

TEST_F(EntryLifecycle, NullResultPointersAnswerEPointerAfterTheEntryLine)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> entries = {
        {"CDTMBase::_Config", [&] { return dtm->_Config(Bstr(kUserInformation), nullptr); }},
        {"CDTMBase::_GetFunctions", [&] { return dtm->_GetFunctions(Bstr(u""), nullptr); }},
        {"CDTMBase::_GetParameters", [&] { return dtm->_GetParameters(Bstr(u""), nullptr); }},
        {"CDTMBase::_GetInformation", [&] { return dtm->_GetInformation(nullptr); }},
        {"CDTMBase::_Environment2", [&] { return dtm->_Environment2(Bstr(u""), Container(), Bstr(u""), nullptr); }},
        {"CDTMBase::_Load", [&] { return dtm->_Load(nullptr); }},
        {"CDTMBase::_GetSizeMax", [&] { return dtm->_GetSizeMax(nullptr); }},
        {"CDTMBase::_GetDTMInfo", [&] { return dtm->_GetDTMInfo(nullptr); }},
        {"CDTMBase::_OnUnlockDataSet", [&] { return dtm->_OnUnlockDataSet(Bstr(u""), Bstr(u""), nullptr); }},
        {"CDTMBase::_GetCount", [&] { return dtm->_GetCount(nullptr); }},
    };
    for (const auto& [name, call] : entries) {
        SCOPED_TRACE(name);
        const std::size_t before = logger.Lines().size();
        EXPECT_EQ(call(), E_POINTER);
        const auto lines = logger.Lines();
        // Exactly one new line: the entry is logged before the pointer is checked, and the refusal
        // itself adds nothing.
        ASSERT_EQ(lines.size(), before + 1);
        // rfind with position 0 looks only at the start of the text, so a result of 0 means that
        // it begins with the name. The added space and bracket close the name, so a longer entry
        // name with the same beginning does not match.
        EXPECT_EQ(lines[before].className.rfind(std::string(name) + " (", 0), 0u);
    }
    EXPECT_EQ(dtm->GetState(), DTMState_Up);
    // reply holds no defined value before the call, so _GetItem has to write the type itself and
    // may not read or clear what it finds there.
    VARIANT reply;
    EXPECT_EQ(dtm->_GetItem(Bstr(u"item"), nullptr), E_POINTER);
    EXPECT_EQ(dtm->_GetItem(Bstr(u"item"), &reply), S_OK);
    EXPECT_EQ(reply.vt, VT_EMPTY);
}

// A DTM class that customises nothing.
class BareDtm : public CDTMBase {};

TEST_F(EntryLifecycle, TheBaseDefaultsRefuseEveryDeviceTypeAndAcceptEveryItem)
{
    BareDtm bare;
    ASSERT_TRUE(bare.Initialize(TestModule(), nullptr));
    EXPECT_EQ(bare.GetTag(), u"_tag_not_available");
    EXPECT_EQ(bare.GetVersionInfo(), u"");
    // Starts as some other class id, so GUID_NULL can only have been written by the call. result
    // and handled start at true for the same reason.
    CLSID classId = CLSID_ChannelCollection;
    EXPECT_EQ(bare._GetClassID(&classId), S_OK);
    EXPECT_EQ(classId, GUID_NULL);
    ASSERT_EQ(bare._InitNew(), S_OK);
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(bare._Environment(Bstr(u"sys/b"), Container(), &result), S_OK);
    EXPECT_EQ(bare._InitNew(Bstr(kDeviceType), &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_EQ(LinesWith("Device type was not accepted!").front().loggerName, "_tag_not_available");
    bool handled = true;
    std::u16string text;
    EXPECT_FALSE(bare.Callback_ExecuteFunction(1, u"inv", text, handled));
    EXPECT_FALSE(handled);
    VARIANT value;
    VariantInit(&value);
    VARIANT_BOOL accepted = VARIANT_FALSE;
    EXPECT_EQ(bare._SetItem(Bstr(u"item"), value, &accepted), S_OK);
    EXPECT_EQ(accepted, VARIANT_TRUE);
    bool deferred = false;
    EXPECT_TRUE(bare.Callback_PrepareToReleaseCommunication(deferred));
    EXPECT_FALSE(deferred);
    bare.GetUIManager().PrepareToRelease();
    bare.Terminate();
}

TEST_F(EntryLifecycle, DtmInfoNamesItsAttributesInOrder)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_Configured, "1");
    BSTR info = nullptr;
    ASSERT_EQ(dtm->_GetDTMInfo(&info), S_OK);
    // The false makes the _bstr_t take over the returned BSTR instead of copying it, so it is
    // freed once, together with owned.
    const _bstr_t owned(info, false);
    const plat::xml::IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(owned.str(), false);
    const plat::xml::IXMLDOMNamedNodeMapPtr attributes = document->documentElement()->attributes();
    std::vector<std::string> names;
    for (LONG i = 0; i < attributes->length(); ++i) names.push_back(N(attributes->item(i)->nodeName()));
    EXPECT_EQ(names, (std::vector<std::string>{"state", "dataSetState", "tag", "deviceDescription", "name",
                                               "userLevel", "isPrivateDialogEnabled", "modifiedInDevice"}));
    EXPECT_EQ(N(document->documentElement()->getAttribute(u"state").value_or(u"")), "Configured");
    EXPECT_EQ(N(document->documentElement()->getAttribute(u"userLevel").value_or(u"")), "planningEngineer");
    EXPECT_EQ(N(document->documentElement()->getAttribute(u"name").value_or(u"")), "Test device");
}

TEST_F(EntryLifecycle, LanguageChangesReachTheDeviceOnce)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_Configured, "0");
    frame->ClearCalls();
    // The DTM starts at 1033. The first 1031 is a change and is passed on, the second is already
    // the current language and is just answered with true, and -5 is passed on as text without a
    // range check: three calls, two changes.
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_SetLanguage(1031, r); }));
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_SetLanguage(1031, r); }));
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_SetLanguage(-5, r); }));
    EXPECT_EQ(dtm->languages, (std::vector<std::u16string>{u"1033", u"1031", u"-5"}));
    EXPECT_EQ(frame->CallsOf("OnFunctionChanged").size(), 2u);
}

TEST_F(EntryLifecycle, ParametersFromAnObserverAreRefusedTwiceToTheFrame)
{
    ASSERT_TRUE(dtm->Initialize(TestModule(), nullptr));
    NewInstanceTo(DTMState_Running, "0");
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) {
        return dtm->_Config(Bstr(u"<FDT xmlns='x-schema:FDTUserInformationSchema.xml'><UserInformation "
                                 u"userLevel='observer'/></FDT>"),
                            r);
    }));
    frame->ClearCalls();
    // One refusal gives two messages: first the reason, which is the user level, then the outcome
    // for the document. The level is checked before the data set is locked, so no LockDataSet
    // reaches the frame.
    EXPECT_FALSE(Ok([&](VARIANT_BOOL* r) { return dtm->_SetParameters(Bstr(u""), Bstr(u"<x/>"), r); }));
    const auto errors = frame->CallsOf("OnErrorMessage");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].arguments[1], "Permission not granted due to user level");
    EXPECT_EQ(errors[1].arguments[1], "The parameter document was not accepted");
    EXPECT_TRUE(frame->CallsOf("LockDataSet").empty());
}

} // namespace
} // namespace dtmentriestest
