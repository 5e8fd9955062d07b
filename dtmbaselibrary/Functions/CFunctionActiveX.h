// A function entry whose user interface is an ActiveX control: it names the control's ProgID,
// asks the frame to open the control when invoked, and counts as disabled while its control is
// open.
#pragma once
#include <cstdint>
#include <string>
#include "Functions/CFunctionBase.h"
#include "Functions/IFunctionActiveXInfo.h"
#include "Functions/IFunctionCommand.h"

class IFunctionUIManager;

class CFunctionActiveX : public CFunctionBase, public IFunctionActiveXInfo, public IFunctionCommand {
public:
    // The user-interface manager is not owned; without one no control counts as open and none
    // can be opened.
    CFunctionActiveX(std::int32_t id, const std::u16string& progId, IFunctionUIManager* uiManager);
    ~CFunctionActiveX() override;

    bool IsEnabled(OperationPhase phase) override;
    std::u16string GetProgId() override;
    void Invoke(const std::u16string& invokeId, IDTMNotification* notification) override;

private:
    const std::u16string m_progId;
    IFunctionUIManager* const m_uiManager;
};
