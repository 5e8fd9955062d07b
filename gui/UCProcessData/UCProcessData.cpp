#include "UCProcessData/UCProcessData.h"
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "TimerPause/TimerPause.h"
#include "Tools/Tools.h"
#include "eventdispatch.h"
#include "uierror.h"
#include "messagebox.h"
#include "tessivo_logfile.h"
#include "tessivo_products.h"
#include "wtext.h"

namespace orvandi {
namespace {

constexpr int kMaxOutputBytes = 250;
// The master library's answers to a log it does not start: the file cannot be created, a log runs.
constexpr std::int32_t kLogFileNotWritable = -10;
constexpr std::int32_t kLogRunning = -12;
// The same number answers a stop when no log runs.
constexpr std::int32_t kNoLogToStop = -12;

// Whether the file begins as every log the master library writes does: with its header line.
bool HoldsALog(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string first(tessivo::logfile::kHeader.size() + 1, '\0');
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    first.resize(static_cast<std::size_t>(in.gcount()));
    return first.starts_with(tessivo::logfile::kHeader) && first.size() > tessivo::logfile::kHeader.size() &&
           (first.back() == '\r' || first.back() == '\n');
}

// The octets of an image whose length may count bits.
std::int16_t Octets(bool inBytes, std::int16_t length)
{
    return inBytes ? length : static_cast<std::int16_t>((length + 7) / 8);
}

std::u16string ImageText(const ByteList& image, int format, std::int16_t octets)
{
    static const std::vector<std::int32_t> none;
    return Tools::BytesToText(image ? *image : none, format, octets, u"0x", true);
}


} // namespace

UCProcessData::UCProcessData(plat::ui::Control* container, std::u16string_view name)
    : UserControl(container, name), Frame1(this, u"Frame1"), Label8(&Frame1, u"Label8"),
      OptionAnzeige(&Frame1, u"OptionAnzeige"), Label4(&Frame1, u"Label4"), TextInputs(&Frame1, u"TextInputs"),
      CheckValidIn(&Frame1, u"CheckValidIn"), Label5(&Frame1, u"Label5"),
      TextReadOutputs(&Frame1, u"TextReadOutputs"), Label2(&Frame1, u"Label2"), TextOutputs(&Frame1, u"TextOutputs"),
      CheckValid(&Frame1, u"CheckValid"), BTRead(&Frame1, u"BTRead"), BTWrite(&Frame1, u"BTWrite"),
      CheckAutoUpdate(&Frame1, u"CheckAutoUpdate"), CheckLogging(&Frame1, u"CheckLogging"),
      LabelInterval(&Frame1, u"LabelInterval"), TBInterval(&Frame1, u"TBInterval"), Label1(&Frame1, u"Label1"),
      BTLogFile(&Frame1, u"BTLogFile"), TBLogFile(&Frame1, u"TBLogFile"), Line1(&Frame1, u"Line1")
{
    // The data rows' text boxes and the log path take what the page gains in width; the valid marks
    // and the buttons keep to the right edge.
    Move(0, 0, PageLayout::kPageWidth, 2430);
    Tools::PlaceControl(Frame1, 120, 0, 8025, 2370, u"Process Data");
    constexpr int kValue = 1440, kValid = 5385, kRight = 6465, kTextWidth = kValid - 120 - kValue;
    Tools::PlaceControl(Label8, 120, 270, 1215, 255, u"Display");
    const char16_t* formats[] = {u"decimal", u"hex", u"binary"};
    for (int i = 0; i < 3; ++i) {
        Tools::PlaceControl(OptionAnzeige.Load(i), kValue + 1080 * i, 255, 1020, 285, formats[i]);
        OptionAnzeige(i).Click.Connect([this](int index) { OptionAnzeige_Click(index); });
    }
    OptionAnzeige(1).SetValue(true);
    Tools::PlaceControl(Label4, 120, 615, 1215, 255, u"Input data");
    Tools::PlaceControl(TextInputs, kValue, 570, kTextWidth, 315);
    TextInputs.SetLocked(true);
    Tools::PlaceControl(CheckValidIn, kValid, 585, 960, 285, u"valid");
    CheckValidIn.SetEnabled(false);
    // The translated titles of the output rows take two lines.
    Tools::PlaceControl(Label5, 120, 945, 1215, 420, u"Output data");
    Tools::PlaceControl(TextReadOutputs, kValue, 990, kTextWidth, 315);
    TextReadOutputs.SetLocked(true);
    Tools::PlaceControl(Label2, 120, 1380, 1215, 420, u"Output data");
    Tools::PlaceControl(TextOutputs, kValue, 1410, kTextWidth, 315);
    Tools::PlaceControl(CheckValid, kValid, 1425, 960, 285, u"valid");
    Tools::PlaceControl(BTRead, kRight, 540, 1440, 375, u"Read");
    Tools::PlaceControl(CheckAutoUpdate, kRight, 1005, 1440, 285, u"Auto update");
    CheckAutoUpdate.SetValue(plat::ui::vbChecked);
    Tools::PlaceControl(BTWrite, kRight, 1380, 1440, 375, u"Write");
    Tools::PlaceControl(Line1, 120, 1860, 7785, 15);
    Tools::PlaceControl(CheckLogging, 120, 1965, 1440, 285, u"Aufzeichnung");
    Tools::PlaceControl(LabelInterval, 1620, 1980, 720, 255, u"Interval");
    Tools::PlaceControl(TBInterval, 2400, 1935, 735, 315);
    Tools::PlaceControl(Label1, 3180, 1980, 315, 255, u"ms");
    Tools::PlaceControl(BTLogFile, 3600, 1905, 1380, 375, u"Log File");
    Tools::PlaceControl(TBLogFile, 5100, 1935, 2805, 315);
    m_Layout.Add(Frame1, PageLayout::kGrow);
    for (plat::ui::Control* text : {&TextInputs, &TextReadOutputs, &TextOutputs}) m_Layout.Add(*text, PageLayout::kGrow);
    for (plat::ui::Control* right : {static_cast<plat::ui::Control*>(&CheckValidIn), static_cast<plat::ui::Control*>(&CheckValid),
                                     static_cast<plat::ui::Control*>(&BTRead), static_cast<plat::ui::Control*>(&CheckAutoUpdate),
                                     static_cast<plat::ui::Control*>(&BTWrite)})
        m_Layout.Add(*right, PageLayout::kFollow);
    m_Layout.Add(Line1, PageLayout::kGrow);
    m_Layout.Add(TBLogFile, PageLayout::kGrow);

    BTRead.Click.Connect([this] { BTRead_Click(); });
    BTWrite.Click.Connect([this] { BTWrite_Click(); });
    TextOutputs.KeyPress.Connect([this](int& key) { TextOutputs_KeyPress(key); });
    CheckAutoUpdate.Click.Connect([this] { CheckAutoUpdate_Click(); });
    CheckValid.Click.Connect([this] { CheckValid_Click(); });
    BTLogFile.Click.Connect([this] { BTLogFile_Click(); });
    CheckLogging.Click.Connect([this] { CheckLogging_Click(); });
}

void UCProcessData::UserControl_Initialize()
{
    m_Gui.reset();
    AutoUpdate = true;
    OneTimeUpdate = false;
    FormatChanged = false;
}

void UCProcessData::UserControl_Terminate() { m_Gui.reset(); }

void UCProcessData::RefreshContents(std::shared_ptr<ClsGUI> c) { m_Gui = std::move(c); }

std::shared_ptr<ClsGUI> UCProcessData::BoundGui() const
{
    if (!m_Gui || !m_Gui->m_Device) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCProcessData");
    return m_Gui;
}

int UCProcessData::DisplayFormat() const
{
    for (int i = 0; i < 3; ++i)
        if (OptionAnzeige(i).Value()) return i;
    return 0;
}

std::int16_t UCProcessData::OutputOctets() const
{
    std::int16_t length = 0;
    const bool inBytes = m_Gui->m_Device->OutLength(length);
    return Octets(inBytes, length);
}

std::u16string UCProcessData::OutputText(std::int16_t octets) const
{
    return ImageText(m_Gui->m_Device->ProcessOutputs, DisplayFormat(), octets);
}

std::u16string UCProcessData::InputText() const
{
    std::int16_t length = 0;
    const bool inBytes = m_Gui->m_Device->InLength(length);
    return ImageText(m_Gui->m_Device->ProcessInputs, DisplayFormat(), Octets(inBytes, length));
}

void UCProcessData::ShowIfChanged(plat::ui::TextBox& box, const std::u16string& text)
{
    if (box.Text() != text) box.SetText(text);
}

void UCProcessData::Enable(std::int16_t value, bool optAutoUpdate, bool optWrite, bool optRead)
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    const bool any = value != 0;
    OptionAnzeige.ForEach([any](plat::ui::OptionButton& option) { option.SetEnabled(any); });
    for (plat::ui::Control* control : std::initializer_list<plat::ui::Control*>{
             &TBInterval, &CheckLogging, &LabelInterval, &Label1, &BTLogFile, &CheckAutoUpdate})
        control->SetEnabled(any);
    TextInputs.SetEnabled(any && optRead);
    TextReadOutputs.SetEnabled(any && gui->m_Device->ByteOutputLength() > 0);
    const bool writable = value == 2 && optWrite;
    TextOutputs.SetEnabled(writable);
    CheckValid.SetEnabled(writable);
    BTWrite.SetEnabled(writable);
    BTRead.SetEnabled(any && !optAutoUpdate && optRead);
    CheckValidIn.SetEnabled(false);

