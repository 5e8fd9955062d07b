// Stand-ins for everything around the job handler: device DTMs that record each answer with the
// thread it came on, a frame that records scan answers and error messages, and a scripted device
// part whose jobs do what their invoke id says ("<action>#<name>"):
//   ok      answer                     563     throw 563 carrying the device's own document
//   throw   throw a std::exception     silent  end without an answer
//   gate    wait for the script's gate, then answer
//   late    answer, then throw         v121    (connect) report FDT 1.2.1.0, then answer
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
#include "Communication/CJobConnectBase.h"
#include "Communication/CJobDisconnectBase.h"
#include "Communication/CJobHandlerBase.h"
#include "Communication/CJobScanBase.h"
#include "Communication/CJobTransactionBase.h"
#include "Communication/CountedPtr.h"
#include "Communication/IConnection.h"
#include "DTMCore/IDTMNotification.h"
#include "Exceptions/CBaseException.h"
#include "Threading/CEvent.h"
#include "atlcom.h"
#include "fdtchannel.h"
#include "tests/support/StatusDouble.h"
#include "tests/support/QuietNotification.h"
#include "tests/support/TestSupport.h"
#include "winthread.h"

namespace jobtests {

using testsupport::N;
using testsupport::U;

// The expected tag in log lines and in generated error documents is built from this constant, so
// every environment in the tests has to return it.
inline const std::u16string kTag = u"Motor-7";

class TaggedStatus : public testsupport::StatusDouble {
public:
    std::u16string GetTag() override { return kTag; }
};

// One answer as its receiver got it.
struct Answer {
    std::string kind; // connect, connect2, disconnect, transaction, abort, scan
    // For an abort, which has no invoke id, this holds the communication reference; search for it
    // with that.
    std::string invokeId;
    std::string response;
    std::string version; // the version document of connect2
    // Thread on which the callback came, taken inside the callback itself.
    DWORD thread;
};

// Answers may arrive on other threads than the test's, so each access goes through the mutex, and
// readers get copies they can walk without holding it.
class AnswerLog {
public:
    void Add(Answer answer)
    {
        {
            std::lock_guard lock(m_mutex);
            m_answers.push_back(std::move(answer));
        }
        // Notifies after the lock has been released, so a woken waiter can take the mutex at once.
        m_changed.notify_all();
    }
    std::vector<Answer> All()
    {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    // Waits on a condition, never on the clock; false after a generous limit so that a fault
    // fails the test instead of hanging it.
    bool WaitFor(const std::string& invokeId)
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before the first wait and again after each wake-up, so an
        // answer that came before the call is found as well. The result is that of the last check.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const Answer& a : m_answers)
                if (a.invokeId == invokeId)
                    return true;
            return false;
        });
    }
    // Keeps the order of arrival and any duplicates, which is how a second answer to one request
    // shows up. It filters the copy from All and must not lock itself, as the mutex is not
    // recursive. An unknown id gives an empty vector, so check the count before using the first
    // element.
    std::vector<Answer> For(const std::string& invokeId)
    {
        std::vector<Answer> found;
        for (const Answer& a : All())
            if (a.invokeId == invokeId)
                found.push_back(a);
        return found;
    }
    std::size_t Count(const std::string& invokeId) { return For(invokeId).size(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Answer> m_answers;
};

// A device DTM below the channel. Lives on the test's stack: its count starts at 1 for the
// test's own reference and must be back at 1 at the end.
class Requester : public IDispatchImpl<IFdtCommunicationEvents> {
public:
    explicit Requester(AnswerLog& log, bool withExtension = false) : m_log(log), m_withExtension(withExtension)
    {
        // The extension sends its IUnknown calls to this object, so the pointer must be set before
        // anyone can query for it.
        m_extension.outer = this;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // A null target is refused first; the next line then clears it, so every later failure
        // leaves a null pointer behind.
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IFdtCommunicationEvents2::iid) {
            // A result set by the test goes before m_withExtension: with E_FAIL the query fails
            // even for a requester that has the extension.
            if (extensionQueryResult != S_OK)
                return extensionQueryResult;
            if (!m_withExtension)
                return E_NOINTERFACE;
            *ppv = static_cast<IFdtCommunicationEvents2*>(&m_extension);
        } else if (riid == IFdtCommunicationEvents::iid || riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = static_cast<IFdtCommunicationEvents*>(this);
        } else {
            return E_NOINTERFACE;
        }
        // Both interfaces share this object's count, so one AddRef is right whichever pointer was
        // handed out.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    // Never deletes, even at 0, because the object lives on the stack. A surplus Release shows up
    // in Count instead.
    ULONG Release() override { return --m_count; }

    HRESULT OnConnectResponse(BSTR invokeId, BSTR response) override { return Record("connect", invokeId, response); }
    HRESULT OnDisconnectResponse(BSTR invokeId, BSTR response) override
    {
        return Record("disconnect", invokeId, response);
    }
    HRESULT OnTransactionResponse(BSTR invokeId, BSTR response) override
    {
        return Record("transaction", invokeId, response);
    }
    // Recorded like an answer, with the reference in the place of the invoke id. The return value
    // can be set by the test, to play a requester that fails on an abort.
    HRESULT OnAbort(BSTR communicationReference) override
    {
        Record("abort", communicationReference, nullptr);
        return abortResult;
    }

    LONG Count() const { return static_cast<LONG>(m_count.load()); }

    HRESULT extensionQueryResult = S_OK; // anything else: the query of the extension fails so
    HRESULT abortResult = S_OK;

private:
    // A separate object for the second interface that behaves as part of the requester: querying
    // and counting go to `outer`, so a reference taken through it is counted there too.
    struct Extension : IDispatchImpl<IFdtCommunicationEvents2> {
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer->QueryInterface(riid, ppv); }
        ULONG AddRef() override { return outer->AddRef(); }
        ULONG Release() override { return outer->Release(); }
        HRESULT OnConnectResponse2(BSTR invokeId, BSTR fdtVersion, BSTR response) override
        {
            // Mind the order: the callback gets the version before the response, while Answer
            // holds the response before the version. The `true` makes _bstr_t copy the string, so
            // the caller's BSTR stays the caller's.
            outer->m_log.Add({"connect2", N(_bstr_t(invokeId, true).str()), N(_bstr_t(response, true).str()),
                              N(_bstr_t(fdtVersion, true).str()), ::GetCurrentThreadId()});
            return S_OK;
        }
        Requester* outer = nullptr;
    };

    // Runs within the callback, so the thread id noted is that of whoever delivered the answer.
    HRESULT Record(const char* kind, BSTR invokeId, BSTR response)
    {
        m_log.Add({kind, N(_bstr_t(invokeId, true).str()), N(_bstr_t(response, true).str()), "",
                   ::GetCurrentThreadId()});
        return S_OK;
    }

    AnswerLog& m_log;
    bool m_withExtension;
    Extension m_extension;
    std::atomic<ULONG> m_count{1};
};

