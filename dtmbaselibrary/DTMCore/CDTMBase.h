// The DTM engine as the rest of the system sees it: the base class of every DTM built on this
// library. It owns the implementation object and the message window, forwards the library's
// internal interfaces to the implementation object, carries the neutral defaults of the device
// customisation points, and offers one entry `_<Method>` per FDT or private COM method of the DTM,
// each of which logs the call, checks the state machine, does its work and turns every exception
// into the method's failure answer.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include "Communication/IChannelOwner.h"
#include "DTMCore/CDTMBaseImpl.h"
#include "DTMCore/IChannelAdministration.h"
#include "DTMCore/IContainerServices.h"
#include "DTMCore/IDTMBaseCallback.h"
#include "DTMCore/IDTMBaseCustomization.h"
#include "DTMCore/IDTMNotification.h"
#include "DTMCore/IDTMStatus.h"
#include "DTMCore/IFdtInterfaceAccess.h"
#include "Decoupling/IDecoupledMessages.h"
#include "Documents/IDTMParameterDocumentOwner.h"
#include "objidl.h"

class CMessageDecoupler;

class CDTMBase : public IDTMNotification,
                 public IContainerServices,
                 public IDTMStatus,
                 public IDTMBaseCallback,
                 public IFdtInterfaceAccess,
                 public IChannelAdministration,
                 public IDecoupledMessages,
                 public IDTMBaseCustomization,
                 public IDTMParameterDocumentOwner,
                 public IChannelOwner {
public:
    CDTMBase();
    ~CDTMBase() override;
    CDTMBase(const CDTMBase&) = delete;
    CDTMBase& operator=(const CDTMBase&) = delete;

    // With the DTM object's own interface: the message window is made and the interface held until
    // the release completes (mode 1); the caller keeps its own reference. Without one (null) neither
    // happens and a release completes at once. False when the implementation object cannot be set
    // up; nothing of it is left then.
    virtual bool Initialize(HMODULE module, IUnknown* self);
    // Without it (mode 2): the release completes on a thread of its own.
    virtual bool Initialize(HMODULE module);
    virtual void CreateMessageDecoupler();
    virtual void Terminate();
    virtual void SetFdtVersion(int version);
    virtual std::u16string GetDeviceDescription();
    virtual void LoadSchemaCache();
    // In state Configured: lock, publish with a save request, unlock.
    virtual void PublishIfConfigured();
    // Shuts the base down and reports the release to the frame from a thread of its own.
    virtual void RunPreparedToReleaseStrategyThread();
    virtual void PostCloseMessage();

    CUIManager& GetUIManager();
    CFunctionManagerImpl& GetFunctionManager();
    CPersistenceManager& GetPersistenceManager() override;
    CDeviceType& GetDeviceType();
    // Null before Initialize and after Terminate.
    CDTMBaseImpl* GetImplementation() { return m_impl.get(); }
    int GetInitializationMode() const { return m_mode; }
    void ReleaseSelfReference();
    std::u16string BuildInformationDocument();
    // Lock, publish with a save request, unlock; failures are logged, never thrown.
    void LockPublishUnlockSequence() override;
    // Whether the frame's schema directory holds a file or directory of that name.
    bool IsSchemaAvailable(const std::u16string& fileName);

    // IDtm life cycle
    HRESULT _Environment(BSTR systemTag, IFdtContainer* container, VARIANT_BOOL* result);
    HRESULT _InitNew(BSTR deviceType, VARIANT_BOOL* result);
    HRESULT _Config(BSTR userInformation, VARIANT_BOOL* result);
    HRESULT _SetCommunication(IFdtCommunication* communication, VARIANT_BOOL* result);
    HRESULT _ReleaseCommunication(VARIANT_BOOL* result);
    HRESULT _PrepareToDelete(VARIANT_BOOL* result);
    HRESULT _PrepareToRelease(VARIANT_BOOL* result);
    HRESULT _PrepareToReleaseCommunication(VARIANT_BOOL* result);
    // IDtm language, functions and dialog
    HRESULT _SetLanguage(LONG languageId, VARIANT_BOOL* result);
    HRESULT _GetFunctions(BSTR operationPhase, BSTR* result);
    HRESULT _InvokeFunctionRequest(BSTR invokeId, BSTR functionCall, VARIANT_BOOL* result);
    HRESULT _PrivateDialogEnabled(VARIANT_BOOL enabled, VARIANT_BOOL* result);
    // IPersistStreamInit
    HRESULT _InitNew();
    HRESULT _Load(IStream* stream);
    HRESULT _Save(IStream* stream, BOOL clearDirty);
    HRESULT _GetClassID(CLSID* classId);
    HRESULT _GetSizeMax(ULARGE_INTEGER* size);
    HRESULT _IsDirty();
    // Parameters, channels, controls and documentation
    HRESULT _GetParameters(BSTR parameterPath, BSTR* result);
    HRESULT _SetParameters(BSTR parameterPath, BSTR document, VARIANT_BOOL* result);
    HRESULT _GetChannels(IChannelCollection** channels);
    HRESULT _GetActiveXGuid(BSTR functionCall, BSTR* result);
    HRESULT _GetActiveXProgId(BSTR functionCall, BSTR* result);
    HRESULT _GetDocumentation(BSTR functionCall, BSTR* result);
    // FDT 1.2.1
    HRESULT _Environment2(BSTR systemTag, IFdtContainer* container, BSTR frameInformation, VARIANT_BOOL* result);
    HRESULT _SetSystemGuiLabel(BSTR label, VARIANT_BOOL* result);
    // Information
    HRESULT _GetInformation(BSTR* result);
    HRESULT _GetDeviceIdentificationInformation(BSTR deviceType, BSTR protocolId, BSTR* result);
    // The controls' private communication
    HRESULT _RegisterActiveX(BSTR progId, BSTR invokeId);
    HRESULT _UnregisterActiveX(BSTR invokeId);
    HRESULT _CloseRequest(BSTR invokeId);
    HRESULT GetLanguageText(BSTR key, BSTR* text);
    HRESULT _LockDataSet(VARIANT_BOOL* locked);
    HRESULT _UnlockDataSet(VARIANT_BOOL* unlocked);
    HRESULT _GetVersionInfo(BSTR* versionInfo);
    HRESULT _GetDTMInfo(BSTR* dtmInfo);
    HRESULT _GetItem(BSTR item, VARIANT* reply);
    HRESULT _SetItem(BSTR item, VARIANT value, VARIANT_BOOL* accepted);
    HRESULT _RegisterActiveXControl(BSTR progId, BSTR invokeId, IUnknown* control, VARIANT_BOOL lock,
                                    VARIANT_BOOL* done);
    HRESULT _UnregisterActiveXControl(BSTR invokeId, VARIANT_BOOL unlock, VARIANT_BOOL* done);
    // Frame events
    HRESULT _OnChildParameterChanged(BSTR text);
    HRESULT _OnParameterChanged(BSTR systemTag, BSTR parameterInformation);
    HRESULT _OnLockDataSet(BSTR systemTag, BSTR lockInformation);
    HRESULT _OnUnlockDataSet(BSTR systemTag, BSTR lockInformation, VARIANT_BOOL* result);
    // The linked DTM list
    HRESULT _Refresh(BSTR query, BSTR protocolId);
    HRESULT _Clear();
    HRESULT _GetTag(LONG index, BSTR* tag);
    HRESULT _GetName(LONG index, BSTR* name);
    HRESULT _GetBusInformation(LONG index, BSTR* busInformation);
    HRESULT _SetBusInformation(LONG index, BSTR busInformation);
    HRESULT _GetCount(LONG* count);

    // IDTMNotification
    void SignalParameterChanged() override;
    bool SignalSaveRequest() override;
    void SignalFunctionChanged() override;
    void SignalFunctionFinished(std::u16string invokeId, bool success) override;
    void SingalApplicationClosed(std::u16string invokeId) override;
    void SignalPreparedToRelease() override;
    void SignalScanResponse(std::u16string invokeId, std::u16string response) override;
    void SignalError(std::u16string message) override;
    void SignalOnlineStateChanged(bool online) override;
    void SignalPreparedToReleaseCommunication() override;
    void SignalProgress(const std::u16string& title, std::int32_t percent, bool show) override;
    void SignalUploadFinished(const std::u16string& identifier, bool success) override;
    void SignalDownloadFinished(const std::u16string& identifier, bool success) override;
    void SignalPrint(std::int32_t functionId, bool checkPrintable) override;
    bool SignalAuditTrailTransaction(bool start) override;
    void SignalAuditTrailEvent(const std::u16string& eventDocument) override;
    void NotifyExplorerView1(const std::u16string& first, const std::u16string& second) override;
    void NotifyExplorerView4(const std::u16string& first, const std::u16string& second) override;
    void NotifyExplorerView3(const std::u16string& first, const std::u16string& second) override;

    // IContainerServices
    bool OpenActiveXRequest(const std::u16string& functionCall) override;
    bool CloseActiveXRequest(const std::u16string& invokeId, bool decouple) override;
    bool LockDataSet() override;
    bool UnlockDataSet() override;
    CComPtr<IUnknown> GetDTMForSystemTag(const std::u16string& systemTag) override;
    bool ReleaseDTMForSystemTag(const std::u16string& systemTag) override;
    bool IsProtocolRequired(const std::u16string& childSystemTag, const std::u16string& busCategory) override;
    void GetLinkedDTMs(const std::u16string& parentSystemTag, const std::u16string& selection,
                       std::vector<std::u16string>& systemTags) override;
    std::u16string UserDialog(const std::u16string& dialogDocument) override;
    CComPtr<IFdtContainer> GetContainer() override;
    void GetChildren(const std::u16string& channelName, std::vector<std::u16string>& systemTags) override;
    void DeleteChild(const std::u16string& channelName, const std::u16string& childSystemTag) override;
    std::u16string CreateChild(const std::u16string& channelName, const std::u16string& childDescription) override;

    // IDTMStatus
    void SetState(DTMState state, bool force, const std::u16string& reason) override;
    void SetDataSetState(std::int32_t dataSetState) override;
    void SetIsCommunicating(int mode) override;
    void SetIsCommunicating(bool communicating) override;
    DTMState GetState() override;
    std::int32_t GetDataSetState() override;
    bool VerifyCondition(FrameCallbackId callbackId) override;
    bool VerifyCondition(StateCondition condition) override;
    bool GetAuxiliaryFlag() override;
    void SetAuxiliaryFlag(bool flag) override;
    std::u16string GetTag() override;
    std::u16string GetSystemTag() override;
    std::u16string GetVersionInfo() override;
    bool IsPrivateDialogEnabled() override;
    void CanOpenPrivateDialog(bool enabled) override;
    int GetFdtVersion() override;
    std::u16string GetSystemGuiLabel() override;
    void SetSystemGuiLabel(const std::u16string& label) override;
    void SetIsModifiedInDevice(bool modified) override;
    bool IsModifiedInDevice() override;
    std::u16string GetAuxiliaryText() override;

    // IDTMBaseCallback: the neutral defaults a device DTM overrides.
    void Callback_SetLanguage(const std::u16string& language) override;
    bool Callback_VerifyDeviceType(CDeviceType& deviceType) override;
    std::u16string Callback_GetVersionInfo() override;
    void Callback_FillDTMInformation(CDTMInformationDocumentImpl& document) override;
    std::u16string Callback_myGetDTMInformation() override;
    GUID Callback_GetClassID(GUID classId) override;
    void Callback_PreInitialize() override;
    void Callback_Initialize(CDeviceType& deviceType) override;
    std::u16string Callback_GetTag() override;
    bool Callback_SetCommunication() override;
    bool Callback_PrepareToReleaseCommunication(bool& deferred) override;
    bool Callback_ReleaseCommunication() override;
    bool Callback_PrepareToRelease() override;
    bool Callback_PrepareToDelete() override;
    bool Callback_ExecuteFunction(std::int32_t functionId, const std::u16string& invokeId, std::u16string& resultText,
                                  bool& handled) override;
    void Callback_FillParameterDocument(CDTMParameterDocumentImpl& document) override;
    bool Callback_SetExportedVariables(CDTMParameterDocumentImpl& document) override;
    void Callback_GetDocumentation(std::int32_t functionId, OperationPhase phase,
                                   CDocumentation& documentation) override;
    void Callback_OnDataSetTransfer(DataSetTransferEvent event) override;
    void Callback_ProcessFunctionsDocument(plat::xml::IXMLDOMDocumentPtr document, OperationPhase phase) override;
    void Callback_GetItem(const std::u16string& itemName, VARIANT& value) override;
    bool Callback_SetItem(const std::u16string& itemName, const VARIANT& value) override;
    void Callback_OnChildParameterChanged(const std::u16string& text) override;
    bool Callback_Reserved24(const VARIANT& argument) override;
    bool Callback_Reserved25(const VARIANT& argument) override;
    std::u16string Callback_GetDeviceIdentificationInformation(CDeviceType& deviceType,
                                                               const std::u16string& protocol) override;

    // IFdtInterfaceAccess
    CComPtr<IFdtCommunication> GetCommunication() override;
    CComPtr<IDtmEvents> GetDtmEvents() override;
    CComPtr<IDtmEvents2> GetDtmEvents2() override;
    CComPtr<IScanResultSink> GetScanResultSink() override;
    CComPtr<IDtmAuditTrailEvents> GetDtmAuditTrailEvents() override;

    // IChannelAdministration
    void AddChannel(const std::u16string& key, IFdtChannel* channel) override;
    CComPtr<IFdtChannel> CreateChannel(LONG flags, IChannelOwner* owner, IJobHandlerBase* jobHandler,
                                       CChannelCallbackBase* callback, LONG channelNumber) override;
    CComPtr<IChannelCollection> GetChannelCollection() override;
    void ClearChannels() override;

    // IDecoupledMessages
    void OnDecoupledMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void AsynchronousReleaseDTM() override;

    // IDTMBaseCustomization
    CComPtr<IChannelCollection> OnCreateChannelCollection() override;

    // IDTMParameterDocumentOwner
    IDTMStatus& GetOwnerStatus() override { return *this; }
    IDTMBaseCallback& GetOwnerCallback() override { return *this; }
    bool IsDataSetDirty() override;
    const CDeviceType& GetOwnerDeviceType() override;
    CComPtr<IChannelCollection> GetOwnerChannelCollection() override;

    // IChannelOwner (its persistence manager, publication and error message are the ones above)
    IDTMStatus& GetChannelOwnerStatus() override { return *this; }
    IContainerServices& GetChannelOwnerContainerServices() override { return *this; }

private:
    // The implementation object; CBaseException 528 without one.
    CDTMBaseImpl& Impl();
    bool InitializeImplementation(HMODULE module, IUnknown* self);
    void LogEntry(std::u16string_view name, std::u16string_view message = u"");
    void LogCaught();
    // After a start-up that failed: no reference to our own object and no window are kept.
    void AbandonSelfAndWindow();
    // The entry frame of each answer kind; the work runs after the condition check.
    template <class Work>
    HRESULT BooleanEntry(std::u16string_view name, VARIANT_BOOL* result, std::optional<StateCondition> condition,
                         Work&& work);
    template <class Work>
    HRESULT TextEntry(std::u16string_view name, BSTR* result, std::optional<StateCondition> condition,
                      std::u16string_view returnedMessage, Work&& work);
    template <class Work>
    HRESULT PersistEntry(std::u16string_view name, HRESULT preset, std::optional<StateCondition> condition,
                         bool argumentMissing, Work&& work);
    template <class Work>
    HRESULT PlainEntry(std::u16string_view name, Work&& work);
    template <class Work>
    HRESULT ErrorInfoEntry(std::u16string_view name, bool logEntry, Work&& work);
    // A text of one entry of the linked DTM list, answered with error information.
    template <class Read>
    HRESULT LinkedDTMText(std::u16string_view name, BSTR* out, Read&& read);
    void ThrowIfBusy(std::u16string_view entry);
    // The environment work shared by both environment entries.
    void TakeEnvironment(const std::u16string& systemTag, IFdtContainer* container);
    // Validates a document for the frame; when it fails, the version's tag filter adapts it and it
    // is validated once more.
    template <class Filter>
    void ValidateForFrame(std::u16string& text, std::u16string_view entry, Filter&& filter);
    void ReportError(WORD errorCode, std::u16string_view entry);

    std::unique_ptr<CDTMBaseImpl> m_impl;
    CComPtr<IUnknown> m_self;
    int m_mode = 0;
    CMessageDecoupler* m_decoupler = nullptr;
};
