/*
 * Hosts the data-storage control with the mode panel and event list, and runs its queued requests
 * in StepD while the state is FOUND or PREOP. The control is enabled anew from several hooks:
 * after event updates, from EnableBody and after a batch of requests, so that it follows each of
 * them.
 */
#include "IOLinkParameterStorage/IOLinkParameterStorage.h"
#include "ClsDevice/ClsDevice.h"

namespace orvandi {

IOLinkParameterStorage::IOLinkParameterStorage(plat::ui::Control* container, std::u16string_view name)
    // The data page's error text: this page never had one of its own.
    : PageHost(container, name, Timer1, u"Error: IOLinkData"), Timer1(this, u"Timer1"),
      UCEventData1(plat::ui::CreateUserControl<UCEventData>(this, u"UCEventData1")),
      IOLinkCommunication1(plat::ui::CreateUserControl<IOLinkCommunication>(this, u"IOLinkCommunication1")),
      UCDataStorage1(plat::ui::CreateUserControl<UCDataStorage>(this, u"UCDataStorage1"))
{
    ConnectTimer();
    Move(0, 0, PageLayout::kPageWidth, PageLayout::kPageHeight);
    // This page has no title label, so stacking starts at the top edge.
    Stack(0, *IOLinkCommunication1, *UCDataStorage1, 3240, UCEventData1.get());
    TakeRequestsOf(*UCDataStorage1);
    UCEventData1->ChangeTimer.Connect([this](bool run) { ChildChangeTimer(run); });
}

void IOLinkParameterStorage::RefreshChildren(const std::shared_ptr<ClsGUI>& c)
{
    IOLinkCommunication1->RefreshContents(c);
    UCDataStorage1->RefreshContents(c);
    UCEventData1->RefreshContents(c);
}

void IOLinkParameterStorage::SetChildrenLanguage()
{
    UCEventData1->SetLanguage();
    UCDataStorage1->SetLanguage();
}

// No state is passed to this step, so the host's last recorded one is used, and only when
// ActualizeEvents returns true.
void IOLinkParameterStorage::StepB(ClsGUI& gui)
{
    if (UCEventData1->ActualizeEvents(gui.myDTM, 10)) UCDataStorage1->Enable(m_LastState);
}

bool IOLinkParameterStorage::IsChange(ClsGUI& gui, eState state, bool /*DTMConnected*/)
{
    // Waiting requests and a changed data-storage log count as changes even when the state is the
    // same.
    return state != m_LastState || !m_Pending.empty() || gui.m_Device->bDSLogChanged;
}

void IOLinkParameterStorage::EnableBody(ClsGUI& /*gui*/, eState state, bool /*DTMConnected*/)
{
    UCDataStorage1->Enable(state);
}

void IOLinkParameterStorage::StepD(ClsGUI& /*gui*/, eState state)
{
    // WRONG is left out here, so requests stay queued until the state is FOUND or PREOP.
    if ((state != FOUND && state != PREOP) || m_Pending.empty()) return;
    // In the order asked; each is taken off before it runs.
    while (!m_Pending.empty()) TakePending().CarryOut();
    // Runs once after the whole queue, not after each request.
    UCDataStorage1->Enable(state);
}

} // namespace orvandi
