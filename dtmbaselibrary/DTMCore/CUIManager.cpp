/*
 * Keeps the list of controls the frame has opened, sends them notes, and asks the frame to open or
 * close them. The list holds a cookie for each control that gave an interface; the notification
 * worker fetches the control by that cookie when it delivers a note. Initialize supplies the two
 * services and starts the worker. Registering and unregistering change the list under m_lock and
 * signal the change after releasing it. PrepareToRelease stops new notes, clears the queue, asks
 * the controls to close and stops the worker; the destructor then drops whatever is still
 * registered.
 */
#include "DTMCore/CUIManager.h"
#include <algorithm>
#include <memory>
#include "DTMCore/IContainerServices.h"
#include "DTMCore/IDTMNotification.h"
#include "Functions/IFunction.h"
#include "Decoupling/CGIT.h"
#include "Decoupling/CInvokeDecoupler.h"
#include "Decoupling/IDecoupledFunctionObject.h"
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "Threading/CAutoLock.h"
#include "Threading/CPredicateBase.h"
#include "Threading/MessagePump.h"
#include "Utilities/CConversions.h"
#include "Utilities/CStringUtilities.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "clock.h"
#include "comdef.h"
#include "comutil.h"
#include "fdt.h"
#include "privateinterfaces.h"

// One control as the frame opened it. The cookie is 0 for a control that gave no interface.
class _RegisteredUserControl {
public:
    _RegisteredUserControl() = default;
    // The cookie is not revoked here: whoever deletes a registration revokes it first.
    virtual ~_RegisteredUserControl() = default;
    _RegisteredUserControl(const _RegisteredUserControl&) = delete;
    _RegisteredUserControl& operator=(const _RegisteredUserControl&) = delete;

    // The control is borrowed: the table takes a reference of its own.
    void Initialize(const std::u16string& progId, const std::u16string& invokeId, IUnknown* control)
    {
        GuardRethrow(FormatSourceLocation(u"_RegisteredUserControl::Initialize"), [&] {
            m_invokeId = invokeId;
            m_progId = progId;
            if (control != nullptr) m_registration = CGIT::Instance().RegisterInterface(control, IDtmActiveXControl::iid);
        });
    }

    void Revoke()
    {
        CGIT::Instance().RevokeInterface(m_registration);
        m_registration = 0;
    }

    DWORD GetRegistration() const { return m_registration; }
    const std::u16string& GetInvokeId() const { return m_invokeId; }
    const std::u16string& GetProgId() const { return m_progId; }

private:
    DWORD m_registration = 0;
    std::u16string m_invokeId;
    std::u16string m_progId;
};

// One note for one control, delivered on the notification worker.
class _Notification : public IDecoupledFunctionObject {
public:
    _Notification(DWORD registration, std::u16string text, LONG eventId)
        : m_registration(registration), m_text(std::move(text)), m_eventId(eventId)
    {
    }

    // Controls without the notification interface are skipped silently; any other failure of the
    // query is thrown as a COM error. The control's own answer does not matter.
    void Invoke() override
    {
        // The false makes the smart pointer take over the reference it is given without adding
        // another; it is released when Invoke returns.
        IUnknownPtr control(CGIT::Instance().GetInterface(m_registration, IDtmActiveXControl::iid), false);
        IUserControlNotificationPtr sink(control.GetInterfacePtr());
        if (!sink) return;
        const _variant_t note{_bstr_t{std::u16string_view(m_text)}};
        sink->OnNotify(m_eventId, note);
    }

    DWORD GetRegistration() const { return m_registration; }

private:
    DWORD m_registration;
    std::u16string m_text;
    LONG m_eventId;
};