    TBInterval.SetText(TBInterval.Enabled() ? u"10" : u"");
    Actualstate = value;
    if (any) {
        if (!m_NotReadSinceUnit) {
            ShowIfChanged(TextReadOutputs, OutputText(OutputOctets()));
            TextOutputs.SetText(Tools::CaptionText(TextReadOutputs.Text()));
        }
        if (optWrite) OneTimeUpdate = true;
    } else {
        TextReadOutputs.SetText(u"");
        TextInputs.SetText(u"");
    }
}

std::int16_t UCProcessData::ActualizeProcessData(IDtm* /*dtm*/)
{
    struct ConsumeOneTime {
        bool& flag;
        ~ConsumeOneTime() { flag = false; }
    } consume{OneTimeUpdate};
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    ClsDevice& device = *gui->m_Device;
    if (device.SensorState != FOUND && device.SensorState != SIO) return 0;
    std::int32_t r = 0;
    if (OneTimeUpdate && !m_NotReadSinceUnit) {
        r = device.ExchangeProcessImage();
    } else {
        r = device.ReadProcessImage();
        if (device.ReadProcessOutputs() == 0 && m_NotReadSinceUnit) {
            // The write box takes the unit's own outputs in place of another's.
            m_NotReadSinceUnit = false;
            FormatChanged = true;
        }
    }
    if (m_NotReadSinceUnit) return device.ActualStatus;
    const std::u16string outputs = OutputText(device.ByteOutputLength());
    if (FormatChanged) {
        TextOutputs.SetText(outputs);
        FormatChanged = false;
    }
    ShowIfChanged(TextReadOutputs, outputs);
    if (r == 0) {
        ShowIfChanged(TextInputs, InputText());
        CheckValidIn.SetValue((device.ActualStatus & kInputsValid) != 0 ? plat::ui::vbChecked : plat::ui::vbUnchecked);
    }
    return device.ActualStatus;
}

