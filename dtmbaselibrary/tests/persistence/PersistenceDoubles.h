// The DTM side as the persistence manager sees it: status, frame notifications, container services
// and device callback, each recording what reached it. Safe to call from several threads.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "DTMCore/CInternalPersistenceAdapter.h"
#include "DTMCore/CPersistenceManager.h"
#include "DTMCore/IContainerServices.h"
#include "DTMCore/IDTMBaseCallback.h"
#include "DTMCore/IDTMNotification.h"
#include "DTMCore/IDTMStatus.h"
#include "Documents/CDeviceType.h"
#include "Utilities/CStringObject.h"
#include "tests/support/QuietNotification.h"

namespace persistencetests {

// Stores state, data-set state and the modified flag as the setters deliver them and hands them
// back through the getters; the other members give fixed answers. Each value is atomic on its own,
// so a reader on another thread may see a new state beside an old data-set state.
class StatusDouble : public IDTMStatus {
public:
    std::atomic<DTMState> state{DTMState_Up};
    std::atomic<std::int32_t> dataSetState{DataSetState_Default};
    std::atomic<bool> modifiedInDevice{false};

    // Only the state is kept; the flag and the text that come with it are dropped, so a test
    // cannot check them here.
    void SetState(DTMState s, bool, const std::u16string&) override { state = s; }
    void SetDataSetState(std::int32_t value) override { dataSetState = value; }
    void SetIsCommunicating(int) override {}
    void SetIsCommunicating(bool) override {}
    DTMState GetState() override { return state; }
    std::int32_t GetDataSetState() override { return dataSetState; }
    // Both overloads agree to every condition, so no test using this double meets a refused one.
    bool VerifyCondition(FrameCallbackId) override { return true; }
    bool VerifyCondition(StateCondition) override { return true; }
    bool GetAuxiliaryFlag() override { return false; }
    void SetAuxiliaryFlag(bool) override {}
    // The same text as CallbackDouble::Callback_GetTag, so the tag does not depend on which of the
    // two is asked.
    std::u16string GetTag() override { return u"Tag-7"; }
    std::u16string GetSystemTag() override { return u"System-7"; }
    std::u16string GetVersionInfo() override { return u""; }
    bool IsPrivateDialogEnabled() override { return false; }
    void CanOpenPrivateDialog(bool) override {}
    int GetFdtVersion() override { return 1; }
    std::u16string GetSystemGuiLabel() override { return u""; }
    void SetSystemGuiLabel(const std::u16string&) override {}
    void SetIsModifiedInDevice(bool modified) override { modifiedInDevice = modified; }
    bool IsModifiedInDevice() override { return modifiedInDevice; }
    std::u16string GetAuxiliaryText() override { return u""; }
};

class NotificationDouble : public testsupport::QuietNotification {
public:
    // Counters are atomic so that a test can read them while another thread is still signalling.
    std::atomic<int> parameterChanged{0};
    std::atomic<int> saveRequests{0};
    // What the frame does when asked to save (typically its nested Save); nothing by default.
    std::function<void()> onSaveRequest;

    // Returns a copy made under the mutex, so the caller can go through it while further errors
    // arrive.
    std::vector<std::u16string> Errors()
    {
        std::lock_guard hold(m_mutex);
        return m_errors;
    }

    void SignalParameterChanged() override { ++parameterChanged; }
    // The hook runs on the calling thread and ends before this returns, so a Save inside it is
    // nested in the manager's request. The count rises first, so the hook already sees its own
    // request, and no mutex is held while it runs. The answer is true whether or not the hook
    // saved anything.
    bool SignalSaveRequest() override
    {
        ++saveRequests;
        if (onSaveRequest) onSaveRequest();
        return true;
    }
    void SignalError(std::u16string message) override
    {
        std::lock_guard hold(m_mutex);
        m_errors.push_back(std::move(message));
    }

private:
    // Guards m_errors only. onSaveRequest is a plain std::function outside it, so set it before
    // other threads can raise a save request.
    std::mutex m_mutex;
    std::vector<std::u16string> m_errors;
};

// The frame's data-set lock: counts the lock and unlock calls, answers as told.
class ContainerDouble : public IContainerServices {
public:
    std::atomic<int> locks{0};
    std::atomic<int> unlocks{0};
    // Atomic, so a test may switch the answer while other threads are locking. The switch affects
    // later calls only.
    std::atomic<bool> grantLock{true};
    std::atomic<bool> grantUnlock{true};

    // The call is counted before the answer is chosen, so a refused lock counts as well: with
    // grantLock false, one attempt leaves locks at 1 although nothing was granted. No owner or
    // depth is kept, so an unbalanced sequence shows only when locks and unlocks are compared.
    bool LockDataSet() override
    {
        ++locks;
        return grantLock;
    }
    // Counts refused unlocks too, so equal counters show matching calls, not that each of them
    // succeeded.
    bool UnlockDataSet() override
    {
        ++unlocks;
        return grantUnlock;
    }
    bool OpenActiveXRequest(const std::u16string&) override { return false; }
    bool CloseActiveXRequest(const std::u16string&, bool) override { return false; }
    CComPtr<IUnknown> GetDTMForSystemTag(const std::u16string&) override { return {}; }
    bool ReleaseDTMForSystemTag(const std::u16string&) override { return false; }
    bool IsProtocolRequired(const std::u16string&, const std::u16string&) override { return false; }
    void GetLinkedDTMs(const std::u16string&, const std::u16string&, std::vector<std::u16string>&) override {}
    std::u16string UserDialog(const std::u16string&) override { return u""; }
    CComPtr<IFdtContainer> GetContainer() override { return {}; }
    void GetChildren(const std::u16string&, std::vector<std::u16string>&) override {}
    void DeleteChild(const std::u16string&, const std::u16string&) override {}
    std::u16string CreateChild(const std::u16string&, const std::u16string&) override { return u""; }
};

// The device part: accepts or refuses device types, initialises through a hook (where a device
// registers its sections), records the transfer events and can be made to fail in them.
class CallbackDouble : public IDTMBaseCallback {
public:
    // Unlike the counter below, this flag and the hooks are not atomic or guarded; set them before
    // several threads use the double.
    bool acceptDeviceType = true;
    // Runs inside Callback_VerifyDeviceType (e.g. to throw).
    std::function<void()> onVerify;
    // WiredDtm fills this hook with the registration of its two sections. A test that assigns its
    // own replaces that, and must add the sections itself if it needs them.
    std::function<void(CDeviceType&)> onInitialize;
    std::function<void(DataSetTransferEvent)> onTransfer;
    std::atomic<int> initializeCalls{0};

