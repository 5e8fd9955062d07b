// The "IO-Link Data" page: the mode panel, the process-data page and the event list under one
// timer.
#pragma once
#include "IOLinkCommunication/IOLinkCommunication.h"
#include "PageHost/PageHost.h"
#include "UCEventData/UCEventData.h"
#include "UCProcessData/UCProcessData.h"
#include "label.h"

namespace orvandi {

// Supplies the controls and hooks of one page, while PageHost, which is given Timer1, drives them.
// The panel is handed to the host through Panel().
class IOLinkData : public PageHost {
public:
    // COM clients identify the control by this value, so it has to stay the same once registered.
    static constexpr CLSID ClassId = plat::MakeGuid("EED16C33-3DF0-4E18-9AD1-A52B6FF67B7A");
    // Registered under the library's name and the class's, as the other controls are.
    static constexpr std::u16string_view kProgId = u"Orvandi.IOLinkData";
    static constexpr IID DispatchId = plat::MakeGuid("0AB38492-CDB3-48BB-9CB8-AFE3FA6155F6");

    explicit IOLinkData(plat::ui::Control* container = nullptr, std::u16string_view name = u"IOLinkData1");

    // Logging is ended through the host's hook, since the process-data control keeps the log and
    // the page holds no state for it.
    void EndWork() override { UCProcessData1->EndLogging(); }

    // The automatic-update setting and DTM flag that IsChange compares against; the last
    // connection state is not kept among these members.
    bool m_LastAutoUpdate = false;
    bool m_LastDTMConnected = false;

    // Declared ahead of the controls, so it is constructed before them and destroyed after them.
    plat::ui::Timer Timer1;
    plat::ui::UserControlPtr<IOLinkCommunication> IOLinkCommunication1;
    plat::ui::Label Label1;
    plat::ui::UserControlPtr<UCProcessData> UCProcessData1;
    plat::ui::UserControlPtr<UCEventData> UCEventData1;

protected:
    void UserControl_Initialize() override;
    IOLinkCommunication& Panel() override { return *IOLinkCommunication1; }
    void RefreshChildren(const std::shared_ptr<ClsGUI>& c) override;
    void SetChildrenLanguage() override;
    void SetTitle() override;
    void OnShow() override;
    void StepB(ClsGUI& gui) override;
    bool IsChange(ClsGUI& gui, eState state, bool DTMConnected) override;
    void EnableBody(ClsGUI& gui, eState state, bool DTMConnected) override;
    void StepD(ClsGUI& gui, eState state) override;
    void UnitChanged() override { UCProcessData1->ForgetUnit(); }
};

} // namespace orvandi