void UCProcessData::ForgetUnit()
{
    m_NotReadSinceUnit = true;
    for (plat::ui::TextBox* box : {&TextInputs, &TextReadOutputs, &TextOutputs}) box->SetText(u"");
    OneTimeUpdate = true;
}

void UCProcessData::BTRead_Click()
{
    OneTimeUpdate = true;
    ChangeTimer.Raise(true);
}

void UCProcessData::BTWrite_Click()
{
    struct AskForTick {
        UCProcessData& page;
        ~AskForTick() { page.ChangeTimer.Raise(true); }
    } ask{*this};
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    std::vector<BYTE> bytes;
    if (!Tools::ParseBytes(TextOutputs.Text(), DisplayFormat(), gui->m_Device->ByteOutputLength(), bytes,
                           kMaxOutputBytes, true))
        return;
    gui->m_Device->SetOutputs(std::span<const BYTE>(bytes));
    OneTimeUpdate = true;
}

void UCProcessData::TextOutputs_KeyPress(int& KeyAscii)
{
    if (KeyAscii == plat::ui::vbKeyReturn) BTWrite_Click();
}

void UCProcessData::CheckAutoUpdate_Click()
{
    AutoUpdate = CheckAutoUpdate.Value() == plat::ui::vbChecked;
    ChangeTimer.Raise(true);
}

