// The DTM's status interface as the version extenders and tag filters use it: a state that the test
// sets, a tag, and a count of the state reads. Everything else answers a neutral value.
#pragma once
#include <atomic>
#include <string>
#include "DTMCore/IDTMStatus.h"

namespace testsupport {

class TestOwner : public IDTMStatus {
public:
    explicit TestOwner(std::u16string tag = u"TestTag") : m_tag(std::move(tag)) {}

    void SetState(DTMState state, bool, const std::u16string&) override { m_state = state; }
    void SetDataSetState(std::int32_t) override {}
    void SetIsCommunicating(int) override {}
    void SetIsCommunicating(bool) override {}
    DTMState GetState() override
    {
        ++m_stateReads;
        return m_state;
    }
    std::int32_t GetDataSetState() override { return 0; }
    bool VerifyCondition(FrameCallbackId) override { return true; }
    bool VerifyCondition(StateCondition) override { return true; }
    bool GetAuxiliaryFlag() override { return false; }
    void SetAuxiliaryFlag(bool) override {}
    std::u16string GetTag() override { return m_tag; }
    std::u16string GetSystemTag() override { return u""; }
    std::u16string GetVersionInfo() override { return u""; }
    bool IsPrivateDialogEnabled() override { return false; }
    void CanOpenPrivateDialog(bool) override {}
    int GetFdtVersion() override { return 0; }
    std::u16string GetSystemGuiLabel() override { return u""; }
    void SetSystemGuiLabel(const std::u16string&) override {}
    void SetIsModifiedInDevice(bool) override {}
    bool IsModifiedInDevice() override { return false; }
    std::u16string GetAuxiliaryText() override { return u""; }

    void Set(DTMState state) { m_state = state; }
    int StateReads() const { return m_stateReads; }

private:
    std::u16string m_tag;
    std::atomic<DTMState> m_state{DTMState_Up};
    std::atomic<int> m_stateReads{0};
};

} // namespace testsupport
