// The implementation object behind the DTM class: it owns the DTM's services (persistence, state
// machine, functions, user-interface manager, linked DTMs, online-state observer, user information,
// device type, parameter document, FDT version extender), keeps the frame's interfaces as
// global-interface-table cookies so that every thread of the DTM can reach them, and answers the
// DTM's notification, container-service, frame-interface and status interfaces.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "DTMCore/CDTMStateMachine.h"
#include "DTMCore/CInternalPersistenceAdapter.h"
#include "DTMCore/CLinkedDTMListImpl.h"
#include "DTMCore/COnlineStateObserver.h"
#include "DTMCore/CPersistenceManager.h"
#include "DTMCore/CUIManager.h"
#include "DTMCore/CUserInfo.h"
#include "DTMCore/IContainerServices.h"
#include "DTMCore/IDTMNotification.h"
#include "DTMCore/IDTMStatus.h"
#include "DTMCore/IFdtInterfaceAccess.h"
#include "Documents/CDTMParameterDocumentImpl.h"
#include "Documents/CDeviceType.h"
#include "Functions/CFunctionManagerImpl.h"
#include "Functions/IFunctionDeviceCallback.h"
#include "Threading/CCriticalSection.h"
#include "VersionAdaptation/CFdtVersionExtenderBase.h"
#include "channelcollection.h"

class CMessageDecoupler;
class IDTMBaseCallback;
class IDTMBaseCustomization;

