// The parameter page: reads and writes one ISDU parameter by index and subindex and shows its bytes
// in binary, hexadecimal, decimal or characters. A click only asks the host for a tick with a
// reason; the host takes the request as the page shows it then and carries it out on its tick, so
// device traffic stays in the host's ticks.
#pragma once
#include "PageLayout/PageLayout.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "ClsGUI/ClsGUI.h"
#include "IOLinkComm/IOLinkComm.h"
#include "PageHost/PageRequest.h"
#include "commandbutton.h"
#include "controlarray.h"
#include "frame.h"
#include "label.h"
#include "optionbutton.h"
#include "textbox.h"
#include "usercontrol.h"

namespace orvandi {

class UCParameter : public plat::ui::UserControl {
public:
    static constexpr std::u16string_view kProgId = u"Orvandi.UCParameter";
    static constexpr CLSID ClassId = plat::MakeGuid("091AC441-6F79-48D6-8DB6-82A2110B1AFF");
    static constexpr IID DispatchId = plat::MakeGuid("5A49E6B2-B82A-4D4D-9651-E1BB96BDF676");
    // Reasons for the host's next tick.
    static constexpr std::int16_t kReasonShow = 1;
    static constexpr std::int16_t kReasonRead = 2;
    static constexpr std::int16_t kReasonWrite = 3;
    static constexpr std::int32_t kMaxIndex = 32767;
    static constexpr std::int32_t kMaxSubIndex = 255;
    static constexpr int kMaxWriteBytes = 250;

    explicit UCParameter(plat::ui::Control* container = nullptr, std::u16string_view name = u"UCParameter1");

    void Enable(bool bconnected);
    void RefreshContents(std::shared_ptr<ClsGUI> c);
    void SetLanguage();
    // The request of a reason, as the page shows it now: a read of the index and subindex shown, a
    // write of the text shown, read in the display format shown.
    PageRequest Request(std::int16_t reason);
    // The requests the host runs on one tick, between these two: the result field keeps the
    // failure of one of them, named, over a later one's success.
    void BeginRound();
    void EndRound();
    // The value read came from a unit no longer in use: it goes from the page.
    void ForgetReadValue();
    // A read or write asked for and dropped unsent: `why` takes the place of the last result.
    void NotCarriedOut(const std::u16string& why);
    // No request waits: what was said of work not carried out has been shown on its own.
    void Settled();
    // The read or write asked for waits for the master to answer: the result field says so.
    void Waiting();

    plat::ui::Event<bool /*run*/, std::int16_t /*reason*/> ChangeTimer;

    std::shared_ptr<ClsGUI> m_Gui;
    ByteList m_ReadData;
    std::int32_t m_ReadError = -1;
    std::int16_t m_Format = 0;
    std::optional<std::vector<BYTE>> m_WriteData;

    plat::ui::Frame Frame1;
    plat::ui::Label Label4;
    plat::ui::Label Label3;
    plat::ui::Label Label8;
    plat::ui::ControlArray<plat::ui::OptionButton> Option1;
    plat::ui::CommandButton Command1;
    plat::ui::TextBox TextRdIndex;
    plat::ui::TextBox TextRdSubIndex;
    plat::ui::TextBox TextRd;
    plat::ui::CommandButton Command2;
    plat::ui::TextBox TextWrIndex;
    plat::ui::TextBox TextWrSubIndex;
    plat::ui::TextBox TextWr;
    plat::ui::Label Label2;
    plat::ui::Label LabelError;

protected:
    void UserControl_Resize() override { m_Layout.Apply(); }
    void UserControl_Initialize() override;
    void UserControl_Show() override;
    void UserControl_Terminate() override;

private:
    PageLayout m_Layout;
    void Command1_Click();
    void Command2_Click();
    void Option1_Click(int Index);
    std::int16_t DisplayFormat() const;
    // The value shown anew in the display format chosen.
    void ShowValues();
    void Read(const std::u16string& indexText, const std::u16string& subIndexText);
    void Write(const std::u16string& indexText, const std::u16string& subIndexText, const std::u16string& text,
               std::int16_t format);
    // Index and subindex of two fields' texts; false when either is not valid.
    bool Address(const std::u16string& indexText, const std::u16string& subIndexText, std::int16_t& i,
                 std::int16_t& s) const;
    // What became of a read (`request` Command1) or a write (Command2).
    void ShowResult(const plat::ui::CommandButton& request, std::int32_t r);
    void ShowOutcome(const plat::ui::CommandButton& request, const std::u16string& text, bool failed);
    // Every text of the result field goes here.
    void SetResultText(const std::u16string& text);
    // A read or write asked for: it runs on the host's next tick on which the device answers.
    void Asked(std::int16_t reason);
    // Runs a request; one that fails on its way to the DTM is said in the result field, and false.
    bool CallDtm(const plat::ui::CommandButton& request, const std::function<void()>& call);
    std::u16string KeyText(std::u16string_view key) const;
    std::shared_ptr<ClsGUI> BoundGui() const;

    struct Outcome {
        std::u16string request;
        std::u16string text;
        bool failed;
    };
    bool m_InRound = false;
    // What the host said it did not carry out, while requests asked after it still wait.
    std::u16string m_NotDone;
    std::vector<Outcome> m_Round;
};

} // namespace orvandi