// The frame as the scan jobs reach it through the DTM's notifications.
class ScanFrame : public testsupport::QuietNotification {
public:
    explicit ScanFrame(AnswerLog& log) : m_log(log) {}

    void SignalScanResponse(std::u16string invokeId, std::u16string response) override
    {
        m_log.Add({"scan", N(invokeId), N(response), "", ::GetCurrentThreadId()});
    }
    // Error messages are kept apart from the answers, in a list with its own lock; a failed scan
    // leaves one entry in each.
    void SignalError(std::u16string message) override
    {
        std::lock_guard lock(m_mutex);
        m_errors.push_back(N(message));
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }


private:
    AnswerLog& m_log;
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
};

// Gives the part before the first '#': "563#a" becomes "563". Without a '#', find returns npos and
// the whole text is the action.
inline std::string Action(const std::u16string& invokeId)
{
    const std::string text = N(invokeId);
    return text.substr(0, text.find('#'));
}

// The value "busy" tells it from the documents generated for other failures, which say
// "unknownError"; a test can therefore see whether the device's own text came through.
inline const std::u16string kDeviceDocument = u"<FDT><fdt:CommunicationError xmlns:fdt='x' communicationError='busy'/></FDT>";

// The device side of the scripted jobs: what ran, on which thread, and the gate.
class DeviceScript {
public:
    // Notes the run before anything else, so a work that throws or stays silent is listed too. An
    // action it does not know, such as "v121", simply answers like "ok".
    void Perform(const std::u16string& invokeId, const std::function<void()>& answer)
    {
        {
            // The lock ends with this block. If it were held during the wait at the gate, a test
            // calling Ran or Threads in the meantime would be stuck.
            std::lock_guard lock(m_mutex);
            m_ran.push_back(N(invokeId));
            m_threads.push_back(::GetCurrentThreadId());
        }
        const std::string action = Action(invokeId);
        if (action == "gate") {
            // Set before waiting, so a test that has seen this event knows that the job is in the
            // middle of its work. If the gate stays shut for 20 seconds the test fails, but the
            // job goes on and answers, so nothing hangs.
            gateReached.Set();
            EXPECT_EQ(::WaitForSingleObject(gate.GetHandle(), 20000), WAIT_OBJECT_0);
        }
        if (action == "563")
            throw CBaseException(FormatSourceLocation(u"Device::Work"), ErrorCode::FdtCommunicationError,
                                 kDeviceDocument);
        if (action == "throw")
            throw std::runtime_error("device gone");
        if (action == "silent")
            return;
        answer();
        if (action == "late")
            throw std::runtime_error("after the answer");
    }
    std::vector<std::string> Ran()
    {
        std::lock_guard lock(m_mutex);
        return m_ran;
    }
    // Entry i belongs to entry i of Ran, as both are added under the same lock. Compare the two
    // only when no job is running, since each call takes its own copy.
    std::vector<DWORD> Threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

