/*
 * Shows the port's connection state as two lamps, a caption and the actual cycle time, and turns
 * the three mode buttons into calls on the device model. SetConnectionState is the inward path: it
 * records the state in m_LastState, repaints the indicators and decides which controls can be
 * used. The outward path runs from the target box, which writes valid entries to the model, and
 * from the click handlers, which change the mode and report a non-zero result in a message box.
 * Both depend on m_Gui, which RefreshContents must set before captions, modes or cycle times are
 * asked for.
 */
#include "IOLinkCommunication/IOLinkCommunication.h"
#include "ClsDevice/ClsDevice.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "TimerPause/TimerPause.h"
#include "Tools/Tools.h"
#include "messagebox.h"
#include "tessivo_products.h"
#include "wtext.h"

namespace orvandi {
namespace {

using plat::ui::Font;

Font Arial(double size, bool bold = false) { return Font{u"Arial", size, bold}; }


// LOST counts as linked: while the lamp blinks for a lost device the target stays locked and
// fallback stays available. UNKNOWN, OFFLINE, SIO and RESETTED do not count.
bool IsLinkedState(eState state) { return state == LOST || state == FOUND || state == WRONG || state == PREOP; }

} // namespace

IOLinkCommunication::IOLinkCommunication(plat::ui::Control* container, std::u16string_view name)
    : UserControl(container, name), Label1(this, u"Label1"), Frame2(this, u"Frame2"), Label3(&Frame2, u"Label3"),
      TextTarget(&Frame2, u"TextTarget"), Label2(&Frame2, u"Label2"), LabelError(&Frame2, u"LabelError"),
      Label7(&Frame2, u"Label7"), TextActual(&Frame2, u"TextActual"), Label6(&Frame2, u"Label6"),
      ShapeConnected(&Frame2, u"ShapeConnected"), Label4(&Frame2, u"Label4"), ShapeSIO(&Frame2, u"ShapeSIO"),
      Label5(&Frame2, u"Label5"), BTStart(this, u"BTStart"), BTPreoperate(this, u"BTPreoperate"),
      BTFallback(this, u"BTFallback")
{
    // Designed for the narrowest page the main control gives; the mode frame takes what the panel
    // gains in width, the buttons keep to the right edge.
    Move(0, 0, PageLayout::kPageWidth, 1215);
    Tools::PlaceControl(Label1, 120, 0, 3600, 255, u"IO-Link Communication");
    Label1.SetFont(Arial(9.75, true));
    Tools::PlaceControl(Frame2, 120, 240, 5520, 975, u"IO-Link Mode");
    Tools::PlaceControl(Label3, 120, 270, 1500, 255, u"Target cycle time");
    Tools::PlaceControl(TextTarget, 1680, 225, 735, 315);
    TextTarget.SetText(u"0");
    Tools::PlaceControl(Label2, 2460, 270, 315, 255, u"ms");
    Tools::PlaceControl(LabelError, 2790, 135, 255, 435, u"!");
    LabelError.SetFont(Arial(18, true));
    LabelError.SetToolTipText(u"falsches Format");
    Tools::PlaceControl(Label7, 120, 630, 1500, 255, u"Actual cycle time");
    Tools::PlaceControl(TextActual, 1680, 585, 735, 315);
    TextActual.SetText(u"0");
    TextActual.SetLocked(true);
    Tools::PlaceControl(Label6, 2460, 630, 315, 255, u"ms");
    for (plat::ui::Shape* shape : {&ShapeConnected, &ShapeSIO}) {
        shape->SetKind(plat::ui::vbShapeCircle);
        shape->SetFillStyle(plat::ui::vbFSSolid);
        shape->SetFillColor(kDarkGrey);
    }
    Tools::PlaceControl(ShapeConnected, 3120, 270, 255, 255);
    Tools::PlaceControl(Label4, 3480, 270, 1920, 255, u"Communication");
    Tools::PlaceControl(ShapeSIO, 3120, 630, 255, 255);
    Tools::PlaceControl(Label5, 3480, 630, 1920, 255, u"SIO Mode");
    Tools::PlaceControl(BTStart, 5760, 0, 2385, 375, u"Start Communication");
    Tools::PlaceControl(BTPreoperate, 5760, 420, 2385, 375, u"IO-Link Preoperate");
    Tools::PlaceControl(BTFallback, 5760, 840, 2385, 375, u"Fallback to SIO Mode");
    m_Layout.Add(Frame2, PageLayout::kGrow);
    m_Layout.Add(Label4, PageLayout::kGrow);
    m_Layout.Add(Label5, PageLayout::kGrow);
    for (plat::ui::Control* button : {&BTStart, &BTPreoperate, &BTFallback}) m_Layout.Add(*button, PageLayout::kFollow);

    // Connected after the initial "0" has been set, so filling the box during construction does
    // not reach TextTarget_Change.
    TextTarget.Change.Connect([this] { TextTarget_Change(); });
    BTStart.Click.Connect([this] { BTStart_Click(); });
    BTPreoperate.Click.Connect([this] { BTPreoperate_Click(); });
    BTFallback.Click.Connect([this] { BTFallback_Click(); });
}

// Starting from UNKNOWN makes the first FOUND count as a change, which is what makes
// SetConnectionState ask for a fresh cycle time.
void IOLinkCommunication::UserControl_Initialize()
{
    LabelError.SetVisible(false);
    m_BlinkCounter = 0;
    m_LastState = UNKNOWN;
}

void IOLinkCommunication::UserControl_Terminate() { m_Gui.reset(); }

// A null binding, or one without a device, is accepted and leaves the target text as it was. The
// black set on TextActual is also the colour TextTarget_Change copies for a valid entry.
void IOLinkCommunication::RefreshContents(std::shared_ptr<ClsGUI> c)
{
    m_Gui = std::move(c);
    if (HasDevice()) ShowTarget();
    TextActual.SetForeColor(RGB(0, 0, 0));
}

// Dereferences the binding and its device unchecked, so callers first go through HasDevice or
// BoundGui.
void IOLinkCommunication::ShowTarget() { TextTarget.SetText(Tools::TenthsText(m_Gui->m_Device->TargetCycleTimer())); }

void IOLinkCommunication::TextTarget_Change()
{
    // An empty box is neither stored nor marked as an error, so the user can clear it before
    // typing a new number; the model keeps its previous target.
    if (!HasDevice() || TextTarget.Text().empty()) return;
    // Only a valid entry reaches the model. "200", for example, exceeds the 132.8 entry limit: it
    // is marked and the stored target stays, while StartIOLink checks the text against 537.0
    // instead.
    if (Tools::IsValidDecimal(TextTarget.Text(), kEntryLimit)) {
        LabelError.SetVisible(false);
        m_Gui->m_Device->TargetCycleTimer(Tools::DecimalValue(TextTarget.Text()));
        TextTarget.SetForeColor(TextActual.ForeColor());
    } else {
        TextTarget.SetForeColor(LabelError.ForeColor());
        LabelError.SetVisible(true);
        LabelError.SetToolTipText(m_Gui->GetUILabel(u"COMMTooltipError", -1));
    }
}

void IOLinkCommunication::StartIOLink(bool stayInPreoperate)
{
    // The guard lives until the function is left, so it spans the master calls and the message box
    // on each return and on a throw.
    TimerPause pause([this](bool run) { ChangeTimer.Raise(run); });
    const std::u16string text = TextTarget.Text();
    // Text that is empty or beyond the start limit ends the click silently, before the binding is
    // even looked at.
    if (text.empty() || !Tools::IsValidDecimal(text, kStartLimit)) return;
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    if (!stayInPreoperate && gui->IsOnline == PREOP) {
        // The device shown in preoperate is sent on to operate. The master refuses that (a status
        // of its own) when the port has left preoperate since the page showed it - a mode clicked
        // just before restarts it or takes it to SIO - so the start is made in full instead, and
        // the device ends in operate as the click asked.
        const std::int32_t operate = gui->m_Device->SetOperate();
        // Zero means done and SayIfNotDone stays quiet; a negative result is reported and ends the
        // click. A positive status falls through to the full start below, where stayInPreoperate
        // is still false.
        if (operate <= 0) {
            SayIfNotDone(u"COMMBTStart", operate);
            return;
        }
    }
    const std::int32_t result =
        gui->m_Device->SetModeIOLink(Tools::MsToCycleTime(Tools::DecimalValue(text)), stayInPreoperate);
    // The box is refilled from the model before any message appears, so it shows the target the
    // model holds even when the mode change failed.
    ShowTarget();
    SayIfNotDone(stayInPreoperate ? u"COMMBTPreoperate" : u"COMMBTStart", result);
}

// Any non-zero result, positive or negative, counts as not done. The message joins the "not done"
// label and the button's label on one line and puts the error label with the number on the next.
void IOLinkCommunication::SayIfNotDone(std::u16string_view buttonKey, std::int32_t result)
{
    if (result == 0) return;
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    plat::ui::MsgBox(gui->GetUILabel(u"PAGENotDone", -1) + u" " + gui->GetUILabel(buttonKey, -1) + u"\r\n" +
                         gui->GetUILabel(u"ERRORCode", -1) + u" " + Tools::DecimalText(result),
                     MB_ICONERROR | MB_OK, plat::AnsiToUtf16(tessivo::products::kLineDisplayName), hWnd());
}

void IOLinkCommunication::BTStart_Click() { StartIOLink(false); }

void IOLinkCommunication::BTPreoperate_Click() { StartIOLink(true); }

void IOLinkCommunication::BTFallback_Click()
{
    TimerPause pause([this](bool run) { ChangeTimer.Raise(run); });
    const std::shared_ptr<ClsGUI> gui = BoundGui();
    // Stops at the first call that returns false, and after ten calls at the latest, so a steady
    // run of true results cannot hold up the click. The online state is then checked before
    // fallback is requested.
    for (int call = 0; call < 10; ++call)
        if (!gui->m_Device->UpdateEvents()) break;
    gui->CheckOnlineState();
    SayIfNotDone(u"COMMBTFallback", gui->m_Device->SetFallback());
}

// Returns a copy of the shared pointer, so the caller's ClsGUI stays alive even if m_Gui is
// replaced or reset while the caller is still working.
std::shared_ptr<ClsGUI> IOLinkCommunication::BoundGui() const
{
    if (!HasDevice()) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"IOLinkCommunication");
    return m_Gui;
}

