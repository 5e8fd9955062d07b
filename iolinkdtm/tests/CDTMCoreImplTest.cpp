// The IO-Link DTM's device callbacks, reached through the real DTM engine entries the way the COM
// class forwards the frame's calls: a scripted frame, the translation file of the test data as the
// module's, and simulated masters published in a fake sysfs tree of their own.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "CDTMCoreImpl.h"
#include "DTMCore/CDTMProxy.h"
#include "Documents/CDTMParameterDocumentImpl.h"
#include "Functions/CFunctionActiveX.h"
#include "Functions/CFunctionManagerImpl.h"
#include "channelcollection.h"
#include "comutil.h"
#include "fdt.h"
#include "oleauto.h"
#include "tessivo_test_support.h"
#include "tests/dtmcore/DTMCoreFixture.h"
#include "tests/jobhandler/JobHandlerDoubles.h"
#include "winmsg.h"

namespace {

using dtmcoretest::FrameDoubleBase;
using dtmcoretest::FrameAnswer;
using testsupport::N;

// NewInstance hands this to _Config, the last step on the way to Configured.
const std::u16string kUserInformation =
    u"<FDT xmlns='x-schema:FDTUserInformationSchema.xml'><UserInformation userLevel='planningEngineer'/></FDT>";
const std::u16string kFrameInformation =
    u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><FDTVersion major='1' minor='2' release='1'/></FDT>";

// The name goes into a single-quoted attribute as it stands, so it must hold no apostrophe,
// ampersand or "<"; otherwise the document would fail to parse instead of testing the name
// comparison.
std::u16string DeviceType(const std::u16string& name)
{
    return u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType><fdt:VersionInformation name='" +
           name + u"' vendor='IO-Link' version='2.01.0020' date='2021-12-15'/></fdt:DtmDeviceType></FDT>";
}

// A simulated master plugged into the tree.
std::unique_ptr<simmaster::SimMaster> Plug(serialtest::FakeSysfs& sys, simmaster::Options options = {})
{
    // Both paths are overwritten whatever the caller put in the options, so a preset such as
    // UnsupportedProductOptions() still lands in this test's tree.
    options.sysfsRoot = sys.Root();
    options.portMapDir = sys.PortMap();
    return std::make_unique<simmaster::SimMaster>(std::move(options));
}

// A device DTM below the channel, as far as the master's validation reads it.
class ChildDtm : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IDtmInformation> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IDtmInformation>>;
    // The tag argument is ignored: whichever child is asked about, the answer is the current text,
    // in a new BSTR that the caller has to free.
    HRESULT GetInformation(BSTR, BSTR* result) override
    {
        *result = SysAllocString(information.c_str());
        return S_OK;
    }
    // Rewritten by the test between validations, so one object can play several devices in turn.
    std::u16string information;
};

