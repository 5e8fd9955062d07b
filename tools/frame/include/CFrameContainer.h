// The frame's side of one DTM in its project: the container (schema directory, data-set lock,
// save requests), the topology with one device DTM below the DTM's IO-Link channel, the ActiveX
// host and the DTM's event sinks. Every call the DTM makes is recorded and handed to a listener so
// that the road can show it. The DTM calls from its worker threads too, so all of it is locked.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "CRecentRecord.h"
#include "atlcom.h"
#include "fdt.h"
#include "fdtframe.h"

struct FrameCall {
    std::string method;
    std::vector<std::u16string> arguments;
};
// What a call's method name and arguments take, in bytes.
std::size_t RecordSize(const FrameCall& call);

class CFrameContainerBase : public CComObjectRootEx<CComMultiThreadModel>,
                            public IDispatchImpl<IFdtContainer>,
                            public IDispatchImpl<IFdtTopology>,
                            public IDispatchImpl<IFdtActiveX>,
                            public IDispatchImpl<IDtmEvents>,
                            public IDispatchImpl<IDtmEvents2>,
                            public IDispatchImpl<IScanResultSink> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IFdtContainer>, plat::ComEntry<IFdtTopology>, plat::ComEntry<IFdtActiveX>,
                                plat::ComEntry<IDtmEvents>, plat::ComEntry<IDtmEvents2>, plat::ComEntry<IScanResultSink>,
                                plat::ComEntryAs<IDispatch, IFdtContainer>>;

    static constexpr const char16_t* kChildTag = u"IOLinkDevice_1";
    // The calls it keeps: the newest ones, within both bounds.
    static constexpr std::size_t kKeptCalls = 512;
    static constexpr std::size_t kKeptBytes = 2 * 1024 * 1024;

    void SetSchemaPath(std::u16string path);
    // The device DTM the frame knows by kChildTag; none: no such DTM.
    void SetChild(IUnknown* child);
    // Whether the topology shows it below the channel. A frame asks the channel to validate a new
    // child before it places it there.
    void PlaceChild(bool placed);
    void SetListener(std::function<void(const FrameCall&)> listener);

    // The calls kept, oldest first: the newest kKeptCalls, at most kKeptBytes of them.
    std::vector<FrameCall> Calls();
    std::vector<FrameCall> CallsOf(const std::string& method);
    // How often the method was called, the calls no longer kept included.
    std::size_t CallCount(const std::string& method);
    // Forgets the calls recorded so far and their counts.
    void ClearCalls();
    // Waits until the method was called `times` times in all (CallCount); false when `limit` of
    // the layer's clock passed.
    bool WaitForCall(const std::string& method, std::chrono::milliseconds limit, std::size_t times = 1);
    // Whether a SaveRequest came since the last call, clearing the flag.
    bool TakeSaveRequest();
    // Saves at once when the DTM asks, as a frame does inside the DTM's call: what a DTM
    // publishes while it is being released may be gone once its call returns.
    void SetSaveHandler(std::function<void()> handler);
    bool DataSetLocked();
    void ReleaseLock();

    // IFdtContainer
    HRESULT SaveRequest(BSTR systemTag, VARIANT_BOOL* result) override;
    HRESULT LockDataSet(BSTR systemTag, VARIANT_BOOL* result) override;
    HRESULT UnlockDataSet(BSTR systemTag, VARIANT_BOOL* result) override;
    HRESULT GetXMLSchemaPath(BSTR* path) override;
    // IFdtTopology
    HRESULT GetParentNodes(BSTR systemTag, BSTR* result) override;
    HRESULT GetChildren(BSTR systemTag, BSTR path, BSTR* result) override;
    HRESULT CreateChild(BSTR childDescription, BSTR path, BSTR* result) override;
    HRESULT DeleteChild(BSTR childSystemTag, BSTR path, VARIANT_BOOL* result) override;
    HRESULT GetDtmForSystemTag(BSTR systemTag, IUnknown** dtm) override;
    HRESULT GetDtmInfoList(BSTR* result) override;
    HRESULT MoveChild(BSTR childSystemTag, BSTR path, VARIANT_BOOL* result) override;
    HRESULT ReleaseDtmForSystemTag(BSTR systemTag, VARIANT_BOOL* result) override;
    // IFdtActiveX
    HRESULT OpenActiveXControlRequest(BSTR systemTag, BSTR functionCall, VARIANT_BOOL* result) override;
    HRESULT CloseActiveXControlRequest(BSTR invokeId, VARIANT_BOOL* result) override;
    // IDtmEvents
    HRESULT OnParameterChanged(BSTR systemTag, BSTR parameterInformation) override;
    HRESULT OnErrorMessage(BSTR systemTag, BSTR message) override;
    HRESULT OnProgress(BSTR systemTag, BSTR title, LONG percent, VARIANT_BOOL show) override;
    HRESULT OnUploadFinished(BSTR identifier, VARIANT_BOOL success) override;
    HRESULT OnDownloadFinished(BSTR identifier, VARIANT_BOOL success) override;
    HRESULT OnApplicationClosed(BSTR invokeId) override;
    HRESULT OnFunctionChanged(BSTR systemTag) override;
    HRESULT OnPrint(BSTR systemTag, BSTR functionCall) override;
    HRESULT OnOnlineStateChanged(BSTR systemTag, VARIANT_BOOL online) override;
    HRESULT OnPreparedToRelease(BSTR systemTag) override;
    HRESULT OnPreparedToReleaseCommunication(BSTR systemTag) override;
    HRESULT OnInvokedFunctionFinished(BSTR invokeId, VARIANT_BOOL success) override;
    // Also IScanResultSink's, where the DTM sends a scan's answer when the frame offers it.
    HRESULT OnScanResponse(BSTR invokeId, BSTR response) override;
    HRESULT OnChannelFunctionChanged(BSTR systemTag, BSTR channelPath) override;
    HRESULT OnNavigation(BSTR systemTag, BSTR navigation) override;
    // IDtmEvents2
    HRESULT OnStateTransition(BSTR systemTag, BSTR transitionDocument) override;

protected:
    void FinalRelease();

private:
    void Record(std::string method, std::vector<std::u16string> arguments);
    static HRESULT Answer(VARIANT_BOOL* result, bool value);

    std::mutex m_mutex;
    std::condition_variable m_called;
    CRecentRecord<FrameCall, &RecordSize> m_calls{kKeptCalls, kKeptBytes};
    std::map<std::string, std::size_t> m_counts;
    std::function<void(const FrameCall&)> m_listener;
    std::function<void()> m_saveHandler;
    std::u16string m_schemaPath;
    IUnknown* m_child = nullptr;
    bool m_placed = false;
    bool m_locked = false;
    bool m_saveRequested = false;
};

using CFrameContainer = CComObjectNoLock<CFrameContainerBase>;
