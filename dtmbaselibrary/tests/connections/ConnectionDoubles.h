// Stand-ins for the peers of connections and jobs: a requester's callback whose references can be
// counted, a connection that writes what is done to it into a journal, and a job environment.
#pragma once
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>
#include "Communication/IConnection.h"
#include "Communication/IJobEnvironment.h"
#include "atlcom.h"
#include "fdtchannel.h"
#include "wtext.h"

namespace testsupport {

// Lives on the test's stack: the count starts at 1 for the test's own reference and must be back
// at 1 when the test ends.
class FakeRequester : public IDispatchImpl<IFdtCommunicationEvents> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        const bool own = riid == IFdtCommunicationEvents::iid;
        if (own && refuseOwnInterface)
            return E_NOINTERFACE;
        if (!own && riid != IID_IUnknown && riid != IID_IDispatch)
            return E_NOINTERFACE;
        *ppv = static_cast<IFdtCommunicationEvents*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        const ULONG left = --m_count;
        if (throwOnRelease)
            throw std::runtime_error("peer gone");
        return left;
    }
    HRESULT OnConnectResponse(BSTR, BSTR) override { return S_OK; }
    HRESULT OnDisconnectResponse(BSTR, BSTR) override { return S_OK; }
    HRESULT OnTransactionResponse(BSTR, BSTR) override { return S_OK; }
    HRESULT OnAbort(BSTR) override { return S_OK; }

    LONG Count() const { return static_cast<LONG>(m_count.load()); }

    bool refuseOwnInterface = false;
    bool throwOnRelease = false;

private:
    std::atomic<ULONG> m_count{1};
};

// Shared, thread-safe record of what was done to the fake connections.
class Journal {
public:
    void Add(std::string entry)
    {
        std::lock_guard guard(m_lock);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard guard(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_entries;
};

// Lives on the test's stack like the requester; never deletes itself.
class FakeConnection : public IConnection {
public:
    explicit FakeConnection(std::u16string id, Journal* journal = nullptr) : m_id(std::move(id)), m_journal(journal) {}

    LONG AddRef() override { return ++m_count; }
    LONG Release() override
    {
        Note("release");
        return --m_count;
    }
    void Optimize() override { Note("optimize"); }
    void Deoptimize() override { Note("deoptimize"); }
    void GetCommunication(IFdtCommunicationEvents** communication) override { *communication = nullptr; }
    std::u16string GetId() override { return m_id; }
    void SetProperty(const std::u16string&, const std::u16string&) override {}
    std::u16string GetProperty(const std::u16string&) override { return {}; }

    LONG Count() const { return m_count.load(); }

private:
    void Note(const char* what)
    {
        if (m_journal != nullptr)
            m_journal->Add(std::string(what) + ":" + plat::Utf16ToUtf8(m_id));
    }

    std::u16string m_id;
    Journal* m_journal;
    std::atomic<LONG> m_count{1};
};

class FakeEnvironment : public IJobEnvironment {
public:
    IConnectionList* GetConnections() override { return nullptr; }
    IDTMStatus* GetDTMStatus() override { return nullptr; }
    void EnqueueResult(CCommonJobBase*) override {}
    std::u16string GetTag() override { return u"tag"; }
    void CloseConnection(const std::u16string&) override {}
};

} // namespace testsupport
