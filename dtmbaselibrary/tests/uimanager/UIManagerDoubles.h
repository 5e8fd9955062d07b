// Stand-ins for what the user-interface manager talks to: the controls (COM objects that may or
// may not take notes), the frame's container services and the DTM's notification sink. All of them
// are called from several threads and record what reached them.
#pragma once
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>
#include "DTMCore/IContainerServices.h"
#include "DTMCore/IDTMNotification.h"
#include "Threading/CEvent.h"
#include "atlcom.h"
#include "fdt.h"
#include "objbase.h"
#include "privateinterfaces.h"
#include "tests/support/TestSupport.h"
#include "winthread.h"

namespace uimtest {

using testsupport::N;
using testsupport::U;

// Waits (on a condition, never on the clock) until the predicate holds; false after a generous
// real-time limit, so a fault fails the test instead of hanging it.
template <class Lock, class Pred>
bool AwaitCondition(std::condition_variable& changed, Lock& lock, Pred pred)
{
    return changed.wait_for(lock, std::chrono::seconds(20), pred);
}

struct Delivery {
    std::string control;
    LONG eventId;
    std::string note; // the text of a VT_BSTR, otherwise "<vt n>"
    DWORD thread;
    plat::Apartment apartment;
};

// Every note that reached any control, in arrival order.
class Journal {
public:
    void Add(Delivery delivery)
    {
        {
            std::lock_guard lock(m_mutex);
            m_deliveries.push_back(std::move(delivery));
        }
        m_changed.notify_all();
    }
    // Waits until a note with this text reached this control.
    bool WaitFor(const std::string& control, const std::string& note)
    {
        std::unique_lock lock(m_mutex);
        return AwaitCondition(m_changed, lock, [&] {
            for (const Delivery& d : m_deliveries)
                if (d.control == control && d.note == note) return true;
            return false;
        });
    }
    bool WaitForCount(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return AwaitCondition(m_changed, lock, [&] { return m_deliveries.size() >= count; });
    }
    std::vector<Delivery> All()
    {
        std::lock_guard lock(m_mutex);
        return m_deliveries;
    }
    // "<control>:<note>" of each delivery, in order.
    std::vector<std::string> Trail()
    {
        std::vector<std::string> trail;
        for (const Delivery& d : All()) trail.push_back(d.control + ":" + d.note);
        return trail;
    }
    // The notes of one control, in order.
    std::vector<std::string> NotesOf(const std::string& control)
    {
        std::vector<std::string> notes;
        for (const Delivery& d : All())
            if (d.control == control) notes.push_back(d.note);
        return notes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
};

enum class NoteSupport {
    Takes,   // offers the notification interface
    Lacks,   // answers E_NOINTERFACE for it
    Breaks,  // answers E_FAIL for it
};

// A control as the frame's ActiveX host creates it. A gated control holds the first note it gets
// until the test opens its gate, which keeps the manager's worker busy meanwhile.
class FakeControlBase : public CComObjectRootEx<CComMultiThreadModel>,
                        public IDispatchImpl<IDtmActiveXControl>,
                        public IDispatchImpl<IUserControlNotification> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IDtmActiveXControl>, plat::ComEntryAs<IDispatch, IDtmActiveXControl>,
                                plat::ComEntryHook<IUserControlNotification>>;

    FakeControlBase(Journal& journal, std::string name, NoteSupport support)
        : m_journal(journal), m_name(std::move(name)), m_support(support)
    {
        ++alive;
    }
    ~FakeControlBase() { --alive; }

    HRESULT QueryInterfaceHook(REFIID, void** ppv)
    {
        if (m_support == NoteSupport::Lacks) return E_NOINTERFACE;
        if (m_support == NoteSupport::Breaks) return E_FAIL;
        *ppv = static_cast<IUserControlNotification*>(this);
        InternalAddRef();
        return S_OK;
    }

    HRESULT Init(BSTR, BSTR, IDtm*, VARIANT_BOOL*) override { return S_OK; }
    HRESULT PrepareToRelease(VARIANT_BOOL*) override { return S_OK; }
    HRESULT OnNotify(LONG eventId, VARIANT note) override
    {
        const std::string text = note.vt == VT_BSTR ? N(_bstr_t(note.bstrVal, true).str())
                                                    : "<vt " + std::to_string(note.vt) + ">";
        if (m_gated && !m_heldOnce.exchange(true)) {
            held.Set();
            WaitForSingleObject(gate.GetHandle(), INFINITE);
        }
        m_journal.Add({m_name, eventId, text, GetCurrentThreadId(), plat::CurrentApartmentState().kind});
        return E_FAIL; // the manager does not look at the answer
    }

    void HoldFirstNote() { m_gated = true; }

    Threading::CEvent held{true, false};
    Threading::CEvent gate{true, false};
    static inline std::atomic<int> alive{0};

private:
    Journal& m_journal;
    std::string m_name;
    NoteSupport m_support;
    bool m_gated = false;
    std::atomic<bool> m_heldOnce{false};
};
using FakeControl = CComObject<FakeControlBase>;

// Owns one reference to a new control, as the frame's host does.
class ControlRef {
public:
    ControlRef(Journal& journal, std::string name, NoteSupport support = NoteSupport::Takes)
        : m_control(new FakeControl(journal, std::move(name), support))
    {
        m_control->AddRef();
    }
    ~ControlRef() { m_control->Release(); }
    ControlRef(const ControlRef&) = delete;
    ControlRef& operator=(const ControlRef&) = delete;