void UCProcessData::CheckValid_Click()
{
    if (m_RestoringValid) return;
    TimerPause pause([this](bool run) { ChangeTimer.Raise(run); });
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    const bool valid = CheckValid.Value() == plat::ui::vbChecked;
    std::int32_t r = 0;
    std::u16string why;
    try {
        r = gui->m_Device->SetOutputsValid(valid);
    } catch (const plat::ui::UiError& e) {
        why = gui->GetUILabel(u"PAGECallFailed", -1) + u" " + e.Description();
    }
    // The reset after a refused valid mark: its own failure changes nothing that the refusal's
    // message does not say already.
    if ((why.empty() && r == 0) || m_ResettingValid) return;
    if (why.empty()) why = gui->GetUILabel(u"ERRORCode", -1) + u" " + Tools::DecimalText(r);
    // The box shows what the master was last told. Outputs that did not become valid are declared
    // invalid, as the unticked box says; outputs that stayed valid get their tick back unsent.
    if (valid) {
        m_ResettingValid = true;
        plat::ui::ResumeNext([this] { CheckValid.SetValue(plat::ui::vbUnchecked); });
        m_ResettingValid = false;
    } else {
        m_RestoringValid = true;
        plat::ui::ResumeNext([this] { CheckValid.SetValue(plat::ui::vbChecked); });
        m_RestoringValid = false;
    }
    MessageText(gui->GetUILabel(u"PROCValidNotSet", -1) + u"\r\n" + why, MB_ICONERROR);
}

void UCProcessData::OptionAnzeige_Click(int /*Index*/)
{
    OneTimeUpdate = true;
    FormatChanged = true;
    ChangeTimer.Raise(true);
}

void UCProcessData::BTLogFile_Click()
{
    TimerPause pause([this](bool run) { ChangeTimer.Raise(run); });
    const std::u16string path = Tools::SaveFileDialog(u"*.csv", hWnd(), u"ProcessData.csv");
    if (!path.empty()) TBLogFile.SetText(path);
}

void UCProcessData::CheckLogging_Click()
{
    if (m_UntickingQuietly) return;
    TimerPause pause([this](bool run) { ChangeTimer.Raise(run); });
    if (CheckLogging.Value() != plat::ui::vbChecked) {
        const std::int32_t stopping = m_LogNumber;
        m_LogNumber = 0;
        if (StopLogging() || !StillLogging(stopping)) return;
        // The box shows the log that runs on, and the person can stop it again.
        m_LogNumber = stopping;
        SetLoggingQuietly(plat::ui::vbChecked);
        return;
    }
    StartLogging();
}

