// The process-data page: shows the device's inputs, the output image the master holds and an edit
// field for new outputs in a display format the user picks, and starts and stops the master's
// process-data log. Its host's ticks drive it; it asks for an early tick through ChangeTimer.
#pragma once
#include "PageLayout/PageLayout.h"
#include <cstdint>
#include <memory>
#include <string>
#include "ClsGUI/ClsGUI.h"
#include "checkbox.h"
#include "commandbutton.h"
#include "controlarray.h"
#include "frame.h"
#include "label.h"
#include "line.h"
#include "optionbutton.h"
#include "textbox.h"
#include "usercontrol.h"

namespace orvandi {

class UCProcessData : public plat::ui::UserControl {
public:
    static constexpr CLSID ClassId = plat::MakeGuid("E7DB1001-ACF3-4C9F-935D-0957D29A09C4");
    static constexpr std::u16string_view kProgId = u"Orvandi.UCProcessData";
    static constexpr IID DispatchId = plat::MakeGuid("6301F781-7D12-448A-A3D3-E2E31A70BB62");
    // Bit of the port status that marks the inputs valid.
    static constexpr std::int16_t kInputsValid = 8;

    explicit UCProcessData(plat::ui::Control* container = nullptr, std::u16string_view name = u"UCProcessData1");

    void RefreshContents(std::shared_ptr<ClsGUI> c);
    // value: 0 no process data, 1 inputs only, 2 inputs and outputs.
    void Enable(std::int16_t value, bool optAutoUpdate, bool optWrite, bool optRead);
    // One update; the port status, 0 when none was made. The DTM object is not read.
    std::int16_t ActualizeProcessData(IDtm* dtm);
    // The unit in use is another than the one the images shown came from: they go from the page,
    // and the next update reads the new unit's before anything is sent to it.
    void ForgetUnit();
    void SetLanguage();
    // The page is closing: a log it runs ends, since no page could show it or stop it afterwards.
    void EndLogging();
    // The host's tick: a log this page started that runs no more (its master's connection ended)
    // is shown stopped, and the person is told with the file's name.
    void ActualizeLogging();

    plat::ui::Event<bool /*run*/> ChangeTimer;

    bool OneTimeUpdate = false;
    bool AutoUpdate = true;
    std::int16_t Actualstate = 0;

    plat::ui::Frame Frame1;
    plat::ui::Label Label8;
    plat::ui::ControlArray<plat::ui::OptionButton> OptionAnzeige;
    plat::ui::Label Label4;
    plat::ui::TextBox TextInputs;
    plat::ui::CheckBox CheckValidIn;
    plat::ui::Label Label5;
    plat::ui::TextBox TextReadOutputs;
    plat::ui::Label Label2;
    plat::ui::TextBox TextOutputs;
    plat::ui::CheckBox CheckValid;
    plat::ui::CommandButton BTRead;
    plat::ui::CommandButton BTWrite;
    plat::ui::CheckBox CheckAutoUpdate;
    plat::ui::CheckBox CheckLogging;
    plat::ui::Label LabelInterval;
    plat::ui::TextBox TBInterval;
    plat::ui::Label Label1;
    plat::ui::CommandButton BTLogFile;
    plat::ui::TextBox TBLogFile;
    plat::ui::Line Line1;

protected:
    void UserControl_Resize() override { m_Layout.Apply(); }
    void UserControl_Initialize() override;
    void UserControl_Terminate() override;

private:
    PageLayout m_Layout;
    void BTRead_Click();
    void BTWrite_Click();
    void TextOutputs_KeyPress(int& KeyAscii);
    void CheckAutoUpdate_Click();
    void CheckValid_Click();
    void OptionAnzeige_Click(int Index);
    void BTLogFile_Click();
    void CheckLogging_Click();
    void StartLogging();
    // Unticks "Logging" without a stop request: nothing of this page's runs that could be stopped
    // (a stop would end the log of another control of the same device).
    void UntickQuietly();
    // Shows "Logging" as `value` without a request either way.
    void SetLoggingQuietly(int value);
    // Asks the master to stop its log; true when no log is left to stop. A stop not carried out
    // is said.
    bool StopLogging();
    // Whether the DTM still runs the log of that number (0: the number was never told), after a
    // stop that was not carried out.
    bool StillLogging(std::int32_t number);
    // Whether a log may start into `path`: a file that holds something is replaced only when the
    // person agrees, since the master library starts a log on an empty file.
    bool ReplaceAgreed(const std::u16string& path);
    // Notes which log runs now, the one this page just started, and into which file.
    void RememberLog(const std::u16string& path);
    void Message(std::u16string_view key, UINT icon);
    // The answer of the button chosen; `type` holds the icon, and the buttons when not just OK.
    int MessageText(const std::u16string& text, UINT type);
    // What a message says of a file: the key's text, the file, and `more` below it.
    std::u16string AboutFile(std::u16string_view key, const std::u16string& path, const std::u16string& more) const;
    // Why the log into `path` did not start, for the person who asked: the master's answer, or
    // the request's own failure when it did not get through.
    std::u16string RefusedLogText(const std::u16string& path, std::int32_t result, const std::u16string& failure) const;

    int DisplayFormat() const;
    std::u16string OutputText(std::int16_t octets) const;
    std::u16string InputText() const;
    std::int16_t OutputOctets() const;
    static void ShowIfChanged(plat::ui::TextBox& box, const std::u16string& text);
    std::shared_ptr<ClsGUI> BoundGui() const;

    std::shared_ptr<ClsGUI> m_Gui;
    bool FormatChanged = false;
    // The images of the unit in use have not been read since it came: the outputs held are another
    // unit's.
    bool m_NotReadSinceUnit = false;
    bool m_UntickingQuietly = false;
    // The valid mark is being put back after a change the master did not take.
    bool m_RestoringValid = false;
    // The valid mark is being taken off after the master refused it, which declares the outputs
    // invalid.
    bool m_ResettingValid = false;
    // The number the DTM gave the log this page started, 0 when none runs or it cannot be told,
    // and the file it writes.
    std::int32_t m_LogNumber = 0;
    std::u16string m_LogPath;
};

} // namespace orvandi
