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
        if (reason != 0) m_ChoiceWaits = false;
        ChildChangeTimer(run, reason);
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
    // Judged by the previous tick's state: a choice made while no port answered is dropped, and
    // the page says so (ShowDropped puts the buttons back to what the master holds).
    if (!m_ChoiceWaits && noPort(m_LastState)) {
        if (m_PendingReason != 0 && m_Gui) DropPending(*m_Gui, u"PAGENoAnswerAsked");
        m_PendingReason = 0;
        return;
    }
    if (m_PendingReason == 0) return;
    // A port that went after the choice (its master unplugged) keeps the choice for that master:
    // sent now it would be lost without a word. It runs once the port answers again, or is dropped
    // with a message when the DTM has moved to another master meanwhile. So does a port the DTM
    // only waits for with no unit open: the unit it opens next may be another under the COM name.
    if (noPort(state) || (m_Gui && !m_Gui->UnitTold())) {
        m_ChoiceWaits = true;
        return;
    }
    if (!UCSIOConfig1->ExecuteReason(m_PendingReason)) {
        m_ChoiceWaits = true;
        return;
    }
    m_PendingReason = 0;
    m_ChoiceWaits = false;
}

void IOLinkSIOConfiguration::EnableBody(ClsGUI& /*gui*/, eState state, bool /*DTMConnected*/)
{
    // The port going enables the page for no port; a choice that waits for it keeps its button.
    UCSIOConfig1->Enable(state, m_PendingReason);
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