void UCProcessData::StartLogging()
{
    // From here on a step that fails is skipped and the handler goes on with the next one, so
    // that a start that failed ends like a refused one and the box tells the truth.
    using plat::ui::ResumeNext;
    const auto uncheck = [this] { ResumeNext([this] { CheckLogging.SetValue(plat::ui::vbUnchecked); }); };
    // The file named when the box was ticked is the log's, whatever is typed while the start
    // waits for the master or its question waits for the person.
    const std::u16string path = TBLogFile.Text();
    // A tick held while the page waited for a master that went silent reaches the page after the
    // silence greyed it and emptied the interval: the log cannot start because of the master, not
    // because of the interval. Nothing went out, so no stop follows either.
    if (!CheckLogging.Enabled()) {
        UntickQuietly();
        ResumeNext([&] {
            MessageText(AboutFile(u"PROCESSLogNotStarted", path, BoundGui()->GetUILabel(u"PAGENoAnswerAsked", -1)),
                        MB_ICONERROR);
        });
        return;
    }
    std::int32_t interval = 0;
    // An interval is a count of milliseconds: a negative one would reach the master as one of
    // weeks, so the person is asked for a valid one as for a text that is no number.
    if (!Tools::TextToLong(TBInterval.Text(), interval) || interval < 0) {
        ResumeNext([this] { Message(u"PROCESSEnterValidInterval", MB_ICONINFORMATION); });
        uncheck();
        return;
    }
    if (path.empty()) {
        ResumeNext([this] { Message(u"PROCESSEnterValidFile", MB_ICONINFORMATION); });
        uncheck();
        return;
    }
    if (!ReplaceAgreed(path)) {
        UntickQuietly();
        return;
    }
    ResumeNext([&] { TBInterval.SetText(Tools::DecimalText(interval)); });
    if (interval == 0) interval = 1;
    std::int32_t r = 0;
    std::u16string failure; // the call's own error, when the request did not get through
    try {
        r = BoundGui()->m_Device->StartDataLogging(path, interval);
    } catch (const plat::ui::UiError& e) {
        failure = e.Description();
    } catch (...) {
    }
    if (r > 0) {
        RememberLog(path);
        ResumeNext([&] { TBInterval.SetText(Tools::DecimalText(r)); });
        if (r != interval) ResumeNext([this] { Message(u"PROCESSIntervalRounded", 0); });
        return;
    }
    // A refused start must not look like a running log: the box goes off and the person learns
    // why. No stop goes out: a log that runs is another control's.
    UntickQuietly();
    ResumeNext([&] { MessageText(RefusedLogText(path, r, failure), MB_ICONERROR); });
}

void UCProcessData::UntickQuietly() { SetLoggingQuietly(plat::ui::vbUnchecked); }

void UCProcessData::SetLoggingQuietly(int value)
{
    m_UntickingQuietly = true;
    plat::ui::ResumeNext([this, value] { CheckLogging.SetValue(value); });
    m_UntickingQuietly = false;
}

bool UCProcessData::ReplaceAgreed(const std::u16string& path)
{
    std::error_code error;
    const std::filesystem::path file(plat::Utf16ToUtf8(path));
    const bool holds = std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) > 0 && !error;
    if (!holds) return true;
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    return MessageText(AboutFile(HoldsALog(file) ? u"PROCESSLogFileHolds" : u"PROCESSFileExists", path,
                                 gui->GetUILabel(u"PROCESSLogReplace", -1)),
                       MB_ICONQUESTION | MB_YESNO) == IDYES;
}

void UCProcessData::RememberLog(const std::u16string& path)
{
    m_LogPath = path;
    m_LogNumber = 0;
    try {
        m_LogNumber = std::max(0, BoundGui()->m_Device->RunningDataLog());
    } catch (const plat::ui::UiError&) {
        // A DTM that cannot tell: the box shows what the person chose, as it always did.
    }
}

void UCProcessData::ActualizeLogging()
{
    if (m_LogNumber <= 0 || CheckLogging.Value() != plat::ui::vbChecked || !m_Gui || !m_Gui->m_Device) return;
    std::int32_t running = -1;
    try {
        running = m_Gui->m_Device->RunningDataLog();
    } catch (const plat::ui::UiError&) {
    }
    if (running < 0 || running == m_LogNumber) return;
    // It ended without the person: no stop goes out (a log that runs now is another control's).
    m_LogNumber = 0;
    UntickQuietly();
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    MessageText(AboutFile(u"PROCESSLogStopped", m_LogPath, gui->GetUILabel(u"PROCESSLogConnectionEnded", -1)), MB_ICONWARNING);
}

void UCProcessData::EndLogging()
{
    const std::int32_t number = std::exchange(m_LogNumber, 0);
    if (CheckLogging.Value() != plat::ui::vbChecked || !m_Gui || !m_Gui->m_Device) return;
    // The control is closing: nobody is there to answer a box, and the frame must not wait for the
    // master. The DTM stops the log on a thread of its own; one it could not stop now is said in
    // the frame's log.
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    std::u16string why;
    try {
        const std::int32_t running = gui->m_Device->RunningDataLog();
        // A log that runs now under another number is another control's.
        const bool ours = running != 0 && (number == 0 || running < 0 || running == number);
        const std::int32_t r = ours ? gui->m_Device->StopDataLoggingAtClose() : 0;
        if (r != 0 && r != kNoLogToStop) why = gui->GetUILabel(u"ERRORCode", -1) + u" " + Tools::DecimalText(r);
    } catch (const plat::ui::UiError& e) {
        why = gui->GetUILabel(u"PAGECallFailed", -1) + u" " + e.Description();
    }
    UntickQuietly();
    if (why.empty()) return;
    try {
        gui->TellFrame(gui->GetUILabel(u"PROCESSLogNotStopped", -1) + u" " + TBLogFile.Text() + u" " + why);
    } catch (const plat::ui::UiError&) {
        // A DTM that takes no line: the DTM's own log holds its answer to the stop.
    }
}

