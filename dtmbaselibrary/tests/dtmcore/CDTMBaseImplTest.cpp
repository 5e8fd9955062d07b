// The implementation object itself: its module-wide counts, the frame's interfaces kept in the
// global interface table, the FDT version extender, the satellite's self-registration and the
// channel collection.
#include "tests/dtmcore/DTMCoreFixture.h"
#include "DTMCore/CDTMProxy.h"
#include "Xml/CXMLLoader.h"
#include "winreg.h"

namespace dtmcoretest {
namespace {

using Lifecycle = DTMCoreTest;

// Checks the wiring from outside: each service reached through the object has to leave a trace on
// the frame double, which is why the test drives a state change and a lock instead of comparing
// pointers.
TEST_F(Lifecycle, InitializeWiresTheServicesToThisObject)
{
    EXPECT_EQ(customization.calls, 1);
    EXPECT_TRUE(dtm->GetChannelCollection());
    EXPECT_TRUE(dtm->GetPersistenceAdapter().IsModified());
    ASSERT_NE(dtm->GetVersionExtender(), nullptr);
    EXPECT_EQ(dtm->GetFdtVersion(), 0);
    EXPECT_EQ(dtm->GetTag(), u"DTM-7");

    // The online-state observer listens to the real state machine and notes reach the frame.
    Bind(0);
    // CommunicationSet is the starting point for going online. Under FDT 1.2 only the step from
    // GoingOnline to Online reaches the frame, so the two changes give one call, and its flag is
    // VARIANT_TRUE, written "-1".
    MoveTo(DTMState_CommunicationSet);
    dtm->SetState(DTMState_GoingOnline, false, u"");
    dtm->SetState(DTMState_Online, false, u"");
    const std::vector<FrameCall> online = frame->CallsOf("OnOnlineStateChanged");
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].arguments, (std::vector<std::string>{"sys/7", "-1"}));

    // The persistence manager locks through this object's container services.
    EXPECT_TRUE(dtm->GetPersistenceManager().AcquireLock());
    EXPECT_EQ(frame->CallsOf("LockDataSet").size(), 1u);
    // Gives the lock back so that the data set is not still locked when the fixture is torn down.
    dtm->GetPersistenceManager().ReleaseLock();
}

TEST_F(Lifecycle, EarlierComponentsRunThroughThisObject)
{
    Bind(0);
    MoveTo(DTMState_Configured);
    // The parameter document starts from its default template.
    EXPECT_TRUE(dtm->GetParameterDocument().GetDocument());

    // The device type handed over reaches the data set through the persistence adapter.
    EXPECT_TRUE(dtm->GetPersistenceAdapter().IsDeviceTypeEmpty());
    // The emptiness check before and after this call shows that the setter itself fills the
    // adapter, since nothing else runs between the two.
    dtm->SetDeviceType(CDeviceType(u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType/></FDT>",
                                   nullptr));
    EXPECT_FALSE(dtm->GetPersistenceAdapter().IsDeviceTypeEmpty());

    // The linked DTM list and a proxy ask the frame through this object's container services.
    frame->Script("GetChildren", {S_OK, std::nullopt, u"<DtmSystemTags/>"});
    // The scripted answer is a root without tags, so a count of 0 alone would prove nothing. The
    // recorded GetChildren call shows that the frame was really asked.
    dtm->GetLinkedDTMList().Refresh(u"sys/7", u"sel", u"proto");
    EXPECT_EQ(dtm->GetLinkedDTMList().GetCount(), 0);
    EXPECT_EQ(frame->CallsOf("GetChildren").size(), 1u);

    CComObject<testsupport::ChildDtmDouble>* child = testsupport::MakeComObject<testsupport::ChildDtmDouble>();
    frame->childDtm = static_cast<IDtmParameter*>(child);
    {
        // The proxy lives in its own block so that its destructor has run before the counts are
        // read. One get and one release in total mean that the destructor does not release a
        // second time after ReleaseDTM.
        CDTMProxy proxy(dtm.get(), u"child/2");
        EXPECT_TRUE(proxy.LoadDTM());
        proxy.ReleaseDTM();
    }
    EXPECT_EQ(frame->CallsOf("GetDtmForSystemTag").size(), 1u);
    EXPECT_EQ(frame->CallsOf("ReleaseDtmForSystemTag").size(), 1u);
    EXPECT_EQ(CDTMBaseImpl::GetOutstandingSystemTagDTMs(), 0);
    frame->childDtm.Release();
}

