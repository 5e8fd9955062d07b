// A scripted stand-in for the DTM object as the user interface sees it: its FDT interface and its
// private interface. GetItem answers by request text (queued answers first, then the standing
// one, else the DTM's answer to an unknown request) and every request and item write is recorded.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "atlcom.h"
#include "fdt.h"
#include "privateinterfaces.h"

namespace orvandi::testing {

class FakeDtm : public CComObjectRootEx<CComSingleThreadModel>,
                public IDispatchImpl<IDtm>,
                public IDispatchImpl<IPrivateActiveXCommunication>,
                public IDispatchImpl<ILinkedDTMList>,
                public ISupportErrorInfo {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IDtm>, plat::ComEntryAs<IDispatch, IDtm>,
                                plat::ComEntryHook<IPrivateActiveXCommunication>, plat::ComEntry<ILinkedDTMList>,
                                plat::ComEntry<ISupportErrorInfo>>;

    // The standing answer to a request; nullopt answers an empty VARIANT.
    void Answer(const std::u16string& request, std::optional<std::u16string> reply) { m_standing[request] = reply; }
    // Answers given once each, in order, before the standing answer.
    void Queue(const std::u16string& request, std::u16string reply) { m_queued[request].push_back(reply); }
    // The request fails with this HRESULT and leaves error information with this description.
    void Fail(const std::u16string& request, HRESULT hr, std::u16string description)
    {
        m_failures[request] = {hr, std::move(description)};
    }

    // The request answers as one that has no answer of its own again.
    void Forget(const std::u16string& request)
    {
        m_standing.erase(request);
        m_queued.erase(request);
        m_failures.erase(request);
    }

    // The answer to a request that has none of its own: the DTM's answer to an unknown request.
    std::u16string defaultReply = u"Error:Unknown Service";
    // What the DTM does besides answering, such as writing the file a request names.
    std::function<void(const std::u16string& request)> onRequest;
    std::vector<std::u16string> requests;
    std::vector<std::pair<std::u16string, std::u16string>> items;
    bool offersPrivateInterface = true;
    HRESULT setItemResult = S_OK;
    // The user interface's registrations (ProgID, invoke id), releases and close requests.
    std::vector<std::pair<std::u16string, std::u16string>> registrations;
    std::vector<std::u16string> unregistrations;
    std::vector<std::size_t> requestsBeforeUnregistration; // the size of `requests` at each
    std::vector<std::u16string> closeRequests;
    HRESULT registerResult = S_OK;
    int linkedListClears = 0;

    // The lines handed to the DTM's log (item writes of "LOGGER"), in order.
    std::vector<std::u16string> Logged() const
    {
        std::vector<std::u16string> lines;
        for (const auto& [name, value] : items)
            if (name == u"LOGGER") lines.push_back(value);
        return lines;
    }

    HRESULT QueryInterfaceHook(REFIID, void** ppv)
    {
        if (!offersPrivateInterface) return E_NOINTERFACE;
        *ppv = static_cast<IPrivateActiveXCommunication*>(this);
        InternalAddRef();
        return S_OK;
    }

    HRESULT GetItem(BSTR item, VARIANT* reply) override
    {
        const std::u16string request = Text(item);
        requests.push_back(request);
        if (onRequest) onRequest(request);
        if (const auto failure = m_failures.find(request); failure != m_failures.end()) {
            LeaveErrorInfo(failure->second.second);
            return failure->second.first;
        }
        std::optional<std::u16string> text = defaultReply;
        if (auto queued = m_queued.find(request); queued != m_queued.end() && !queued->second.empty()) {
            text = queued->second.front();
            queued->second.pop_front();
        } else if (const auto standing = m_standing.find(request); standing != m_standing.end()) {
            text = standing->second;
        }
        VariantInit(reply);
        if (text) {
            reply->vt = VT_BSTR;
            reply->bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        }
        return S_OK;
    }

    HRESULT SetItem(BSTR item, VARIANT value, VARIANT_BOOL* accepted) override
    {
        const _variant_t text(value);
        items.emplace_back(Text(item), _bstr_t(text).str());
        // The DTM answers the master stored last.
        if (items.back().first == u"USBDevice" && SUCCEEDED(setItemResult)) m_standing[u"USBDevice"] = items.back().second;
        if (accepted != nullptr) *accepted = VARIANT_TRUE;
        if (FAILED(setItemResult)) LeaveErrorInfo(u"item refused");
        return setItemResult;
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IPrivateActiveXCommunication::iid ? S_OK : S_FALSE;
    }

    // The rest of both interfaces is not used by the user interface's core.
    HRESULT Environment(BSTR, IFdtContainer*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT InitNew(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Config(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetCommunication(IFdtCommunication*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToRelease(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetLanguage(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT InvokeFunctionRequest(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrivateDialogEnabled(VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetFunctions(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT RegisterActiveX(BSTR progId, BSTR invokeId) override
    {
        registrations.emplace_back(Text(progId), Text(invokeId));
        if (FAILED(registerResult)) LeaveErrorInfo(u"registration refused");
        return registerResult;
    }
    HRESULT UnregisterActiveX(BSTR invokeId) override
    {
        unregistrations.push_back(Text(invokeId));
        requestsBeforeUnregistration.push_back(requests.size());
        return S_OK;
    }
    HRESULT CloseRequest(BSTR invokeId) override
    {
        closeRequests.push_back(Text(invokeId));
        return S_OK;
    }
    HRESULT Clear() override
    {
        ++linkedListClears;
        return S_OK;
    }
    HRESULT Refresh(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT GetTag(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetName(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetBusInformation(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetBusInformation(LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT GetCount(LONG*) override { return E_NOTIMPL; }
    HRESULT GetLanguageText(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT LockDataSet(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT UnlockDataSet(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetVersionInfo(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDTMInfo(BSTR*) override { return E_NOTIMPL; }

private:
    static std::u16string Text(BSTR s) { return std::u16string(s == nullptr ? u"" : s, SysStringLen(s)); }
    static void LeaveErrorInfo(const std::u16string& description)
    {
        ICreateErrorInfoPtr info;
        if (FAILED(CreateErrorInfo(&info))) return;
        std::u16string text = description;
        std::u16string source = u"FakeDtm";
        info->SetDescription(text.data());
        info->SetSource(source.data());
        IErrorInfoPtr error(info);
        SetErrorInfo(0, error);
    }

    std::map<std::u16string, std::optional<std::u16string>> m_standing;
    std::map<std::u16string, std::deque<std::u16string>> m_queued;
    std::map<std::u16string, std::pair<HRESULT, std::u16string>> m_failures;
};

// One fake DTM object, held for the life of a test.
class ScriptedDtm {
public:
    ScriptedDtm()
    {
        CComObject<FakeDtm>::CreateInstance(&m_object);
        m_holder = static_cast<IDtm*>(m_object);
    }
    FakeDtm* operator->() const { return m_object; }
    FakeDtm& operator*() const { return *m_object; }
    IDtm* Dtm() const { return m_holder; }
    IPrivateActiveXCommunication* Comm() const { return static_cast<IPrivateActiveXCommunication*>(m_object); }
    // References held by others than this handle.
    ULONG OtherReferences() const
    {
        m_object->AddRef();
        return m_object->Release() - 1;
    }
    const std::vector<std::u16string>& Requests() const { return m_object->requests; }

private:
    CComObject<FakeDtm>* m_object = nullptr;
    IDtmPtr m_holder;
};

} // namespace orvandi::testing