    FakeControl* operator->() const { return m_control; }
    IUnknown* Unknown() const { return static_cast<IDtmActiveXControl*>(m_control); }

private:
    FakeControl* m_control;
};

struct CloseCall {
    std::u16string invokeId;
    bool decouple;
    DWORD thread;
    plat::Apartment apartment;
};

// The frame's side of the container services: only the ActiveX requests are used.
class FakeContainer : public IContainerServices {
public:
    bool openAnswer = true;
    bool openThrows = false;
    // Runs inside each close request, on the requesting thread (after it is recorded).
    std::function<void(const std::u16string&)> onClose;

    bool OpenActiveXRequest(const std::u16string& functionCall) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_opened.push_back(functionCall);
        }
        if (openThrows) throw std::runtime_error("frame gone");
        return openAnswer;
    }
    bool CloseActiveXRequest(const std::u16string& invokeId, bool decouple) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed.push_back({invokeId, decouple, GetCurrentThreadId(), plat::CurrentApartmentState().kind});
        }
        m_changed.notify_all();
        if (onClose) onClose(invokeId);
        return true;
    }
    std::vector<std::u16string> Opened()
    {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }
    std::vector<CloseCall> Closed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    bool WaitForCloses(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return AwaitCondition(m_changed, lock, [&] { return m_closed.size() >= count; });
    }

    bool LockDataSet() override { return Unexpected<bool>(); }
    bool UnlockDataSet() override { return Unexpected<bool>(); }
    CComPtr<IUnknown> GetDTMForSystemTag(const std::u16string&) override { return Unexpected<CComPtr<IUnknown>>(); }
    bool ReleaseDTMForSystemTag(const std::u16string&) override { return Unexpected<bool>(); }
    bool IsProtocolRequired(const std::u16string&, const std::u16string&) override { return Unexpected<bool>(); }
    void GetLinkedDTMs(const std::u16string&, const std::u16string&, std::vector<std::u16string>&) override
    {
        Unexpected<void>();
    }
    std::u16string UserDialog(const std::u16string&) override { return Unexpected<std::u16string>(); }
    CComPtr<IFdtContainer> GetContainer() override { return Unexpected<CComPtr<IFdtContainer>>(); }
    void GetChildren(const std::u16string&, std::vector<std::u16string>&) override { Unexpected<void>(); }
    void DeleteChild(const std::u16string&, const std::u16string&) override { Unexpected<void>(); }
    std::u16string CreateChild(const std::u16string&, const std::u16string&) override
    {
        return Unexpected<std::u16string>();
    }

private:
    template <class T>
    T Unexpected()
    {
        ADD_FAILURE() << "the manager used a container service it has no business with";
        return T();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::u16string> m_opened;
    std::vector<CloseCall> m_closed;
};

// The DTM's notification sink: only the two signals of the manager are expected.
class FakeNotification : public IDTMNotification {
public:
    int FunctionChanged() const { return m_functionChanged.load(); }
    std::vector<std::u16string> ApplicationsClosed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    void SignalFunctionChanged() override { ++m_functionChanged; }
    void SingalApplicationClosed(std::u16string invokeId) override
    {
        std::lock_guard lock(m_mutex);
        m_closed.push_back(std::move(invokeId));
    }

    void SignalParameterChanged() override { Unexpected(); }
    bool SignalSaveRequest() override { return Unexpected(); }
    void SignalFunctionFinished(std::u16string, bool) override { Unexpected(); }
    void SignalPreparedToRelease() override { Unexpected(); }
    void SignalScanResponse(std::u16string, std::u16string) override { Unexpected(); }
    void SignalError(std::u16string) override { Unexpected(); }
    void SignalOnlineStateChanged(bool) override { Unexpected(); }
    void SignalPreparedToReleaseCommunication() override { Unexpected(); }
    void SignalProgress(const std::u16string&, std::int32_t, bool) override { Unexpected(); }
    void SignalUploadFinished(const std::u16string&, bool) override { Unexpected(); }
    void SignalDownloadFinished(const std::u16string&, bool) override { Unexpected(); }
    void SignalPrint(std::int32_t, bool) override { Unexpected(); }
    bool SignalAuditTrailTransaction(bool) override { return Unexpected(); }
    void SignalAuditTrailEvent(const std::u16string&) override { Unexpected(); }
    void NotifyExplorerView1(const std::u16string&, const std::u16string&) override { Unexpected(); }
    void NotifyExplorerView4(const std::u16string&, const std::u16string&) override { Unexpected(); }
    void NotifyExplorerView3(const std::u16string&, const std::u16string&) override { Unexpected(); }

private:
    static bool Unexpected()
    {
        ADD_FAILURE() << "the manager sent a signal it has no business with";
        return false;
    }
    std::atomic<int> m_functionChanged{0};
    std::mutex m_mutex;
    std::vector<std::u16string> m_closed;
};

} // namespace uimtest
