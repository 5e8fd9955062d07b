// The communication-mode panel above every page host: two indicators and a caption for the port's
// mode, the device's actual cycle time, the target cycle time the user types, and the three mode
// buttons. It has no timer; its page hands it the connection state on every tick.
#pragma once
#include "PageLayout/PageLayout.h"
#include <cstdint>
#include <memory>
#include <string>
#include "ClsGUI/ClsGUI.h"
#include "commandbutton.h"
#include "frame.h"
#include "label.h"
#include "shape.h"
#include "textbox.h"
#include "usercontrol.h"

namespace orvandi {

class IOLinkCommunication : public plat::ui::UserControl {
public:
    static constexpr CLSID ClassId = plat::MakeGuid("5DF0A60D-5C86-432B-BD18-A797BC22161B");
    // Registered under the library's name and the class's, as the other controls are.
    static constexpr std::u16string_view kProgId = u"Orvandi.IOLinkCommunication";
    static constexpr IID DispatchId = plat::MakeGuid("FD4957B5-EA3D-487C-87FA-E3B122FB1FE1");
    static constexpr plat::ui::OLE_COLOR kDarkGrey = RGB(64, 64, 64);
    static constexpr plat::ui::OLE_COLOR kGreen = RGB(0, 255, 0);
    static constexpr plat::ui::OLE_COLOR kRed = RGB(255, 0, 0);
    static constexpr plat::ui::OLE_COLOR kYellow = RGB(255, 255, 0);
    // Highest target accepted while typing, and by the start buttons.
    static constexpr double kEntryLimit = 132.8;
    static constexpr double kStartLimit = 537.0;

    explicit IOLinkCommunication(plat::ui::Control* container = nullptr,
                                 std::u16string_view name = u"IOLinkCommunication1");

    void RefreshContents(std::shared_ptr<ClsGUI> c);
    void SetConnectionState(eState state, bool DTMConnected);
    void SetLanguage();

    plat::ui::Event<bool /*run*/> ChangeTimer;

    std::shared_ptr<ClsGUI> m_Gui;
    std::int16_t m_BlinkCounter = 0;
    eState m_LastState = UNKNOWN;

    plat::ui::Label Label1;
    plat::ui::Frame Frame2;
    plat::ui::Label Label3;
    plat::ui::TextBox TextTarget;
    plat::ui::Label Label2;
    plat::ui::Label LabelError;
    plat::ui::Label Label7;
    plat::ui::TextBox TextActual;
    plat::ui::Label Label6;
    plat::ui::Shape ShapeConnected;
    plat::ui::Label Label4;
    plat::ui::Shape ShapeSIO;
    plat::ui::Label Label5;
    plat::ui::CommandButton BTStart;
    plat::ui::CommandButton BTPreoperate;
    plat::ui::CommandButton BTFallback;

protected:
    void UserControl_Resize() override { m_Layout.Apply(); }
    void UserControl_Initialize() override;
    void UserControl_Terminate() override;

private:
    PageLayout m_Layout;
    void TextTarget_Change();
    void BTStart_Click();
    void BTPreoperate_Click();
    void BTFallback_Click();
    // Both start buttons: a target up to the start limit switches to IO-Link.
    void StartIOLink(bool stayInPreoperate);
    // A mode the master did not take is said, with the button's text: the lamp and state shown
    // stay what the master reports.
    void SayIfNotDone(std::u16string_view buttonKey, std::int32_t result);
    void ShowTarget();
    void ShowActualCycleTime(bool reRead);
    plat::ui::OLE_COLOR Blink(plat::ui::OLE_COLOR lit);
    std::u16string StateLabelKey() const;
    std::u16string Text(std::u16string_view key) const;
    // The binding with its device model; the object-not-set error without one.
    std::shared_ptr<ClsGUI> BoundGui() const;
    bool HasDevice() const { return m_Gui && m_Gui->m_Device; }
};

} // namespace orvandi
