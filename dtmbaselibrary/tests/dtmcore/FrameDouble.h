// The frame application as the DTM's implementation object meets it: one COM object that plays the
// container, the topology, the ActiveX host, the dialog service and every event sink. Each interface
// can be withdrawn, each call's answer scripted, and every call is recorded with the thread it came
// on. Called from several threads at once.
#pragma once
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "atlcom.h"
#include "fdt.h"
#include "fdtframe.h"
#include "tests/support/TestSupport.h"

namespace dtmcoretest {

using testsupport::N;
using testsupport::U;

// One recorded call. Arguments are kept as text, Booleans included: VARIANT_TRUE reads "-1" and
// VARIANT_FALSE "0". The thread is the one the method ran on, which lets a test prove that a call
// was moved to another thread.
struct FrameCall {
    std::string method;
    std::vector<std::string> arguments;
    std::thread::id thread;
};

// What one frame method answers: its HRESULT, the Boolean it writes (none: it leaves the preset
// alone) and the text it writes.
struct FrameAnswer {
    // Not explicit, so a bare HRESULT can be handed to Script as an answer. The defaults describe
    // a frame that agrees: S_OK, VARIANT_TRUE and no text.
    FrameAnswer(HRESULT result = S_OK, std::optional<VARIANT_BOOL> written = VARIANT_TRUE, std::u16string answer = {})
        : hr(result), flag(written), text(std::move(answer))
    {
    }
    HRESULT hr;
    // Used by the methods that answer through Flag; the others ignore it.
    std::optional<VARIANT_BOOL> flag;
    // Used by the methods that answer through Text, where an empty string is written as a null
    // BSTR.
    std::u16string text;
};

// The two scan-response methods share a signature; each part keeps its own.
class EventsPart : public IDispatchImpl<IDtmEvents> {
public:
    // One override in the common class would serve both interfaces and could not tell which of
    // them was called. Forwarding to a separately named method keeps the two apart.
    HRESULT OnScanResponse(BSTR invokeId, BSTR response) override { return EventsScanResponse(invokeId, response); }
    virtual HRESULT EventsScanResponse(BSTR invokeId, BSTR response) = 0;
};
class ScanSinkPart : public IDispatchImpl<IScanResultSink> {
public:
    HRESULT OnScanResponse(BSTR invokeId, BSTR response) override { return SinkScanResponse(invokeId, response); }
    virtual HRESULT SinkScanResponse(BSTR invokeId, BSTR response) = 0;
};

// The container is found directly through the map, and the other frame interfaces go through
// QueryInterfaceHook, where they can be withdrawn or made to fail. The recorded methods end in
// Record, which stores the call and picks the answer; Plain, Flag and Text differ in what they
// write to the out parameter. Methods that return E_NOTIMPL directly bypass this: they are neither
// recorded nor scriptable.
class FrameDoubleBase : public CComObjectRootEx<CComMultiThreadModel>,
                        public IDispatchImpl<IFdtContainer>,
                        public IDispatchImpl<IFdtTopology>,
                        public IDispatchImpl<IFdtActiveX>,
                        public IDispatchImpl<IFdtDialog>,
                        public EventsPart,
                        public IDispatchImpl<IDtmEvents2>,
                        public IDispatchImpl<IDtmAuditTrailEvents>,
                        public ScanSinkPart,
                        public IDispatchImpl<IExplorerViewEvents> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IFdtContainer>, plat::ComEntryAs<IDispatch, IFdtContainer>,
                                plat::ComEntryHook<IFdtTopology>, plat::ComEntryHook<IFdtActiveX>,
                                plat::ComEntryHook<IFdtDialog>, plat::ComEntryHook<IDtmEvents>,
                                plat::ComEntryHook<IDtmEvents2>, plat::ComEntryHook<IDtmAuditTrailEvents>,
                                plat::ComEntryHook<IScanResultSink>, plat::ComEntryHook<IExplorerViewEvents>>;

