// The DTM's status as the documents see it: the frame's FDT version, the data-set state and the
// modified-in-device flag are what the test sets; every other operation answers a neutral value.
#pragma once
#include "DTMCore/IDTMStatus.h"

namespace testsupport {

class StatusDouble : public IDTMStatus {
public:
    explicit StatusDouble(int fdtVersion = 0) : fdtVersion(fdtVersion) {}

    int GetFdtVersion() override
    {
        ++fdtVersionCalls;
        return fdtVersion;
    }

    void SetState(DTMState, bool, const std::u16string&) override {}
    void SetDataSetState(std::int32_t) override {}
    void SetIsCommunicating(int) override {}
    void SetIsCommunicating(bool) override {}
    DTMState GetState() override { return DTMState_Up; }
    std::int32_t GetDataSetState() override { return dataSetState; }
    bool VerifyCondition(FrameCallbackId) override { return true; }
    bool VerifyCondition(StateCondition) override { return true; }
    bool GetAuxiliaryFlag() override { return false; }
    void SetAuxiliaryFlag(bool) override {}
    std::u16string GetTag() override { return u""; }
    std::u16string GetSystemTag() override { return u""; }
    std::u16string GetVersionInfo() override { return u""; }
    bool IsPrivateDialogEnabled() override { return false; }
    void CanOpenPrivateDialog(bool) override {}
    std::u16string GetSystemGuiLabel() override { return u""; }
    void SetSystemGuiLabel(const std::u16string&) override {}
    void SetIsModifiedInDevice(bool) override {}
    bool IsModifiedInDevice() override { return modifiedInDevice; }
    std::u16string GetAuxiliaryText() override { return u""; }

    int fdtVersion;
    int fdtVersionCalls = 0;
    std::int32_t dataSetState = DataSetState_Default;
    bool modifiedInDevice = false;
};

} // namespace testsupport