// A single close request, run on a thread of its own by CInvokeDecoupler.
class _CloseActiveXRequestFunctionObject : public IDecoupledFunctionObject {
public:
    _CloseActiveXRequestFunctionObject(std::u16string invokeId, IContainerServices* containerServices,
                                       CUIManager& manager)
        : m_invokeId(std::move(invokeId)), m_containerServices(containerServices), m_manager(manager)
    {
        // The count covers the whole life of the object, not just Invoke, so a request still
        // waiting for its thread is included. The manager's destructor waits for the count to
        // reach 0, which keeps m_manager valid until the request is gone.
        m_manager.CloseRequestStarted();
    }
    ~_CloseActiveXRequestFunctionObject() override { m_manager.CloseRequestEnded(); }
    _CloseActiveXRequestFunctionObject(const _CloseActiveXRequestFunctionObject&) = delete;
    _CloseActiveXRequestFunctionObject& operator=(const _CloseActiveXRequestFunctionObject&) = delete;
    void Invoke() override { m_containerServices->CloseActiveXRequest(m_invokeId, false); }

private:
    std::u16string m_invokeId;
    IContainerServices* m_containerServices;
    CUIManager& m_manager;
};

// Matches the notes of one control; a registration of 0 matches every note.
class PredicateRemoveNotification : public Threading::CPredicateBase<_Notification> {
public:
    explicit PredicateRemoveNotification(DWORD registration) : m_registration(registration) {}
    bool operator()(_Notification* notification) override
    {
        return m_registration == 0 || notification->GetRegistration() == m_registration;
    }

private:
    DWORD m_registration;
};

namespace {

// OpenFunction replaces the functionId of 0 through the path //@func:functionId, so the attribute
// and its prefix must stay in step with that path.
constexpr char16_t kFunctionCallTemplate[] =
    u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMFunctionCallSchema.xml' "
    u"xmlns:func='x-schema:DTMFunctionsSchema.xml' xmlns:appId='x-schema:FDTApplicationIdSchema.xml' "
    u"xmlns:ops='x-schema:FDTOperationPhaseSchema.xml' ><FDTFunctionCall func:functionId='0' /></FDT>";

// A prog id with this ending stands for one function of a control; FindControl treats it
// differently from a plain prog id.
constexpr char16_t kFunctionIdSuffix[] = u"=FunctionId";

// The frame's thread waits for the worker or for the controls, but never long: at most about
// 100 ms, in steps of 10 ms, keeping its window messages flowing (controls unregister themselves
// from messages), with user input dropped.
constexpr DWORD kWaitLimitMs = 100;
constexpr DWORD kWaitStepMs = 10;

template <class Done>
void WaitPumping(Done done)
{
    const DWORD start = GetTickCount();
    for (;;) {
        // Handlers run from here may call back into the manager, for example to unregister a
        // control, so both users of this function come here without holding m_lock. Pumping goes
        // before the test, so messages are handled at least once.
        Threading::PumpMessages();
        if (done()) return;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it is 32 ms.
        if (GetTickCount() - start > kWaitLimitMs) return;
        Sleep(kWaitStepMs);
    }
}

// The failures of deliveries, lookups and open requests end here: logged, and the caller goes on.
void LogFailure() { LogCaughtException(u"", FormatSourceLocation(u"")); }

} // namespace

CUIManager::CUIManager() : m_notifications(true, NotificationQueue::ComApartment) {}

CUIManager::~CUIManager()
{
    // A DTM destroyed without PrepareToRelease must not leave the worker running on a dead
    // manager, nor the controls' references in the table.
    m_closing = true;
    // This comes first because a running close request still calls back into this object when it
    // ends. The wait has no time limit.
    WaitForCloseRequests();
    // The queue is emptied and the worker stopped before the cookies are revoked below, since the
    // notes refer to their controls by those cookies.
    PredicateRemoveNotification all(0);
    m_notifications.RemoveIf(all);
    m_notifications.Stop(false);
    CAutoLock lock(m_lock);
    for (_RegisteredUserControl* control : m_controls) {
        control->Revoke();
        delete control;
    }
    m_controls.clear();
}

void CUIManager::Initialize(IContainerServices* containerServices, IDTMNotification* notification)
{
    m_containerServices = containerServices;
    m_notification = notification;
    // Until this has run there is no worker, and PostNotification discards its notes.
    m_notifications.StartThread(this, &CUIManager::OnNotification);
}

