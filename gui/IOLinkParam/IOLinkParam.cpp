/*
 * Hosts the parameter control with the mode panel and event list, and carries out the parameter
 * control's queued requests. TakeRequestsOf links that control to the host, the work waits in
 * m_Pending, and StepD runs it once the state shows a device that answers. EnableBody uses the
 * same test, so the control is enabled in just the states in which requests are run.
 */
#include "IOLinkParam/IOLinkParam.h"
#include "Tools/Tools.h"
#include <algorithm>

namespace orvandi {
namespace {

// WRONG is included, so parameters stay reachable on a device that is not the expected one; LOST
// is not.
bool DeviceAnswers(eState state) { return state == FOUND || state == WRONG || state == PREOP; }

} // namespace

IOLinkParam::IOLinkParam(plat::ui::Control* container, std::u16string_view name)
    : PageHost(container, name, Timer1, u"Error:"), Timer1(this, u"Timer1"),
      UCEventData1(plat::ui::CreateUserControl<UCEventData>(this, u"UCEventData1")),
      UCParameter1(plat::ui::CreateUserControl<UCParameter>(this, u"UCParameter1")),
      IOLinkCommunication1(plat::ui::CreateUserControl<IOLinkCommunication>(this, u"IOLinkCommunication1")),
      label1(this, u"label1")
{
    ConnectTimer();
    Move(0, 0, PageLayout::kPageWidth, PageLayout::kPageHeight);
    label1.Move(120, 0, 6000, 255);
    label1.SetFont(plat::ui::Font{u"Arial", 9.75, true});
    label1.SetCaption(u"IO-Link Parameter");
    Stack(270, *IOLinkCommunication1, *UCParameter1, 1860, UCEventData1.get());
    TakeRequestsOf(*UCParameter1);
    UCEventData1->ChangeTimer.Connect([this](bool run) { ChildChangeTimer(run); });
}

void IOLinkParam::RefreshChildren(const std::shared_ptr<ClsGUI>& c)
{
    IOLinkCommunication1->RefreshContents(c);
    UCEventData1->RefreshContents(c);
    UCParameter1->RefreshContents(c);
}

void IOLinkParam::SetTitle() { label1.SetCaption(Tools::CaptionText(m_Gui->GetUILabel(u"PARAMLabel1", -1))); }

void IOLinkParam::SetChildrenLanguage()
{
    UCEventData1->SetLanguage();
    UCParameter1->SetLanguage();
}

void IOLinkParam::StepB(ClsGUI& gui) { UCEventData1->ActualizeEvents(gui.myDTM, 10); }

void IOLinkParam::EnableBody(ClsGUI& /*gui*/, eState state, bool /*DTMConnected*/)
{
    UCParameter1->Enable(DeviceAnswers(state));
}

void IOLinkParam::StepD(ClsGUI& /*gui*/, eState state)
{
    // An empty queue is reported as settled whatever the state is.
    if (m_Pending.empty()) {
        UCParameter1->Settled();
        return;
    }
    if (!DeviceAnswers(state)) {
        // The requests stay queued. Waiting is signalled only if at least one has a reason other
        // than kReasonShow; a queue holding nothing but show requests waits silently.
        if (std::any_of(m_Pending.begin(), m_Pending.end(),
                        [](const PendingWork& w) { return w.reason != UCParameter::kReasonShow; }))
            UCParameter1->Waiting();
        return;
    }
    // In the order asked; each is taken off before it runs, so that nothing it sets off runs it twice.
    UCParameter1->BeginRound();
    // EndRound must match BeginRound on failure too. When a request throws, it has already left
    // the queue, while those behind it are still there as the exception passes to the caller.
    try {
        while (!m_Pending.empty()) TakePending().CarryOut();
    } catch (...) {
        UCParameter1->EndRound();
        throw;
    }
    UCParameter1->EndRound();
}

} // namespace orvandi