    // Runs under the lock because scripting and queries may come from different threads.
    HRESULT QueryInterfaceHook(REFIID riid, void** ppv)
    {
        std::lock_guard lock(m_mutex);
        // Comes before the lookup, so a scripted failure hides interfaces that were not withdrawn
        // as well.
        if (m_queryFailure != S_OK)
            return m_queryFailure;
        void* part = nullptr;
        // Each cast yields the address of that base inside the object. These addresses differ, so
        // the cast must be made before the pointer is stored as void*.
        if (riid == IFdtTopology::iid) part = static_cast<IFdtTopology*>(this);
        else if (riid == IFdtActiveX::iid) part = static_cast<IFdtActiveX*>(this);
        else if (riid == IFdtDialog::iid) part = static_cast<IFdtDialog*>(this);
        else if (riid == IDtmEvents::iid) part = static_cast<IDtmEvents*>(this);
        else if (riid == IDtmEvents2::iid) part = static_cast<IDtmEvents2*>(this);
        else if (riid == IDtmAuditTrailEvents::iid) part = static_cast<IDtmAuditTrailEvents*>(this);
        else if (riid == IScanResultSink::iid) part = static_cast<IScanResultSink*>(this);
        else if (riid == IExplorerViewEvents::iid) part = static_cast<IExplorerViewEvents*>(this);
        if (part == nullptr || m_withdrawn.count(riid.Data1) != 0)
            return E_NOINTERFACE;
        *ppv = part;
        // The pointer handed out carries a reference that the caller releases, as COM requires.
        InternalAddRef();
        return S_OK;
    }

