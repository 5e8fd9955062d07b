// The SIO configuration page: mode, output circuit and output value of the port's two switching
// channels, and their levels as lamps and texts. A choice only asks the host for a tick with a
// reason; the host takes the choice as the buttons show it then, carries it out on that tick and
// exchanges the levels on every tick.
#pragma once
#include "PageLayout/PageLayout.h"
#include <cstdint>
#include <memory>
#include <string>
#include "ClsGUI/ClsGUI.h"
#include "PageHost/PageRequest.h"
#include "controlarray.h"
#include "frame.h"
#include "label.h"
#include "optionbutton.h"
#include "picturebox.h"
#include "shape.h"
#include "textbox.h"
#include "uierror.h"
#include "usercontrol.h"

namespace orvandi {

class ClsDevice;

class UCSIOConfig : public plat::ui::UserControl {
public:
    static constexpr std::u16string_view kProgId = u"Orvandi.UCSIOConfig";
    static constexpr CLSID ClassId = plat::MakeGuid("F1CC702D-1024-4D21-BD30-457ADC24B4B2");
    static constexpr IID DispatchId = plat::MakeGuid("9560DE37-47CA-4A90-B9B9-6EE262F41A29");
    static constexpr plat::ui::OLE_COLOR kLampOn = RGB(255, 255, 0);
    static constexpr plat::ui::OLE_COLOR kLampOff = RGB(64, 64, 64);
    // The reasons of a mode choice for channel 1 and channel 2.
    static constexpr std::int16_t kReasonModeP1 = 1;
    static constexpr std::int16_t kReasonModeP2 = 2;

    explicit UCSIOConfig(plat::ui::Control* container = nullptr, std::u16string_view name = u"UCSIOConfig1");

    void RefreshContents(std::shared_ptr<ClsGUI> c);
    void SetLanguage();
    // The bit of a reason among the choices that wait (Enable).
    static constexpr unsigned ReasonBit(std::int16_t reason)
    {
        return reason > 0 && reason < 32 ? 1u << static_cast<unsigned>(reason) : 0u;
    }
    // Choices that still wait to be carried out (`waiting`, the bits of their reasons) keep their
    // mode buttons as the user set them: what is sent once the port answers is what the user chose.
    void Enable(eState state, unsigned waiting = 0);
    // A choice dropped unsent: every button shows again what the device model holds.
    void ShowSettings();
    // The choice of a reason, as its buttons show it now, named by its channel's frame and its
    // button ("Port Mode Channel 2: High - Side"). Carried out, it answers false when the DTM did
    // not reach the master (its time-out, while it waits for a poll or the master is silent):
    // nothing was done or said, and it is to be sent later.
    PageRequest Request(std::int16_t reason);
    // While a choice is raised: the person made it on a button that the page showed usable and
    // has greyed since, so the page showed the port answering when it was made.
    bool MadeAsShownUsable() const { return m_MadeAsShownUsable; }
    // Always 0; the DTM object is not read.
    std::int16_t ActualizeProcessData(IDtm* dtm);

    plat::ui::Event<bool /*run*/, std::int16_t /*reason*/> ChangeTimer;

    bool Updating = false;

    plat::ui::Label Label1;
    plat::ui::Label Label2;
    plat::ui::Frame Frame1;
    plat::ui::Label Label5;
    plat::ui::PictureBox Picture1;
    plat::ui::ControlArray<plat::ui::OptionButton> OptionModeP1;
    plat::ui::Label Label6;
    plat::ui::PictureBox Picture2;
    plat::ui::ControlArray<plat::ui::OptionButton> OptionOutputP1;
    plat::ui::Frame Frame2;
    plat::ui::Label Label7;
    plat::ui::Shape ShapeSIO1;
    plat::ui::Label Label8;
    plat::ui::TextBox TextSIO1;
    plat::ui::Label Label9;
    plat::ui::PictureBox Picture3;
    plat::ui::ControlArray<plat::ui::OptionButton> OptionSetP1;
    plat::ui::Frame Frame3;
    plat::ui::Label Label4;
    plat::ui::PictureBox Picture4;
    plat::ui::ControlArray<plat::ui::OptionButton> OptionModeP2;
    plat::ui::Label Label3;
    plat::ui::PictureBox Picture5;
    plat::ui::ControlArray<plat::ui::OptionButton> OptionOutputP2;
    plat::ui::Frame Frame4;
    plat::ui::Label Label12;
    plat::ui::Shape ShapeSIO2;
    plat::ui::Label Label11;
    plat::ui::TextBox TextSIO2;
    plat::ui::Label Label10;
    plat::ui::PictureBox Picture6;
    plat::ui::ControlArray<plat::ui::OptionButton> OptionSetP2;

protected:
    void UserControl_Resize() override { m_Layout.Apply(); }
    void UserControl_Terminate() override;

private:
    PageLayout m_Layout;
    struct Channel;
    // The channel's frame and the buttons of a reason's choice (none for no such reason).
    struct ChoiceGroup;
    ChoiceGroup GroupOf(std::int16_t reason);
    // Sends choice `i` of a reason's buttons; false when the DTM did not reach the master.
    bool CarryOut(std::int16_t reason, std::int16_t i);
    // Holds Updating set while the page selects buttons itself.
    struct UpdatingGuard;
    Channel ChannelControls(int channel);
    void ValueCaptions(int channel);
    std::u16string KeyText(std::u16string_view key) const;
    // Why a choice was not carried out: the DTM's error number, or the call's failure.
    std::u16string RefusalText(std::int32_t result) const;
    std::u16string CallFailedText(const plat::ui::UiError& e) const;
    // "Not carried out:" with the channel, the choice and why.
    void SayNotDone(const plat::ui::Frame& channel, const std::u16string& choice, const std::u16string& why);
    // Sends the output levels and takes the input bits; a level the master refused is put back.
    void ExchangeLevels(ClsDevice& device);
    std::shared_ptr<ClsGUI> BoundGui() const;

    std::shared_ptr<ClsGUI> m_Gui;
    bool m_MadeAsShownUsable = false;
};

} // namespace orvandi