TEST_F(Lifecycle, CountsAreSharedByEveryObjectAndTheLastTerminateClearsTheSchemaCache)
{
    // The count already includes the fixture's object, and perhaps others still alive in the
    // process, so the checks are relative. With only the fixture's object it runs 1, 2, 1, 0.
    const LONG start = CDTMBaseImpl::GetInitializationCount();
    testsupport::CallbackDouble secondCallback;
    auto second = std::make_unique<CDTMBaseImpl>();
    second->Initialize(&secondCallback, &customization, TestModule(), nullptr);
    EXPECT_EQ(CDTMBaseImpl::GetInitializationCount(), start + 1);

    testsupport::TempDir schemas;
    schemas.Write("Tiny.xml", "<Schema xmlns='urn:schemas-microsoft-com:xml-data'/>");
    CXMLLoader::Instance().CreateSchemaCacheFromDirectory(schemas.WPath(), false);
    // Whether a cache came into being is recorded, not asserted. The later comparison then only
    // says that the first Terminate changed nothing.
    const bool cacheMade = static_cast<bool>(CXMLLoader::Instance().GetSchemaCache());

    // The UI manager is prepared before Terminate here and in the other tests that end an object
    // by hand. Keep that order when adding one.
    second->GetUIManager().PrepareToRelease();
    second->Terminate();
    second.reset();
    EXPECT_EQ(CDTMBaseImpl::GetInitializationCount(), start);
    // Another object is still initialized at this point, so the shared schema cache has to
    // survive.
    EXPECT_EQ(static_cast<bool>(CXMLLoader::Instance().GetSchemaCache()), cacheMade);

    dtm->GetUIManager().PrepareToRelease();
    dtm->Terminate();
    EXPECT_EQ(CDTMBaseImpl::GetInitializationCount(), start - 1);
    // Only when the count started at 1 does this Terminate bring it to 0 and clear the cache. With
    // a higher start other objects still use it, and nothing can be said here.
    if (start == 1) {
        EXPECT_FALSE(CXMLLoader::Instance().GetSchemaCache());
    }
    EXPECT_TRUE(LinesWith("Imbalance between Initialize and Terminate detected!").empty());
    if (start == 1) {
        // One Terminate too many: the count stays at 0 instead of going to -1, and a single level
        // 2 line reports it. The check for no such line just before shows that the balanced calls
        // were silent.
        dtm->Terminate();
        const auto imbalance = LinesWith("Imbalance between Initialize and Terminate detected!");
        ASSERT_EQ(imbalance.size(), 1u);
        EXPECT_EQ(imbalance[0].level, 2);
        EXPECT_EQ(CDTMBaseImpl::GetInitializationCount(), 0);
    }
    dtm.reset();
}

TEST_F(Lifecycle, AnUnreleasedSystemTagDTMIsReportedAtTerminate)
{
    Bind(0);
    CComObject<testsupport::ChildDtmDouble>* child = nullptr;
    ASSERT_EQ(CComObject<testsupport::ChildDtmDouble>::CreateInstance(&child), S_OK);
    frame->childDtm = static_cast<IDtmParameter*>(child);
    // Obtaining the child without releasing it raises the outstanding count to 1, which Terminate
    // must report. The smart pointer's own reference is a separate matter: dropping it would not
    // lower this count.
    CComPtr<IUnknown> obtained = dtm->GetDTMForSystemTag(u"child/1");
    ASSERT_TRUE(obtained);
    EXPECT_EQ(CDTMBaseImpl::GetOutstandingSystemTagDTMs(), 1);
    dtm->GetUIManager().PrepareToRelease();
    dtm->Terminate();
    const auto lines = LinesWith("Imbalance between GetDTMForSystemTag and ReleaseDTMForSystemTag detected!");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].loggerName, "DTM-7");
    // Given back later, the count is balanced again for the other tests.
    dtm->SetContainer(Container());
    // The count is static and survives Terminate, so it has to be lowered through a real release.
    // That goes to the frame, which is why the container is set again for this one call.
    EXPECT_TRUE(dtm->ReleaseDTMForSystemTag(u"child/1"));
    dtm->SetContainer(nullptr);
    EXPECT_EQ(CDTMBaseImpl::GetOutstandingSystemTagDTMs(), 0);
    // The test's reference and the frame double's reference to the child are both dropped before
    // the object itself is destroyed.
    obtained.Release();
    frame->childDtm.Release();
    dtm.reset();
}

