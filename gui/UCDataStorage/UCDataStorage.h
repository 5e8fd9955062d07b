// The data-storage page: switches the port's data storage on and off and between automatic and
// manual upload, asks for upload, download and clearing, saves the master's content to a file and
// loads one into it, and keeps a log of what was done. Requests are taken as the page shows them
// when asked for and run on the host's ticks; file work runs in the click.
#pragma once
#include "PageLayout/PageLayout.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include "ClsGUI/ClsGUI.h"
#include "PageHost/PageRequest.h"
#include "checkbox.h"
#include "commandbutton.h"
#include "frame.h"
#include "label.h"
#include "textbox.h"
#include "usercontrol.h"
#include "wholefile.h"

namespace orvandi {

class UCDataStorage : public plat::ui::UserControl {
public:
    static constexpr std::u16string_view kProgId = u"Orvandi.UCDataStorage";
    static constexpr CLSID ClassId = plat::MakeGuid("1FC5FCC0-FBD0-4A9D-920C-59DE2D543DAD");
    static constexpr IID DispatchId = plat::MakeGuid("98C3C636-CFDA-4853-A301-4DCCE55CA945");
    // Configuration values: off, on with manual upload, on with automatic upload.
    static constexpr std::int16_t kConfigOff = 0;
    static constexpr std::int16_t kConfigManual = 128;
    static constexpr std::int16_t kConfigAuto = 129;

    // The most content a master's data storage holds: a longer file is not sent.
    static constexpr std::size_t kMaxContent = 4096;

    explicit UCDataStorage(plat::ui::Control* container = nullptr, std::u16string_view name = u"UCDataStorage1");

    void RefreshContents(std::shared_ptr<ClsGUI> c);
    void SetLanguage();
    void Enable(eState state);
    // The request of a reason, as the page shows it now: switching data storage on keeps the upload
    // mode its box shows.
    PageRequest Request(std::int16_t reason);
    // A request asked for and dropped unsent: `why` goes into the log.
    void NotCarriedOut(const std::u16string& why) { AddLog(why); }
    // Another unit is in use: what the boxes say was chosen on the earlier one, so they go off,
    // and nothing is sent for it.
    void ForgetUnit();

    plat::ui::Event<bool /*run*/, std::int16_t /*reason*/> ChangeTimer;

    bool AutoMode = false;

    plat::ui::Label Label1;
    plat::ui::Frame Frame1;
    plat::ui::Label Label2;
    plat::ui::CheckBox CheckEnable;
    plat::ui::Label Label4;
    plat::ui::CheckBox CheckAutoMode;
    plat::ui::CommandButton Command1;
    plat::ui::CommandButton Command5;
    plat::ui::CommandButton Command6;
    plat::ui::CommandButton Command2;
    plat::ui::CommandButton Command3;
    plat::ui::Label Label3;
    plat::ui::TextBox TextLog;
    plat::ui::CommandButton Command4;

protected:
    void UserControl_Resize() override { m_Layout.Apply(); }
    void UserControl_Show() override;
    void UserControl_Terminate() override;

private:
    PageLayout m_Layout;
    void CheckEnable_Click();
    void CheckAutoMode_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void CarryOut(std::int16_t reason, bool automatic);
    void AddLog(std::u16string_view text);
    // Which controls can be used in `state`, for a device of the first IO-Link revision or a later
    // one, with content stored in the master or none.
    void EnableFor(eState state, bool firstRevision, bool loaded);
    // A save or load that did not happen: the person is told why, with the file, and the log says
    // so in place of the line of a done one.
    void ReportFileFailure(std::u16string_view headingKey, const std::u16string& path, const std::u16string& why);
    // A request of the host's tick that the DTM did not carry out: the person is told, and the log
    // says so in place of the line of a done one.
    void ReportNotDone(const std::u16string& action, const std::u16string& why);
    // The DTM call's answer; a call that failed on its way answers 0 with the reason in `failure`.
    std::int32_t CallDtm(const std::function<std::int32_t()>& call, std::u16string& failure) const;
    // The content file the person chose for a save or a load on the master in use; empty when the
    // dialog was cancelled, or when the DTM's master changed while it was open (the person is told,
    // with the file: the action was asked for on the master before).
    std::u16string ContentFileOnMasterInUse(bool save);
    std::u16string ErrorCodeText(std::int32_t result) const;
    // Why a file the page writes itself was not saved, in the page's language.
    std::u16string SaveFailureText(const plat::SaveOutcome& outcome) const;
    // Why a request the DTM answered with `result` was not carried out: the master's status, or
    // the error code.
    std::u16string ResultText(std::int32_t result) const;
    // Why a load the DTM answered with `result` did not happen.
    std::u16string LoadFailureText(std::int32_t result) const;
    std::u16string KeyText(std::u16string_view key) const;
    void RaiseChangeTimer(bool run) { ChangeTimer.Raise(run, 0); }

    std::shared_ptr<ClsGUI> m_Gui;
    // The boxes are set from code, not by the person: their clicks ask for nothing.
    bool m_SettingQuietly = false;
};

} // namespace orvandi