bool UCProcessData::StopLogging()
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    std::u16string why;
    try {
        const std::int32_t r = gui->m_Device->StopDataLogging();
        // No log left to stop is what the stop was for.
        if (r == 0 || r == kNoLogToStop) return true;
        why = gui->GetUILabel(u"ERRORCode", -1) + u" " + Tools::DecimalText(r);
    } catch (const plat::ui::UiError& e) {
        why = gui->GetUILabel(u"PAGECallFailed", -1) + u" " + e.Description();
    }
    // A stop that was not carried out may leave the master logging: the person must know.
    MessageText(AboutFile(u"PROCESSLogNotStopped", TBLogFile.Text(), why), MB_ICONERROR);
    return false;
}

bool UCProcessData::StillLogging(std::int32_t number)
{
    std::int32_t running = -1;
    try {
        running = BoundGui()->m_Device->RunningDataLog();
    } catch (const plat::ui::UiError&) {
    }
    // A DTM that cannot tell, after a stop that failed, may well hold the log still.
    if (running < 0) return true;
    return running > 0 && (number == 0 || running == number);
}

std::u16string UCProcessData::RefusedLogText(const std::u16string& path, std::int32_t result,
                                             const std::u16string& failure) const
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    const std::u16string why = !failure.empty()                ? failure
                               : result == kLogFileNotWritable ? gui->GetUILabel(u"PROCESSLogFileNotWritable", -1)
                               : result == kLogRunning         ? gui->GetUILabel(u"PROCESSLogRunning", -1)
                                                               : gui->GetUILabel(u"ERRORCode", -1) + u" " +
                                                                     Tools::DecimalText(result);
    return AboutFile(u"PROCESSLogNotStarted", path, why);
}

std::u16string UCProcessData::AboutFile(std::u16string_view key, const std::u16string& path, const std::u16string& more) const
{
    return BoundGui()->GetUILabel(key, -1) + u"\r\n" + path + u"\r\n" + more;
}

void UCProcessData::Message(std::u16string_view key, UINT icon) { MessageText(BoundGui()->GetUILabel(key, -1), icon); }

int UCProcessData::MessageText(const std::u16string& text, UINT type)
{
    return plat::ui::MsgBox(text, type, plat::AnsiToUtf16(tessivo::products::kLineDisplayName), hWnd());
}

void UCProcessData::SetLanguage()
{
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    const auto text = [&gui](std::u16string_view key) { return Tools::CaptionText(gui->GetUILabel(key, -1)); };
    Frame1.SetCaption(text(u"PROCFrame1"));
    BTRead.SetCaption(gui->GetUILabel(u"PROCBTRead", -1));
    BTWrite.SetCaption(gui->GetUILabel(u"PROCBTWrite", -1));
    Label8.SetCaption(text(u"PROCDisplay"));
    OptionAnzeige(2).SetCaption(text(u"PROCOpt1"));
    OptionAnzeige(1).SetCaption(text(u"PROCOpt2"));
    OptionAnzeige(0).SetCaption(text(u"PROCOpt3"));
    Label4.SetCaption(text(u"PROCInputs"));
    Label5.SetCaption(text(u"PROCOutputs"));
    CheckValid.SetCaption(text(u"PROCValid"));
    CheckValidIn.SetCaption(text(u"PROCValid"));
    Label2.SetCaption(text(u"PROCOutputText"));
    CheckAutoUpdate.SetCaption(text(u"DATACheckUpdate"));
    CheckLogging.SetCaption(text(u"DATACheckLogging"));
    BTLogFile.SetCaption(text(u"DATABTLogging"));
    LabelInterval.SetCaption(text(u"DATALabelInterval"));
}

} // namespace orvandi