class CDTMBaseImpl : public IDTMNotification,
                     public IContainerServices,
                     public IFdtInterfaceAccess,
                     public IDTMStatus {
public:
    CDTMBaseImpl();
    ~CDTMBaseImpl() override;
    CDTMBaseImpl(const CDTMBaseImpl&) = delete;
    CDTMBaseImpl& operator=(const CDTMBaseImpl&) = delete;

    // Neither the callback, the customization nor the decoupler is owned. Throws 534 when the
    // satellite's channel-collection class can neither be created nor registered.
    void Initialize(IDTMBaseCallback* callback, IDTMBaseCustomization* customization, HMODULE module,
                    CMessageDecoupler* decoupler);
    void Terminate();

    void SetLanguage(const std::u16string& language);
    void SetSystemTag(const std::u16string& systemTag);
    // Registers the container (none: only withdraws the old registration) and reads its schema path.
    void SetContainer(IFdtContainer* container);
    // 0 FDT 1.2, 1 FDT 1.2.1; anything else falls back to FDT 1.2.
    void SetFdtVersion(int version);
    void SetFrameInterface(IFdtCommunication* communication);
    void SetDeviceType(const CDeviceType& deviceType);
    void SetUserInfo(const std::u16string& xml);
    std::u16string GetSchemaPath();
    // The DTM information text last built by the DTM class.
    void SetInformationText(const std::u16string& text);
    std::u16string GetInformationText();

    CComPtr<IChannelCollection> GetChannelCollection();
    void AddChannel(const std::u16string& channelId, IFdtChannel* channel);
    void ClearChannels();
    // 582 when the collection holds no channel of that name; the COM error E_POINTER without one.
    CComPtr<IFdtChannel> FindChannelByName(const std::u16string& name);

    CPersistenceManager& GetPersistenceManager() { return m_persistenceManager; }
    CDeviceType& GetDeviceType() { return m_deviceType; }
    CDTMParameterDocumentImpl& GetParameterDocument() { return m_parameterDocument; }
    CFunctionManagerImpl& GetFunctionManager() { return m_functionManager; }
    CDTMStateMachine& GetStateMachine() { return m_stateMachine; }
    CUIManager& GetUIManager() { return m_uiManager; }
    CUserInfo& GetUserInfo() { return m_userInfo; }
    CLinkedDTMListImpl& GetLinkedDTMList() { return m_linkedDTMList; }
    CInternalPersistenceAdapter& GetPersistenceAdapter() { return m_persistenceAdapter; }
    CFdtVersionExtenderBase* GetVersionExtender() { return m_versionExtender.get(); }

    // Module-wide counts shared by every DTM object of the module.
    static LONG GetInitializationCount();
    static LONG GetOutstandingSystemTagDTMs();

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

    // IFdtInterfaceAccess
    CComPtr<IFdtCommunication> GetCommunication() override;
    CComPtr<IDtmEvents> GetDtmEvents() override;
    CComPtr<IDtmEvents2> GetDtmEvents2() override;
    CComPtr<IScanResultSink> GetScanResultSink() override;
    CComPtr<IDtmAuditTrailEvents> GetDtmAuditTrailEvents() override;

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

private:
    // The function manager's view of the device callback.
    class FunctionCallback : public IFunctionDeviceCallback {
    public:
        explicit FunctionCallback(CDTMBaseImpl& owner) : m_owner(owner) {}
        bool Callback_ExecuteFunction(std::int32_t functionId, const std::u16string& invokeId,
                                      std::u16string& resultText, bool& handled) override;
        void Callback_ProcessFunctionsDocument(plat::xml::IXMLDOMDocumentPtr document, OperationPhase phase) override;

    private:
        CDTMBaseImpl& m_owner;
    };

    void SelfRegistration(HMODULE module);
    bool ChangeDataSetLock(bool lock);
    // A new reference to the frame interface the container offers; none without either.
    template <class Interface>
    CComPtr<Interface> QueryContainer();
    // The child operations' common start: the topology and the channel's path.
    CComPtr<IFdtTopology> StartChildOperation(const std::u16string& channelName, std::u16string& channelPath);
    // Sends one event through the frame's IDtmEvents, when it offers them, and logs a failure.
    template <class Call>
    void SendEvent(std::u16string_view operation, std::u16string_view failure, Call&& call);
    void SendNote(std::u16string_view attribute, std::u16string_view value);
    void LogFrameFailure(std::u16string_view operation, std::u16string_view message, HRESULT hr, int level = 1);
    void LogEntry(std::u16string_view operation);
    void LogCaught();
    // Brings the data set up to date after a finished transfer and tells the frame.
    void SignalTransferFinished(const std::u16string& identifier, bool success, bool upload);
    void NotifyExplorerView(int which, const std::u16string& first, const std::u16string& second);

    // Written on the frame's thread, read on any thread that reaches the frame.
    std::atomic<DWORD> m_containerCookie{0};
    std::atomic<DWORD> m_communicationCookie{0};
    CPersistenceManager m_persistenceManager;
    CInternalPersistenceAdapter m_persistenceAdapter;
    CDeviceType m_deviceType;
    CDTMParameterDocumentImpl m_parameterDocument;
    CFunctionManagerImpl m_functionManager;
    CDTMStateMachine m_stateMachine;
    std::u16string m_systemTag;
    std::atomic<bool> m_privateDialogEnabled{false};
    CUIManager m_uiManager;
    CUserInfo m_userInfo;
    CComPtr<IChannelCollection> m_channelCollection;
    std::atomic<bool> m_auxiliaryFlag{false};
    IDTMBaseCallback* m_callback = nullptr;
    IDTMBaseCustomization* m_customization = nullptr;
    CLinkedDTMListImpl m_linkedDTMList;
    std::u16string m_schemaPath;
    std::int32_t m_dataSetState = DataSetState_Default;
    std::atomic<bool> m_communicating{false};
    std::unique_ptr<CFdtVersionExtenderBase> m_versionExtender;
    std::u16string m_systemGuiLabel;
    bool m_modifiedInDevice = false;
    COnlineStateObserver m_onlineStateObserver;
    std::u16string m_language;
    CMessageDecoupler* m_decoupler = nullptr;
    Threading::CCriticalSection m_statusLock;
    std::atomic<DWORD> m_lastPulse{0};
    std::u16string m_informationText;
    FunctionCallback m_functionCallback{*this};
};
