// The About page: the DTM's version and build date, the vendor block of the connected master
// product and a button that opens the product's manual. Its timer polls the connection while the
// main control has handed it the binding object; it reports the state and language to the main
// control and, while no known master is open, looks for a newly plugged one.
#pragma once
#include "PageLayout/PageLayout.h"
#include <cstdint>
#include <memory>
#include <string>
#include "ClsGUI/ClsGUI.h"
#include "PageControl/PageControl.h"
#include "commandbutton.h"
#include "frame.h"
#include "label.h"
#include "timer.h"

namespace orvandi {

class IOLinkAbout : public PageControl {
public:
    explicit IOLinkAbout(plat::ui::Control* container = nullptr, std::u16string_view name = u"IOLinkAbout1");

    void RefreshContents(std::shared_ptr<ClsGUI> c) override;

    std::shared_ptr<ClsGUI> m_Gui;
    std::int16_t m_Language = 0;
    eState m_LastState = UNKNOWN;
    std::u16string m_LastProduct = u"keines";

    plat::ui::Label Label1;
    plat::ui::Frame Frame1;
    plat::ui::Label Label3;
    plat::ui::Label Label6;
    plat::ui::Label Label4;
    plat::ui::Label Label7;
    plat::ui::Label Label5;
    plat::ui::Label Label8;
    plat::ui::Frame Frame2;
    plat::ui::Label LabelVendor;
    plat::ui::Label LabelService;
    plat::ui::Label LabelUrl;
    plat::ui::CommandButton Command1;
    plat::ui::Timer Timer1;

protected:
    void UserControl_Resize() override { m_Layout.Apply(); }
    void UserControl_Initialize() override;
    void UserControl_Show() override;
    void UserControl_Terminate() override;

private:
    PageLayout m_Layout;
    void Timer1_Timer();
    void Command1_Click();
    void CheckLanguage();
    void SetLanguage();
    void ShowVendorBlock();
    std::u16string Text(std::u16string_view key) const;
};

} // namespace orvandi
