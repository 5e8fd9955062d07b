/*
 * Lays out a page of device identification and communication parameters and keeps it current by
 * polling the connection state on a timer. RefreshContents stores the binding object, blanks the
 * values and starts the timer. A tick first checks the language, then drains device events, reads
 * the online state and compares it with the last one. The device values are read only when that
 * state changes to FOUND, WRONG or PREOP, not on each tick. The timer is off while a tick works
 * and is armed again at the end of RunTick, so a tick that throws ends the polling.
 */
#include "UCDeviceInfo/UCDeviceInfo.h"
#include <cstdio>
#include "ClsDevice/ClsDevice.h"
#include "Tools/Tools.h"
#include "messagebox.h"
#include "numberformat.h"
#include "wtext.h"

namespace orvandi {
namespace {

// ShowNames compares the device's name texts with this one, exactly and case-sensitively, and puts
// the label of the current language in its place.
constexpr std::u16string_view kNotSupported = u"not supported";

// A double as the runtime writes it: up to 15 significant digits, the user's decimal separator.
std::u16string NumberText(double value)
{
    // The longest result, such as -1.23456789012345e-308, has 22 characters, so 40 leave ample
    // room for the terminator.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::u16string text = plat::Utf8ToUtf16(buffer);
    // Where the separator is a comma, 2.3 is shown as 2,3. Trailing zeros are already dropped by
    // the format, so 2.0 is shown as 2.
    for (char16_t& c : text)
        if (c == u'.') c = plat::ui::DecimalSeparator();
    return text;
}

} // namespace

UCDeviceInfo::UCDeviceInfo(plat::ui::Control* container, std::u16string_view name)
    : PageControl(container, name), Timer1(this, u"Timer1"),
      IOLinkCommunication1(plat::ui::CreateUserControl<IOLinkCommunication>(this, u"IOLinkCommunication1")),
      label1(this, u"label1"), Frame1(this, u"Frame1"), Label3(&Frame1, u"Label3"), Label4(&Frame1, u"Label4"),
      Label5(&Frame1, u"Label5"), Label9(&Frame1, u"Label9"), Label10(&Frame1, u"Label10"),
      Label11(&Frame1, u"Label11"), Label2(&Frame1, u"Label2"), LabelDez(&Frame1, u"LabelDez"),
      TextVendor(&Frame1, u"TextVendor"), TextDevice(&Frame1, u"TextDevice"), TextFunction(&Frame1, u"TextFunction"),
      TextVendorID(&Frame1, u"TextVendorID"), TextVendorDez(&Frame1, u"TextVendorDez"),
      TextDeviceID(&Frame1, u"TextDeviceID"), TextDeviceDez(&Frame1, u"TextDeviceDez"),
      TextProductID(&Frame1, u"TextProductID"), Frame2(this, u"Frame2"), Label15(&Frame2, u"Label15"),
      Label17(&Frame2, u"Label17"), Label6(&Frame2, u"Label6"), Label19(&Frame2, u"Label19"),
      LabelInLen(&Frame2, u"LabelInLen"), Label24(&Frame2, u"Label24"), LabelOutLen(&Frame2, u"LabelOutLen"),
      Label26(&Frame2, u"Label26"), Label12(&Frame2, u"Label12"), Label21(&Frame2, u"Label21"),
      Label7(&Frame2, u"Label7"), TextRevision(&Frame2, u"TextRevision"), TextMinCycle(&Frame2, u"TextMinCycle"),
      TextInLength(&Frame2, u"TextInLength"), TextOutLength(&Frame2, u"TextOutLength"),
      TextCapabilities(&Frame2, u"TextCapabilities"), TextBaudrate(&Frame2, u"TextBaudrate"),
      CheckSIO(&Frame2, u"CheckSIO")
{
    // The frames and the names take what the page gains in width; the mode panel stands below.
    Move(0, 0, PageLayout::kPageWidth, PageLayout::kPageHeight);
    // The English captions given here are starting texts; SetLanguage replaces those it has a key
    // for.
    Tools::PlaceControl(label1, 120, 0, 6000, 285, u"Connected Device", plat::ui::Font{u"Arial", 9.75, true});
    Tools::PlaceControl(Frame1, 120, 300, 8025, 2340, u"Device Identification");
    Tools::PlaceControl(Frame2, 120, 2700, 8025, 1560, u"Communication Parameters");
    // The blocks are stacked with gaps of 60: Frame1 ends at 300 + 2340 = 2640, Frame2 runs from
    // 2700 to 4260, and the panel starts at 4320. A change of one height means moving what stands
    // below it.
    IOLinkCommunication1->Move(0, 4320, PageLayout::kPageWidth, 1215);

    // Identification: a row per name, then the ids with their hexadecimal and decimal columns.
    constexpr int kTitle = 120, kTitleWidth = 2280, kHex = 2520, kDez = 3960, kIdWidth = 1320;
    constexpr int kValueWidth = 8025 - kHex - 120, kRow = 270, kHeight = 255;
    const std::pair<plat::ui::Label*, const char16_t*> names[] = {
        {&Label3, u"Vendor"}, {&Label4, u"Device"}, {&Label5, u"Device Function"}};
    plat::ui::Label* const nameValues[] = {&TextVendor, &TextDevice, &TextFunction};
    for (int i = 0; i < 3; ++i) {
        Tools::PlaceControl(*names[i].first, kTitle, 300 + i * kRow, kTitleWidth, kHeight, names[i].second);
        Tools::PlaceControl(*nameValues[i], kHex, 300 + i * kRow, kValueWidth, kHeight);
    }
    Tools::PlaceControl(Label2, kHex, 1170, kIdWidth, kHeight, u"hex");
    Tools::PlaceControl(LabelDez, kDez, 1170, kIdWidth, kHeight, u"dez");
    const std::pair<plat::ui::Label*, const char16_t*> ids[] = {
        {&Label9, u"Vendor ID"}, {&Label10, u"Device ID"}, {&Label11, u"Product ID"}};
    for (int i = 0; i < 3; ++i) Tools::PlaceControl(*ids[i].first, kTitle, 1440 + i * kRow, kTitleWidth, kHeight, ids[i].second);
    Tools::PlaceControl(TextVendorID, kHex, 1440, kIdWidth, kHeight);
    Tools::PlaceControl(TextVendorDez, kDez, 1440, kIdWidth, kHeight);
    Tools::PlaceControl(TextDeviceID, kHex, 1440 + kRow, kIdWidth, kHeight);
    Tools::PlaceControl(TextDeviceDez, kDez, 1440 + kRow, kIdWidth, kHeight);
    // The product ID is shown in one form only, so it takes the width of both columns, 5385, as
    // the names do.
    Tools::PlaceControl(TextProductID, kHex, 1440 + 2 * kRow, kValueWidth, kHeight);

    // Communication parameters in two columns: title, value and unit.
    struct Row {
        plat::ui::Label* title;
        const char16_t* caption;
        plat::ui::Control* value;
        plat::ui::Label* unit;
        const char16_t* unitCaption;
    };
    const Row left[] = {{&Label15, u"IO-Link Revision", &TextRevision, nullptr, nullptr},
                        {&Label17, u"min. Cycle Time", &TextMinCycle, &Label6, u"ms"},
                        {&Label19, u"Process Input Data Length", &TextInLength, &LabelInLen, u"byte"},
                        {&Label24, u"Process Output Data Length", &TextOutLength, &LabelOutLen, u"byte"}};
    const Row right[] = {{&Label26, u"SIO support", &CheckSIO, nullptr, nullptr},
                         {&Label12, u"M-sequence Capability", &TextCapabilities, nullptr, nullptr},
                         {&Label21, u"Actual Mode", &TextBaudrate, &Label7, u"baud"}};
    // The value stands 60 right of its title and the unit 60 right of a 900 wide value, hence the
    // 1020. On the left that gives a value from 2460 to 3360 and a unit from 3420 to 3900, clear
    // of the right column at 4080. Four rows of 300 end at 1455, inside the frame's 1560.
    const auto placeRows = [&](const auto& rows, int x, int titleWidth) {
        int top = 300;
        for (const Row& row : rows) {
            Tools::PlaceControl(*row.title, x, top, titleWidth, kHeight, row.caption);
            Tools::PlaceControl(*row.value, x + titleWidth + 60, top, row.value == &CheckSIO ? 255 : 900, kHeight);
            if (row.unit != nullptr) Tools::PlaceControl(*row.unit, x + titleWidth + 1020, top, 480, kHeight, row.unitCaption);
            top += 300;
        }
    };
    placeRows(left, kTitle, 2280);
    placeRows(right, 4080, 2040);
    // Shows what the device reports; the user cannot change it.
    CheckSIO.SetEnabled(false);
    m_Layout.Add(Frame1, PageLayout::kGrow);
    m_Layout.Add(Frame2, PageLayout::kGrow);
    for (plat::ui::Control* value : {&TextVendor, &TextDevice, &TextFunction, &TextProductID})
        m_Layout.Add(*value, PageLayout::kGrow);
    m_Layout.Add(*IOLinkCommunication1, PageLayout::kGrow);
    // Without a binding object there is nothing to poll; RefreshContents turns the timer on.
    Timer1.SetEnabled(false);
    Timer1.Tick.Connect([this] { Timer1_Timer(); });
}

void UCDeviceInfo::UserControl_Initialize()
{
    m_Gui.reset();
    m_Language = 0;
}

void UCDeviceInfo::UserControl_Show()
{
    // With the last state forgotten, a device that is already connected counts as a change on the
    // next tick and its values are read again. Language 0 likewise makes any other language number
    // a change, which rewrites the captions.
    m_LastState = OFFLINE;
    m_Language = 0;
    // Makes the first tick come at once; the tick itself then sets the slower pace. This does not
    // start the timer, which RefreshContents does.
    Timer1.SetInterval(1);
}

void UCDeviceInfo::UserControl_Hide() { Timer1.SetEnabled(false); }

void UCDeviceInfo::UserControl_Terminate()
{
    m_Gui.reset();
    Timer1.SetEnabled(false);
}

void UCDeviceInfo::RefreshContents(std::shared_ptr<ClsGUI> c)
{
    m_Gui = std::move(c);
    // A null object leaves the page without a binding; a tick that still comes returns before it
    // touches the device.
    if (!m_Gui) return;
    ClearValues();
    IOLinkCommunication1->RefreshContents(m_Gui);
    Timer1.SetEnabled(true);
}

void UCDeviceInfo::Timer1_Timer()
{
    Timer1.SetInterval(300);
    // A tick that arrives after the page was hidden or terminated finds the timer disabled and
    // does nothing.
    if (!m_Gui || !Timer1.Enabled()) return;
    // Off during the work, so that no second tick starts while an event handler or the message box
    // below is still running.
    Timer1.SetEnabled(false);
    // The binding object stays alive for the tick even when a handler of an event hands it back.
    const std::shared_ptr<ClsGUI> gui = m_Gui;
    CheckLanguage();
    // A trail of the steps reached, shown in the error message. A failure while the output length
    // is read gives 1_2_3_4_5_6, one in CheckOnlineState just 1.
    std::u16string progress = u"1";
    try {
        RunTick(*gui, progress);
    } catch (const plat::ui::UiError& e) {
        plat::ui::MsgBox(u"Error:" + progress + u" " + e.Description(), MB_OK, {}, hWnd());
    } catch (const std::exception& e) {
        plat::ui::MsgBox(u"Error:" + progress + u" " + plat::Utf8ToUtf16(e.what()), MB_OK, {}, hWnd());
    }
}

void UCDeviceInfo::RunTick(ClsGUI& gui, std::u16string& progress)
{
    // Takes events until the device reports no more, but at most ten times, so that a steady
    // stream of them cannot hold up the tick.
    for (int call = 0; call < 10; ++call)
        if (!gui.m_Device->UpdateEvents()) break;
    gui.CheckOnlineState();
    progress += u"_2";
    const eState state = gui.IsOnline;
    progress += u"_3";
    IOLinkCommunication1->SetConnectionState(state, gui.IsDTMConnected);
    progress += u"_4";
    if (state != m_LastState) {
        // States not listed leave the displayed values alone, but are still remembered as the last
        // state, so a return from one of them to PREOP reads the device again.
        switch (state) {
        case OFFLINE: ClearValues(); break;
        case LOST:
        case SIO:
        case RESETTED:
            ClearValues();
            CheckProduct.Raise(false, state, false);
            break;
        case FOUND:
        case WRONG:
        case PREOP: ShowValues(gui, state, progress); break;
        default: break;
        }
    }
    // Stands outside the change check: it is raised on each tick that finds the state OFFLINE, and
    // is the only raise here with true as its first argument.
    if (state == OFFLINE) CheckProduct.Raise(true, state, false);
    m_LastState = state;
    // Reached only when nothing above threw. After an exception the timer stays off, so the
    // message box appears once and not every 300 ms, until RefreshContents enables the timer
    // again.
    Timer1.SetEnabled(true);
}

void UCDeviceInfo::ShowValues(ClsGUI& gui, eState state, std::u16string& progress)
{
    ClsDevice& device = *gui.m_Device;
    Refresh();
    // Listeners get true before the first value is read from the device and false after the last.
    Communicate.Raise(true);
    progress += u"_5";
    TextMinCycle.SetCaption(NumberText(device.MinCycleTime()));
    TextRevision.SetCaption(Tools::CaptionText(device.Revision()));
    const auto showLength = [this](plat::ui::Label& text, plat::ui::Label& unit, bool inBytes, std::int16_t length) {
        text.SetCaption(Tools::DecimalText(length));
        unit.SetCaption(KeyText(inBytes ? u"DEVLenByte" : u"DEVLenBit"));
    };
    std::int16_t length = 0;
    // The call fills length and returns whether it counts bytes or bits. It is a statement of its
    // own because the order in which arguments are evaluated is not fixed: inside the showLength
    // call, length could be copied before it was filled.
    bool inBytes = device.InLength(length);
    showLength(TextInLength, LabelInLen, inBytes, length);
    progress += u"_6";
    inBytes = device.OutLength(length);
    showLength(TextOutLength, LabelOutLen, inBytes, length);
    CheckSIO.SetValue(device.SIOSupport() ? plat::ui::vbChecked : plat::ui::vbUnchecked);
    progress += u"_7";
    TextVendorID.SetCaption(device.VendorID(true));
    TextVendorDez.SetCaption(device.VendorID(false));
    TextDeviceID.SetCaption(device.DeviceID(true));
    TextDeviceDez.SetCaption(device.DeviceID(false));
    TextProductID.SetCaption(device.ProductID());
    TextCapabilities.SetCaption(device.MSeqCapabilities());
    ShowNames();
    TextBaudrate.SetCaption(device.CurrentBaudrate());
    Communicate.Raise(false);
    // Raised last, when the new values are already on the page.
    CheckProduct.Raise(false, state, false);
}

void UCDeviceInfo::ClearValues()
{
    // Called when the device goes away and when a binding object is set, so that values of an
    // earlier device do not stay on display.
    for (plat::ui::Label* value : {&TextMinCycle, &TextRevision, &TextInLength, &TextOutLength, &TextVendorID,
                                   &TextVendorDez, &TextDeviceID, &TextDeviceDez, &TextProductID, &TextVendor,
                                   &TextDevice, &TextFunction, &TextBaudrate, &TextCapabilities})
        value->SetCaption(u"");
}

void UCDeviceInfo::ShowNames()
{
    ClsDevice& device = *m_Gui->m_Device;
    // Other texts than the fixed one are shown as the device gives them, in any language.
    const auto name = [this](const std::u16string& text) {
        return Tools::CaptionText(text == kNotSupported ? m_Gui->GetUILabel(u"DEVnotSupported", -1) : text);
    };
    TextVendor.SetCaption(name(device.VendorName()));
    TextDevice.SetCaption(name(device.DeviceName()));
    TextFunction.SetCaption(name(device.FunctionName()));
}

std::u16string UCDeviceInfo::KeyText(std::u16string_view key) const
{
    return Tools::CaptionText(m_Gui->GetUILabel(key, -1));
}

void UCDeviceInfo::CheckLanguage()
{
    const std::int16_t lang = m_Gui->GetLanguage();
    if (lang == m_Language) return;
    // Remembered before the captions are set, so the work is done once per change and not on each
    // tick.
    m_Language = lang;
    SetLanguage();
    IOLinkCommunication1->SetLanguage();
    // The names are written again because a "not supported" among them depends on the language.
    ShowNames();
    LanguageChanged.Raise();
}

void UCDeviceInfo::SetLanguage()
{
    // The units hex, ms and baud have no key here and keep their first captions; the byte or bit
    // units of the two lengths are set by ShowValues along with the numbers.
    const std::pair<plat::ui::CaptionControl*, const char16_t*> captions[] = {
        {&label1, u"DEVLabel1"},   {&Label3, u"DEVLabel3"},   {&Label4, u"DEVLabel4"},
        {&Label5, u"DEVLabel5"},   {&Label9, u"DEVLabel9"},   {&Label10, u"DEVLabel10"},
        {&Label11, u"DEVLabel11"}, {&Label15, u"DEVLabel15"}, {&Label17, u"DEVLabel17"},
        {&Label21, u"DEVLabel21"}, {&Label19, u"DEVLabel19"}, {&Label24, u"DEVLabel24"},
        {&Label26, u"DEVLabel26"}, {&LabelDez, u"DEVLabelDez"}, {&Frame1, u"DEVFrame1"},
        {&Frame2, u"DEVFrame2"},   {&Label12, u"DEVLabel12"}};
    for (const auto& [control, key] : captions) control->SetCaption(KeyText(key));
}

} // namespace orvandi