// Each call advances a cycle of four: counter 0 and 1 give the lit colour, 2 and 3 dark grey, then
// it wraps to 0. The blink rate therefore follows how often SetConnectionState is called, and
// since the counter is kept between states, a new blink may begin in any phase.
plat::ui::OLE_COLOR IOLinkCommunication::Blink(plat::ui::OLE_COLOR lit)
{
    const plat::ui::OLE_COLOR color = m_BlinkCounter < 2 ? lit : kDarkGrey;
    m_BlinkCounter = static_cast<std::int16_t>((m_BlinkCounter + 1) % 4);
    return color;
}

void IOLinkCommunication::ShowActualCycleTime(bool reRead)
{
    TextActual.SetText(Tools::TenthsText(Tools::CycleTimeToMs(m_Gui->m_Device->ActualCycleTime(reRead))));
}

// FOUND and PREOP need a bound device because they read the cycle time; the other states need only
// the binding, for the caption.
void IOLinkCommunication::SetConnectionState(eState state, bool DTMConnected)
{
    // Compared before m_LastState is overwritten; the other way round no change would ever be
    // seen.
    const bool changed = state != m_LastState;
    m_LastState = state;
    switch (state) {
    // Lamps and cycle time keep what they showed, but the caption and the controls below are still
    // updated.
    case UNKNOWN: break;
    case OFFLINE:
        ShapeConnected.SetFillColor(kDarkGrey);
        ShapeSIO.SetFillColor(kDarkGrey);
        TextActual.SetText(u"");
        break;
    case LOST:
    case WRONG:
        ShapeConnected.SetFillColor(Blink(state == LOST ? kGreen : kRed));
        ShapeSIO.SetFillColor(kDarkGrey);
        TextActual.SetText(u"");
        break;
    case FOUND:
    case PREOP:
        ShapeConnected.SetFillColor(state == FOUND ? kGreen : kYellow);
        ShapeSIO.SetFillColor(kDarkGrey);
        // Only the first call after entering FOUND asks for a re-read; later FOUND calls and all
        // PREOP calls pass false.
        ShowActualCycleTime(state == FOUND && changed);
        break;
    case SIO:
    case RESETTED:
        ShapeConnected.SetFillColor(kDarkGrey);
        ShapeSIO.SetFillColor(kGreen);
        TextActual.SetText(u"");
        break;
    }
    // StateLabelKey reads m_LastState, so this relies on the assignment at the top.
    Label4.SetCaption(Text(StateLabelKey()));

    const bool sio = state == SIO || state == RESETTED;
    // Without a connected DTM, SIO and RESETTED offer both start buttons, PREOP offers start and
    // fallback, and FOUND, LOST and WRONG offer fallback only. OFFLINE and UNKNOWN offer none. A
    // connected DTM disables all three and locks the target.
    BTStart.SetEnabled(!DTMConnected && (sio || state == PREOP));
    BTPreoperate.SetEnabled(!DTMConnected && sio);
    BTFallback.SetEnabled(!DTMConnected && IsLinkedState(state));
    const bool locked = DTMConnected || IsLinkedState(state);
    TextTarget.SetLocked(locked);
    TextTarget.SetBackColor(locked ? plat::ui::kSystemButtonFace : plat::ui::kSystemWindowBackground);
}