// Each test gets its own frame double and its own initialized DTM. NewInstance takes that DTM to
// Configured and SetCommunication goes on from there, so a test calls them in this order.
class DTMCoreImplTest : public tessivotest::TessivoTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        dtmcoretest::RegisterSatellite();
        frame = testsupport::MakeComObject<FrameDoubleBase>();
        // The fixture's own reference to a raw pointer. TearDown gives it back after the DTM is
        // gone, so recorded calls stay readable however many references the DTM takes or drops.
        frame->AddRef();
        // The directory must end in a slash because names are put directly behind it:
        // "/nonexistent-directory/" becomes "/nonexistent-directory/Schema/" in the information
        // document.
        dtm = std::make_unique<CDTMCoreImpl>(std::string(VARNEX_TEST_DATA) + "/");
        ASSERT_TRUE(dtm->Initialize(dtmcoretest::TestModule(), nullptr));
    }
    // The order matters: the DTM lets go of the user interface and the frame, closes the driver,
    // terminates and is destroyed; the frame double and COM itself go last, since the steps before
    // still use them.
    void TearDown() override
    {
        // The implementation may be missing here: OnlyTheMastersDeviceTypeIsAccepted leaves a DTM
        // that it has already terminated. For the same reason Terminate below has to stand a
        // second call.
        if (dtm->GetImplementation() != nullptr) {
            dtm->GetUIManager().PrepareToRelease();
            dtm->GetImplementation()->SetFrameInterface(nullptr);
        }
        // A test that stopped at a failed assertion may have left the master open, so the port is
        // closed here regardless of the DTM's state.
        dtm->GetDriver().Close();
        dtm->Terminate();
        // Messages still queued are handled while the DTM exists; the second pump, after the
        // reset, handles what its destruction posted, before COM is shut down.
        plat::PumpUntilIdle();
        dtm.reset();
        plat::PumpUntilIdle();
        frame->Release();
        CoUninitialize();
        tessivotest::TessivoTest::TearDown();
    }

    // An entry answers twice, by HRESULT and by VARIANT_BOOL. S_OK is expected even for a refusal,
    // so tests judge by the returned bool.
    template <class Entry>
    bool Ok(Entry&& entry)
    {
        // VARIANT_TRUE is -1 and VARIANT_FALSE is 0, so 7 is neither: an entry that returns S_OK
        // without writing its result is not taken for a success.
        VARIANT_BOOL result = VARIANT_BOOL(7);
        EXPECT_EQ(entry(&result), S_OK);
        return result == VARIANT_TRUE;
    }
    // The frame's road of a new instance, up to Configured; answers the device-type step.
    bool NewInstance(const std::u16string& deviceTypeName = std::u16string(CDTMCoreImpl::kDeviceTypeName))
    {
        EXPECT_EQ(dtm->_InitNew(), S_OK);
        // The _bstr_t temporaries live until the end of the return statement, which covers the
        // whole call.
        EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) {
            return dtm->_Environment2(_bstr_t(u"sys/1").GetBSTR(), static_cast<IFdtContainer*>(frame),
                                      _bstr_t(kFrameInformation).GetBSTR(), r);
        }));
        // A refused device type ends the road here, so _Config is not called and the instance does
        // not become Configured. The other steps are expectations and do not change the answer.
        if (!Ok([&](VARIANT_BOOL* r) { return dtm->_InitNew(_bstr_t(DeviceType(deviceTypeName)).GetBSTR(), r); }))
            return false;
        EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_Config(_bstr_t(kUserInformation).GetBSTR(), r); }));
        return true;
    }
    bool SetCommunication()
    {
        // No communication interface is passed: the DTM has no parent channel to talk through and
        // looks for its USB master itself.
        return Ok([&](VARIANT_BOOL* r) { return dtm->_SetCommunication(nullptr, r); });
    }
    std::vector<std::string> ErrorMessages()
    {
        std::vector<std::string> messages;
        // Argument 1 of the recorded call is the message text. Calls pile up until ClearCalls, so
        // a test clears them first when it counts or compares messages.
        for (const dtmcoretest::FrameCall& call : frame->CallsOf("OnErrorMessage")) messages.push_back(call.arguments.at(1));
        return messages;
    }
    // The frame's topology lists these children below the channel.
    void Children(const std::vector<std::u16string>& tags)
    {
        // An empty list gives "<DtmSystemTags></DtmSystemTags>", which means no child; {u"first"}
        // gives one DtmSystemTag element between the two tags. A later call replaces the earlier
        // answer.
        std::u16string list = u"<DtmSystemTags>";
        for (const std::u16string& tag : tags) list += u"<DtmSystemTag systemTag='" + tag + u"'/>";
        frame->Script("GetChildren", FrameAnswer(S_OK, std::nullopt, list + u"</DtmSystemTags>"));
    }
    // The DTM's one channel, from the collection that the frame gets.
    CComPtr<IFdtChannel> OnlyChannel()
    {
        // The collection comes back with a reference that belongs to the caller; it is released
        // below once the channel has been fetched.
        IChannelCollection* channels = nullptr;
        EXPECT_EQ(dtm->_GetChannels(&channels), S_OK);
        if (channels == nullptr) return {};
        LONG count = 0;
        EXPECT_EQ(channels->get_Count(&count), S_OK);
        EXPECT_EQ(count, 1);
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        // Items count from 1, as in Automation collections, so 1 is the first and here the sole
        // channel.
        index.lVal = 1;
        IFdtChannel* channel = nullptr;
        EXPECT_EQ(channels->Item(index, &channel), S_OK);
        channels->Release();
        CComPtr<IFdtChannel> held;
        // Attach takes over the reference that Item returned. An assignment would add a second
        // one, and the channel would never be freed.
        held.Attach(channel);
        return held;
    }
    // The VARIANT owns its BSTR and has no destructor to free it, so each caller has to run
    // VariantClear on it.
    static VARIANT Text(const std::u16string& text)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text.c_str());
        return v;
    }

    // Built with the fixture, before SetUp creates the DTM, so it is in place for the first
    // start-up lines.
    testsupport::RecordingLogger logger;
    dtmcoretest::FrameDouble* frame = nullptr;
    std::unique_ptr<CDTMCoreImpl> dtm;
};

