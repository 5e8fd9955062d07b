#include "IOLinkSIOConfiguration/IOLinkSIOConfiguration.h"
#include "ClsDevice/ClsDevice.h"

namespace orvandi {

IOLinkSIOConfiguration::IOLinkSIOConfiguration(plat::ui::Control* container, std::u16string_view name)
    : PageHost(container, name, Timer1, u"Error: IOLinkSIOConfig"), Timer1(this, u"Timer1"),
      IOLinkCommunication1(plat::ui::CreateUserControl<IOLinkCommunication>(this, u"IOLinkCommunication1")),
      UCSIOConfig1(plat::ui::CreateUserControl<UCSIOConfig>(this, u"UCSIOConfig1"))
{
    ConnectTimer();
    Move(0, 0, PageLayout::kPageWidth, PageLayout::kPageHeight);
    Stack(0, *IOLinkCommunication1, *UCSIOConfig1, 4380, nullptr);
    UCSIOConfig1->ChangeTimer.Connect([this](bool run, std::int16_t reason) {
        ChildChangeTimer(run, reason, run && reason != 0 ? UCSIOConfig1->Request(reason) : PageRequest{});
        // Made while the page showed the port answering, though the silence greyed the page before
        // the click came in: it waits for the port as a choice made just before the port went.
        if (run && reason != 0 && UCSIOConfig1->MadeAsShownUsable()) m_Pending.back().kept = true;
    });
}

void IOLinkSIOConfiguration::RefreshChildren(const std::shared_ptr<ClsGUI>& c)
{
    IOLinkCommunication1->RefreshContents(c);
    UCSIOConfig1->RefreshContents(c);
}

void IOLinkSIOConfiguration::SetChildrenLanguage() { UCSIOConfig1->SetLanguage(); }

void IOLinkSIOConfiguration::StepA(ClsGUI& gui) { gui.m_Device->UpdateEvents(); }

void IOLinkSIOConfiguration::BeforeChange(eState state)
{
    const auto noPort = [](eState s) { return s == UNKNOWN || s == OFFLINE; };
    const auto keepAll = [this] {
        for (PendingWork& work : m_Pending) work.kept = true;
    };
    // Judged by the previous tick's state: a choice made while no port answered is dropped, and
    // the page says so (ShowDropped puts the buttons back to what the master holds).
    if (noPort(m_LastState)) {
        if (m_Gui)
            DropPending(*m_Gui, u"PAGENoAnswerAsked", [](const PendingWork& work) { return !work.kept; });
        else
            std::erase_if(m_Pending, [](const PendingWork& work) { return !work.kept; });
    }
    if (m_Pending.empty()) return;
    // A port that went after the choice (its master unplugged) keeps the choice for that master:
    // sent now it would be lost without a word. It runs once the port answers again, or is dropped
    // with a message when the DTM has moved to another master meanwhile. So does a port the DTM
    // only waits for with no unit open: the unit it opens next may be another under the COM name.
    if (noPort(state) || (m_Gui && !m_Gui->UnitTold())) {
        keepAll();
        return;
    }
    // In the order chosen; one the DTM could not send yet waits with those behind it.
    while (!m_Pending.empty()) {
        if (!m_Pending.front().CarryOut()) {
            keepAll();
            return;
        }
        m_Pending.pop_front();
        // The buttons of the choices still waiting keep what the person chose.
        if (m_Gui) UCSIOConfig1->Enable(m_Gui->m_Device->SensorState, WaitingBits());
    }
}

unsigned IOLinkSIOConfiguration::WaitingBits() const
{
    unsigned waiting = 0;
    for (const PendingWork& work : m_Pending) waiting |= UCSIOConfig::ReasonBit(work.reason);
    return waiting;
}

void IOLinkSIOConfiguration::EnableBody(ClsGUI& /*gui*/, eState state, bool /*DTMConnected*/)
{
    // The port going enables the page for no port; a choice that waits for it keeps its button.
    UCSIOConfig1->Enable(state, WaitingBits());
}

void IOLinkSIOConfiguration::ShowDropped(const std::u16string& text)
{
    // The buttons no longer show a choice that will not be carried out.
    UCSIOConfig1->ShowSettings();
    PageHost::ShowDropped(text);
}

void IOLinkSIOConfiguration::StepD(ClsGUI& gui, eState state)
{
    if (state != UNKNOWN && state != OFFLINE) UCSIOConfig1->ActualizeProcessData(gui.myDTM);
}

} // namespace orvandi
