// The DTM's registry of the ActiveX controls that the frame has opened for it. Controls register
// and unregister themselves; their interfaces are kept only as cookies of the global interface
// table. Status notes reach the controls on a worker thread of the manager's own (a single-
// threaded apartment), which is the only thread that calls into them. The manager also asks the
// frame to open the control of a DTM function and to close controls, and closes them all when the
// DTM is released.
//
// Registration, unregistration, OpenFunction, IsFunctionOpen and PrepareToRelease belong to the
// frame's thread; NotifyAll and NotifyControl may come from any thread. The manager lock guards
// the list and is never held while the frame is called.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "Functions/IFunctionUIManager.h"
#include "Threading/CCriticalSection.h"
#include "Threading/CWorkerQueue.h"
#include "unknwn.h"
#include "wintypes.h"

class IContainerServices;
class IDTMNotification;
class _RegisteredUserControl;
class _Notification;

class CUIManager : public IFunctionUIManager {
public:
    // Event ids of the notes: the DTM information notes, and the explorer-view events.
    static constexpr LONG DtmInfoEvent = 1;
    static constexpr LONG ExplorerViewEvent = 3;

    CUIManager();
    // Stops a worker that PrepareToRelease has not stopped, drops the notes still queued and gives
    // the table's references of controls still registered back, without calling the frame.
    virtual ~CUIManager();
    CUIManager(const CUIManager&) = delete;
    CUIManager& operator=(const CUIManager&) = delete;

    // Stores both (neither owned) and starts the notification worker; std::runtime_error
    // "CWorkerQueue: Thread creation failed!" when no thread can be made.
    void Initialize(IContainerServices* containerServices, IDTMNotification* notification);

    // A control that gave no interface: it is known by its invoke id and ProgID only and never
    // receives notes.
    void RegisterActiveX(const std::u16string& progId, const std::u16string& invokeId);
    // The caller keeps its reference to the control; the table holds one of its own until the
    // control unregisters. CBaseException 548 when the control does not offer IDtmActiveXControl
    // (the control is then not registered).
    void RegisterActiveXControl(const std::u16string& progId, const std::u16string& invokeId, IUnknown* control);
    // The invoke id is compared ignoring letter case; an unknown one does nothing.
    void UnregisterActiveX(const std::u16string& invokeId);
    // Asks the frame to close the control from a short thread of its own, so the control's call
    // does not wait for the frame. False without container services or when no thread starts.
    bool CloseRequest(const std::u16string& invokeId);

    // One note for every registered control, in registration order; nothing once closing.
    void NotifyAll(LONG eventId, const std::u16string& text);
    // One note for the control registered under exactly this ProgID; nothing once closing.
    void NotifyControl(const std::u16string& progId, LONG eventId, const std::u16string& text);

    // Whether a control of this ProgID, or of this ProgID's function (registered as
    // "<ProgID>.<function id>=FunctionId"), is registered.
    bool IsFunctionOpen(const std::u16string& progId, std::int32_t functionId) override;
    // Asks the frame to open the control of the function with this id; true when the frame
    // accepted. Failures are logged and answer false.
    bool OpenFunction(std::int32_t functionId);
    // The function entries' form: the entry's own id.
    bool OpenFunction(IFunction* function) override;
    bool HasControls();
    // How many controls are registered under exactly this ProgID.
    int CountControls(const std::u16string& progId);
    // How many controls registered under exactly this ProgID have unregistered since the start.
    std::uint64_t CountUnregistrations(const std::u16string& progId);
    // Returns when no close request runs on its own thread any more: whoever owns the container
    // services calls it before tearing them down. The close threads count themselves in and out.
    void WaitForCloseRequests();
    void CloseRequestStarted();
    void CloseRequestEnded();

    // Once only: no more notes, the queued ones dropped, every control asked to close (waiting
    // about 100 ms for them to go), then the worker stopped.
    void PrepareToRelease();

private:
    using NotificationQueue = Threading::CWorkerQueue<CUIManager, _Notification>;

    void RegisterControl(const std::u16string& progId, const std::u16string& invokeId, IUnknown* control);
    void UnregisterControl(const std::u16string& invokeId);
    void DestroyControl(_RegisteredUserControl* control);
    void RemoveNotifications(DWORD registration);
    void PostNotification(DWORD registration, LONG eventId, const std::u16string& text);
    _RegisteredUserControl* FindControl(const std::u16string& progId, std::int32_t functionId);
    void PauseNotifications(bool wait);
    void ResumeNotifications();
    std::vector<std::u16string> GetInvokeIds();
    void CloseAll();
    void OnNotification(_Notification* notification);

    IContainerServices* m_containerServices = nullptr;
    IDTMNotification* m_notification = nullptr;
    std::vector<_RegisteredUserControl*> m_controls;
    std::vector<std::pair<std::u16string, std::uint64_t>> m_unregistrations; // per ProgID
    Threading::CCriticalSection m_lock;
    NotificationQueue m_notifications;
    std::atomic<bool> m_closing{false};
    std::mutex m_closeRequestsLock;
    std::condition_variable m_closeRequestsDone;
    int m_runningCloseRequests = 0;
};