TEST(DTMCoreBuildDate, CompilerDatesBecomeYearMonthDay)
{
    // Compilers pad a one-digit day in __DATE__ with a blank, hence the two blanks in "Jan  5
    // 2022", which must still come out with a zero as 2022-01-05.
    const struct {
        const char* compiler;
        const char16_t* expected;
    } cases[] = {
        {"Dec 15 2021", u"2021-12-15"},
        {"Jan  5 2022", u"2022-01-05"},
        {"Sep 30 1999", u"1999-09-30"},
        {"Xyz 03 2020", u"2020--03"}, // no month text: an empty month
    };
    for (const auto& c : cases) EXPECT_EQ(CDTMCoreImpl::FormatBuildDate(c.compiler), c.expected) << c.compiler;
}

TEST_F(DTMCoreImplTest, StartUpKeepsTheTagAndMasterSectionsBuildsTheFunctionsAndTheIOLinkChannel)
{
    ASSERT_TRUE(NewInstance());
    EXPECT_EQ(dtm->Callback_GetTag(), u"Quarnel Master 2.0");
    // No master has been searched for yet; the identifier stays empty until it is stored as an
    // item or SetCommunication finds one.
    EXPECT_EQ(dtm->GetMasterIdentifier(), u"");
    EXPECT_EQ(dtmcoretest::LinesOf(logger, "End of Callback_Initialize").size(), 1u);

    CLSID classId{};
    EXPECT_EQ(dtm->_GetClassID(&classId), S_OK);
    EXPECT_EQ(classId, CDTMCoreImpl::kClassId);

    // The ids 1 to 3 are the configuration, the expert mode and the about function. All three are
    // shown by the same control, so they share one ProgID.
    for (std::int32_t id = 1; id <= 3; ++id) {
        auto* function = dynamic_cast<CFunctionActiveX*>(dtm->GetFunctionManager().FindFunction(id));
        ASSERT_NE(function, nullptr) << id;
        EXPECT_EQ(function->GetProgId(), u"Orvandi.DTMGUI");
    }
    const std::u16string functionsText = dtm->GetFunctionManager().GetDocument()->xml();
    EXPECT_NE(functionsText.find(u"fdt:name=\"ExpertMode\""), std::u16string::npos) << N(functionsText);

    const CComPtr<IFdtChannel> channel = OnlyChannel();
    CComQIPtr<IChannelConfiguration> configuration(channel.p);
    ASSERT_TRUE(configuration);
    BSTR id = nullptr;
    EXPECT_EQ(configuration->GetChannelId(&id), S_OK);
    // The false makes _bstr_t take over the returned BSTR instead of copying it, so it is freed at
    // the end of the statement.
    EXPECT_EQ(_bstr_t(id, false).str(), u"Channel_Id_IOLink");
    BSTR protocols = nullptr;
    EXPECT_EQ(configuration->GetSupportedProtocolsXML(&protocols), S_OK);
    const std::u16string protocolsText = _bstr_t(protocols, false).str();
    EXPECT_NE(protocolsText.find(u"2C4CD8B8-D509-4ECB-94A7-019F12569C8B"), std::u16string::npos) << N(protocolsText);
    configuration.Release();
}

TEST_F(DTMCoreImplTest, OnlyTheMastersDeviceTypeIsAccepted)
{
    // A different case, a different version and an empty name: the comparison is exact, with no
    // tolerance for any of them.
    for (const char16_t* name : {u"quarnel master 2.0", u"Quarnel Master 2.1", u""}) {
        frame->ClearCalls();
        // Each name starts on a fresh DTM, so nothing of the previous refused start can influence
        // the next.
        dtm = std::make_unique<CDTMCoreImpl>(std::string(VARNEX_TEST_DATA) + "/");
        ASSERT_TRUE(dtm->Initialize(dtmcoretest::TestModule(), nullptr));
        EXPECT_FALSE(NewInstance(name)) << N(name);
        const std::vector<std::string> messages = ErrorMessages();
        ASSERT_FALSE(messages.empty()) << N(name);
        // Just the first message is fixed; the refusal may be followed by others.
        EXPECT_EQ(messages.front(), "Wrong device type!") << N(name);
        dtm->Terminate();
    }
}

