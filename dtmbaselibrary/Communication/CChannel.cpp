/*
 * Implements a channel's interfaces on top of an owner, a job handler and a callback, all supplied
 * by Init. Requests are checked against the owner's state and passed to the job handler with the
 * channel number. Channel properties live in the owner's repository under keys that contain the
 * channel id, and the parameter document is their XML form. Guarded logs exceptions instead of
 * letting them out of the methods that use it, so failures show mainly in the result values.
 * SetChannelId has to come before SetParameterXML and GetParameterXML, which refuse to work
 * without an id.
 */
#include "Communication/CChannel.h"
#include "Communication/CChannelCallbackBase.h"
#include "Communication/IChannelOwner.h"
#include "Communication/IJobHandlerBase.h"
#include "DTMCore/CDTMProxy.h"
#include "DTMCore/CDtmDeviceList.h"
#include "DTMCore/CPersistenceManager.h"
#include "DTMCore/IDTMStatus.h"
#include "DTMCore/IRepository.h"
#include "Documents/CDTMParameterDocumentImpl.h"
#include "Enumerations/EnumerationTexts.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "Utilities/CConversions.h"
#include "Utilities/CStringUtilities.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "oleauto.h"

using plat::xml::IXMLDOMDocumentPtr;
using plat::xml::IXMLDOMNodePtr;

