// A DTM class built on the DTM base the way a device DTM is, with a device customisation that
// records its calls, a scripted frame, and the test thread as the frame's apartment thread, which
// pumps the DTM's message window when the test says so.
#pragma once
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "DTMCore/CDTMBase.h"
#include "tests/dtmcore/DTMCoreFixture.h"
#include "winmsg.h"

namespace dtmentriestest {

using namespace dtmcoretest;

// The device part of a test DTM: accepts one device type, opens its communication when told to.
class TestDtm : public CDTMBase {
public:
    std::u16string Callback_GetTag() override { return u"DTM-9"; }
    bool Callback_VerifyDeviceType(CDeviceType&) override { return acceptDeviceType; }
    void Callback_Initialize(CDeviceType&) override { ++initializations; }
    bool Callback_SetCommunication() override
    {
        if (communicationThrows) throw std::runtime_error("no master");
        return openCommunication;
    }
    void Callback_SetLanguage(const std::u16string& language) override { languages.push_back(language); }
    bool Callback_SetExportedVariables(CDTMParameterDocumentImpl&) override { return takeParameters; }

    bool acceptDeviceType = true;
    bool openCommunication = true;
    bool communicationThrows = false;
    bool takeParameters = true;
    int initializations = 0;
    std::vector<std::u16string> languages;
};

inline BSTR B(const std::u16string& text)
{
    return SysAllocString(text.c_str());
}

// A BSTR owned by the test.
class Bstr {
public:
    explicit Bstr(const std::u16string& text) : m_text(text) {}
    operator BSTR() const { return m_text.GetBSTR(); }

private:
    _bstr_t m_text;
};

inline const std::u16string kDeviceType =
    u"<FDT xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType>"
    u"<fdt:VersionInformation name='Test device' vendor='V' version='1' date='2020-01-01'/>"
    u"</fdt:DtmDeviceType></FDT>";
inline const std::u16string kUserInformation =
    u"<FDT xmlns='x-schema:FDTUserInformationSchema.xml'><UserInformation userLevel='planningEngineer'/></FDT>";
inline std::u16string FrameInformation(const char* release)
{
    return U(std::string("<FDT xmlns='x-schema:DTMInformationSchema.xml'><FDTVersion major='1' minor='2'") +
             (release ? std::string(" release='") + release + "'" : std::string()) + "/></FDT>");
}

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        RegisterSatellite();
        m_gitStart = plat::GlobalInterfaceTableRegistrations();
        frame = testsupport::MakeComObject<FrameDoubleBase>();
        frame->AddRef();
        dtm = std::make_unique<TestDtm>();
    }
    void TearDown() override
    {
        if (dtm) {
            if (dtm->GetImplementation() != nullptr) {
                dtm->GetUIManager().PrepareToRelease();
                dtm->GetImplementation()->SetFrameInterface(nullptr);
            }
            dtm->Terminate();
            plat::PumpUntilIdle();
            dtm.reset();
        }
        plat::PumpUntilIdle();
        EXPECT_EQ(plat::GlobalInterfaceTableRegistrations(), m_gitStart);
        frame->Release();
        CoUninitialize();
    }
    IFdtContainer* Container() { return static_cast<IFdtContainer*>(frame); }

    // Calls a Boolean entry; its answer must be S_OK, and the Boolean is returned.
    template <class Entry>
    bool Ok(Entry&& entry)
    {
        VARIANT_BOOL result = VARIANT_BOOL(7);
        EXPECT_EQ(entry(&result), S_OK);
        EXPECT_TRUE(result == VARIANT_TRUE || result == VARIANT_FALSE);
        return result == VARIANT_TRUE;
    }
    // The road of a new instance up to the state.
    void NewInstanceTo(DTMState state, const char* release = "1")
    {
        ASSERT_EQ(dtm->_InitNew(), S_OK);
        if (state == DTMState_NewCreated) return;
        ASSERT_TRUE(Ok([&](VARIANT_BOOL* r) {
            return dtm->_Environment2(Bstr(u"sys/9"), Container(), Bstr(FrameInformation(release)), r);
        }));
        if (state == DTMState_NewEnabled) return;
        ASSERT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_InitNew(Bstr(kDeviceType), r); }));
        if (state == DTMState_Running) return;
        ASSERT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_Config(Bstr(kUserInformation), r); }));
        if (state == DTMState_Configured) return;
        ASSERT_TRUE(Ok([&](VARIANT_BOOL* r) { return dtm->_SetCommunication(nullptr, r); }));
    }
    std::vector<testsupport::LogLine> LinesWith(const std::string& message) { return LinesOf(logger, message); }

    testsupport::RecordingLogger logger;
    FrameDouble* frame = nullptr;
    std::unique_ptr<TestDtm> dtm;

private:
    std::size_t m_gitStart = 0;
};

} // namespace dtmentriestest