TEST_F(DTMCoreImplTest, TheInformationDocumentListsTheTranslationFilesLanguagesInOrder)
{
    // No instance has been started: the information document has to be available before the frame
    // calls _InitNew.
    const std::u16string document = dtm->Callback_myGetDTMInformation();
    // The tabs belong to the expected text, so a change to the white space of the document's
    // template shows up here as well.
    EXPECT_NE(document.find(u"<fdt:SupportedLanguages><fdt:LanguageId languageId='1031' />"
                            u"<fdt:LanguageId languageId='1033' />\t\t\t    </fdt:SupportedLanguages>"),
              std::u16string::npos)
        << N(document);
    EXPECT_NE(document.find(u"date='" + dtm->GetBuildDate() + u"' readAccess='1' writeAccess='0'"),
              std::u16string::npos);

    // Without a translation file the document is still produced, with an empty language list; a
    // missing file is no error.
    CDTMCoreImpl withoutFile("/nonexistent-directory/");
    const std::u16string bare = withoutFile.Callback_myGetDTMInformation();
    EXPECT_NE(bare.find(u"<fdt:SupportedLanguages>\t\t\t    </fdt:SupportedLanguages>"), std::u16string::npos);
    EXPECT_NE(bare.find(u"fdt:path='/nonexistent-directory/Schema/'"), std::u16string::npos);
}

TEST_F(DTMCoreImplTest, WithoutAMasterTheFrameHearsTheTranslatedTextAndTheDtmStaysConfigured)
{
    serialtest::FakeSysfs empty; // no master plugged
    // The German text is split behind \xBC because a hexadecimal escape takes in each hex digit
    // that follows: the "f" and "e" of "fen" would otherwise become part of the character.
    const struct {
        LONG language;
        const char* expected;
    } cases[] = {
        {1031, "Kein USB-Master gefunden. Bitte pr\xC3\xBC"
               "fen Sie die Verbindung."},
        {1033, "No USB master found. Please check the connection."},
    };
    ASSERT_TRUE(NewInstance());
    for (const auto& c : cases) {
        frame->ClearCalls();
        dtm->SetLanguage(c.language);
        // The second round calls the entry again on the same DTM: a failed search leaves it
        // Configured, and from there the frame may retry.
        EXPECT_FALSE(SetCommunication());
        EXPECT_EQ(ErrorMessages(), std::vector<std::string>{c.expected});
        EXPECT_EQ(dtm->GetState(), DTMState_Configured);
        EXPECT_EQ(dtm->GetDriver().portConfigured.load(), 0);
    }
}

// A master that is plugged in but whose port another program holds (a second frame on it) is
// named as in use, in the frame's language; where no master at all can be opened the frame hears
// the no-master text, and a free master is taken over a held one.
TEST_F(DTMCoreImplTest, AMasterAnotherProgramHoldsIsSaidToBeInUse)
{
    serialtest::FakeSysfs sys;
    const auto held = Plug(sys);
    const std::string com = held->ComName();
    char name[16] = {};
    // The connection is opened in this process, past the DTM's driver, and occupies the port as a
    // foreign program would. A positive value is the handle that IOL_Destroy needs at the end.
    const int other = IOL_CreateEx(com.c_str(), name); // the other program's connection
    ASSERT_GT(other, 0);
    ASSERT_TRUE(NewInstance());
    const struct {
        LONG language;
        std::string expected;
    } cases[] = {
        {1031, "Master " + com + " belegt."},
        {1033, "Master " + com + " held elsewhere."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        frame->ClearCalls();
        dtm->SetLanguage(c.language);
        EXPECT_FALSE(SetCommunication());
        EXPECT_EQ(ErrorMessages(), std::vector<std::string>{c.expected});
        EXPECT_EQ(dtm->GetState(), DTMState_Configured);
    }
    // Another master, free: it is taken, and nothing is said.
    const auto spare = Plug(sys);
    frame->ClearCalls();
    ASSERT_TRUE(SetCommunication());
    EXPECT_EQ(dtm->GetMasterIdentifier(), plat::AnsiToUtf16(spare->ComName()));
    EXPECT_TRUE(ErrorMessages().empty());
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToReleaseCommunication(r); }));
    EXPECT_EQ(IOL_Destroy(other), 0);
}