void CUIManager::RegisterActiveX(const std::u16string& progId, const std::u16string& invokeId)
{
    // With no interface the cookie stays 0, but the control is counted, found and asked to close
    // like the others.
    RegisterControl(progId, invokeId, nullptr);
}

void CUIManager::RegisterActiveXControl(const std::u16string& progId, const std::u16string& invokeId,
                                        IUnknown* control)
{
    RegisterControl(progId, invokeId, control);
}

void CUIManager::UnregisterActiveX(const std::u16string& invokeId) { UnregisterControl(invokeId); }

bool CUIManager::CloseRequest(const std::u16string& invokeId)
{
    if (m_containerServices == nullptr) return false;
    // The request counts itself when constructed and uncounts itself when deleted, so the delete
    // below also keeps the count balanced.
    auto* request = new _CloseActiveXRequestFunctionObject(invokeId, m_containerServices, *this);
    CInvokeDecoupler decoupler;
    // True means that a thread took the request and now owns it. It does not say that the control
    // has closed: the frame's answer is not passed back.
    if (decoupler.Decouple(request)) return true;
    delete request; // no thread took it
    return false;
}

void CUIManager::CloseRequestStarted()
{
    std::lock_guard lock(m_closeRequestsLock);
    ++m_runningCloseRequests;
}

void CUIManager::CloseRequestEnded()
{
    std::lock_guard lock(m_closeRequestsLock);
    // The waiter is notified with the lock held. Otherwise the destructor could see 0, finish and
    // destroy the condition variable while notify_all is still using it.
    if (--m_runningCloseRequests == 0)
        m_closeRequestsDone.notify_all();
}

void CUIManager::WaitForCloseRequests()
{
    std::unique_lock lock(m_closeRequestsLock);
    m_closeRequestsDone.wait(lock, [&] { return m_runningCloseRequests == 0; });
}

void CUIManager::NotifyAll(LONG eventId, const std::u16string& text)
{
    CAutoLock lock(m_lock);
    if (m_closing) return;
    // This only queues the notes. The controls are called later on the worker, so a slow control
    // does not keep m_lock held.
    for (_RegisteredUserControl* control : m_controls) PostNotification(control->GetRegistration(), eventId, text);
}

void CUIManager::NotifyControl(const std::u16string& progId, LONG eventId, const std::u16string& text)
{
    CAutoLock lock(m_lock);
    if (m_closing) return;
    // Only the first match in registration order gets the note. With -1 as function id, a control
    // registered for one function is found only if its prog id carries .-1 before the suffix.
    if (_RegisteredUserControl* control = FindControl(progId, -1))
        PostNotification(control->GetRegistration(), eventId, text);
}

bool CUIManager::IsFunctionOpen(const std::u16string& progId, std::int32_t functionId)
{
    // FindControl has released m_lock by now, so the pointer is compared with null and not
    // followed.
    return FindControl(progId, functionId) != nullptr;
}

bool CUIManager::OpenFunction(IFunction* function)
{
    return function != nullptr && OpenFunction(function->GetId());
}

bool CUIManager::OpenFunction(std::int32_t functionId)
{
    try {
        plat::xml::IXMLDOMDocumentPtr call = CXMLLoader::Instance().LoadFromString(kFunctionCallTemplate, false);
        // For id 12 the template's functionId='0' becomes '12'. The document is then turned back
        // into text, the form in which the frame takes the call.
        CXMLUtilities::SetNodeValue(call, u"//@func:functionId", CConversions::to_string(static_cast<LONG>(functionId)));
        const std::u16string text = call->xml();
        if (m_containerServices == nullptr) return false;
        return m_containerServices->OpenActiveXRequest(text);
    } catch (...) {
        LogFailure();
        return false;
    }
}

bool CUIManager::HasControls()
{
    CAutoLock lock(m_lock);
    return !m_controls.empty();
}

