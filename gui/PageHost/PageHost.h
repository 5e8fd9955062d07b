// What the four page hosts share: one timer that polls the DTM every 300 ms while the main control
// has handed over the binding object, the tick's fixed order (language, events, connection state,
// the panel, the body's enabling on a change, the events to the main control, the body's own
// work), the requests a body leaves for the next ticks, and the error path that shows a
// failing tick's error and leaves the timer off. Each host supplies its children and the steps in
// which it differs.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include "ClsGUI/ClsGUI.h"
#include "IOLinkCommunication/IOLinkCommunication.h"
#include "PageControl/PageControl.h"
#include "PageHost/PageRequest.h"
#include "PageLayout/PageLayout.h"
#include "timer.h"

namespace orvandi {

class PageHost : public PageControl {
public:
    static constexpr unsigned kTickInterval = 300;

    void RefreshContents(std::shared_ptr<ClsGUI> c) override;

    std::shared_ptr<ClsGUI> m_Gui;
    eState m_LastState = OFFLINE;
    std::int16_t m_Language = 0;
    // A request a body asked for and the host has not carried out yet.
    struct PendingWork {
        std::int16_t reason = 0;
        // The master in use when it was asked for: the work is for that master only.
        MasterIdentity master;
        // It waits for its port to answer again (the hosts that drop work asked while none did).
        bool kept = false;
        // What the body took from its fields when it was asked for; carried out as taken.
        PageRequest request;
        // False when the DTM did not reach the master: the request is to be carried out again.
        bool CarryOut() const { return !request.carryOut || request.carryOut(); }
    };
    // Every request asked for, in the order asked: a person's second click does not replace the
    // first. Each is carried out in turn, or dropped with a word of why.
    std::deque<PendingWork> m_Pending;
    // The reason of the first request waiting, 0 for none.
    std::int16_t PendingReason() const { return m_Pending.empty() ? 0 : m_Pending.front().reason; }

protected:
    // `timer` is the host's Timer1, which the derived host creates first among its controls and
    // hands to ConnectTimer once it stands.
    PageHost(plat::ui::Control* container, std::u16string_view name, plat::ui::Timer& timer, std::u16string errorText);
    void ConnectTimer();

    void UserControl_Initialize() override;
    void UserControl_Show() override;
    void UserControl_Hide() override;
    void UserControl_Terminate() override;

    // A child asks for a tick now (run) or stops the timer until it asks again. A reason other
    // than 0 queues a request behind those still pending (`request`, as the body took it when it
    // was asked for); 0 asks for a tick only.
    void ChildChangeTimer(bool run, std::int16_t reason = 0, PageRequest request = {});
    // Connects a body whose ChangeTimer carries a reason: each request is taken from the body
    // (Body::Request) the moment it is asked for, as the page shows it then.
    template <class Body>
    void TakeRequestsOf(Body& body)
    {
        body.ChangeTimer.Connect([this, &body](bool run, std::int16_t reason) {
            ChildChangeTimer(run, reason, run && reason != 0 ? body.Request(reason) : PageRequest{});
        });
    }

    virtual IOLinkCommunication& Panel() = 0;
    // The body and event list in the host's order.
    virtual void RefreshChildren(const std::shared_ptr<ClsGUI>& c) = 0;
    virtual void SetChildrenLanguage() = 0;
    // The title's text; hosts without a title do nothing.
    virtual void SetTitle() {}
    // Tells the user that the pending work was dropped, and why; hosts whose body has a field for
    // it show it there, the others in a message box.
    virtual void ShowDropped(const std::u16string& text);
    // What the user asked for in a request, as the page named it when it was asked ("Port Mode
    // Channel 2: High - Side"), or nothing where the page's text says it already.
    static const std::u16string& NameOf(const PendingWork& work) { return work.request.name; }
    // Drops the pending work (what `which` picks of it, by default all) and says so once with the
    // text of `whyKey`.
    void DropPending(ClsGUI& gui, std::u16string_view whyKey, bool (*which)(const PendingWork&) = nullptr);
    // Takes the first pending request off the queue.
    PendingWork TakePending();
    // The showing resets what a host keeps beyond the shared state.
    virtual void OnShow() {}
    // The tick's steps get the binding object the tick started with: an event to the main control
    // may unbind the host while the tick runs.
    virtual void StepA(ClsGUI& /*gui*/) {}
    virtual void StepB(ClsGUI& /*gui*/) {}
    // Runs between handing the state to the panel and the change decision, with the tick's state.
    virtual void BeforeChange(eState /*state*/) {}
    virtual bool IsChange(ClsGUI& /*gui*/, eState state, bool /*DTMConnected*/) { return state != m_LastState; }
    virtual void EnableBody(ClsGUI& gui, eState state, bool DTMConnected) = 0;
    virtual void StepD(ClsGUI& gui, eState state) = 0;
    // The device model now holds another unit than on the last tick: the body drops what it shows
    // of the earlier one.
    virtual void UnitChanged() {}

    void UserControl_Resize() override { m_Layout.Apply(); }
    // Stacks the panel, the body and the event list (if any) from `top` down, the host's full
    // width: the panel and the body keep their heights, the event list takes the rest, and what
    // the host gains in height. The host stands at its designed size.
    void Stack(int top, plat::ui::Control& panel, plat::ui::Control& body, int bodyHeight, plat::ui::Control* events);

    plat::ui::Timer& m_Timer;
    // The panel, the body and the event list follow the host's width; the event list takes the
    // height the host gains.
    PageLayout m_Layout;

private:
    // `why`, followed by the name of each request dropped, one a line.
    std::u16string DroppedText(std::u16string why, const std::vector<std::u16string>& names) const;
    void Timer1_Timer();
    void CheckLanguage();
    void RunTick(ClsGUI& gui);
    // Drops the pending requests asked on a master that is no longer the DTM's (another
    // COM name, or another master under the same one), so that it never runs on another master's
    // device; a master that only went away and came back keeps it.
    void DropPendingOfAnotherMaster(ClsGUI& gui);

    std::u16string m_ErrorText;
    // The device model's unit on the last tick.
    std::uint64_t m_Unit = 0;
    // Work was still pending when the page was left: the page's next tick says it was dropped,
    // naming what was asked.
    bool m_DroppedOnLeaving = false;
    std::vector<std::u16string> m_LeftNames;
};

} // namespace orvandi