TEST_F(DTMCoreImplTest, TheSearchSkipsForeignMastersAndReplacesAStoredMasterThatIsGone)
{
    serialtest::FakeSysfs sys;
    // A master with a product the DTM does not support sits in the tree beside the accepted one,
    // so taking just any master found would fail the test.
    const auto unsupported = Plug(sys, simmaster::UnsupportedProductOptions());
    const auto accepted = Plug(sys);

    ASSERT_TRUE(NewInstance());
    // No master of that name is plugged in. Storing it does not check or open anything, so the
    // mismatch comes to light in SetCommunication.
    VARIANT stored = Text(u"COM99");
    EXPECT_TRUE(dtm->Callback_SetItem(u"USBDevice", stored));
    // The identifier is read after the text has been freed, so the DTM must have kept a copy of
    // it.
    VariantClear(&stored);
    EXPECT_EQ(dtm->GetMasterIdentifier(), u"COM99");

    ASSERT_TRUE(SetCommunication());
    EXPECT_EQ(dtm->GetMasterIdentifier(), plat::AnsiToUtf16(accepted->ComName()));
    EXPECT_EQ(dtm->GetDriver().open.load(), 1);
    EXPECT_EQ(dtm->GetDriver().portConfigured.load(), 1);
    EXPECT_EQ(dtm->GetState(), DTMState_CommunicationSet);
    EXPECT_TRUE(ErrorMessages().empty());

    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToReleaseCommunication(r); }));
    // Releasing undoes the driver's side completely, with the port closed, unconfigured and its
    // name forgotten, while the DTM's own identifier stays for the next SetCommunication.
    EXPECT_EQ(dtm->GetDriver().open.load(), 0);
    EXPECT_EQ(dtm->GetDriver().portConfigured.load(), 0);
    EXPECT_EQ(dtm->GetDriver().GetDeviceName(), u"");
    EXPECT_EQ(dtm->GetMasterIdentifier(), plat::AnsiToUtf16(accepted->ComName())) << "the data set keeps the choice";
}

TEST_F(DTMCoreImplTest, ADeviceDtmConnectsThroughTheChannelAndItsDisconnectReturnsTheDtmToCommunicationSet)
{
    serialtest::FakeSysfs sys;
    const auto master = Plug(sys);
    ASSERT_TRUE(NewInstance());
    ASSERT_TRUE(SetCommunication());
    // Scripted before the connect, since connecting asks the frame for the children to learn the
    // device's identity; with none listed there is no identity to check.
    Children({});

    CComQIPtr<IFdtCommunication> communication(OnlyChannel().p);
    ASSERT_TRUE(communication);

    jobtests::AnswerLog answers;
    jobtests::Requester requester(answers);
    const std::u16string header = u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
                                  u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>";
    VARIANT_BOOL queued = VARIANT_FALSE;
    // S_OK and queued say merely that the request was accepted. The outcome arrives later through
    // the requester under the invoke id "c1", which is why the test waits for it.
    ASSERT_EQ(communication->ConnectRequest(&requester, _bstr_t(u"c1").GetBSTR(),
                                            _bstr_t(std::u16string(CDTMCoreImpl::kBusCategory)).GetBSTR(),
                                            _bstr_t(header + u"<ConnectRequest/></FDT>").GetBSTR(), &queued),
              S_OK);
    ASSERT_EQ(queued, VARIANT_TRUE);
    ASSERT_TRUE(answers.WaitFor("c1"));
    const std::string connected = answers.For("c1").back().response;
    const std::size_t at = connected.find("communicationReference=");
    ASSERT_NE(at, std::string::npos) << connected;
    // "communicationReference=" has 23 characters and the opening quote is one more, so the value
    // starts 24 behind the match. It runs to the next quote of either kind.
    const std::string reference = connected.substr(at + 24, connected.find_first_of("'\"", at + 24) - at - 24);
    EXPECT_EQ(dtm->GetState(), DTMState_Online);
    EXPECT_EQ(frame->CallsOf("GetChildren").size(), 1u) << "the device's identity is read before the port comes up";

    queued = VARIANT_FALSE;
    // The disconnect names its connection by the reference taken from the connect answer; a
    // made-up one would not match.
    ASSERT_EQ(communication->DisconnectRequest(
                  _bstr_t(u"d1").GetBSTR(),
                  _bstr_t(header + u"<DisconnectRequest communicationReference='" + plat::Utf8ToUtf16(reference) +
                          u"'/></FDT>")
                      .GetBSTR(),
                  &queued),
              S_OK);
    ASSERT_EQ(queued, VARIANT_TRUE);
    ASSERT_TRUE(answers.WaitFor("d1"));
    // The state is polled because the answer can arrive before the DTM has finished going back to
    // CommunicationSet.
    EXPECT_TRUE(tessivotest::Eventually([&] { return dtm->GetState() == DTMState_CommunicationSet; }));
    communication.Release();
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToReleaseCommunication(r); }));
}