namespace {

constexpr const char* kSource = "Channel";
constexpr std::u16string_view kDataTypesNamespace = u"x-schema:FDTDataTypesSchema.xml";

// The empty BusCategories element is the parent to which AddSupportedProtocol appends; as long as
// it is empty, GetSupportedProtocolsXML answers ClassNotInitialized.
constexpr std::u16string_view kProtocolsTemplate =
    u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMProtocolsSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:BusCategories></fdt:BusCategories></FDT>";

// CHANNEL_TAG and CHANNEL_ID are placeholders. SetChannelId writes the real id and then stores the
// document's tag as the first tag property, which SetChannelTag can replace.
constexpr std::u16string_view kParameterTemplate =
    u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTBasicChannelParameterSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>\t<FDTChannelType>\t\t<fdt:VersionInformation name='' />\t"
    u"</FDTChannelType>\t<FDTBasicChannel fdt:tag='CHANNEL_TAG' fdt:id='CHANNEL_ID'/></FDT>";

constexpr std::u16string_view kFailSafeDocument =
    u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTFailSafeDataSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml' />";

constexpr std::u16string_view kTag = u"tag";
constexpr std::u16string_view kProtection = u"protectedByChannelAssignment";
constexpr std::u16string_view kFrameApplicationTag = u"frameApplicationTag";

std::u16string Origin(std::u16string_view method, int line) { return FormatSourceLocation(method, kSource, line); }

// Copies the characters, so the caller keeps ownership of its BSTR.
std::u16string Text(BSTR text) { return _bstr_t(text, true).str(); }

// The length is passed explicitly, so the view needs no terminating zero and an embedded zero is
// kept. Whoever receives the result has to free it with SysFreeString.
BSTR Copy(std::u16string_view text) { return ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

HRESULT AsHResult(WORD code) { return CBaseException::ErrorCodeToHResult(code); }

// The system tag and the channel id, "/" between them unless the tag ends with one.
std::u16string JoinChannelPath(const std::u16string& first, const std::u16string& second)
{
    // Net/Dev and CH1 give Net/Dev/CH1, and Net/ and CH1 give Net/CH1. An empty first part still
    // gets the separator: /CH1.
    if (!first.empty() && first.back() == u'/')
        return first + second;
    return first + u"/" + second;
}

} // namespace

// Both documents exist from construction on, so protocols can be added before Init has supplied an
// owner.
CChannel::CChannel()
    : m_parameterDocument(LoadParameterTemplate()),
      m_protocolsDocument(CXMLLoader::Instance().LoadFromString(kProtocolsTemplate, false))
{
}

CChannel::~CChannel() = default;

// Until an owner is set, each state check throws ClassNotInitialized, and without a job handler
// the forwarded requests fail the same way. A null callback is accepted, but ValidateAddChild and
// ValidateRemoveChild then answer false and SetChildrenAddresses fails.
void CChannel::Init(LONG flags, IChannelOwner* owner, IJobHandlerBase* jobHandler, CChannelCallbackBase* callback,
                    LONG channelNumber)
{
    m_flags = flags;
    m_owner = owner;
    m_jobHandler = jobHandler;
    m_callback = callback;
    m_channelNumber = channelNumber;
}

HRESULT CChannel::QueryInterfaceHook(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    ULONG flags = 0;
    static_cast<IChannelConfiguration*>(this)->GetFlags(&flags);
    // FlagFullChannel alone opens both groups of interfaces. FlagCommunicationOnly opens
    // communication and function block data, but neither sub-topology nor scan.
    const bool full = (flags & FlagFullChannel) != 0;
    const bool communication = (flags & (FlagFullChannel | FlagCommunicationOnly)) != 0;
    void* part = nullptr;
    if (riid == IFdtCommunication::iid && communication)
        part = static_cast<IFdtCommunication*>(this);
    else if (riid == IFdtFunctionBlockData::iid && communication)
        part = static_cast<IFdtFunctionBlockData*>(this);
    else if (riid == IFdtChannelSubTopology::iid && full)
        part = static_cast<IFdtChannelSubTopology*>(this);
    else if (riid == IFdtChannelSubTopology2::iid && full)
        part = static_cast<IFdtChannelSubTopology2*>(this);
    else if (riid == IFdtChannelScan::iid && full)
        part = static_cast<IFdtChannelScan*>(this);
    if (part == nullptr)
        return E_NOINTERFACE;
    // By the COM rules the caller owns a reference to the pointer it receives. It is added only
    // once the interface is granted, so the refusing paths above leave the count alone.
    InternalAddRef();
    *ppv = part;
    return S_OK;
}

// ---- the frame of every method ------------------------------------------------------------------

template <class Body>
void CChannel::Guarded(std::u16string_view method, int line, Body&& body)
{
    // The exception ends here, and what the body did before it stays done. Callers therefore
    // preset their result to a refusing or empty value, and carry a flag out of the body where the
    // HRESULT must show the failure.
    try {
        std::forward<Body>(body)();
    } catch (...) {
        LogCaughtException(Tag(), Origin(method, line));
    }
}

std::u16string CChannel::Tag()
{
    // Called from the catch block of Guarded, so nothing may be thrown from here; without an
    // owner, or on a failure, the log line gets an empty tag.
    try {
        return m_owner != nullptr ? m_owner->GetChannelOwnerStatus().GetTag() : std::u16string();
    } catch (...) {
        return {};
    }
}

IDTMStatus& CChannel::Status(std::u16string_view method)
{
    // Verify goes through this test, so code that follows a Verify can use m_owner without
    // checking it again.
    if (m_owner == nullptr)
        throw CBaseException(Origin(method, __LINE__), ErrorCode::ClassNotInitialized, u"");
    return m_owner->GetChannelOwnerStatus();
}

void CChannel::Verify(std::int32_t condition, std::u16string_view method)
{
    // A state that does not allow the call becomes an exception, which skips the rest of the
    // guarded body.
    if (!Status(method).VerifyCondition(StateCondition(condition)))
        throw CBaseException(Origin(method, __LINE__), ErrorCode::OperationRejected, u"");
}

IJobHandlerBase& CChannel::RequireJobHandler(std::u16string_view method)
{
    if (m_jobHandler == nullptr)
        throw CBaseException(Origin(method, __LINE__), ErrorCode::ClassNotInitialized, u"");
    return *m_jobHandler;
}

// Common path of the requests that answer with a VARIANT_BOOL. The HRESULT is S_OK even when the
// state refuses or the handler throws, so a caller has to look at result. For example, a
// ScanRequest in a permitted state but without a job handler logs ClassNotInitialized and returns
// S_OK with VARIANT_FALSE.
template <class Forward>
HRESULT CChannel::ForwardRequest(VARIANT_BOOL* result, std::int32_t condition, std::u16string_view method, int line,
                                 Forward&& forward)
{
    if (result == nullptr)
        return E_POINTER;
    *result = VARIANT_FALSE;
    Guarded(method, line, [&] {
        Verify(condition, method);
        forward(RequireJobHandler(method));
    });
    return S_OK;
}

// ---- communication and scans ----------------------------------------------------------------------

HRESULT CChannel::Abort(BSTR abortDocument)
{
    // There is no result parameter here, so a refused or failed abort shows only in the log.
    Guarded(u"CChannel::Abort", __LINE__, [&] {
        Verify(StateCondition_CommunicationAbort, u"CChannel::Abort");
        RequireJobHandler(u"CChannel::Abort").AbortRequest(abortDocument, m_channelNumber);
    });
    return S_OK;
}

HRESULT CChannel::ConnectRequest(IFdtCommunicationEvents* callback, BSTR invokeId, BSTR protocolId,
                                 BSTR xmlDocument, VARIANT_BOOL* result)
{
    return ForwardRequest(result, StateCondition_CommunicationConnectRequest, u"CChannel::ConnectRequest", __LINE__,
                          [&](IJobHandlerBase& handler) {
                              // The protocol is checked before the handler sees the request. The
                              // other forwarded requests carry no protocol id and skip this test.
                              const std::u16string protocol = Text(protocolId);
                              if (!IsProtocolSupported(protocol))
                                  throw CBaseException(Origin(u"CChannel::ConnectRequest", __LINE__),
                                                       ErrorCode::ProtocolNotSupported, protocol);
                              handler.ConnectRequest(callback, invokeId, protocolId, xmlDocument, result,
                                                     m_channelNumber);
                          });
}

HRESULT CChannel::DisconnectRequest(BSTR invokeId, BSTR xmlDocument, VARIANT_BOOL* result)
{
    return ForwardRequest(result, StateCondition_CommunicationDisconnectRequest, u"CChannel::DisconnectRequest",
                          __LINE__, [&](IJobHandlerBase& handler) {
                              handler.DisconnectRequest(invokeId, xmlDocument, result, m_channelNumber);
                          });
}

HRESULT CChannel::TransactionRequest(BSTR invokeId, BSTR xmlDocument, VARIANT_BOOL* result)
{
    return ForwardRequest(result, StateCondition_CommunicationTransactionRequest, u"CChannel::TransactionRequest",
                          __LINE__, [&](IJobHandlerBase& handler) {
                              handler.TransactionRequest(invokeId, xmlDocument, result, m_channelNumber);
                          });
}

HRESULT CChannel::SequenceBegin(BSTR xmlDocument, VARIANT_BOOL* result)
{
    return ForwardRequest(result, StateCondition_CommunicationSequenceBegin, u"CChannel::SequenceBegin", __LINE__,
                          [&](IJobHandlerBase& handler) { handler._SequenceBegin(xmlDocument, result, m_channelNumber); });
}

HRESULT CChannel::SequenceStart(BSTR xmlDocument, VARIANT_BOOL* result)
{
    return ForwardRequest(result, StateCondition_CommunicationSequenceStart, u"CChannel::SequenceStart", __LINE__,
                          [&](IJobHandlerBase& handler) { handler._SequenceStart(xmlDocument, result, m_channelNumber); });
}

HRESULT CChannel::SequenceEnd(BSTR xmlDocument, VARIANT_BOOL* result)
{
    return ForwardRequest(result, StateCondition_CommunicationSequenceEnd, u"CChannel::SequenceEnd", __LINE__,
                          [&](IJobHandlerBase& handler) { handler._SequenceEnd(xmlDocument, result, m_channelNumber); });
}

HRESULT CChannel::ScanRequest(BSTR invokeId, VARIANT_BOOL* result)
{
    return ForwardRequest(result, StateCondition_SubTopologyScanRequest, u"CChannel::ScanRequest", __LINE__,
                          [&](IJobHandlerBase& handler) { handler.ScanRequest(invokeId, result, m_channelNumber); });
}

HRESULT CChannel::ScanRequest(BSTR invokeId, BSTR xmlDocument, VARIANT_BOOL* result)
{
    // This overload has a state condition of its own, yet both overloads log under the same method
    // name.
    return ForwardRequest(result, StateCondition_ChannelScanScanRequest, u"CChannel::ScanRequest", __LINE__,
                          [&](IJobHandlerBase& handler) {
                              handler.ScanRequest(invokeId, xmlDocument, result, m_channelNumber);
                          });
}

HRESULT CChannel::CancelAction(BSTR invokeId, VARIANT_BOOL* result)
{
    return ForwardRequest(result, StateCondition_ChannelScanCancelAction, u"CChannel::CancelAction", __LINE__,
                          [&](IJobHandlerBase& handler) { handler.CancelAction(invokeId, result, m_channelNumber); });
}

HRESULT CChannel::GetSupportedProtocols(BSTR* result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    Guarded(u"CChannel::GetSupportedProtocols", __LINE__, [&] {
        Verify(StateCondition_CommunicationGetSupportedProtocols, u"CChannel::GetSupportedProtocols");
        static_cast<IChannelConfiguration*>(this)->GetSupportedProtocolsXML(result);
    });
    // The HRESULT of GetSupportedProtocolsXML is dropped above. After a refused state, or when no
    // protocol was added, result is still null and becomes an empty string here.
    if (*result == nullptr)
        *result = Copy(u"");
    return S_OK;
}

HRESULT CChannel::SetFunctionBlockData(BSTR, VARIANT_BOOL* result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = VARIANT_FALSE;
    // The answer is VARIANT_FALSE whatever the data; the state check only decides whether a
    // rejection is logged.
    Guarded(u"CChannel::SetFunctionBlockData", __LINE__,
            [&] { Verify(StateCondition_IFdtFunctionBlockData, u"CChannel::SetFunctionBlockData"); });
    return S_OK;
}

HRESULT CChannel::GetFunctionBlockData(BSTR, BSTR* result)
{
    if (result == nullptr)
        return E_POINTER;
    std::u16string answer;
    Guarded(u"CChannel::GetFunctionBlockData", __LINE__, [&] {
        Verify(StateCondition_IFdtFunctionBlockData, u"CChannel::GetFunctionBlockData");
        // The same fixed document answers each permitted request. A refused state leaves the
        // answer empty, still with S_OK.
        answer = kFailSafeDocument;
    });
    *result = Copy(answer);
    return S_OK;
}

// ---- supported protocols ---------------------------------------------------------------------------

HRESULT CChannel::AddSupportedProtocol(BSTR protocolId, BSTR protocolName)
{
    // The category is completed before it is appended, so an exception while building it leaves
    // the document unchanged. Ids are not compared with earlier ones: adding the same id twice
    // gives two entries.
    Guarded(u"CChannel::AddSupportedProtocol", __LINE__, [&] {
        const std::u16string id = Text(protocolId);
        const std::u16string name = Text(protocolName);
        const IXMLDOMNodePtr category =
            m_protocolsDocument->createNode(plat::xml::NODE_ELEMENT, u"fdt:BusCategory", kDataTypesNamespace);
        CXMLUtilities::SetAttributeValue(category, u"", u"busCategory", id);
        CXMLUtilities::SetAttributeValue(category, u"", u"busCategoryName", name);
        const IXMLDOMNodePtr entry = m_protocolsDocument->createNode(
            plat::xml::NODE_ELEMENT, u"fdt:CommunicationTypeEntry", kDataTypesNamespace);
        // Kind 0 marks a protocol this channel offers. Its counterpart is kind 1, which
        // RequiresSupportedProtocol looks for in a child's document.
        CXMLUtilities::SetAttributeValue(entry, u"", u"communicationType", SupportKindToText(0));
        category->appendChild(entry);
        m_protocolsDocument->selectSingleNode(u"//fdt:BusCategories")->appendChild(category);
    });
    return S_OK;
}

HRESULT CChannel::GetSupportedProtocolsXML(BSTR* xml)
{
    if (xml == nullptr)
        return E_POINTER;
    bool hasProtocol = false;
    std::u16string text;
    Guarded(u"CChannel::GetSupportedProtocolsXML", __LINE__, [&] {
        hasProtocol = static_cast<bool>(m_protocolsDocument->selectSingleNode(u"//fdt:BusCategory"));
        // Leaves only the lambda. The flag declared outside carries the reason to the test below,
        // which returns an error and does not touch xml.
        if (!hasProtocol)
            return;
        text = m_protocolsDocument->xml();
        // The text is assigned before this call, so an exception from the validation is logged but
        // the text is still handed out.
        CXMLLoader::Instance().Validate(u"CChannel::GetSupportedProtocolsXML", text, true);
    });
    if (!hasProtocol)
        return AsHResult(ErrorCode::ClassNotInitialized);
    *xml = Copy(text);
    return S_OK;
}

bool CChannel::IsProtocolSupported(const std::u16string& protocolId)
{
    BSTR raw = nullptr;
    static_cast<IChannelConfiguration*>(this)->GetSupportedProtocolsXML(&raw);
    // Takes over raw without copying and frees it on return. If no protocol was added, raw is
    // still null, the length is 0 and the answer is false.
    const _bstr_t text(raw, false);
    if (text.length() == 0)
        return false;
    const IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(text.str(), true);
    const plat::xml::IXMLDOMNodeListPtr categories = document->selectNodes(u"//@busCategory");
    for (const IXMLDOMNodePtr& category : *categories) {
        // Letter case is ignored, so an id added in capitals matches the same id in small letters.
        if (CStringUtilities::Compare(category->text(), protocolId, true))
            return true;
    }
    return false;
}

// ---- identity and flags ------------------------------------------------------------------------------

HRESULT CChannel::GetFlags(ULONG* flags)
{
    if (flags == nullptr)
        return E_POINTER;
    *flags = static_cast<ULONG>(m_flags);
    return S_OK;
}

HRESULT CChannel::SetChannelAddressing(BSTR, BSTR, LONG, LONG, BSTR) { return E_NOTIMPL; }

HRESULT CChannel::GetChannelAddressing(BSTR, BSTR*) { return E_NOTIMPL; }

HRESULT CChannel::GetChannelId(BSTR* id)
{
    if (id == nullptr)
        return E_POINTER;
    *id = Copy(m_channelId);
    return S_OK;
}

HRESULT CChannel::SetChannelId(BSTR id)
{
    Guarded(u"CChannel::SetChannelId", __LINE__, [&] {
        const std::u16string newId = Text(id);
        // The id can be set once. Repeating it is silently accepted, while a different one is
        // logged and ignored: after CH1, a call with CH2 leaves CH1 in place.
        if (newId == m_channelId)
            return;
        if (!m_channelId.empty()) {
            CLogger::Instance().Log(LogLevels::Warning, Tag(), Origin(u"CChannel::SetChannelId", __LINE__),
                                    u"Channel ID ignored. Already set!", newId);
            return;
        }
        CXMLUtilities::SetNodeValue(m_parameterDocument, m_idPath, newId);
        // A parameter document without an id attribute leaves the channel without an id.
        m_channelId = CXMLUtilities::GetNodeValue(m_parameterDocument, m_idPath, false);
        // Has to come after m_channelId is set, because the property keys contain the id; any
        // earlier, the values would be stored under an empty one.
        ApplyChannelParameters(m_parameterDocument);
    });
    return S_OK;
}

HRESULT CChannel::SetChannelTag(BSTR tag)
{
    Guarded(u"CChannel::SetChannelTag", __LINE__, [&] { SetProperty(kTag, Text(tag)); });
    return S_OK;
}

HRESULT CChannel::GetChannelTag(BSTR* tag)
{
    if (tag == nullptr)
        return E_POINTER;
    std::u16string text;
    Guarded(u"CChannel::GetChannelTag", __LINE__, [&] { text = GetProperty(kTag); });
    *tag = Copy(text);
    return S_OK;
}

HRESULT CChannel::IsChannelProtected(VARIANT_BOOL* isProtected)
{
    if (isProtected == nullptr)
        return E_POINTER;
    *isProtected = VARIANT_FALSE;
    // Without assignment protection the repository is not asked and the answer is false. With it,
    // a failed read is logged and also counts as unprotected.
    if ((m_flags & FlagAssignmentProtection) == 0)
        return S_OK;
    Guarded(u"CChannel::IsChannelProtected", __LINE__, [&] {
        if (CConversions::to_bool(GetProperty(kProtection)))
            *isProtected = VARIANT_TRUE;
    });
    return S_OK;
}

bool CChannel::IsProtected()
{
    VARIANT_BOOL isProtected = VARIANT_FALSE;
    static_cast<IChannelConfiguration*>(this)->IsChannelProtected(&isProtected);
    return isProtected == VARIANT_TRUE;
}

// ---- channel properties and the parameter document --------------------------------------------------

std::u16string CChannel::GetPropertyKey(std::u16string_view name) const
{
    // For the id CH1 and the name tag the key is ChannelProperty::CH1::tag, so channels that share
    // one repository stay apart as long as their ids differ.
    return u"ChannelProperty::" + m_channelId + u"::" + std::u16string(name);
}

void CChannel::SetProperty(std::u16string_view name, std::u16string_view value)
{
    if (m_owner == nullptr)
        throw CBaseException(Origin(u"CChannel::SetProperty", __LINE__), ErrorCode::ClassNotInitialized, u"");
    const _variant_t text{_bstr_t(value)};
    m_owner->GetPersistenceManager().GetRepository().SetItem(GetPropertyKey(name), text);
}

std::u16string CChannel::GetProperty(std::u16string_view name)
{
    if (m_owner == nullptr)
        throw CBaseException(Origin(u"CChannel::GetProperty", __LINE__), ErrorCode::ClassNotInitialized, u"");
    return _bstr_t(m_owner->GetPersistenceManager().GetRepository().GetItem(GetPropertyKey(name))).str();
}

void CChannel::ApplyChannelParameters(const IXMLDOMDocumentPtr& document)
{
    // Stored even when the document has no tag, so an earlier tag is then replaced by empty text.
    SetProperty(kTag, CXMLUtilities::GetNodeValue(document, m_tagPath, false));
    if ((m_flags & FlagAssignmentProtection) == 0)
        return;
    const std::u16string protection = CXMLUtilities::GetNodeValue(document, m_protectionPath, false);
    // Reduced to 0 or 1. The empty test comes first, so to_bool is not called for a missing value,
    // which counts as unprotected.
    SetProperty(kProtection, protection.empty() || !CConversions::to_bool(protection) ? u"0" : u"1");
    const std::u16string frameApplicationTag = CXMLUtilities::GetNodeValue(document, m_frameApplicationTagPath, false);
    // Unlike the tag, a missing frame application tag leaves the value stored before in place.
    if (!frameApplicationTag.empty())
        SetProperty(kFrameApplicationTag, frameApplicationTag);
}

void CChannel::FillParameterDocument(const IXMLDOMDocumentPtr& document, bool tagOnly)
{
    // The opposite direction of ApplyChannelParameters. The tag is read outside the try block
    // below, so a failure here leaves the method and ends in the caller's guard.
    CXMLUtilities::SetNodeValue(document, m_tagPath, GetProperty(kTag));
    if (tagOnly || (m_flags & FlagAssignmentProtection) == 0)
        return;
    // Either protection value may never have been stored; the other one is still written.
    for (const auto& [name, path] : {std::pair{kProtection, m_protectionPath},
                                     std::pair{kFrameApplicationTag, m_frameApplicationTagPath}}) {
        try {
            CXMLUtilities::SetNodeValue(document, path, GetProperty(name));
        } catch (const std::runtime_error&) {
        }
    }
}

void CChannel::RefreshParameterDocument()
{
    // The repository can be ahead of the document, for instance after SetChannelTag, which changes
    // only the repository. GetParameterXML therefore calls this before it writes the document out.
    CXMLUtilities::SetNodeValue(m_parameterDocument, m_idPath, m_channelId);
    FillParameterDocument(m_parameterDocument, false);
}

IXMLDOMDocumentPtr CChannel::LoadParameterTemplate()
{
    return CXMLLoader::Instance().LoadFromString(kParameterTemplate, false);
}

IXMLDOMDocumentPtr CChannel::ValidateChannelParameters(const std::u16string& text, bool validate)
{
    // Nothing is stored in the channel by this method, so a caller can refuse a document before
    // anything changes. SetParameterXML loads without validation, SetChannelParameters with it.
    const IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(text, validate);
    if (!document)
        throw CBaseException(Origin(u"CChannel::ValidateChannelParameters", __LINE__), ErrorCode::InvalidXmlFormat,
                             text);
    const std::u16string tag = CXMLUtilities::GetNodeValue(document, m_tagPath, false);
    // A slash anywhere in the tag is refused, so A/1 fails while A1 passes; a missing tag passes
    // too.
    if (tag.find(u'/') != std::u16string::npos)
        throw CBaseException(Origin(u"CChannel::ValidateChannelParameters", __LINE__), ErrorCode::TagInvalidCharacter, tag);
    return document;
}

HRESULT CChannel::SetParameterXML(BSTR xml)
{
    // The property keys need the id, so without it there is no place to store the values.
    if (m_channelId.empty())
        return AsHResult(ErrorCode::ClassNotInitialized);
    if (IsProtected())
        return AsHResult(ErrorCode::ChannelProtected);
    bool applied = false;
    Guarded(u"CChannel::SetParameterXML", __LINE__, [&] {
        // The id inside the text is not compared with the channel's own; RefreshParameterDocument
        // writes m_channelId over it before the document is read out again.
        const IXMLDOMDocumentPtr document = ValidateChannelParameters(Text(xml), false);
        m_parameterDocument = document;
        ApplyChannelParameters(document);
        applied = true;
    });
    // Whatever exception was caught above, the caller sees InvalidXmlFormat; the actual cause is
    // in the log.
    return applied ? S_OK : AsHResult(ErrorCode::InvalidXmlFormat);
}

HRESULT CChannel::GetParameterXML(BSTR* xml)
{
    if (xml == nullptr)
        return E_POINTER;
    if (m_channelId.empty())
        return AsHResult(ErrorCode::ClassNotInitialized);
    // Stays empty if refreshing or writing the document fails, and the caller then gets S_OK with
    // an empty string.
    std::u16string text;
    Guarded(u"CChannel::GetParameterXML", __LINE__, [&] {
        RefreshParameterDocument();
        text = m_parameterDocument->xml();
    });
    *xml = Copy(text);
    return S_OK;
}

HRESULT CChannel::GetChannelPath(BSTR* channelPath)
{
    if (channelPath == nullptr)
        return E_POINTER;
    std::u16string path;
    Guarded(u"CChannel::GetChannelPath", __LINE__, [&] {
        Verify(StateCondition_IFdtChannel, u"CChannel::GetChannelPath");
        path = JoinChannelPath(Status(u"CChannel::GetChannelPath").GetSystemTag(), m_channelId);
    });
    *channelPath = Copy(path);
    return S_OK;
}

HRESULT CChannel::GetChannelParameters(BSTR, BSTR protocolId, BSTR* result)
{
    if (result == nullptr)
        return E_POINTER;
    std::u16string answer;
    Guarded(u"CChannel::GetChannelParameters", __LINE__, [&] {
        Verify(StateCondition_IFdtChannel, u"CChannel::GetChannelParameters");
        const std::u16string protocol = Text(protocolId);
        // The callback is asked first. A non-empty answer from it is final, UNSUPPORTED in any
        // letter case gives an empty result, and an empty answer falls through to the channel's
        // own parameter document or, for an unsupported protocol, to a bare template.
        if (m_callback != nullptr)
            answer = m_callback->Callback_GetChannelParameters(m_channelId, protocol);
        if (CStringUtilities::Compare(answer, u"UNSUPPORTED", true)) {
            answer.clear();
            return;
        }
        if (!answer.empty())
            return;
        if (IsProtocolSupported(protocol)) {
            BSTR own = nullptr;
            static_cast<IChannelConfiguration*>(this)->GetParameterXML(&own);
            // Takes over the string allocated by GetParameterXML and frees it after copying the
            // text.
            answer = _bstr_t(own, false).str();
            return;
        }
        // A fresh template keeps m_parameterDocument untouched. It receives just the tag and the
        // id, without the protection values, so the caller still gets a document along with the
        // logged warning.
        const IXMLDOMDocumentPtr document = LoadParameterTemplate();
        FillParameterDocument(document, true);
        CXMLUtilities::SetNodeValue(document, m_idPath, m_channelId);
        CLogger::Instance().Log(LogLevels::Warning, Tag(), Origin(u"CChannel::GetChannelParameters", __LINE__),
                                u"Protocol is not supported. Did you forget to call AddSupportedProtocol()?",
                                protocol);
        answer = document->xml();
    });
    *result = Copy(answer);
    return S_OK;
}

HRESULT CChannel::SetChannelParameters(BSTR, BSTR protocolId, BSTR xmlDocument, VARIANT_BOOL* result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = VARIANT_FALSE;
    // Declared outside the guarded body so that the lock is given back after a failure too, but
    // only if this call acquired it.
    bool locked = false;
    Guarded(u"CChannel::SetChannelParameters", __LINE__, [&] {
        Verify(StateCondition_IFdtChannel, u"CChannel::SetChannelParameters");
        if (!m_owner->GetPersistenceManager().AcquireLock())
            throw CBaseException(Origin(u"CChannel::SetChannelParameters", __LINE__), ErrorCode::DataSetNotLocked, u"");
        locked = true;
        const std::u16string text = Text(xmlDocument);
        const std::u16string protocol = Text(protocolId);
        // Validation, id, callback and protocol all have to pass before ApplyChannelParameters
        // stores anything, so a refusal by one of them leaves the properties as they were.
        const IXMLDOMDocumentPtr document = ValidateChannelParameters(text, true);
        // A document written for another channel is refused. The log entry names
        // ValidateChannelParameters, although the check sits here.
        if (CXMLUtilities::GetNodeValue(document, m_idPath, false) != m_channelId)
            throw CBaseException(Origin(u"CChannel::ValidateChannelParameters", __LINE__), ErrorCode::InvalidXmlFormat,
                                 text);
        if (m_callback != nullptr && !m_callback->Callback_SetChannelParameters(m_channelId, protocol, text))
            throw CBaseException(Origin(u"CChannel::SetChannelParameters", __LINE__), ErrorCode::ChannelParametersNotAccepted,
                                 m_channelId);
        if (!IsProtocolSupported(protocol))
            throw CBaseException(Origin(u"CChannel::SetChannelParameters", __LINE__), ErrorCode::ProtocolNotSupported, protocol);
        // Changes the repository only; m_parameterDocument catches up when
        // RefreshParameterDocument runs for the next GetParameterXML.
        ApplyChannelParameters(document);
        m_owner->LockPublishUnlockSequence();
        *result = VARIANT_TRUE;
    });
    // Has a guard of its own, so a failed release is logged and does not alter the result already
    // set.
    if (locked)
        Guarded(u"CChannel::SetChannelParameters", __LINE__, [&] { m_owner->GetPersistenceManager().ReleaseLock(); });
    // The owner gets one general message for every kind of refusal; the particular cause is found
    // in the log.
    if (*result != VARIANT_TRUE && m_owner != nullptr)
        m_owner->SignalError(CBaseException(u"", ErrorCode::ChannelParametersNotAccepted, u"").GetMessage());
    return S_OK;
}

// ---- children ------------------------------------------------------------------------------------------

bool CChannel::RequiresSupportedProtocol(const IXMLDOMDocumentPtr& childDocument)
{
    // One matching protocol is enough, and a category without a communication type counts as
    // required. A child that lists A as supported and B as required is accepted when this channel
    // supports B; whether it supports A plays no part.
    const std::u16string required = SupportKindToText(1);
    const plat::xml::IXMLDOMNodeListPtr categories =
        childDocument->selectNodes(u"//fdt:DtmDeviceType/fdt:BusCategories/fdt:BusCategory");
    for (const IXMLDOMNodePtr& category : *categories) {
        const std::u16string type =
            CXMLUtilities::GetAttributeValue(category, u"./fdt:CommunicationTypeEntry", u"communicationType", false);
        // A protocol the child offers its own children ("supported") does not bind it to this channel.
        if (!type.empty() && type != required)
            continue;
        if (IsProtocolSupported(CXMLUtilities::GetAttributeValue(category, u"", u"busCategory", false)))
            return true;
    }
    return false;
}

HRESULT CChannel::ValidateAddChild(BSTR childSystemTag, VARIANT_BOOL* result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = VARIANT_FALSE;
    Guarded(u"CChannel::ValidateAddChild", __LINE__, [&] {
        Verify(StateCondition_SubTopologyValidateAddChild, u"CChannel::ValidateAddChild");
        CDTMProxy child(&m_owner->GetChannelOwnerContainerServices(), Text(childSystemTag));
        child.LoadDTM();
        CDTMParameterDocumentImpl parameters;
        child.GetBusInformation(parameters);
        const IXMLDOMDocumentPtr document = parameters.GetDocument();
        // A child without a document, or without a required protocol that this channel supports,
        // is refused before the callback is asked.
        if (!document || !RequiresSupportedProtocol(document))
            throw CBaseException(Origin(u"CChannel::ValidateAddChild", __LINE__), ErrorCode::ProtocolNotSupported, u"");
        // The callback has the last word. Without one the answer stays VARIANT_FALSE, even when
        // the protocols match.
        if (m_callback != nullptr && m_callback->Callback_ValidateChild(m_channelId, child, true))
            *result = VARIANT_TRUE;
        child.ReleaseDTM();
    });
    return S_OK;
}

HRESULT CChannel::ValidateRemoveChild(BSTR childSystemTag, VARIANT_BOOL* result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = VARIANT_FALSE;
    Guarded(u"CChannel::ValidateRemoveChild", __LINE__, [&] {
        Verify(StateCondition_SubTopologyValidateRemoveChild, u"CChannel::ValidateRemoveChild");
        // Unlike in ValidateAddChild, the child is not loaded and its protocols are not examined.
        // The false passed below tells the callback that this is a removal.
        CDTMProxy child(&m_owner->GetChannelOwnerContainerServices(), Text(childSystemTag));
        if (m_callback != nullptr && m_callback->Callback_ValidateChild(m_channelId, child, false))
            *result = VARIANT_TRUE;
    });
    return S_OK;
}

HRESULT CChannel::OnAddChild(BSTR childSystemTag)
{
    return NotifyChildChanged(childSystemTag, true);
}

HRESULT CChannel::OnRemoveChild(BSTR childSystemTag)
{
    return NotifyChildChanged(childSystemTag, false);
}

HRESULT CChannel::NotifyChildChanged(BSTR childSystemTag, bool added)
{
    // One body serves both notifications: added selects the logged name, the state condition and
    // the flag for the callback. A missing callback is no error here, though the state is still
    // checked.
    const std::u16string_view method = added ? u"CChannel::OnAddChild" : u"CChannel::OnRemoveChild";
    Guarded(method, __LINE__, [&] {
        Verify(added ? StateCondition_SubTopologyOnAddChild : StateCondition_SubTopologyOnRemoveChild, method);
        CDTMProxy child(&m_owner->GetChannelOwnerContainerServices(), Text(childSystemTag));
        if (m_callback != nullptr)
            m_callback->Callback_OnChildChanged(m_channelId, child, added);
    });
    return S_OK;
}

HRESULT CChannel::SetChildrenAddresses(BSTR childrenAddresses, BSTR* result)
{
    if (result == nullptr)
        return E_POINTER;
    std::u16string answer;
    // The name as the log has always spelled it.
    const std::u16string_view method = u"CChannel::SetChildrenAdresses";
    Guarded(method, __LINE__, [&] {
        Verify(StateCondition_SubTopology2SetChildrenAddresses, method);
        // Here the callback is required, since this method assigns no addresses itself. If it is
        // missing, that is logged and the caller gets an empty string.
        if (m_callback == nullptr)
            throw CBaseException(Origin(method, __LINE__), ErrorCode::ClassNotInitialized, u"");
        CDtmDeviceList children;
        children.LoadFromXML(Text(childrenAddresses));
        m_callback->Callback_SetChildrenAddresses(m_channelId, children);
        // Written out after the callback has run, so the answer shows the list as the callback
        // left it.
        const std::u16string text = children.GetXML();
        CXMLLoader::Instance().Validate(method, text, true);
        // Assigned only after the validation, unlike in GetSupportedProtocolsXML: if Validate
        // throws, the text is held back and the caller gets an empty string with S_OK.
        answer = text;
    });
    *result = Copy(answer);
    return S_OK;
}
