/*
 * Fills in PageHost's hooks for a page that stacks the mode panel, the process data and the event
 * list. StepB updates the events, IsChange compares state, DTM connection and automatic update
 * with the values last seen, EnableBody maps the state to what the process-data control may do,
 * and StepD logs and reads process data. The remembered values are refreshed in different hooks,
 * so a change to one hook can affect what IsChange reports.
 */
#include "IOLinkData/IOLinkData.h"
#include "ClsDevice/ClsDevice.h"
#include "Tools/Tools.h"

namespace orvandi {

IOLinkData::IOLinkData(plat::ui::Control* container, std::u16string_view name)
    : PageHost(container, name, Timer1, u"Error: IOLinkData"), Timer1(this, u"Timer1"),
      IOLinkCommunication1(plat::ui::CreateUserControl<IOLinkCommunication>(this, u"IOLinkCommunication1")),
      Label1(this, u"Label1"),
      UCProcessData1(plat::ui::CreateUserControl<UCProcessData>(this, u"UCProcessData1")),
      UCEventData1(plat::ui::CreateUserControl<UCEventData>(this, u"UCEventData1"))
{
    // The base receives Timer1 before that member is constructed, so connecting it has to wait for
    // the constructor body.
    ConnectTimer();
    Move(0, 0, PageLayout::kPageWidth, PageLayout::kPageHeight);
    Label1.Move(120, 0, 6000, 255);
    Label1.SetFont(plat::ui::Font{u"Arial", 9.75, true});
    Label1.SetCaption(u"IO-Link Data");
    // The title is 255 high from the top edge, so stacking from 270 leaves a gap of 15 below it.
    Stack(270, *IOLinkCommunication1, *UCProcessData1, 2430, UCEventData1.get());
    UCEventData1->ChangeTimer.Connect([this](bool run) { ChildChangeTimer(run); });
    UCProcessData1->ChangeTimer.Connect([this](bool run) { ChildChangeTimer(run); });
}

void IOLinkData::UserControl_Initialize()
{
    PageHost::UserControl_Initialize();
    m_LastAutoUpdate = false;
    m_LastDTMConnected = false;
}

// Takes the current setting as already seen, so that showing the page does not by itself count as
// a change of automatic update.
void IOLinkData::OnShow() { m_LastAutoUpdate = UCProcessData1->AutoUpdate; }

void IOLinkData::RefreshChildren(const std::shared_ptr<ClsGUI>& c)
{
    IOLinkCommunication1->RefreshContents(c);
    UCEventData1->RefreshContents(c);
    UCProcessData1->RefreshContents(c);
}

void IOLinkData::SetTitle() { Label1.SetCaption(Tools::CaptionText(m_Gui->GetUILabel(u"DATALabel1", -1))); }

void IOLinkData::SetChildrenLanguage()
{
    UCEventData1->SetLanguage();
    UCProcessData1->SetLanguage();
}

void IOLinkData::StepB(ClsGUI& gui) { UCEventData1->ActualizeEvents(gui.myDTM, 10); }

bool IOLinkData::IsChange(ClsGUI& /*gui*/, eState state, bool DTMConnected)
{
    const bool change = state != m_LastState || DTMConnected != m_LastDTMConnected ||
                        UCProcessData1->AutoUpdate != m_LastAutoUpdate;
    // Only the DTM flag is stored here; m_LastAutoUpdate is refreshed in StepD and OnShow.
    if (change) m_LastDTMConnected = DTMConnected;
    return change;
}

void IOLinkData::EnableBody(ClsGUI& gui, eState state, bool DTMConnected)
{
    const bool autoUpdate = UCProcessData1->AutoUpdate;
    switch (state) {
    case FOUND:
        // Output needs output bytes and no connected DTM; input needs only input bytes. With 2
        // output bytes, 0 input bytes and a connected DTM, both flags are false.
        UCProcessData1->Enable(2, autoUpdate, gui.m_Device->ByteOutputLength() > 0 && !DTMConnected,
                               gui.m_Device->ByteInputLength() > 0);
        break;
    case SIO: UCProcessData1->Enable(1, autoUpdate, false, true); break;
    // These two states pass false for automatic update, whereas the default branch hands the
    // current setting through.
    case WRONG:
    case PREOP: UCProcessData1->Enable(0, false, false, false); break;
    default: UCProcessData1->Enable(0, autoUpdate, false, false); break;
    }
}

void IOLinkData::StepD(ClsGUI& gui, eState /*state*/)
{
    UCProcessData1->ActualizeLogging();
    // Recorded before process data is read, so a switch of AutoUpdate during that read still
    // differs at the next IsChange.
    m_LastAutoUpdate = UCProcessData1->AutoUpdate;
    if (UCProcessData1->AutoUpdate || UCProcessData1->OneTimeUpdate) UCProcessData1->ActualizeProcessData(gui.myDTM);
}

} // namespace orvandi