int CUIManager::CountControls(const std::u16string& progId)
{
    CAutoLock lock(m_lock);
    int count = 0;
    // The comparison is exact: a control registered as A.12=FunctionId does not count for A.
    for (const _RegisteredUserControl* control : m_controls)
        if (control->GetProgId() == progId) ++count;
    return count;
}

std::uint64_t CUIManager::CountUnregistrations(const std::u16string& progId)
{
    CAutoLock lock(m_lock);
    // The count goes up as the control leaves the list, before its cookie is revoked, and does not
    // go down again. A prog id without an entry answers 0.
    for (const auto& [id, count] : m_unregistrations)
        if (id == progId) return count;
    return 0;
}

void CUIManager::PrepareToRelease()
{
    {
        CAutoLock lock(m_lock);
        // A second call ends here, so closing and stopping are done once.
        if (m_closing) return;
        // Under the lock: a NotifyAll that saw the flag clear has posted everything before the
        // queue is emptied below.
        m_closing = true;
    }
    // A registration of 0 takes back the notes of all controls. No new ones can follow, because
    // both notify methods test the flag under the lock.
    RemoveNotifications(0);
    try {
        CloseAll();
    } catch (...) {
        // The worker is stopped on every way out.
        m_notifications.Stop(false);
        throw;
    }
    m_notifications.Stop(false);
}

void CUIManager::RegisterControl(const std::u16string& progId, const std::u16string& invokeId, IUnknown* control)
{
    auto registration = std::make_unique<_RegisteredUserControl>();
    // The entry is complete, its cookie included, before it joins the list, so no other thread can
    // find it half filled. If this throws, the list is unchanged and no change is signalled.
    registration->Initialize(progId, invokeId, control);
    {
        CAutoLock lock(m_lock);
        m_controls.push_back(registration.release());
    }
    // Signalled after the lock is released, so that a receiver on another thread can query the
    // manager meanwhile.
    if (m_notification != nullptr) m_notification->SignalFunctionChanged();
}

void CUIManager::UnregisterControl(const std::u16string& invokeId)
{
    _RegisteredUserControl* found = nullptr;
    {
        CAutoLock lock(m_lock);
        for (auto it = m_controls.begin(); it != m_controls.end(); ++it) {
            if (CStringUtilities::Compare((*it)->GetInvokeId(), invokeId, true)) {
                // Only the first match is taken out; an invoke id registered twice needs two
                // calls.
                found = *it;
                m_controls.erase(it);
                break;
            }
        }
        // Done under the same lock as the removal, so no other thread sees the control gone but
        // not yet counted.
        if (found != nullptr) {
            const std::u16string& progId = found->GetProgId();
            auto count = std::find_if(m_unregistrations.begin(), m_unregistrations.end(),
                                      [&](const auto& entry) { return entry.first == progId; });
            if (count == m_unregistrations.end()) m_unregistrations.emplace_back(progId, 1);
            else ++count->second;
        }
    }
    if (found == nullptr) return;
    // A control without an interface has no notes of its own to take back: its cookie of 0 would
    // match the notes of every other control still registered.
    const DWORD registration = found->GetRegistration();
    if (registration != 0 || !HasControls()) RemoveNotifications(registration);
    DestroyControl(found);
    // During closing the change of functions is not signalled, though DestroyControl has still
    // reported the closed application.
    if (m_notification != nullptr && !m_closing) m_notification->SignalFunctionChanged();
}

void CUIManager::RemoveNotifications(DWORD registration)
{
    bool controlsLeft;
    {
        CAutoLock lock(m_lock);
        controlsLeft = !m_controls.empty();
    }
    // Once the last control is gone, 0 replaces the cookie and the whole queue is cleared. For
    // cookie 7 with another control still open, only the notes for 7 are removed.
    PredicateRemoveNotification predicate(controlsLeft ? registration : 0);
    m_notifications.RemoveIf(predicate);
}