    std::vector<int> Transfers()
    {
        std::lock_guard hold(m_mutex);
        return m_transfers;
    }

    // The hook runs before the flag is read, so it can still change the answer, and an exception
    // from it leaves without any answer.
    bool Callback_VerifyDeviceType(CDeviceType&) override
    {
        if (onVerify) onVerify();
        return acceptDeviceType;
    }
    void Callback_Initialize(CDeviceType& deviceType) override
    {
        // Counted ahead of the hook, so an initialisation that throws is still included.
        ++initializeCalls;
        if (onInitialize) onInitialize(deviceType);
    }
    // The event is recorded before the hook runs, so a transfer that the hook makes fail still
    // appears in Transfers().
    void Callback_OnDataSetTransfer(DataSetTransferEvent event) override
    {
        {
            // The inner scope releases the mutex before onTransfer is called. std::mutex is not
            // recursive, so a hook that called Transfers() or caused another transfer on the same
            // thread would otherwise lock it twice.
            std::lock_guard hold(m_mutex);
            m_transfers.push_back(event);
        }
        if (onTransfer) onTransfer(event);
    }

    void Callback_SetLanguage(const std::u16string&) override {}
    std::u16string Callback_GetVersionInfo() override { return u""; }
    void Callback_FillDTMInformation(CDTMInformationDocumentImpl&) override {}
    std::u16string Callback_myGetDTMInformation() override { return u""; }
    // Hands the class id back unchanged, so no substitution takes place.
    GUID Callback_GetClassID(GUID classId) override { return classId; }
    void Callback_PreInitialize() override {}
    std::u16string Callback_GetTag() override { return u"Tag-7"; }
    bool Callback_SetCommunication() override { return true; }
    bool Callback_PrepareToReleaseCommunication(bool&) override { return true; }
    bool Callback_ReleaseCommunication() override { return true; }
    bool Callback_PrepareToRelease() override { return true; }
    bool Callback_PrepareToDelete() override { return true; }
    bool Callback_ExecuteFunction(std::int32_t, const std::u16string&, std::u16string&, bool&) override { return false; }
    void Callback_FillParameterDocument(CDTMParameterDocumentImpl&) override {}
    bool Callback_SetExportedVariables(CDTMParameterDocumentImpl&) override { return true; }
    void Callback_GetDocumentation(std::int32_t, OperationPhase, CDocumentation&) override {}
    void Callback_ProcessFunctionsDocument(plat::xml::IXMLDOMDocumentPtr, OperationPhase) override {}
    void Callback_GetItem(const std::u16string&, VARIANT&) override {}
    bool Callback_SetItem(const std::u16string&, const VARIANT&) override { return false; }
    void Callback_OnChildParameterChanged(const std::u16string&) override {}
    bool Callback_Reserved24(const VARIANT&) override { return false; }
    bool Callback_Reserved25(const VARIANT&) override { return false; }
    std::u16string Callback_GetDeviceIdentificationInformation(CDeviceType&, const std::u16string&) override
    {
        return u"";
    }

private:
    std::mutex m_mutex;
    // Events are held as int in order of arrival; with several threads that is the order in which
    // they took the mutex.
    std::vector<int> m_transfers;
};

// One persistence manager wired to the doubles, the real adapter over a real device type, and two
// text sections that the device registers when it is initialised.
class WiredDtm {
public:
    WiredDtm()
    {
        // The adapter gets its status and device type before the manager is given the adapter.
        adapter.Initialize(&status, &deviceType);
        manager.SetInterfaces(&status, &notification, &container, &callback, &adapter);
        // Wiring alone registers nothing: the sections are added when Callback_Initialize runs,
        // first before second, the order in which StoredDataSet lists its section texts. The
        // lambda keeps this, so the object must stay where it was built.
        callback.onInitialize = [this](CDeviceType&) {
            manager.AddSection(&first);
            manager.AddSection(&second);
        };
    }
    // A copy's manager, adapter and hook would still point at the members of the original, so
    // copying is ruled out.
    WiredDtm(const WiredDtm&) = delete;
    WiredDtm& operator=(const WiredDtm&) = delete;

    StatusDouble status;
    NotificationDouble notification;
    ContainerDouble container;
    CallbackDouble callback;
    CDeviceType deviceType;
    CInternalPersistenceAdapter adapter;
    CStringObject first;
    CStringObject second;
    // Declared last and therefore destroyed first, while the doubles, the adapter and the sections
    // it was given pointers to still exist. Keep new members that it points to above this line.
    CPersistenceManager manager;
};

} // namespace persistencetests