TEST_F(Lifecycle, SetContainerRegistersAnewEachTimeAndNoneKeepsTheSchemaPath)
{
    // Taken before the first SetContainer, so the checks do not depend on entries that other code
    // holds in the process-wide table.
    const std::size_t before = plat::GlobalInterfaceTableRegistrations();
    dtm->SetContainer(Container());
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), before + 1);
    EXPECT_EQ(dtm->GetSchemaPath(), u"/frame/schemas/");

    frame->schemaPath = u"/other/";
    dtm->SetContainer(Container());
    // Still one more than before: the second SetContainer revokes the old entry as it adds its
    // own. If it did not, the number would be two higher and the earlier frame would stay
    // referenced by the table.
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), before + 1);
    EXPECT_EQ(frame->CallsOf("GetXMLSchemaPath").size(), 2u);
    EXPECT_EQ(dtm->GetSchemaPath(), u"/other/");
    EXPECT_TRUE(dtm->GetDtmEvents());

    // A frame that lacks an interface gives a null pointer and no exception. Other query errors
    // are raised, as the next test shows.
    frame->Withdraw(IDtmEvents2::iid);
    EXPECT_FALSE(dtm->GetDtmEvents2());

    dtm->SetContainer(nullptr);
    EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), before);
    // The path is a copied text and outlives the container, whereas the interface getters below
    // need the container and answer null without it.
    EXPECT_EQ(dtm->GetSchemaPath(), u"/other/");
    EXPECT_FALSE(dtm->GetContainer());
    EXPECT_FALSE(dtm->GetDtmEvents());
    EXPECT_FALSE(dtm->GetScanResultSink());
    EXPECT_FALSE(dtm->GetDtmAuditTrailEvents());
}

TEST_F(Lifecycle, FrameInterfacesComeBackOnAnyThreadAndQueryFailuresAreRaised)
{
    dtm->SetFrameInterface(nullptr);
    EXPECT_FALSE(dtm->GetCommunication());
    Bind(0);
    bool fetched = false;
    // The worker joins the multithreaded apartment, so it may not simply use a pointer that
    // belongs to another apartment. The global interface table hands out one that is valid for the
    // calling thread.
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        fetched = static_cast<bool>(dtm->GetDtmEvents());
        CoUninitialize();
    });
    // The join comes before the flag is read, because the worker writes it through a reference
    // without any locking.
    worker.join();
    EXPECT_TRUE(fetched);

    // E_UNEXPECTED stands for a query that fails for a reason other than a missing interface, and
    // it must not be mistaken for null. The reset afterwards lets later queries succeed again.
    frame->FailQueries(E_UNEXPECTED);
    EXPECT_THROW(dtm->GetDtmEvents(), _com_error);
    frame->FailQueries(S_OK);
}

// The versions are set one after another, starting from 0. The answer is what GetFdtVersion gives
// after the last of them, and the lines are everything logged on the way.
struct VersionCase {
    std::vector<int> versions;
    int answer;
    std::vector<std::string> lines;
};