    Threading::CEvent gate{true, false};
    Threading::CEvent gateReached{true, false};

private:
    std::mutex m_mutex;
    std::vector<std::string> m_ran;
    std::vector<DWORD> m_threads;
};

class ScriptedTransaction : public CJobTransactionBase {
public:
    ScriptedTransaction(IJobEnvironment* environment, DeviceScript& script)
        : CJobTransactionBase(environment), m_script(script)
    {
    }

protected:
    void DoExecute(IConnection* connection) override
    {
        // The function captures by reference, which holds because Perform calls it before it
        // returns. For "ok#t" the response begins with <response invokeId='ok#t', followed by the
        // id of the connection it ran on.
        m_script.Perform(GetInvokeId(), [&] {
            SetResult(u"<response invokeId='" + GetInvokeId() + u"' on='" + connection->GetId() + u"'/>");
        });
    }

private:
    DeviceScript& m_script;
};

class ScriptedDisconnect : public CJobDisconnectBase {
public:
    ScriptedDisconnect(IJobEnvironment* environment, DeviceScript& script)
        : CJobDisconnectBase(environment), m_script(script)
    {
    }

protected:
    void DoExecute(IConnection*) override
    {
        // Reached only when the script answers; a thrown error never gets here, and so the
        // connection stays open in that case.
        m_script.Perform(GetInvokeId(), [&] { SetResultOk(u"<disconnected/>"); });
    }

private:
    DeviceScript& m_script;
};

class ScriptedConnect : public CJobConnectBase {
public:
    ScriptedConnect(IJobEnvironment* environment, DeviceScript& script) : CJobConnectBase(environment), m_script(script)
    {
    }

protected:
    void DoExecute(SchemaVersion& version) override
    {
        // Set before Perform, because the answer is given in there. All other actions leave the
        // version unset, which means the plain connect response even for a requester with the
        // extension.
        if (Action(GetInvokeId()) == "v121")
            version.Set(1, 2, 1, 0);
        m_script.Perform(GetInvokeId(),
                         [&] { SetResult(true, u"<connected ref='" + GetConnection()->GetId() + u"'/>"); });
    }

private:
    DeviceScript& m_script;
};

