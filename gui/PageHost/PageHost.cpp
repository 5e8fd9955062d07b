/*
 * Runs a page's polling tick and keeps its queue of pending requests. RefreshContents binds the
 * page and starts the timer; a tick switches the timer off, takes the derived host's steps in a
 * fixed order and switches it on again at its end. ChildChangeTimer queues requests in m_Pending,
 * which the steps carry out or drop. m_LastState holds the previous tick's state, against which a
 * change is judged.
 */
#include "PageHost/PageHost.h"
#include <algorithm>
#include <utility>
#include <vector>
#include "ClsDevice/ClsDevice.h"
#include "messagebox.h"
#include "Tools/Tools.h"
#include "tessivo_products.h"
#include "wtext.h"

namespace orvandi {

PageHost::PageHost(plat::ui::Control* container, std::u16string_view name, plat::ui::Timer& timer,
                   std::u16string errorText)
    : PageControl(container, name), m_Timer(timer), m_ErrorText(std::move(errorText))
{
}

// Not part of the constructor, because m_Timer refers to a member of the derived host, which does
// not exist yet while this base is being built.
void PageHost::ConnectTimer()
{
    m_Timer.SetEnabled(false);
    m_Timer.Tick.Connect([this] { Timer1_Timer(); });
}

void PageHost::RefreshContents(std::shared_ptr<ClsGUI> c)
{
    m_Gui = std::move(c);
    // Handed null, the page leaves the timer as it is; the next tick finds no binding and returns
    // at once.
    if (!m_Gui) return;
    RefreshChildren(m_Gui);
    m_Timer.SetEnabled(true);
}

void PageHost::UserControl_Initialize()
{
    m_Timer.SetEnabled(false);
    m_LastState = OFFLINE;
    m_Language = 0;
    m_Pending.clear();
}

void PageHost::UserControl_Show()
{
    // UNKNOWN rather than OFFLINE, so that the default IsChange sees a change on the first tick
    // even when the port is offline, and the body is enabled anew.
    m_LastState = UNKNOWN;
    m_Language = 0;
    // A page left drops its pending work; shown again, it says so on its first tick, when it has
    // its binding object and language again.
    if (!m_Pending.empty()) {
        m_DroppedOnLeaving = true;
        m_LeftNames.clear();
        // The names are copied now because the requests that hold them are cleared below.
        for (const PendingWork& work : m_Pending) m_LeftNames.push_back(NameOf(work));
    }
    m_Pending.clear();
    OnShow();
    m_Timer.SetInterval(1);
}

void PageHost::UserControl_Hide() { m_Timer.SetEnabled(false); }

void PageHost::UserControl_Terminate()
{
    m_Gui.reset();
    m_Timer.SetEnabled(false);
}

void PageHost::ChildChangeTimer(bool run, std::int16_t reason, PageRequest request)
{
    if (!run) {
        m_Timer.SetEnabled(false);
        return;
    }
    // The master is noted at the moment of asking, so that DropPendingOfAnotherMaster can compare
    // it on later ticks.
    if (reason != 0)
        m_Pending.push_back({reason, m_Gui ? m_Gui->ActualMaster() : MasterIdentity{}, false, std::move(request)});
    // A short interval serves the request almost at once instead of after up to 300 ms; the tick
    // sets the interval back. This also restarts a timer that a failed tick left off.
    m_Timer.SetEnabled(false);
    m_Timer.SetInterval(1);
    m_Timer.SetEnabled(true);
}

void PageHost::CheckLanguage()
{
    const std::int16_t lang = m_Gui->GetLanguage();
    if (lang == m_Language) return;
    m_Language = lang;
    SetTitle();
    Panel().SetLanguage();
    SetChildrenLanguage();
    LanguageChanged.Raise();
}

void PageHost::Timer1_Timer()
{
    if (!m_Gui || !m_Timer.Enabled()) return;
    m_Timer.SetInterval(kTickInterval);
    // Off while the tick runs, so that a slow call or an open message box cannot start a second
    // one inside it. Only the last line of RunTick switches it on again, so an error is shown once
    // and not every 300 ms.
    m_Timer.SetEnabled(false);
    // The binding object stays alive for the tick even when a handler of an event hands it back.
    const std::shared_ptr<ClsGUI> keep = m_Gui;
    CheckLanguage();
    StepA(*keep);
    try {
        RunTick(*keep);
    } catch (const plat::ui::UiError& e) {
        plat::ui::MsgBox(m_ErrorText + e.Description(), MB_OK, {}, hWnd());
    } catch (const std::exception& e) {
        plat::ui::MsgBox(m_ErrorText + plat::Utf8ToUtf16(e.what()), MB_OK, {}, hWnd());
    }
}

void PageHost::RunTick(ClsGUI& gui)
{
    if (m_DroppedOnLeaving) {
        m_DroppedOnLeaving = false;
        ShowDropped(DroppedText(gui.GetUILabel(u"PAGEPageLeft", -1), std::exchange(m_LeftNames, {})));
    }
    StepB(gui);
    gui.CheckOnlineState();
    // m_Unit starts at 0, so the first tick that finds a unit with another number also counts as a
    // change of unit.
    if (const std::uint64_t unit = gui.m_Device->Unit(); unit != m_Unit) {
        m_Unit = unit;
        UnitChanged();
    }
    // Read once, so that all later steps of the tick work with the same state even if an event
    // changes it meanwhile.
    const eState state = gui.IsOnline;
    const bool connected = gui.IsDTMConnected;
    Panel().SetConnectionState(state, connected);
    // Must come before BeforeChange, where a host may carry requests out: those asked on another
    // master have to be gone by then.
    DropPendingOfAnotherMaster(gui);
    BeforeChange(state);
    if (IsChange(gui, state, connected) && state >= OFFLINE && state <= PREOP) {
        EnableBody(gui, state, connected);
        if (state == OFFLINE)
            Communicate.Raise(false);
        else
            CheckProduct.Raise(false, state, false);
    }
    // Raised on every tick, not just on a change. With the default IsChange, going offline raises
    // Communicate(false) and then CheckProduct(true, OFFLINE, false); the offline ticks after it
    // raise only the latter.
    if (state == OFFLINE)
        CheckProduct.Raise(true, OFFLINE, false);
    else
        Communicate.Raise(true);
    // Set only after BeforeChange and IsChange, which still need the previous tick's state.
    m_LastState = state;
    // The events above may have made the main control switch to another master.
    DropPendingOfAnotherMaster(gui);
    StepD(gui, state);
    m_Timer.SetEnabled(true);
}

void PageHost::DropPendingOfAnotherMaster(ClsGUI& gui)
{
    const MasterIdentity actual = gui.ActualMaster();
    // Work asked on one master is said once, however many requests it held, each named.
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> said;
    for (auto it = m_Pending.begin(); it != m_Pending.end();) {
        if (ClsGUI::SameMaster(it->master, actual)) {
            ++it;
            continue;
        }
        // Text and name are taken before the erase destroys the request. Two requests asked on the
        // same master give the same text and so end up as two names under one message.
        std::u16string text = gui.MasterChangedText(it->master);
        std::u16string name = NameOf(*it);
        it = m_Pending.erase(it);
        auto found = std::find_if(said.begin(), said.end(), [&](const auto& s) { return s.first == text; });
        if (found == said.end()) found = said.insert(said.end(), {std::move(text), {}});
        found->second.push_back(std::move(name));
    }
    // Shown after the loop, since a message box may let new requests into m_Pending, which would
    // invalidate the iterator.
    for (auto& [text, names] : said) ShowDropped(DroppedText(std::move(text), names));
}

std::u16string PageHost::DroppedText(std::u16string why, const std::vector<std::u16string>& names) const
{
    // Names "A", "" and "B" add two lines, A and B; an empty name adds none.
    for (const std::u16string& name : names)
        if (!name.empty()) why += u"\r\n" + name;
    return why;
}

void PageHost::DropPending(ClsGUI& gui, std::u16string_view whyKey, bool (*which)(const PendingWork&))
{
    std::vector<std::u16string> names;
    for (auto it = m_Pending.begin(); it != m_Pending.end();) {
        if (which != nullptr && !which(*it)) {
            ++it;
            continue;
        }
        names.push_back(NameOf(*it));
        it = m_Pending.erase(it);
    }
    if (!names.empty()) ShowDropped(DroppedText(gui.GetUILabel(whyKey, -1), names));
}

PageHost::PendingWork PageHost::TakePending()
{
    // An empty queue gives a request with reason 0, whose CarryOut does nothing and answers true.
    if (m_Pending.empty()) return {};
    PendingWork work = std::move(m_Pending.front());
    m_Pending.pop_front();
    return work;
}

void PageHost::ShowDropped(const std::u16string& text)
{
    // Titled and marked as the pages' other messages are: without a title the box would bear the
    // frame program's name.
    plat::ui::MsgBox(text, MB_ICONWARNING | MB_OK, plat::AnsiToUtf16(tessivo::products::kLineDisplayName), hWnd());
}

void PageHost::Stack(int top, plat::ui::Control& panel, plat::ui::Control& body, int bodyHeight, plat::ui::Control* events)
{
    constexpr int kGap = 60;
    panel.Move(0, top, Width(), panel.Height());
    body.Move(0, panel.Top() + panel.Height() + kGap, Width(), bodyHeight);
    // Add records the control's present place as its designed one, so it has to follow the Move.
    m_Layout.Add(panel, PageLayout::kGrow);
    m_Layout.Add(body, PageLayout::kGrow);
    if (events == nullptr) return;
    // With top 0, a panel 1000 high and a body of 4380, the body starts at 1060 and the events at
    // 5500; a host 6555 high leaves them 1055.
    const int eventsTop = body.Top() + body.Height() + kGap;
    events->Move(0, eventsTop, Width(), Height() - eventsTop);
    m_Layout.Add(*events, PageLayout::kGrow, PageLayout::kGrow);
}

} // namespace orvandi