TEST_F(DTMCoreImplTest, TheUserInterfacesPortComesBackWhenCommunicationIsSetUp)
{
    serialtest::FakeSysfs sys;
    const auto master = Plug(sys);
    ASSERT_TRUE(NewInstance());
    Children({});
    // The user interface is marked as connected while no master is open yet. SetCommunication has
    // to notice this and bring the port up without a further request.
    dtm->GetDriver().SetClientConnected(CSimpleIOLinkDriver::kUserInterfaceClient, 1);
    ASSERT_TRUE(SetCommunication());
    EXPECT_EQ(frame->CallsOf("GetChildren").size(), 1u) << "the device's identity is read first";
    EXPECT_NE(dtm->GetDriver().connectionState.load(), CSimpleIOLinkDriver::kStateNone);
    EXPECT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_PrepareToReleaseCommunication(r); }));
}

TEST_F(DTMCoreImplTest, OnlyForeignMastersMeanNoMaster)
{
    serialtest::FakeSysfs sys;
    const auto unsupported = Plug(sys, simmaster::UnsupportedProductOptions());
    ASSERT_TRUE(NewInstance());
    EXPECT_FALSE(SetCommunication());
    EXPECT_EQ(ErrorMessages().size(), 1u);
    // The foreign master's name must not be stored, or it would stand in the data set as if it had
    // been chosen.
    EXPECT_EQ(dtm->GetMasterIdentifier(), u"");
}

TEST_F(DTMCoreImplTest, LanguagesOfGermanAndEnglishAreTakenAndEveryChangeRebuildsTheFunctions)
{
    ASSERT_TRUE(NewInstance());
    // The low ten bits of a language id give the language, the rest the region: 1031 and 2055 both
    // give 7, German, and 1033 gives 9, English. 1036 gives 12, French, and is refused, so the
    // 2055 set before it stays.
    const struct {
        LONG language;
        bool accepted;
        int expected;
    } cases[] = {{1031, true, 1031}, {2055, true, 2055}, {1036, false, 2055}, {1033, true, 1033}};
    for (const auto& c : cases) {
        frame->ClearCalls();
        EXPECT_EQ(dtm->SetLanguage(c.language), c.accepted) << c.language;
        EXPECT_EQ(dtm->GetLanguageId(), c.expected) << c.language;
        // The refused language counts too: the frame is told of changed functions once per call,
        // whether or not the language was taken.
        EXPECT_EQ(frame->CallsOf("OnFunctionChanged").size(), 1u) << c.language;
    }
}

