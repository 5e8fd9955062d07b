// The DTM's status interface: the one handle through which channel, jobs, documents, functions and
// the device-specific DTM read and change the DTM's state, ask whether a call is allowed now, and
// read the DTM's tag, system tag, FDT version and flags. The slot order is fixed.
#pragma once
#include <string>
#include "DTMCore/DTMState.h"

class IDTMStatus {
public:
    virtual ~IDTMStatus() = default;
    // Not forced, a transition the transition table refuses throws 518 and keeps the state.
    virtual void SetState(DTMState state, bool force, const std::u16string& reason) = 0;
    virtual void SetDataSetState(std::int32_t dataSetState) = 0;
    // Activity indicator: 1 off, 2 on, 3 pulse (at most one note per 100 ms), else off silently.
    virtual void SetIsCommunicating(int mode) = 0;
    virtual void SetIsCommunicating(bool communicating) = 0;
    virtual DTMState GetState() = 0;
    virtual std::int32_t GetDataSetState() = 0;
    // Outgoing form: may the DTM make this call into the frame now? Throws 525 if not.
    virtual bool VerifyCondition(FrameCallbackId callbackId) = 0;
    // Incoming form: may the FDT call `condition` be served now? Throws 525 if not.
    virtual bool VerifyCondition(StateCondition condition) = 0;
    virtual bool GetAuxiliaryFlag() = 0;
    virtual void SetAuxiliaryFlag(bool flag) = 0;
    virtual std::u16string GetTag() = 0;
    virtual std::u16string GetSystemTag() = 0;
    virtual std::u16string GetVersionInfo() = 0;
    virtual bool IsPrivateDialogEnabled() = 0;
    virtual void CanOpenPrivateDialog(bool enabled) = 0;
    // 0 FDT 1.2, 1 FDT 1.2.1.
    virtual int GetFdtVersion() = 0;
    virtual std::u16string GetSystemGuiLabel() = 0;
    virtual void SetSystemGuiLabel(const std::u16string& label) = 0;
    virtual void SetIsModifiedInDevice(bool modified) = 0;
    virtual bool IsModifiedInDevice() = 0;
    virtual std::u16string GetAuxiliaryText() = 0;
};
