// The FDT channel of a DTM: the COM object that stands for one connection point of the DTM's
// device in the frame's topology. Device DTMs below it communicate through it, the frame reads its
// path and parameters and places children below it, and the owning DTM configures it. The channel
// itself decides little: every FDT method first asks the owner's state machine whether the call is
// allowed now, then hands the request on to the job handler (communication and scans), to the
// device-specific callback (parameters and children) or to the owner (status, data set). It keeps
// its identity, its channel-parameter document and its supported-protocols document.
//
// An apartment object of the DTM's thread: no lock of its own, a plain reference count. Every FDT
// method answers S_OK and tells success through its result; what fails is logged at level 1 under
// the owner's tag and never reaches the caller as an exception or error information.
#pragma once
#include <string>
#include "atlcom.h"
#include "channelcollection.h"
#include "fdtchannel.h"
#include "xmldom.h"

class CChannelCallbackBase;
class IChannelOwner;
class IDTMStatus;
class IJobHandlerBase;

class CChannel : public CComObjectRootEx<CComSingleThreadModel>,
                 public IDispatchImpl<IChannelConfiguration>,
                 public IDispatchImpl<IFdtChannel>,
                 public IDispatchImpl<IFdtChannelSubTopology>,
                 public IDispatchImpl<IFdtChannelSubTopology2>,
                 public IDispatchImpl<IFdtCommunication>,
                 public IDispatchImpl<IFdtFunctionBlockData>,
                 public IDispatchImpl<IFdtChannelScan> {
public:
    // What the channel offers.
    static constexpr LONG FlagFullChannel = 1;          // communication, sub-topology and scan
    static constexpr LONG FlagCommunicationOnly = 2;    // communication and function-block data
    static constexpr LONG FlagAssignmentProtection = 4; // keeps the protection properties

    using ComMap = plat::ComMap<plat::ComEntry<IChannelConfiguration>,
                                plat::ComEntryAs<IDispatch, IChannelConfiguration>,
                                plat::ComEntry<IFdtChannel>,
                                plat::ComEntryHook<IFdtCommunication>,
                                plat::ComEntryHook<IFdtChannelSubTopology>,
                                plat::ComEntryHook<IFdtChannelSubTopology2>,
                                plat::ComEntryHook<IFdtChannelScan>,
                                plat::ComEntryHook<IFdtFunctionBlockData>>;

    // Loads both documents from their templates; a template that does not load throws, so that
    // the framework answers E_OUTOFMEMORY and leaves no channel.
    CChannel();
    ~CChannel();

    // Stores the creator's values; nothing is checked. Owner, job handler and callback are
    // borrowed and outlive the channel; the job handler and the callback may be absent.
    void Init(LONG flags, IChannelOwner* owner, IJobHandlerBase* jobHandler, CChannelCallbackBase* callback,
              LONG channelNumber);

    // Hands out the conditional interfaces by the flags; E_NOINTERFACE otherwise.
    HRESULT QueryInterfaceHook(REFIID riid, void** ppv);

    // Whether a connect for this protocol may be accepted (the bus category compared ignoring case).
    bool IsProtocolSupported(const std::u16string& protocolId);

    // IChannelConfiguration
    HRESULT SetParameterXML(BSTR xml) override;
    HRESULT GetParameterXML(BSTR* xml) override;
    HRESULT IsChannelProtected(VARIANT_BOOL* isProtected) override;
    HRESULT GetFlags(ULONG* flags) override;
    HRESULT GetChannelId(BSTR* id) override;
    HRESULT SetChannelId(BSTR id) override;
    HRESULT GetChannelTag(BSTR* tag) override;
    HRESULT SetChannelTag(BSTR tag) override;
    HRESULT GetSupportedProtocolsXML(BSTR* xml) override;
    HRESULT AddSupportedProtocol(BSTR protocolId, BSTR protocolName) override;
    HRESULT SetChannelAddressing(BSTR, BSTR, LONG, LONG, BSTR) override;
    HRESULT GetChannelAddressing(BSTR, BSTR*) override;

    // IFdtChannel
    HRESULT GetChannelPath(BSTR* channelPath) override;
    HRESULT GetChannelParameters(BSTR parameterPath, BSTR protocolId, BSTR* result) override;
    HRESULT SetChannelParameters(BSTR parameterPath, BSTR protocolId, BSTR xmlDocument, VARIANT_BOOL* result) override;

    // IFdtChannelSubTopology
    HRESULT ScanRequest(BSTR invokeId, VARIANT_BOOL* result) override;
    HRESULT ValidateAddChild(BSTR childSystemTag, VARIANT_BOOL* result) override;
    HRESULT ValidateRemoveChild(BSTR childSystemTag, VARIANT_BOOL* result) override;
    HRESULT OnAddChild(BSTR childSystemTag) override;
    HRESULT OnRemoveChild(BSTR childSystemTag) override;

    // IFdtChannelSubTopology2
    HRESULT SetChildrenAddresses(BSTR childrenAddresses, BSTR* result) override;

    // IFdtCommunication
    HRESULT Abort(BSTR abortDocument) override;
    HRESULT ConnectRequest(IFdtCommunicationEvents* callback, BSTR invokeId, BSTR protocolId, BSTR xmlDocument,
                           VARIANT_BOOL* result) override;
    HRESULT DisconnectRequest(BSTR invokeId, BSTR xmlDocument, VARIANT_BOOL* result) override;
    HRESULT TransactionRequest(BSTR invokeId, BSTR xmlDocument, VARIANT_BOOL* result) override;
    HRESULT GetSupportedProtocols(BSTR* result) override;
    HRESULT SequenceBegin(BSTR xmlDocument, VARIANT_BOOL* result) override;
    HRESULT SequenceStart(BSTR xmlDocument, VARIANT_BOOL* result) override;
    HRESULT SequenceEnd(BSTR xmlDocument, VARIANT_BOOL* result) override;

    // IFdtFunctionBlockData
    HRESULT SetFunctionBlockData(BSTR xmlDocument, VARIANT_BOOL* result) override;
    HRESULT GetFunctionBlockData(BSTR xmlDocument, BSTR* result) override;

    // IFdtChannelScan
    HRESULT ScanRequest(BSTR invokeId, BSTR xmlDocument, VARIANT_BOOL* result) override;
    HRESULT CancelAction(BSTR invokeId, VARIANT_BOOL* result) override;

private:
    // Runs the body under the failure ladder: what it throws is logged at level 1 under the
    // owner's tag with `method` and the line as origin, and the method goes on to its answer.
    template <class Body>
    void Guarded(std::u16string_view method, int line, Body&& body);
    // The owner's state check; 525 when the state refuses the call, 528 without an owner.
    void Verify(std::int32_t condition, std::u16string_view method);
    IJobHandlerBase& RequireJobHandler(std::u16string_view method);
    IDTMStatus& Status(std::u16string_view method);
    std::u16string Tag();
    // A job-handler request with a Boolean result, after its state check.
    template <class Forward>
    HRESULT ForwardRequest(VARIANT_BOOL* result, std::int32_t condition, std::u16string_view method, int line,
                           Forward&& forward);

    // Channel properties in the owner's repository.
    std::u16string GetPropertyKey(std::u16string_view name) const;
    void SetProperty(std::u16string_view name, std::u16string_view value);
    std::u16string GetProperty(std::u16string_view name);
    plat::xml::IXMLDOMDocumentPtr ValidateChannelParameters(const std::u16string& text, bool validate);
    void ApplyChannelParameters(const plat::xml::IXMLDOMDocumentPtr& document);
    void FillParameterDocument(const plat::xml::IXMLDOMDocumentPtr& document, bool tagOnly);
    void RefreshParameterDocument();
    static plat::xml::IXMLDOMDocumentPtr LoadParameterTemplate();
    bool IsProtected();
    // The child's whole parameter document names a bus category the channel supports as one it
    // requires.
    bool RequiresSupportedProtocol(const plat::xml::IXMLDOMDocumentPtr& childDocument);
    // OnAddChild and OnRemoveChild.
    HRESULT NotifyChildChanged(BSTR childSystemTag, bool added);

    LONG m_flags = FlagFullChannel;
    std::u16string m_channelId;
    IChannelOwner* m_owner = nullptr;
    IJobHandlerBase* m_jobHandler = nullptr;
    CChannelCallbackBase* m_callback = nullptr;
    LONG m_channelNumber = 0;
    plat::xml::IXMLDOMDocumentPtr m_parameterDocument;
    plat::xml::IXMLDOMDocumentPtr m_protocolsDocument;
    const std::u16string m_idPath = u"/FDT/*/@fdt:id";
    const std::u16string m_tagPath = u"/FDT/*/@fdt:tag";
    const std::u16string m_protectionPath = u"/FDT/*/@protectedByChannelAssignment";
    const std::u16string m_frameApplicationTagPath = u"//@frameApplicationTag";
};