// Works from the stored state so that SetLanguage can redo the caption between state updates. SIO
// and RESETTED share FOUND's text; the default covers UNKNOWN, OFFLINE and LOST.
std::u16string IOLinkCommunication::StateLabelKey() const
{
    switch (m_LastState) {
    case FOUND:
    case SIO:
    case RESETTED: return u"COMMLabel4a";
    case WRONG: return u"COMMLabel4d";
    case PREOP: return u"COMMLabel4c";
    default: return u"COMMLabel4b";
    }
}

// Checks the binding alone, not its device, so captions can be set while no device model exists.
std::u16string IOLinkCommunication::Text(std::u16string_view key) const
{
    if (!m_Gui) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"IOLinkCommunication");
    return Tools::CaptionText(m_Gui->GetUILabel(key, -1));
}

// The first Text call throws when there is no binding, so the direct uses of m_Gui further down
// are reached only with one.
void IOLinkCommunication::SetLanguage()
{
    Label1.SetCaption(Text(u"COMMLabel1"));
    Frame2.SetCaption(Text(u"COMMFrame2"));
    Label3.SetCaption(Text(u"COMMLabel3"));
    Label7.SetCaption(Text(u"COMMLabel7"));
    BTStart.SetCaption(m_Gui->GetUILabel(u"COMMBTStart", -1));
    BTFallback.SetCaption(m_Gui->GetUILabel(u"COMMBTFallback", -1));
    BTPreoperate.SetCaption(m_Gui->GetUILabel(u"COMMBTPreoperate", -1));
    Label4.SetCaption(Text(StateLabelKey()));
    Label5.SetCaption(Text(u"COMMLabel5"));
    LabelError.SetToolTipText(m_Gui->GetUILabel(u"COMMTooltipError", -1));
}

} // namespace orvandi