TEST_F(Lifecycle, SetFdtVersionPicksTheExtenderAndLogsTheChange)
{
    const VersionCase cases[] = {
        {{0}, 0, {}},
        {{1}, 1, {"Running in Fdt 1.2.1"}},
        {{1, 1}, 1, {"Running in Fdt 1.2.1"}},
        {{1, 2}, 0, {"Running in Fdt 1.2.1", "Unknown Fdt Version, fall back to 1.2", "Running in Fdt 1.2"}},
        {{1, 0}, 0, {"Running in Fdt 1.2.1", "Running in Fdt 1.2"}},
    };
    for (const VersionCase& c : cases) {
        // The log position is taken after this reset, because leaving version 1 logs a line of its
        // own. In the row {1, 2}, 1 logs one line, then the unknown 2 logs the fallback and the
        // return to 1.2, and the answer is 0. Setting 1 twice logs once, as nothing changes.
        dtm->SetFdtVersion(0);
        const std::size_t first = logger.Lines().size();
        for (int version : c.versions) dtm->SetFdtVersion(version);
        EXPECT_EQ(dtm->GetFdtVersion(), c.answer);
        std::vector<std::string> lines;
        const auto all = logger.Lines();
        // Only lines whose origin begins with the setter's name count. Whatever other code logs in
        // the meantime does not disturb the comparison.
        for (std::size_t i = first; i < all.size(); ++i)
            if (all[i].className.rfind("CDTMBaseImpl::SetFdtVersion", 0) == 0) lines.push_back(all[i].message);
        EXPECT_EQ(lines, c.lines) << "versions " << c.versions.size();
    }
}

TEST_F(Lifecycle, ChannelsAreAddedToTheCollectionAndFoundByName)
{
    CComObject<testsupport::ChannelDouble>* channel = testsupport::MakeComObject<testsupport::ChannelDouble>();
    // This reference keeps the channel alive for the whole test, so the pointer comparison stays
    // valid whatever the collection does with its own reference.
    const IFdtChannelPtr held(static_cast<IFdtChannel*>(channel));
    dtm->AddChannel(u"Channel_Id_IOLink", held);
    EXPECT_EQ(static_cast<IFdtChannel*>(dtm->FindChannelByName(u"Channel_Id_IOLink")), held.GetInterfacePtr());
    try {
        dtm->FindChannelByName(u"unknown");
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 582);
    }
    // The same name that was found above must now fail, which shows that the channel left the
    // collection and not just that unknown names raise an error.
    dtm->ClearChannels();
    EXPECT_THROW(dtm->FindChannelByName(u"Channel_Id_IOLink"), CBaseException);
}

// Covers the two ways in which AddChannel has nowhere to put a channel. Both are silent when
// adding and clearing, and the difference only shows when a name is looked up.
TEST(LifecycleCollections, WithoutTheExtensionNothingIsAddedAndWithoutACollectionFindingIsAPointerError)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    RegisterSatellite();
    for (CollectionKind kind : {CollectionKind::WithoutExtension, CollectionKind::None}) {
        testsupport::CallbackDouble callback;
        CustomizationDouble customization;
        customization.kind = kind;
        // Declared after the callback and the customization, so it is destroyed before them and
        // never holds a pointer to a dead double.
        CDTMBaseImpl dtm;
        dtm.Initialize(&callback, &customization, TestModule(), nullptr);
        CComObject<testsupport::ChannelDouble>* channel = testsupport::MakeComObject<testsupport::ChannelDouble>();
        const IFdtChannelPtr held(static_cast<IFdtChannel*>(channel));
        dtm.AddChannel(u"one", held);
        dtm.ClearChannels();
        if (kind == CollectionKind::None) {
            try {
                dtm.FindChannelByName(u"one");
                ADD_FAILURE() << "no error";
            } catch (const _com_error& e) {
                // Without a collection the lookup ends in a COM error, not in the library's own
                // exception. Callers that catch only CBaseException would miss it.
                EXPECT_EQ(e.Error(), E_POINTER);
            }
        } else {
            EXPECT_THROW(dtm.FindChannelByName(u"one"), CBaseException);
        }
        dtm.GetUIManager().PrepareToRelease();
        dtm.Terminate();
    }
    CoUninitialize();
}