    // Scripting, from the test's thread before or between calls.
    void Withdraw(REFIID iid)
    {
        // Works on later queries; a pointer the DTM already holds stays usable. Interfaces are
        // told apart by the first field of their identifier, Data1, and there is no call to bring
        // one back.
        std::lock_guard lock(m_mutex);
        m_withdrawn.insert(iid.Data1);
    }
    void FailQueries(HRESULT hr)
    {
        // S_OK ends the failure and makes the hook look up interfaces again.
        std::lock_guard lock(m_mutex);
        m_queryFailure = hr;
    }
    void Script(const std::string& method, FrameAnswer answer)
    {
        // The name must match the one the method passes to Record, otherwise the answer is never
        // used. The two scan responses carry their interface: "IDtmEvents::OnScanResponse" and
        // "IScanResultSink::OnScanResponse". A second script for a name replaces the first.
        std::lock_guard lock(m_mutex);
        m_answers[method] = std::move(answer);
    }
    // Every method answers this HRESULT.
    void FailAll(HRESULT hr)
    {
        // Replaces the HRESULT alone: flags and texts are still written as scripted. S_OK switches
        // it off.
        std::lock_guard lock(m_mutex);
        m_allFail = hr;
    }
    std::vector<FrameCall> Calls()
    {
        // Hands out a copy, so the caller can walk it while other threads go on recording.
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<FrameCall> CallsOf(const std::string& method)
    {
        // Takes no lock here: Calls locks the mutex itself, and locking it twice on one thread is
        // not allowed.
        std::vector<FrameCall> found;
        for (const FrameCall& call : Calls())
            if (call.method == method) found.push_back(call);
        return found;
    }
    // Waits (on a condition, with a generous real-time limit against hangs) until the method was
    // called; false if it never was.
    bool WaitForCall(const std::string& method)
    {
        // A unique_lock, because the wait has to release the mutex for Record to get in.
        std::unique_lock lock(m_mutex);
        // The condition is tested before the first wait, so a call recorded earlier answers true
        // at once. It reads m_calls directly since the lock is already held; going through Calls
        // would lock twice.
        return m_called.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const FrameCall& call : m_calls)
                if (call.method == method) return true;
            return false;
        });
    }
    void ClearCalls()
    {
        // Scripted answers and withdrawn interfaces stay. WaitForCall no longer sees the calls
        // dropped here.
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

    // Tests write this field directly and without the lock, so set it while no other thread can be
    // asking for the path.
    std::u16string schemaPath = u"/frame/schemas/";
    // Handed out by GetDtmForSystemTag.
    CComPtr<IUnknown> childDtm;

    // IFdtContainer
    HRESULT SaveRequest(BSTR systemTag, VARIANT_BOOL* result) override { return Flag("SaveRequest", {systemTag}, result); }
    HRESULT LockDataSet(BSTR systemTag, VARIANT_BOOL* result) override { return Flag("LockDataSet", {systemTag}, result); }
    HRESULT UnlockDataSet(BSTR systemTag, VARIANT_BOOL* result) override
    {
        return Flag("UnlockDataSet", {systemTag}, result);
    }
    HRESULT GetXMLSchemaPath(BSTR* path) override
    {
        std::u16string text;
        {
            // The lock ends with this block because Text goes on to Record, which takes the same
            // mutex.
            std::lock_guard lock(m_mutex);
            text = schemaPath;
        }
        // The path is passed as the fixed text and wins over a scripted one; a scripted HRESULT
        // still counts.
        return Text("GetXMLSchemaPath", {}, path, text);
    }
    // IFdtTopology
    HRESULT GetParentNodes(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetChildren(BSTR systemTag, BSTR path, BSTR* result) override
    {
        return Text("GetChildren", {systemTag, path}, result);
    }
    HRESULT CreateChild(BSTR description, BSTR path, BSTR* result) override
    {
        return Text("CreateChild", {description, path}, result);
    }
    HRESULT DeleteChild(BSTR childSystemTag, BSTR path, VARIANT_BOOL* result) override
    {
        return Flag("DeleteChild", {childSystemTag, path}, result);
    }
    HRESULT GetDtmForSystemTag(BSTR systemTag, IUnknown** dtm) override
    {
        const HRESULT hr = Record("GetDtmForSystemTag", {systemTag}).hr;
        *dtm = nullptr;
        // With success but no child set, the caller gets S_OK and a null pointer. Otherwise the
        // child is handed out with a reference of its own for the caller.
        if (SUCCEEDED(hr) && childDtm) {
            *dtm = childDtm;
            (*dtm)->AddRef();
        }
        return hr;
    }
    HRESULT GetDtmInfoList(BSTR*) override { return E_NOTIMPL; }
    HRESULT MoveChild(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ReleaseDtmForSystemTag(BSTR systemTag, VARIANT_BOOL* result) override
    {
        return Flag("ReleaseDtmForSystemTag", {systemTag}, result);
    }
    // IFdtActiveX
    HRESULT OpenActiveXControlRequest(BSTR systemTag, BSTR functionCall, VARIANT_BOOL* result) override
    {
        return Flag("OpenActiveXControlRequest", {systemTag, functionCall}, result);
    }
    HRESULT CloseActiveXControlRequest(BSTR invokeId, VARIANT_BOOL* result) override
    {
        return Flag("CloseActiveXControlRequest", {invokeId}, result);
    }
    // IFdtDialog
    HRESULT UserDialog(BSTR systemTag, BSTR document, BSTR* result) override
    {
        return Text("UserDialog", {systemTag, document}, result);
    }
    // IDtmEvents
    HRESULT OnParameterChanged(BSTR systemTag, BSTR information) override
    {
        return Plain("OnParameterChanged", {systemTag, information});
    }
    HRESULT OnErrorMessage(BSTR systemTag, BSTR message) override { return Plain("OnErrorMessage", {systemTag, message}); }
    HRESULT OnProgress(BSTR systemTag, BSTR title, LONG percent, VARIANT_BOOL show) override
    {
        // For example, 40 percent with the bar shown is recorded as "40" and "-1" after the tag
        // and title.
        return Plain("OnProgress", {systemTag, title, std::to_string(percent), std::to_string(show)});
    }
    HRESULT OnUploadFinished(BSTR identifier, VARIANT_BOOL success) override
    {
        return Plain("OnUploadFinished", {identifier, std::to_string(success)});
    }
    HRESULT OnDownloadFinished(BSTR identifier, VARIANT_BOOL success) override
    {
        return Plain("OnDownloadFinished", {identifier, std::to_string(success)});
    }
    HRESULT OnApplicationClosed(BSTR invokeId) override { return Plain("OnApplicationClosed", {invokeId}); }
    HRESULT OnFunctionChanged(BSTR systemTag) override { return Plain("OnFunctionChanged", {systemTag}); }
    HRESULT OnPrint(BSTR systemTag, BSTR functionCall) override { return Plain("OnPrint", {systemTag, functionCall}); }
    HRESULT OnOnlineStateChanged(BSTR systemTag, VARIANT_BOOL online) override
    {
        return Plain("OnOnlineStateChanged", {systemTag, std::to_string(online)});
    }
    HRESULT OnPreparedToRelease(BSTR systemTag) override { return Plain("OnPreparedToRelease", {systemTag}); }
    HRESULT OnPreparedToReleaseCommunication(BSTR systemTag) override
    {
        return Plain("OnPreparedToReleaseCommunication", {systemTag});
    }
    HRESULT OnInvokedFunctionFinished(BSTR invokeId, VARIANT_BOOL success) override
    {
        return Plain("OnInvokedFunctionFinished", {invokeId, std::to_string(success)});
    }
    HRESULT EventsScanResponse(BSTR invokeId, BSTR response) override
    {
        return Plain("IDtmEvents::OnScanResponse", {invokeId, response});
    }
    HRESULT OnChannelFunctionChanged(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT OnNavigation(BSTR, BSTR) override { return E_NOTIMPL; }
    // IDtmEvents2
    HRESULT OnStateTransition(BSTR systemTag, BSTR document) override
    {
        return Plain("OnStateTransition", {systemTag, document});
    }
    // IDtmAuditTrailEvents
    HRESULT OnStartTransaction(BSTR systemTag, VARIANT_BOOL* result) override
    {
        return Flag("OnStartTransaction", {systemTag}, result);
    }
    HRESULT OnAuditTrailEvent(BSTR systemTag, BSTR document) override
    {
        return Plain("OnAuditTrailEvent", {systemTag, document});
    }
    HRESULT OnEndTransaction(BSTR systemTag, VARIANT_BOOL* result) override
    {
        return Flag("OnEndTransaction", {systemTag}, result);
    }
    // IScanResultSink
    HRESULT SinkScanResponse(BSTR invokeId, BSTR response) override
    {
        return Plain("IScanResultSink::OnScanResponse", {invokeId, response});
    }
    // IExplorerViewEvents
    HRESULT ExplorerViewNotify1(BSTR first, BSTR second) override { return Plain("ExplorerViewNotify1", {first, second}); }
    HRESULT ExplorerViewNotify2(BSTR first, BSTR second) override { return Plain("ExplorerViewNotify2", {first, second}); }
    HRESULT ExplorerViewNotify3(BSTR first, BSTR second) override { return Plain("ExplorerViewNotify3", {first, second}); }
    HRESULT ExplorerViewNotify4(BSTR first, BSTR second) override { return Plain("ExplorerViewNotify4", {first, second}); }

private:
    // A text argument, or a number already in text form.
    struct Arg {
        // A null BSTR is recorded as an empty string, so the record does not tell the two apart.
        Arg(BSTR text) : value(N(text == nullptr ? u"" : std::u16string(text))) {}
        // Both constructors convert implicitly, which lets one braced list mix BSTRs with the
        // results of std::to_string.
        Arg(std::string number) : value(std::move(number)) {}
        std::string value;
    };

    // Stores the call and chooses its answer under a single lock, so calls from several threads
    // are kept whole and in the order they got the lock.
    FrameAnswer Record(const std::string& method, std::initializer_list<Arg> arguments)
    {
        std::lock_guard lock(m_mutex);
        // Notifying before the call is stored loses nothing: a woken waiter needs the mutex to
        // test its condition and gets it after this method has returned, when the call is in the
        // list.
        m_called.notify_all();
        FrameCall call{method, {}, std::this_thread::get_id()};
        for (const Arg& argument : arguments) call.arguments.push_back(argument.value);
        m_calls.push_back(std::move(call));
        FrameAnswer answer;
        // A method without a script gets the default answer: S_OK, VARIANT_TRUE and empty text.
        if (const auto found = m_answers.find(method); found != m_answers.end()) answer = found->second;
        // Applied after the script, so FailAll wins over a scripted HRESULT.
        if (m_allFail != S_OK) answer.hr = m_allFail;
        return answer;
    }
    HRESULT Plain(const std::string& method, std::initializer_list<Arg> arguments) { return Record(method, arguments).hr; }
    HRESULT Flag(const std::string& method, std::initializer_list<Arg> arguments, VARIANT_BOOL* result)
    {
        const FrameAnswer answer = Record(method, arguments);
        // Without a flag the caller's variable keeps its value, which shows what the DTM had
        // preset. A flag is written even when the HRESULT is a failure.
        if (answer.flag) *result = *answer.flag;
        return answer.hr;
    }
    HRESULT Text(const std::string& method, std::initializer_list<Arg> arguments, BSTR* result,
                 std::optional<std::u16string> fixed = std::nullopt)
    {
        const FrameAnswer answer = Record(method, arguments);
        // The string is allocated anew for each call and belongs to the caller. It is written
        // whatever the HRESULT, so a failing call can still deliver text.
        const std::u16string text = fixed ? *fixed : answer.text;
        *result = text.empty() ? nullptr : SysAllocString(text.c_str());
        return answer.hr;
    }

    // Guards the members below. It is not recursive, so code holding it must not call Calls,
    // CallsOf or Record.
    std::mutex m_mutex;
    std::condition_variable m_called;
    // Data1 values of the withdrawn interfaces.
    std::set<DWORD> m_withdrawn;
    HRESULT m_queryFailure = S_OK;
    HRESULT m_allFail = S_OK;
    // Scripted answers by the method name given to Record. They are not used up by a call.
    std::map<std::string, FrameAnswer> m_answers;
    std::vector<FrameCall> m_calls;
};
using FrameDouble = CComObject<FrameDoubleBase>;

} // namespace dtmcoretest