void CUIManager::DestroyControl(_RegisteredUserControl* control)
{
    // The worker is paused so that it does not start a note for this control while its cookie is
    // being revoked. The wait is limited, so a delivery may still be running when it returns.
    PauseNotifications(true);
    // Copied out because the id is still reported after the control has been deleted.
    std::u16string invokeId;
    try {
        invokeId = control->GetInvokeId();
        // A delivery still running holds its own reference to the control.
        control->Revoke();
    } catch (...) {
        // A failed revoke must not stop the rest: the entry is still deleted and, above all, the
        // worker is resumed.
        LogFailure();
    }
    delete control;
    ResumeNotifications();
    if (m_notification != nullptr) m_notification->SingalApplicationClosed(invokeId);
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", FormatSourceLocation(u"CUIManager::DestroyControl"),
                            u"ActiveX is released", u"");
}

void CUIManager::PostNotification(DWORD registration, LONG eventId, const std::u16string& text)
{
    // Once Push accepts the note, it belongs to the queue; a refused one is still owned here and
    // is deleted.
    auto* notification = new _Notification(registration, text, eventId);
    // A queue whose worker does not run refuses the note: it is not delivered.
    if (!m_notifications.Push(notification)) delete notification;
}

_RegisteredUserControl* CUIManager::FindControl(const std::u16string& progId, std::int32_t functionId)
{
    // NotifyControl calls this with m_lock already held, so the lock must allow the same thread to
    // take it again. The control found stays owned by the list: a caller that follows the pointer
    // has to hold the lock until it is done with it.
    CAutoLock lock(m_lock);
    for (_RegisteredUserControl* control : m_controls) {
        try {
            const std::u16string& registered = control->GetProgId();
            // With the suffix, both prog id and function id must match. Without it the prog id
            // alone decides, whatever function id was asked for.
            if (CStringUtilities::EndsWith(registered, kFunctionIdSuffix)) {
                // For prog id A.B and function id 12 the key is A.B.12=FunctionId.
                const std::u16string key =
                    progId + u"." + CConversions::to_string(static_cast<LONG>(functionId)) + kFunctionIdSuffix;
                if (registered == key) return control;
            } else if (registered == progId) {
                return control;
            }
        } catch (...) {
            LogFailure();
        }
    }
    return nullptr;
}

void CUIManager::PauseNotifications(bool wait)
{
    // The pause may take effect only after the note in progress, so a caller that needs the worker
    // idle passes true and waits for IsPaused, up to the time limit.
    m_notifications.Pause();
    if (wait) WaitPumping([this] { return m_notifications.IsPaused(); });
}

void CUIManager::ResumeNotifications() { m_notifications.Resume(); }

std::vector<std::u16string> CUIManager::GetInvokeIds()
{
    CAutoLock lock(m_lock);
    // Copies are returned because CloseAll calls the frame for each id without the lock, and
    // controls that unregister meanwhile change m_controls.
    std::vector<std::u16string> invokeIds;
    invokeIds.reserve(m_controls.size());
    for (const _RegisteredUserControl* control : m_controls) invokeIds.push_back(control->GetInvokeId());
    return invokeIds;
}

void CUIManager::CloseAll()
{
    if (!HasControls()) {
        CLogger::Instance().Log(LogLevels::LibraryTrace, u"", FormatSourceLocation(u"CUIManager::CloseAll"),
                                u"No ActiveX control is left open!", u"");
        return;
    }
    if (m_containerServices != nullptr) {
        for (const std::u16string& invokeId : GetInvokeIds()) m_containerServices->CloseActiveXRequest(invokeId, false);
    }
    // The controls leave the list as the pumped messages make them unregister. Those still open
    // when the time is up stay listed, and the destructor revokes them.
    WaitPumping([this] { return !HasControls(); });
}

void CUIManager::OnNotification(_Notification* notification)
{
    // A control that fails must not end the worker: its exception stops here, and later notes can
    // still be delivered.
    try {
        notification->Invoke();
    } catch (...) {
        LogFailure();
    }
}