// Each function is named in the DTM's language where the translation file holds its name (the
// test's file has no German name for the configuration, and an English one with the marks a
// document must escape); elsewhere it keeps the name the document has always had.
TEST_F(DTMCoreImplTest, TheFunctionsAreNamedInTheLanguageOfTheDtm)
{
    ASSERT_TRUE(NewInstance());
    // 2057 is British English and gets the same names as 1033, so a regional variant reads the
    // texts of its main language.
    const struct {
        LONG language;
        const char16_t* configuration;
        const char16_t* expertMode;
        const char16_t* about;
    } cases[] = {{1033, u"Set-up & <config>'s", u"Expert Mode", u"About"},
                 {1031, u"Configuration", u"Experten Modus", u"Info \u00FCber"},
                 {2057, u"Set-up & <config>'s", u"Expert Mode", u"About"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(dtm->SetLanguage(c.language));
        // Fetched anew in each round, because setting the language rebuilds the functions and an
        // older document would show the previous names.
        const plat::xml::IXMLDOMDocumentPtr document = dtm->GetFunctionManager().GetDocument();
        const auto attribute = [&](const char16_t* query) {
            const plat::xml::IXMLDOMNodePtr node = document->selectSingleNode(query);
            // A missing attribute reads as "(none)", so the comparison fails with a readable text
            // instead of dereferencing a null node.
            return node ? node->nodeValue().value_or(u"") : std::u16string(u"(none)");
        };
        // The standard function carries its translated name in fdt:name. The other two carry
        // theirs in label, and their fdt:name stays the fixed one.
        EXPECT_EQ(attribute(u"//StandardFunction[@functionId='1']/@fdt:name"), c.configuration);
        EXPECT_EQ(attribute(u"//Function[@functionId='2']/@label"), c.expertMode);
        EXPECT_EQ(attribute(u"//Function[@functionId='3']/@label"), c.about);
        EXPECT_EQ(attribute(u"//Function[@functionId='2']/@fdt:name"), u"ExpertMode") << "the names code uses stay";
    }
}

// What a closing control could not do reaches the frame's log, since no page is left to show it,
// and the DTM's log.
TEST_F(DTMCoreImplTest, AClosingControlsFailureGoesToTheFrame)
{
    ASSERT_TRUE(NewInstance());
    frame->ClearCalls();
    VARIANT text = Text(u"The log was not stopped: /tmp/p\u00E4.csv Error code -6");
    EXPECT_TRUE(dtm->Callback_SetItem(u"ERRORMESSAGE", text));
    VariantClear(&text);
    EXPECT_EQ(ErrorMessages(), std::vector<std::string>{"The log was not stopped: /tmp/p\xC3\xA4.csv Error code -6"});
    EXPECT_EQ(dtmcoretest::LinesOf(logger, "The log was not stopped: /tmp/p\xC3\xA4.csv Error code -6").size(), 1u);
}

TEST_F(DTMCoreImplTest, ItemsStoreTheMasterOrWriteTheUserInterfacesLogLines)
{
    VARIANT master = Text(u"COM7");
    VARIANT line = Text(u"from the pages");
    EXPECT_TRUE(dtm->Callback_SetItem(u"USBDevice", master));
    EXPECT_TRUE(dtm->Callback_SetItem(u"LOGGER", line));
    // An unknown name still answers true, so a caller cannot tell from the result that it was
    // ignored. The checks below show that it neither changed the master nor wrote a second log
    // line.
    EXPECT_TRUE(dtm->Callback_SetItem(u"usbdevice", line)) << "names compare exactly; others are ignored";
    EXPECT_EQ(dtm->GetMasterIdentifier(), u"COM7");
    EXPECT_EQ(dtmcoretest::LinesOf(logger, "from the pages").size(), 1u);
    EXPECT_EQ(dtm->GetDriver().GetDeviceName(), u"") << "the driver learns the master when it opens it";
    VariantClear(&master);
    VariantClear(&line);

    VARIANT reply;
    VariantInit(&reply);
    dtm->Callback_GetItem(u"DTMVersion", reply);
    // An assertion, not an expectation, because bstrVal may be read only when the type is VT_BSTR.
    ASSERT_EQ(reply.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(reply.bstrVal), u"2.01.0020");
    VariantClear(&reply);
}

TEST_F(DTMCoreImplTest, TheChannelHoldsOneDeviceDtmAndRemovingItForgetsItsIdentity)
{
    ASSERT_TRUE(NewInstance());
    CDTMProxy proxy(dtm.get(), u"child");
    Children({});
    // The last argument is true when a child is to be added and false when it is removed.
    EXPECT_TRUE(dtm->Callback_ValidateChild(u"Channel_Id_IOLink", proxy, true));
    Children({u"first"});
    EXPECT_FALSE(dtm->Callback_ValidateChild(u"Channel_Id_IOLink", proxy, true));
    EXPECT_EQ(dtmcoretest::LinesOf(logger, "There is already a child ID:Channel_Id_IOLink").size(), 1u);

    dtm->GetDriver().SetValidationIds(0x1234, 0x56);
    // The frame still lists "first" as a child, yet the removal is accepted: the one-child limit
    // applies to adding. The stored ids go back to -1, which reads as FFFFFFFF in 32 bits.
    EXPECT_TRUE(dtm->Callback_ValidateChild(u"Channel_Id_IOLink", proxy, false));
    EXPECT_EQ(dtm->GetDriver().GetValidationDeviceIdText(), u"FFFFFFFF");
    EXPECT_EQ(dtm->GetDriver().GetValidationVendorIdText(), u"FFFFFFFF");

    // From here on the frame's calls fail, so the children cannot be read. That has to surface as
    // an exception naming this callback and not as a plain refusal.
    frame->FailAll(E_FAIL);
    try {
        dtm->Callback_ValidateChild(u"Channel_Id_IOLink", proxy, true);
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_NE(N(e.GetLocation()).find("CDTMCoreImpl::Callback_ValidateChild"), std::string::npos) << N(e.GetLocation());
    }
}

TEST_F(DTMCoreImplTest, TheMasterValidatesTheDeviceThatTheChildDtmDescribes)
{
    ASSERT_TRUE(NewInstance());
    auto* child = testsupport::MakeComObject<ChildDtm>();
    // The frame double holds the reference that keeps the child alive; the raw pointer stays
    // usable until childDtm is released at the end.
    frame->childDtm = static_cast<IDtmInformation*>(child);
    // The document gives decimal ids and the driver hexadecimal texts: 310 is 0x136, 1118481 is
    // 0x111111, 2989 is 0xBAD. In the last case deviceTypeId is missing, and then the manufacturer
    // is dropped too, so half an identity is not validated.
    const struct {
        const char16_t* information;
        const char16_t* deviceId;
        const char16_t* vendorId;
        const char* logged;
    } cases[] = {
        {u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType manufacturerId='310' "
         u"deviceTypeId='1118481'/></FDT>",
         u"111111", u"136", "did:111111 vid:136"},
        {u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType manufacturerId='2989' "
         u"deviceTypeId='11259375'/></FDT>",
         u"ABCDEF", u"BAD", "did:abcdef vid:bad"},
        {u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType manufacturerId='310'/></FDT>",
         u"FFFFFFFF", u"FFFFFFFF", "did:ffffffff vid:ffffffff"},
    };
    for (const auto& c : cases) {
        child->information = c.information;
        Children({u"child-1"});
        dtm->UpdateValidationFromChild();
        EXPECT_EQ(dtm->GetDriver().GetValidationDeviceIdText(), c.deviceId);
        EXPECT_EQ(dtm->GetDriver().GetValidationVendorIdText(), c.vendorId);
        // The log line writes the ids in lower case; the texts the port configuration reads stay upper case.
        EXPECT_EQ(dtmcoretest::LinesOf(logger, std::string("Validation Information for Connect: ") + c.logged).size(), 1u)
            << c.logged;
    }
    // The calls are not cleared inside the loop, so three rounds add up to three releases, one for
    // each child fetched.
    EXPECT_EQ(frame->CallsOf("ReleaseDtmForSystemTag").size(), 3u);
    child->information = u"<FDT unclosed";
    // An exception is allowed here but not required; what counts is that the child has been given
    // back, as the count of 4 shows.
    try {
        dtm->UpdateValidationFromChild();
    } catch (const CBaseException&) {
    }
    EXPECT_EQ(frame->CallsOf("ReleaseDtmForSystemTag").size(), 4u) << "the child goes back even when unreadable";

    // With no child left the ids of the previous device must not remain, or the next connect would
    // be checked against a device that is gone.
    Children({});
    dtm->UpdateValidationFromChild();
    EXPECT_EQ(dtm->GetDriver().GetValidationDeviceId(), -1);
    EXPECT_EQ(dtm->GetDriver().GetValidationVendorId(), -1);
    frame->childDtm.Release();
}

TEST_F(DTMCoreImplTest, ExportedVariablesAreRefusedAndATagIsTaken)
{
    ASSERT_TRUE(NewInstance());
    frame->ClearCalls();
    // The document holds a tag as well as exported variables. It is refused as a whole, so T1 must
    // not be taken over and the earlier tag stays.
    const std::u16string withExports =
        u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
        u"<DtmDevice fdt:tag='T1'><ExportedVariables/></DtmDevice></FDT>";
    CDTMParameterDocumentImpl exported;
    exported.Initialize(nullptr, withExports);
    EXPECT_FALSE(dtm->Callback_SetExportedVariables(exported));
    EXPECT_EQ(ErrorMessages(), std::vector<std::string>{"No exported variables supported!"});
    EXPECT_EQ(dtm->Callback_GetTag(), u"Quarnel Master 2.0");

    CDTMParameterDocumentImpl plain;
    plain.Initialize(nullptr, u"<FDT xmlns='x-schema:DTMParameterSchema.xml' "
                              u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><DtmDevice fdt:tag='T2'/></FDT>");
    // The same kind of document without an ExportedVariables element is accepted, and its tag
    // replaces the old one.
    EXPECT_TRUE(dtm->Callback_SetExportedVariables(plain));
    EXPECT_EQ(dtm->Callback_GetTag(), u"T2");
}

} // namespace
