#include "UCDataStorage/UCDataStorage.h"
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "SaveFailure/SaveFailure.h"
#include "TimerPause/TimerPause.h"
#include "Tools/Tools.h"
#include "hostloop.h"
#include "messagebox.h"
#include "tessivo_products.h"
#include "uierror.h"
#include "wholefile.h"
#include "wtext.h"

namespace orvandi {
namespace {

// The DTM's answers of a save or load that failed on the file, or on the content's size, and of
// a save with nothing to save.
constexpr std::int32_t kFileNotCreated = -10;
constexpr std::int32_t kFileNotWritten = -4;
constexpr std::int32_t kFileNotRead = -10;
constexpr std::int32_t kContentTooLong = -4;
constexpr std::int32_t kNoContent = -20;
// The DTM's answer of a save of a file or into a folder this user may not write.
constexpr std::int32_t kFileNotPermitted = -21;

// The file's bytes, one more than the master's data storage holds at most, so that a longer file
// shows as such; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadContentFile(const std::u16string& path)
{
    std::ifstream file(plat::Utf16ToUtf8(path), std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> bytes(UCDataStorage::kMaxContent + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (file.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

bool Either(eState state, std::initializer_list<eState> states)
{
    for (const eState s : states)
        if (state == s) return true;
    return false;
}

} // namespace

UCDataStorage::UCDataStorage(plat::ui::Control* container, std::u16string_view name)
    : UserControl(container, name), Label1(this, u"Label1"), Frame1(this, u"Frame1"), Label2(&Frame1, u"Label2"),
      CheckEnable(&Frame1, u"CheckEnable"), Label4(&Frame1, u"Label4"), CheckAutoMode(&Frame1, u"CheckAutoMode"),
      Command1(&Frame1, u"Command1"), Command5(&Frame1, u"Command5"), Command6(&Frame1, u"Command6"),
      Command2(&Frame1, u"Command2"), Command3(&Frame1, u"Command3"), Label3(&Frame1, u"Label3"),
      TextLog(&Frame1, u"TextLog"), Command4(&Frame1, u"Command4")
{
    // The log takes what the page gains in width; its button keeps to the right edge.
    Move(0, 0, PageLayout::kPageWidth, 3240);
    Tools::PlaceControl(Label1, 120, 0, 6000, 255, u"Parameter Exchange");
    Tools::PlaceControl(Frame1, 120, 270, 8025, 2970, u"Data Storage");
    Tools::PlaceControl(Label2, 480, 285, 1860, 255, u"Enable");
    Tools::PlaceControl(CheckEnable, 120, 285, 255, 255, u"Check1");
    Tools::PlaceControl(Label4, 480, 615, 1860, 255, u"Automatic Upload");
    Tools::PlaceControl(CheckAutoMode, 120, 615, 255, 255, u"Check1");
    const std::pair<plat::ui::CommandButton*, const char16_t*> buttons[] = {
        {&Command1, u"Upload from Device"}, {&Command5, u"Download to Device"}, {&Command6, u"Delete Content"},
        {&Command2, u"Save to File"},       {&Command3, u"Load From File"}};
    int top = 945;
    for (const auto& [button, caption] : buttons) {
        Tools::PlaceControl(*button, 120, top, 2220, 360, caption);
        top += 390;
    }
    Tools::PlaceControl(Label3, 2520, 285, 1095, 255, u"Status");
    Tools::PlaceControl(TextLog, 2520, 585, 5385, 1845);
    TextLog.SetMultiLine(true);
    Tools::PlaceControl(Command4, 5865, 2505, 2040, 360, u"Save Log File");
    m_Layout.Add(Frame1, PageLayout::kGrow);
    m_Layout.Add(TextLog, PageLayout::kGrow);
    m_Layout.Add(Command4, PageLayout::kFollow);
    CheckEnable.Click.Connect([this] { CheckEnable_Click(); });
    CheckAutoMode.Click.Connect([this] { CheckAutoMode_Click(); });
    Command1.Click.Connect([this] { ChangeTimer.Raise(true, 2); });
    Command5.Click.Connect([this] { ChangeTimer.Raise(true, 1); });
    Command6.Click.Connect([this] { ChangeTimer.Raise(true, 7); });
    Command2.Click.Connect([this] { Command2_Click(); });
    Command3.Click.Connect([this] { Command3_Click(); });
    Command4.Click.Connect([this] { Command4_Click(); });
    // As the page stands before its host's first tick: no device, nothing stored, switched off.
    EnableFor(UNKNOWN, false, false);
}

void UCDataStorage::UserControl_Show() { AutoMode = CheckAutoMode.Value() == plat::ui::vbChecked; }

void UCDataStorage::UserControl_Terminate() { m_Gui.reset(); }

void UCDataStorage::RefreshContents(std::shared_ptr<ClsGUI> c) { m_Gui = std::move(c); }

void UCDataStorage::AddLog(std::u16string_view text)
{
    if (!m_Gui || !m_Gui->m_Device || text.empty()) return;
    ClsDevice& device = *m_Gui->m_Device;
    device.DataStorageLog += u"\r\n";
    device.DataStorageLog += text;
    device.bDSLogChanged = true;
}

std::u16string UCDataStorage::KeyText(std::u16string_view key) const
{
    if (!m_Gui) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCDataStorage");
    return m_Gui->GetUILabel(key, -1);
}

void UCDataStorage::ForgetUnit()
{
    m_SettingQuietly = true;
    CheckEnable.SetValue(plat::ui::vbUnchecked);
    CheckAutoMode.SetValue(plat::ui::vbUnchecked);
    m_SettingQuietly = false;
    AutoMode = false;
}

void UCDataStorage::CheckEnable_Click()
{
    if (m_SettingQuietly) return;
    const bool on = CheckEnable.Value() == plat::ui::vbChecked;
    AddLog(KeyText(on ? u"DSEnabled" : u"DSDisabled"));
    ChangeTimer.Raise(true, on ? 3 : 4);
}

void UCDataStorage::CheckAutoMode_Click()
{
    if (m_SettingQuietly) return;
    AutoMode = CheckAutoMode.Value() == plat::ui::vbChecked;
    AddLog(KeyText(AutoMode ? u"DSModeAuto" : u"DSModeManual"));
    ChangeTimer.Raise(true, AutoMode ? 5 : 6);
}

PageRequest UCDataStorage::Request(std::int16_t reason)
{
    if (reason < 1 || reason > 7) return {};
    return {[this, reason, automatic = AutoMode] {
        CarryOut(reason, automatic);
        return true;
    }};
}

void UCDataStorage::CarryOut(std::int16_t reason, bool automatic)
{
    if (!m_Gui || !m_Gui->m_Device) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCDataStorage");
    ClsDevice& device = *m_Gui->m_Device;
    // What the request is called where it fails, and the line of one done.
    const char16_t* action = nullptr;
    const char16_t* done = nullptr;
    std::int16_t command = 0;
    std::int16_t config = -1;
    switch (reason) {
    case 1: action = u"DSCommand5", done = u"DSDownload", command = 2; break;
    case 2: action = u"DSCommand1", done = u"DSUpload", command = 1; break;
    case 3: action = u"DSEnabled", config = automatic ? kConfigAuto : kConfigManual; break;
    case 4: action = u"DSDisabled", config = kConfigOff; break;
    case 5: action = u"DSModeAuto", config = kConfigAuto; break;
    case 6: action = u"DSModeManual", config = kConfigManual; break;
    case 7: action = u"DSCommand6", done = u"DSClear", command = 3; break;
    default: break;
    }
    std::u16string failure;
    const std::int32_t result =
        CallDtm([&] { return config >= 0 ? device.DSConfigure(config) : device.DSCommand(command); }, failure);
    if (!failure.empty() || result != 0) {
        ReportNotDone(KeyText(action), failure.empty() ? ResultText(result) : failure);
        return;
    }
    if (done != nullptr) AddLog(KeyText(done));
}

void UCDataStorage::Enable(eState state)
{
    if (!m_Gui || !m_Gui->m_Device) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCDataStorage");
    ClsDevice& device = *m_Gui->m_Device;
    EnableFor(state, device.Revision() == u"1.0", device.m_DSLoaded);
    if (device.bDSLogChanged) {
        TextLog.SetText(device.DataStorageLog);
        // The newest line is the one to read: the box shows the log's end.
        TextLog.SetSelection(static_cast<int>(TextLog.Text().size()), 0);
        device.bDSLogChanged = false;
    }
}

void UCDataStorage::EnableFor(eState state, bool firstRevision, bool loaded)
{
    CheckEnable.SetEnabled(true);
    bool en = CheckEnable.Value() == plat::ui::vbChecked;
    bool locked = false;
    if (firstRevision && Either(state, {PREOP, WRONG, FOUND})) {
        en = false;
        locked = true;
        CheckEnable.SetEnabled(false);
    }
    const bool linked = Either(state, {PREOP, FOUND});
    Command5.SetEnabled(linked && !AutoMode && loaded && en);
    Command1.SetEnabled(linked && !AutoMode && en);
    Command6.SetEnabled(Either(state, {PREOP, WRONG, SIO, FOUND, LOST}) && en);
    CheckAutoMode.SetEnabled(en);
    Command2.SetEnabled(loaded);
    Command3.SetEnabled(!Either(state, {SIO, OFFLINE, UNKNOWN}) && !locked);
    Command4.SetEnabled(!locked);
}

void UCDataStorage::Command2_Click()
{
    TimerPause pause([this](bool run) { RaiseChangeTimer(run); });
    const std::u16string path = ContentFileOnMasterInUse(true);
    if (path.empty()) return;
    // The DTM writes the content beside the chosen file and renames it into place only when whole
    // and not empty: whatever it answers, the chosen path holds the new content or what it held.
    std::u16string failure;
    const std::int32_t result = CallDtm([&] { return m_Gui->m_Device->DSStore(path); }, failure);
    if (failure.empty() && result == 0) {
        AddLog(KeyText(u"DSStore") + path);
        return;
    }
    const bool fileFailed = result == kFileNotCreated || result == kFileNotWritten;
    ReportFileFailure(u"DSNotStored", path,
                      !failure.empty()              ? failure
                      : result == kNoContent        ? KeyText(u"DSNoContent")
                      : result == kFileNotPermitted ? KeyText(u"DSFileNotPermitted")
                      : fileFailed                  ? KeyText(u"DSFileUnwritable")
                                                    : ErrorCodeText(result));
}

void UCDataStorage::Command3_Click()
{
    TimerPause pause([this](bool run) { RaiseChangeTimer(run); });
    const std::u16string path = ContentFileOnMasterInUse(false);
    if (path.empty()) return;
    // The content is the master's to judge, in whatever form it keeps it; only what certainly
    // cannot load stays here, so that nothing goes out for it.
    const std::optional<std::vector<std::uint8_t>> bytes = ReadContentFile(path);
    const char16_t* refusal = !bytes                       ? u"DSFileUnreadable"
                              : bytes->empty()             ? u"DSFileEmpty"
                              : bytes->size() > kMaxContent ? u"DSFileTooLong"
                                                           : nullptr;
    if (refusal != nullptr) {
        ReportFileFailure(u"DSNotLoaded", path, KeyText(refusal));
        return;
    }
    std::u16string failure;
    const std::int32_t result = CallDtm([&] { return m_Gui->m_Device->DSLoad(path); }, failure);
    if (!failure.empty() || result != 0) {
        ReportFileFailure(u"DSNotLoaded", path, failure.empty() ? LoadFailureText(result) : failure);
        return;
    }
    AddLog(KeyText(u"DSLoad") + path);
}

std::int32_t UCDataStorage::CallDtm(const std::function<std::int32_t()>& call, std::u16string& failure) const
{
    try {
        if (!m_Gui || !m_Gui->m_Device) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCDataStorage");
        // A content's transfer is waited for to its end, however long a master that answers
        // takes: the status bar says meanwhile whether the master still sends.
        const plat::WaitedDeviceScope shown([gui = m_Gui](bool silent) {
            if (gui->ShowMasterSilenceInWait) gui->ShowMasterSilenceInWait(silent);
        });
        return call();
    } catch (const plat::ui::UiError& e) {
        failure = KeyText(u"PAGECallFailed") + u" " + e.Description();
    }
    return 0;
}

void UCDataStorage::ReportNotDone(const std::u16string& action, const std::u16string& why)
{
    const std::u16string line = KeyText(u"PAGENotDone") + u" " + action;
    AddLog(line + u" (" + why + u")");
    plat::ui::MsgBox(line + u"\r\n" + why, MB_ICONERROR | MB_OK, plat::AnsiToUtf16(tessivo::products::kLineDisplayName),
                     hWnd());
}

std::u16string UCDataStorage::ContentFileOnMasterInUse(bool save)
{
    const MasterIdentity asked = m_Gui ? m_Gui->ActualMaster() : MasterIdentity{};
    const std::u16string path = save ? Tools::SaveFileDialog(u"*.ds", hWnd(), u"DataStorage.ds")
                                     : Tools::OpenFileDialog(u"*.ds", hWnd(), u"DataStorage.ds");
    if (path.empty() || !m_Gui) return path;
    // The page's ticks stood still while the dialog was open, and another control may have
    // switched the DTM's master meanwhile: the DTM is asked afresh, as pending work is checked.
    if (ClsGUI::SameMaster(asked, m_Gui->ReadActualMaster())) return path;
    ReportFileFailure(save ? u"DSNotStored" : u"DSNotLoaded", path, m_Gui->MasterChangedText(asked));
    return {};
}

std::u16string UCDataStorage::LoadFailureText(std::int32_t result) const
{
    // The DTM's answers for a file it cannot read and for more content than the master announced
    // it holds.
    if (result == kFileNotRead) return KeyText(u"DSFileUnreadable");
    if (result == kContentTooLong) return KeyText(u"DSFileTooLong");
    return ResultText(result);
}

std::u16string UCDataStorage::ResultText(std::int32_t result) const
{
    // A positive answer is the master's own status.
    if (result > 0) return KeyText(u"DSMasterRefused") + u" " + Tools::DecimalText(result);
    return ErrorCodeText(result);
}

void UCDataStorage::ReportFileFailure(std::u16string_view headingKey, const std::u16string& path, const std::u16string& why)
{
    const std::u16string heading = KeyText(headingKey);
    AddLog(heading + u" " + path);
    plat::ui::MsgBox(heading + u"\r\n" + path + u"\r\n" + why, MB_ICONERROR | MB_OK,
                     plat::AnsiToUtf16(tessivo::products::kLineDisplayName), hWnd());
}

std::u16string UCDataStorage::SaveFailureText(const plat::SaveOutcome& outcome) const
{
    if (!m_Gui) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCDataStorage");
    return orvandi::SaveFailureText(*m_Gui, outcome);
}

std::u16string UCDataStorage::ErrorCodeText(std::int32_t result) const
{
    return KeyText(u"ERRORCode") + u" " + Tools::DecimalText(result);
}

void UCDataStorage::Command4_Click()
{
    TimerPause pause([this](bool run) { RaiseChangeTimer(run); });
    const std::u16string path = Tools::SaveFileDialog(u"*.txt", hWnd(), u"DataStorageLog.txt");
    if (path.empty()) return;
    const std::string bytes = plat::Utf16ToAnsi(TextLog.Text() + u"\r\n");
    // As the content: an earlier log there stays whole unless this one is written whole.
    const plat::SaveOutcome saved =
        plat::SaveFileWhole(plat::Utf16ToUtf8(path), std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (!saved.Saved()) {
        // The log is emptied only once it is safely on disk.
        if (m_Gui)
            m_Gui->SetUILabel(u"DSLogNotSaved", u"Das Protokoll wurde nicht gespeichert:", u"The log was not saved:");
        plat::ui::MsgBox(KeyText(u"DSLogNotSaved") + u"\r\n" + path + u"\r\n" + SaveFailureText(saved), MB_ICONERROR | MB_OK,
                         plat::AnsiToUtf16(tessivo::products::kLineDisplayName), hWnd());
        return;
    }
    TextLog.SetText(u"");
    if (m_Gui && m_Gui->m_Device) {
        m_Gui->m_Device->DataStorageLog.clear();
        m_Gui->m_Device->bDSLogChanged = false;
    }
}

void UCDataStorage::SetLanguage()
{
    Label1.SetCaption(Tools::CaptionText(KeyText(u"DSLabel1")));
    Label2.SetCaption(Tools::CaptionText(KeyText(u"DSLabel2")));
    Label3.SetCaption(Tools::CaptionText(KeyText(u"DSLabel3")));
    Label4.SetCaption(Tools::CaptionText(KeyText(u"DSLabel4")));
    Frame1.SetCaption(Tools::CaptionText(KeyText(u"DSFrame1")));
    Command1.SetCaption(Tools::CaptionText(KeyText(u"DSCommand1")));
    Command2.SetCaption(Tools::CaptionText(KeyText(u"DSCommand2")));
    Command3.SetCaption(Tools::CaptionText(KeyText(u"DSCommand3")));
    Command4.SetCaption(Tools::CaptionText(KeyText(u"DSCommand4")));
    Command5.SetCaption(Tools::CaptionText(KeyText(u"DSCommand5")));
    Command6.SetCaption(Tools::CaptionText(KeyText(u"DSCommand6")));
}

} // namespace orvandi
