// The device information page: the identification and communication parameters of the device at
// the master's port, read once whenever the state changes to one in which a device answers, with
// the communication-mode panel above them. Its own timer polls the connection state.
#pragma once
#include "PageLayout/PageLayout.h"
#include <cstdint>
#include <memory>
#include <string>
#include "ClsGUI/ClsGUI.h"
#include "IOLinkCommunication/IOLinkCommunication.h"
#include "PageControl/PageControl.h"
#include "checkbox.h"
#include "frame.h"
#include "label.h"
#include "timer.h"

namespace orvandi {

class UCDeviceInfo : public PageControl {
public:
    static constexpr std::u16string_view kProgId = u"Orvandi.UCDeviceInfo";
    static constexpr CLSID ClassId = plat::MakeGuid("6420DE32-77D7-4160-B30C-D0AC1F1C5097");
    static constexpr IID DispatchId = plat::MakeGuid("832C801E-6EBE-4C15-955A-7E71010FB1DF");

    explicit UCDeviceInfo(plat::ui::Control* container = nullptr, std::u16string_view name = u"UCDeviceInfo1");

    void RefreshContents(std::shared_ptr<ClsGUI> c) override;

    std::shared_ptr<ClsGUI> m_Gui;
    eState m_LastState = OFFLINE;
    std::int16_t m_Language = 0;

    plat::ui::Timer Timer1;
    plat::ui::UserControlPtr<IOLinkCommunication> IOLinkCommunication1;
    plat::ui::Label label1;
    plat::ui::Frame Frame1;
    plat::ui::Label Label3, Label4, Label5, Label9, Label10, Label11, Label2, LabelDez;
    plat::ui::Label TextVendor, TextDevice, TextFunction, TextVendorID, TextVendorDez, TextDeviceID, TextDeviceDez,
        TextProductID;
    plat::ui::Frame Frame2;
    plat::ui::Label Label15, Label17, Label6, Label19, LabelInLen, Label24, LabelOutLen, Label26, Label12, Label21,
        Label7;
    plat::ui::Label TextRevision, TextMinCycle, TextInLength, TextOutLength, TextCapabilities, TextBaudrate;
    plat::ui::CheckBox CheckSIO;

protected:
    void UserControl_Resize() override { m_Layout.Apply(); }
    void UserControl_Initialize() override;
    void UserControl_Show() override;
    void UserControl_Hide() override;
    void UserControl_Terminate() override;

private:
    PageLayout m_Layout;
    void Timer1_Timer();
    void RunTick(ClsGUI& gui, std::u16string& progress);
    void ShowValues(ClsGUI& gui, eState state, std::u16string& progress);
    void ClearValues();
    void ShowNames();
    void CheckLanguage();
    void SetLanguage();
    std::u16string KeyText(std::u16string_view key) const;
};

} // namespace orvandi
