// A DTM implementation object wired to its real services, a scripted frame, the device callback
// double and a customization that hands out a channel collection, on a test thread that is a
// single-threaded apartment. Every test ends with Terminate and checks that the global interface
// table holds no registration the DTM made.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include "DTMCore/CDTMBaseImpl.h"
#include "DTMCore/IDTMBaseCustomization.h"
#include "Exceptions/CBaseException.h"
#include "Utilities/CModuleLoader.h"
#include "paths.h"
#include "objbase.h"
#include "tests/dtmcore/FrameDouble.h"
#include "tests/linkeddtms/FrameDoubles.h"
#include "tests/parameterdocument/ChannelDoubles.h"
#include "tests/support/CallbackDouble.h"
#include "tests/support/TestSupport.h"
#include "tests/uimanager/UIManagerDoubles.h"

namespace dtmcoretest {

// The satellite registered as an installation would have done it.
inline void RegisterSatellite()
{
    CModuleLoader& loader = CModuleLoader::Instance();
    void* module = loader.Load(COM_SATELLITE_MODULE);
    ASSERT_NE(module, nullptr);
    const std::optional<HRESULT> hr = loader.CallEntry(module, "DllRegisterServer");
    loader.Unload(module);
    ASSERT_TRUE(hr && SUCCEEDED(*hr));
}

// Stages a machine where the satellite module is found nowhere.
class NowhereLoader : public CModuleLoader {
public:
    std::optional<std::string> SystemDirectory() override { return empty.Path(); }
    void* Load(const std::string&) override { return nullptr; }
    testsupport::TempDir empty;
};

// Any address inside the test program names its module.
inline HMODULE TestModule()
{
    return reinterpret_cast<HMODULE>(&TestModule);
}

// The lines with this message.
inline std::vector<testsupport::LogLine> LinesOf(testsupport::RecordingLogger& logger, const std::string& message)
{
    std::vector<testsupport::LogLine> found;
    for (const testsupport::LogLine& line : logger.Lines())
        if (line.message == message) found.push_back(line);
    return found;
}

enum class CollectionKind { Satellite, WithoutExtension, None };

class CustomizationDouble : public IDTMBaseCustomization {
public:
    CComPtr<IChannelCollection> OnCreateChannelCollection() override
    {
        ++calls;
        CComPtr<IChannelCollection> collection;
        if (kind == CollectionKind::Satellite)
            EXPECT_EQ(CoCreateInstance(CLSID_ChannelCollection, nullptr, CLSCTX_ALL, IChannelCollection::iid,
                                       reinterpret_cast<void**>(&collection)),
                      S_OK);
        else if (kind == CollectionKind::WithoutExtension)
            collection = testsupport::MakeComObject<testsupport::ChannelCollectionDouble>();
        return collection;
    }
    CollectionKind kind = CollectionKind::Satellite;
    int calls = 0;
};

// A control registered with the DTM's user-interface manager that records the DTM information
// notes it receives.
class NoteWatcher {
public:
    explicit NoteWatcher(CDTMBaseImpl& dtm) : m_dtm(dtm), m_control(m_journal, "watch")
    {
        m_dtm.GetUIManager().RegisterActiveXControl(u"Watcher", u"watch", m_control.Unknown());
    }
    ~NoteWatcher() { m_dtm.GetUIManager().UnregisterActiveX(u"watch"); }
    NoteWatcher(const NoteWatcher&) = delete;
    NoteWatcher& operator=(const NoteWatcher&) = delete;

    // The notes received while the action ran, in order: a closing note sent after the action
    // tells when every note of the action has been delivered.
    std::vector<std::string> NotesOf(const std::function<void()>& action)
    {
        const std::size_t before = Flush();
        action();
        const std::size_t after = Flush() - 1;
        std::vector<std::string> notes = m_journal.NotesOf("watch");
        return std::vector<std::string>(notes.begin() + static_cast<std::ptrdiff_t>(before),
                                        notes.begin() + static_cast<std::ptrdiff_t>(after));
    }

private:
    // Sends a marker and waits for it: every note sent before has arrived. Answers the count of
    // notes received, the marker included.
    std::size_t Flush()
    {
        const std::string marker = "<marker " + std::to_string(++m_markers) + "/>";
        m_dtm.GetUIManager().NotifyAll(CUIManager::DtmInfoEvent, U(marker));
        EXPECT_TRUE(m_journal.WaitFor("watch", marker));
        return m_journal.NotesOf("watch").size();
    }

    CDTMBaseImpl& m_dtm;
    uimtest::Journal m_journal;
    uimtest::ControlRef m_control;
    int m_markers = 0;
};

class DTMCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        RegisterSatellite();
        m_gitStart = plat::GlobalInterfaceTableRegistrations();
        callback.tag = u"DTM-7";
        frame = testsupport::MakeComObject<FrameDoubleBase>();
        frame->AddRef();
        dtm = std::make_unique<CDTMBaseImpl>();
        dtm->Initialize(&callback, &customization, TestModule(), nullptr);
    }
    void TearDown() override
    {
        if (dtm) {
            dtm->GetUIManager().PrepareToRelease();
            dtm->SetFrameInterface(nullptr);
            dtm->Terminate();
            dtm.reset();
        }
        EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), m_gitStart);
        frame->Release();
        CoUninitialize();
    }

    IFdtContainer* Container() { return static_cast<IFdtContainer*>(frame); }
    // The frame hands over its environment and announces its FDT version.
    void Bind(int fdtVersion = 0)
    {
        dtm->SetSystemTag(u"sys/7");
        dtm->SetContainer(Container());
        dtm->SetFdtVersion(fdtVersion);
    }
    // Walks the state machine from Up along the entry points' road to the state.
    void MoveTo(DTMState state)
    {
        static const DTMState road[] = {DTMState_NewCreated, DTMState_NewEnabled, DTMState_Running,
                                        DTMState_Configured, DTMState_CommunicationSet};
        for (DTMState step : road) {
            dtm->SetState(step, false, u"");
            if (step == state) return;
        }
        dtm->SetState(state, true, u"");
    }

    std::vector<testsupport::LogLine> LinesWith(const std::string& message) { return LinesOf(logger, message); }

    testsupport::RecordingLogger logger;
    testsupport::CallbackDouble callback;
    CustomizationDouble customization;
    FrameDouble* frame = nullptr;
    std::unique_ptr<CDTMBaseImpl> dtm;

private:
    std::size_t m_gitStart = 0;
};

} // namespace dtmcoretest
