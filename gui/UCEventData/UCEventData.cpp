#include "UCEventData/UCEventData.h"
#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <utility>
#include "ClsDevice/ClsDevice.h"
#include "ClsEvent/ClsEvent.h"
#include "IOLinkComm/IOLinkComm.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "SaveFailure/SaveFailure.h"
#include "TimerPause/TimerPause.h"
#include "Tools/Tools.h"
#include "wholefile.h"
#include "wtext.h"

namespace orvandi {
namespace {

constexpr std::int32_t kDeviceLostEvent = 16;
constexpr std::int32_t kGoingMode = 128;

std::u16string InstanceText(const ClsEvent& e) { return IOLinkComm::GetText(2, e.Instance); }
std::u16string ModeText(const ClsEvent& e) { return IOLinkComm::GetText(3, e.Mode, e.Typ); }
std::u16string EventText(const ClsGUI* gui, const ClsEvent& e)
{
    if (gui == nullptr) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCEventData");
    return IOLinkComm::EventText(*gui, e.EventCode, e.EventCode == kDeviceLostEvent && e.Mode == kGoingMode ? 1 : 0);
}
std::u16string Hex(std::int32_t value, int width) { return Tools::ToHex(value, width, u"0x", true); }

} // namespace

namespace {

struct ColumnDesign {
    const char16_t* text;
    int width;
};
// The list's border and its vertical scroll bar.
constexpr int kListChrome = 330;
constexpr int kListWidth = 6480;
constexpr int kEventTextColumn = 4;
// The number takes what four digits and its short head need; the instance, the mode and the
// hexadecimal values what their widest text and head need in either language; the event text the
// rest of the list, so that nothing needs sideways scrolling. It grows with the list; a longer
// text is cut.
constexpr int kNumberWidth = 630;
constexpr int kInstanceWidth = 975;
constexpr int kModeWidth = 1275;
constexpr int kHexWidth = 1200;
constexpr std::array<ColumnDesign, 5> kColumns{{{u"Number", kNumberWidth},
                                                {u"Instance", kInstanceWidth},
                                                {u"Mode", kModeWidth},
                                                {u"Event Code", kListWidth - kListChrome - kNumberWidth - kInstanceWidth -
                                                                    kModeWidth - kHexWidth},
                                                {u"Hex Values", kHexWidth}}};

} // namespace

UCEventData::UCEventData(plat::ui::Control* container, std::u16string_view name)
    : UserControl(container, name), Frame2(this, u"Frame2"), ListView1(&Frame2, u"ListView1"),
      Command1(&Frame2, u"Command1"), Command2(&Frame2, u"Command2")
{
    // The list takes what the control gains, the buttons keep to the right edge.
    Move(0, 0, PageLayout::kPageWidth, 2040);
    Frame2.Move(120, 0, 8025, 1980);
    Frame2.SetCaption(u"Event Data");
    ListView1.Move(120, 240, kListWidth, 1620);
    ListView1.SetView(plat::ui::lvwReport);
    for (std::size_t c = 0; c < kColumns.size(); ++c) ListView1.AddColumn(kColumns[c].text, kColumns[c].width);
    Command1.Move(6720, 240, 1185, 375);
    Command1.SetCaption(u"l\u00F6schen");
    Command2.Move(6720, 660, 1185, 375);
    Command2.SetCaption(u"Save");
    m_Layout.Add(Frame2, PageLayout::kGrow, PageLayout::kGrow);
    m_Layout.Add(ListView1, PageLayout::kGrow, PageLayout::kGrow);
    m_Layout.Add(Command1, PageLayout::kFollow);
    m_Layout.Add(Command2, PageLayout::kFollow);
    Command1.Click.Connect([this] { Command1_Click(); });
    Command2.Click.Connect([this] { Command2_Click(); });
}

void UCEventData::UserControl_Initialize() { m_Gui.reset(); }

void UCEventData::UserControl_Terminate() { m_Gui.reset(); }

plat::ui::ListItem& UCEventData::AddRow(const ClsEvent& e)
{
    if (!e.UnitMark.empty()) {
        // The sentence stands where the event texts stand, which have the list's room.
        plat::ui::ListItem& mark = ListView1.AddItem(u"");
        mark.SetSubItem(3, e.UnitMark);
        return mark;
    }
    plat::ui::ListItem& row = ListView1.AddItem(Tools::DecimalText(e.nr));
    row.SetSubItem(1, InstanceText(e));
    row.SetSubItem(2, ModeText(e));
    row.SetSubItem(3, EventText(m_Gui.get(), e));
    row.SetSubItem(4, Hex(e.InstTypMode(), 2) + u" " + Hex(e.EventCode, 4));
    return row;
}

void UCEventData::RefreshContents(std::shared_ptr<ClsGUI> c)
{
    m_Gui = std::move(c);
    if (!m_Gui || !m_Gui->m_Device) return;
    ClsDevice& device = *m_Gui->m_Device;
    ListView1.ClearItems();
    for (std::int16_t i = 1; i <= device.EventCount; ++i) AddRow(*device.GetEvent(i));
    m_ShownEvents = device.StoredEvents();
}

bool UCEventData::ActualizeEvents(IDtm* /*dtm*/, std::int16_t NumberOfEvents)
{
    if (!m_Gui || !m_Gui->m_Device) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCEventData");
    const std::shared_ptr<ClsGUI> gui = m_Gui;
    ClsDevice& device = *gui->m_Device;
    std::int32_t count = 0;
    while (count < NumberOfEvents && device.UpdateEvents()) ++count;
    ShowStoredEvents(device);
    gui->LogEvent(u"ActualizeEvents Ende:" + Tools::DecimalText(count));
    return count > 0;
}

void UCEventData::ShowStoredEvents(ClsDevice& device)
{
    // The store's events from the one after the list's newest on. That event may have left the
    // store (more than it keeps came since) or the store may have been emptied, here or by another
    // list: then the list is built anew from what the store holds.
    const std::int64_t stored = device.StoredEvents();
    const std::int64_t oldest = stored - device.EventCount + 1;
    std::int16_t from = 1;
    if (m_ShownEvents >= oldest && m_ShownEvents <= stored)
        from = static_cast<std::int16_t>(m_ShownEvents - oldest + 2);
    else if (ListView1.ItemCount() > 0)
        ListView1.ClearItems();
    for (std::int16_t i = from; i <= device.EventCount; ++i) {
        const std::shared_ptr<ClsEvent> e = device.GetEvent(i);
        if (e->nr < 1 && e->UnitMark.empty()) continue;
        if (ListView1.ItemCount() > kMaxRows - 1) ListView1.RemoveItem(1);
        AddRow(*e).EnsureVisible();
    }
    m_ShownEvents = stored;
}

void UCEventData::Command1_Click()
{
    TimerPause pause([this](bool run) { ChangeTimer.Raise(run); });
    if (!m_Gui) return;
    const std::shared_ptr<ClsGUI> gui = m_Gui;
    gui->m_Device->ClearEvents();
    RefreshContents(gui);
}

void UCEventData::Command2_Click()
{
    TimerPause pause([this](bool run) { ChangeTimer.Raise(run); });
    const std::u16string path = Tools::SaveFileDialog(u"*.txt", ListView1.hWnd(), u"EventLog.txt");
    if (path.empty()) return;
    if (!m_Gui || !m_Gui->m_Device) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCEventData");
    SaveEvents(path);
}

void UCEventData::SaveEvents(const std::u16string& path)
{
    ClsDevice& device = *m_Gui->m_Device;
    std::u16string content = u"Number;Instance;Mode;EventCode;HexValues\r\n";
    for (std::int16_t i = 1; i <= device.EventCount; ++i) {
        const ClsEvent& e = *device.GetEvent(i);
        if (!e.UnitMark.empty()) {
            content += u";;;" + e.UnitMark + u";\r\n";
            continue;
        }
        const std::u16string number = (e.nr < 0 ? u"" : u" ") + Tools::DecimalText(e.nr);
        content += number + u";" + InstanceText(e) + u";" + ModeText(e) + u";" + EventText(m_Gui.get(), e) + u";" + Hex(e.Instance, 2) +
                   u" " + Hex(e.Mode, 2) + u" " + Hex(e.Typ, 2) + u" " + Hex(e.EventCode, 4) + u"\r\n";
    }
    // Written whole after the texts were made, and put in place only once on the disk, so that a
    // failing text or write leaves an older file as it was.
    const std::string bytes = plat::Utf16ToAnsi(content);
    const plat::SaveOutcome saved = plat::SaveFileWhole(plat::Utf16ToUtf8(path), std::as_bytes(std::span(bytes)));
    if (saved.Saved()) return;
    // A file or folder this user may not write is the runtime's own "Permission denied"; below
    // the runtime's words and the file, why it was not saved.
    const plat::ui::UiError plain = RuntimeErrors::FileError(
        saved.Refused() ? RuntimeErrors::kPermissionDenied : RuntimeErrors::kFileAccess, path, u"UCEventData");
    throw plat::ui::UiError(plain.Number(), plain.Description() + u"\r\n" + SaveFailureText(*m_Gui, saved), plain.Source());
}

void UCEventData::SetLanguage()
{
    if (!m_Gui) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"UCEventData");
    for (int column = 1; column <= ListView1.ColumnCount(); ++column)
        ListView1.Column(column).text = m_Gui->GetUILabel(u"EVENTHead" + Tools::DecimalText(column), -1);
    Command1.SetCaption(m_Gui->GetUILabel(u"EVENTClear", -1));
    Command2.SetCaption(m_Gui->GetUILabel(u"EVENTSave", -1));
    Frame2.SetCaption(m_Gui->GetUILabel(u"EVENTFrame", -1));
}

void UCEventData::UserControl_Resize()
{
    m_Layout.Apply();
    const plat::ui::ListView& list = ListView1;
    if (list.ColumnCount() < kEventTextColumn) return;
    int others = 0;
    for (int c = 1; c <= list.ColumnCount(); ++c)
        if (c != kEventTextColumn) others += list.Column(c).width;
    const int width = std::max(kColumns[kEventTextColumn - 1].width, list.Width() - kListChrome - others);
    if (list.Column(kEventTextColumn).width != width) ListView1.Column(kEventTextColumn).width = width;
}

} // namespace orvandi