class ScriptedScan : public CJobScanBase {
public:
    ScriptedScan(IJobEnvironment* environment, IDTMNotification* notification, DeviceScript& script)
        : CJobScanBase(environment, notification), m_script(script)
    {
    }

protected:
    void DoExecute() override
    {
        m_script.Perform(GetInvokeId(), [&] { SetResult(u"<TopologyScan found='" + GetInvokeId() + u"'/>"); });
    }

private:
    DeviceScript& m_script;
};

// The device part's handler: makes the scripted jobs. A transaction's request document and a
// disconnect's document are simply the communication reference.
class ScriptedHandler : public CJobHandlerBase {
public:
    ScriptedHandler(IDTMStatus* status, IDTMNotification* notification, DeviceScript& script)
        : CJobHandlerBase(status, true), m_notification(notification), m_script(script)
    {
    }
    // The queues must stop while this is still a ScriptedHandler. Once this destructor is through,
    // virtual calls no longer reach the overrides below, and the counters and the hook are gone.
    ~ScriptedHandler() override { StopQueuesBeforeDestruction(); }

    CCommonJobBase* CreateConnectJob(IFdtCommunicationEventsPtr callback, _bstr_t invokeId, const _bstr_t&,
                                     const _bstr_t&, LONG) override
    {
        // Held by a CountedPtr until the end, because InitializeBase throws for a missing invoke
        // id or callback; only a complete job is detached, and its reference then belongs to the
        // caller.
        CountedPtr<ScriptedConnect> job(new ScriptedConnect(this, m_script));
        job->InitializeBase(invokeId.str(), callback.GetInterfacePtr());
        return job.Detach();
    }
    CCommonJobBase* CreateDisconnectJob(const _bstr_t& invokeId, const _bstr_t& document, LONG) override
    {
        CountedPtr<ScriptedDisconnect> job(new ScriptedDisconnect(this, m_script));
        job->InitializeBase(invokeId.str(), document.str());
        return job.Detach();
    }
    CCommonJobBase* CreateTransactionJob(const _bstr_t& invokeId, const _bstr_t& document, LONG) override
    {
        CountedPtr<ScriptedTransaction> job(new ScriptedTransaction(this, m_script));
        job->InitializeBase(invokeId.str(), document.str());
        return job.Detach();
    }
    CCommonJobBase* CreateScanJob(const _bstr_t& invokeId, const _bstr_t& request, LONG) override
    {
        CountedPtr<ScriptedScan> job(new ScriptedScan(this, m_notification, m_script));
        // The `true` makes the scan one that can be cancelled while it runs.
        job->InitializeBase(invokeId.str(), request.str(), true);
        return job.Detach();
    }
    void OnConnectionRemoved() override { ++connectionsRemoved; }
    void OnStop() override { ++stops; }
    // The base removes the jobs first, so the hook sees the state after it. The check is needed
    // because calling an empty std::function throws.
    void RemoveConnectionJobs(const std::u16string& communicationReference) override
    {
        CJobHandlerBase::RemoveConnectionJobs(communicationReference);
        if (afterJobRemoval)
            afterJobRemoval(communicationReference);
    }

    std::atomic<int> connectionsRemoved{0};
    std::atomic<int> stops{0};
    // Runs on the calling thread once the queued jobs of a closing connection are out.
    std::function<void(const std::u16string&)> afterJobRemoval;

private:
    // Not owned, and passed to each scan job as it is; with a null pointer the scans have nobody
    // to answer to.
    IDTMNotification* m_notification;
    DeviceScript& m_script;
};

} // namespace jobtests