// Stages where the satellite module is found.
class StagedLoader : public CModuleLoader {
public:
    std::optional<std::string> SystemDirectory() override { return systemDirectory; }
    void* Load(const std::string& path) override
    {
        // Recorded before the attempt, so a path that cannot be loaded counts as well. The
        // expected number of loads depends on this.
        loaded.push_back(path);
        return CModuleLoader::Load(path);
    }
    std::optional<std::string> systemDirectory;
    std::vector<std::string> loaded;
};

struct RegistrationCase {
    const char* name;
    bool registered;        // the class can be created before
    bool inSystemDirectory; // the system directory holds the module
    HMODULE module;         // the DTM's own module
    bool succeeds;
    // The attempts to load the module: 0 when the class can already be created, 1 when the system
    // directory has it, and 2 when the search goes on to the directory of the DTM's own module,
    // whether or not that succeeds.
    std::size_t loads;
};

TEST(SelfRegistration, CreatesRegistersOrFailsWith534)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const std::string satelliteDirectory = plat::DirectoryPart(COM_SATELLITE_MODULE);
    // Any function of the COM runtime names a module that lies beside the satellite.
    const HMODULE besideSatellite = reinterpret_cast<HMODULE>(&CoCreateInstance);
    testsupport::TempDir empty;
    const RegistrationCase cases[] = {
        {"registered", true, false, TestModule(), true, 0},
        {"system directory", false, true, TestModule(), true, 1},
        {"beside the module", false, false, besideSatellite, true, 2},
        {"nowhere", false, false, TestModule(), false, 2},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The registration made by one case would let the next one succeed without loading
        // anything, so every case starts from an empty registry.
        plat::ClearRegistry();
        if (c.registered) RegisterSatellite();
        StagedLoader loader;
        loader.systemDirectory = c.inSystemDirectory ? satelliteDirectory : empty.Path();
        // The installed loader is a local of this loop pass. The previous one must be put back
        // before the pass ends, or the module would keep a pointer to a destroyed object.
        CModuleLoader* previous = CModuleLoader::Install(&loader);
        testsupport::RecordingLogger logger;
        testsupport::CallbackDouble callback;
        CustomizationDouble customization;
        customization.kind = CollectionKind::None;
        {
            CDTMBaseImpl dtm;
            try {
                dtm.Initialize(&callback, &customization, c.module, nullptr);
                EXPECT_TRUE(c.succeeds);
            } catch (const CBaseException& e) {
                EXPECT_FALSE(c.succeeds);
                EXPECT_EQ(e.GetErrorCode(), 534);
                // The satellite is checked before the customization is asked for anything, so a
                // failed Initialize has not called it.
                EXPECT_EQ(customization.calls, 0);
            }
            EXPECT_EQ(loader.loaded.size(), c.loads);
            IUnknown* probe = nullptr;
            // Creating the class directly shows that the registration itself worked, independently
            // of what Initialize reported.
            const HRESULT hr = CoCreateInstance(CLSID_ChannelCollection, nullptr, CLSCTX_ALL, IID_IUnknown,
                                                reinterpret_cast<void**>(&probe));
            EXPECT_EQ(SUCCEEDED(hr), c.succeeds);
            if (probe) probe->Release();
            // Runs after a failed Initialize too, so the last case also covers ending an object
            // that was never fully set up.
            dtm.GetUIManager().PrepareToRelease();
            dtm.Terminate();
        }
        CModuleLoader::Install(previous);
    }
    plat::ClearRegistry();
    CoUninitialize();
}

TEST_F(Lifecycle, UserInformationFailuresCarryTheLocation)
{
    try {
        dtm->SetUserInfo(u"<not xml");
        ADD_FAILURE() << "no error";
    } catch (const CBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 526);
        EXPECT_NE(N(e.GetLocation()).find("CDTMBaseImpl::SetUserInfo"), std::string::npos);
    }
    // The failed call leaves the user level at 0, so a rejected text grants nothing.
    EXPECT_EQ(dtm->GetUserInfo().GetUserLevel(), 0);
}

} // namespace
} // namespace dtmcoretest
