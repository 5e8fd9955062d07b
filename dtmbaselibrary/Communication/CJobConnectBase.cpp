/*
 * Carries a connect request from the requester's call to the answer. InitializeBase stores the
 * invoke id and creates the connection, Execute lets the derived class open the device, SetResult
 * records the outcome and queues the job, and DeliverResult calls the requester back.
 * DeliverResult reads the members that the earlier steps wrote, so they must be complete before
 * the job is queued. InitializeBase has to come first, because a job without a connection delivers
 * nothing.
 */
#include "Communication/CJobConnectBase.h"
#include "Communication/CConnection.h"
#include "Communication/CountedPtr.h"
#include "Communication/IConnectionList.h"
#include "Communication/IJobEnvironment.h"
#include "Communication/JobSupport.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"

namespace {

constexpr const char* kSource = "JobConnectBase";

constexpr std::u16string_view kConnectResponseTemplate =
    u"<?xml version='1.0'?>\n"
    u"<FDT xmlns=\"x-schema:FDTConnectResponseSchema.xml\" xmlns:dtmInfo=\"x-schema:DTMInformationSchema.xml\" "
    u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" xmlns:appId=\"x-schema:FDTApplicationIdSchema.xml\">\n"
    u"\t<ParentVersion>\n"
    u"\t\t<dtmInfo:FDTVersion major=\"0\" minor=\"0\" release=\"0\" build=\"0\"/>\n"
    u"\t</ParentVersion>\n"
    u"</FDT>\n";

// Prints the 32 bits of a signed version part as an unsigned number, so -1 becomes 4294967295 and
// no minus sign reaches the document. The digits are plain ASCII, which is why widening them one
// by one is enough.
std::u16string Unsigned(std::int32_t value)
{
    const std::string digits = std::to_string(static_cast<std::uint32_t>(value));
    return std::u16string(digits.begin(), digits.end());
}

std::u16string VersionDocument(const SchemaVersion& version)
{
    const plat::xml::IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(kConnectResponseTemplate, true);
    const std::u16string_view path = u"//dtmInfo:FDTVersion";
    CXMLUtilities::SetAttributeValue(document, path, u"major", Unsigned(version.GetMajor()));
    CXMLUtilities::SetAttributeValue(document, path, u"minor", Unsigned(version.GetMinor()));
    CXMLUtilities::SetAttributeValue(document, path, u"release", Unsigned(version.GetRelease()));
    CXMLUtilities::SetAttributeValue(document, path, u"build", Unsigned(version.GetBuild()));
    return document->xml();
}

} // namespace

CJobConnectBase::CJobConnectBase(IJobEnvironment* environment) : CCommonJobBase(environment) {}

CJobConnectBase::~CJobConnectBase()
{
    if (m_connection != nullptr)
        m_connection->Release();
}

void CJobConnectBase::InitializeBase(const std::u16string& invokeId, IFdtCommunicationEvents* peer)
{
    // A repeated call replaces the earlier connection. The pointer is cleared before the checks
    // below, because either of them can throw and the destructor would then release the same
    // connection twice.
    if (m_connection != nullptr) {
        m_connection->Release();
        m_connection = nullptr;
    }
    m_invokeId.clear();
    const std::u16string origin = FormatSourceLocation(u"CJobConnectBase::InitializeBase", kSource, 35);
    JobSupport::RequireText(invokeId, origin);
    if (peer == nullptr)
        throw CBaseException(origin, ErrorCode::InvalidArgument, u"");
    m_invokeId = invokeId;
    m_connection = CreateConnection(peer);
}

IConnection* CJobConnectBase::CreateConnection(IFdtCommunicationEvents* peer)
{
    // The smart pointer gives the connection back if Initialize throws; after a success Detach
    // passes its single reference to the caller.
    CountedPtr<CConnection> connection(new CConnection());
    peer->AddRef(); // Initialize consumes one reference
    connection->Initialize(peer);
    return connection.Detach();
}

void CJobConnectBase::SetResult(bool success, const std::u16string& response)
{
    m_response = response;
    // AddConnection can throw, for example on a duplicate id. m_success and m_resultQueued are
    // then not yet set, so Execute's failure path still sees a job without a result.
    if (success)
        GetEnvironment()->GetConnections()->AddConnection(m_connection);
    m_success = success;
    // Set before queuing, since the result thread may call DeliverResult as soon as the job is in
    // the queue.
    m_resultQueued = true;
    GetEnvironment()->EnqueueResult(this);
}

void CJobConnectBase::Execute()
{
    // An exception from DoExecute comes back as a value, which AnswerFailure can answer through
    // SetResult. m_resultQueued goes along because DoExecute may throw after it has already queued
    // its result.
    const CBaseException failure =
        GuardCatch(FormatSourceLocation(u"CJobConnectBase::Execute", kSource, 86), [&] { DoExecute(m_version); });
    JobSupport::AnswerFailure(*GetEnvironment(), failure, m_resultQueued,
                              [&](const std::u16string& response) { SetResult(false, response); });
}

void CJobConnectBase::DeliverResult()
{
    if (m_connection == nullptr)
        return;
    const IFdtCommunicationEventsPtr peer = JobSupport::PeerOf(*m_connection);
    IFdtCommunicationEvents2Ptr extension;
    std::u16string versionDocument;
    try {
        if (peer) {
            IFdtCommunicationEvents2* queried = nullptr;
            const HRESULT hr = peer->QueryInterface(IFdtCommunicationEvents2::iid, reinterpret_cast<void**>(&queried));
            // E_NOINTERFACE is the ordinary reply of a requester without the extension and leaves
            // the pointer empty. Any other failure is raised and logged below, and the plain
            // answer is sent instead.
            if (hr != E_NOINTERFACE && FAILED(hr))
                _com_issue_error(hr);
            // QueryInterface has already added the reference, so the false makes the smart pointer
            // take it over without another AddRef.
            extension = IFdtCommunicationEvents2Ptr(SUCCEEDED(hr) ? queried : nullptr, false);
        }
        if (extension && m_version.Compare(SchemaVersion()) > 0)
            versionDocument = VersionDocument(m_version);
    } catch (...) {
        JobSupport::LogDeliveryFailure(*GetEnvironment(), kSource, 158);
        versionDocument.clear();
    }
    try {
        _bstr_t invokeId(m_invokeId), response(m_response);
        // A document exists only if extension was set when it was built, so the pointer needs no
        // second null test here.
        if (!versionDocument.empty()) {
            _bstr_t version(versionDocument);
            extension->OnConnectResponse2(invokeId.GetBSTR(), version.GetBSTR(), response.GetBSTR());
        } else {
            if (!peer)
                _com_issue_error(E_POINTER);
            peer->OnConnectResponse(invokeId.GetBSTR(), response.GetBSTR());
        }
        // Reached only when the callback did not throw. After a failed connect there is nothing to
        // keep for later calls.
        if (m_success)
            m_connection->Optimize();
    } catch (...) {
        JobSupport::LogDeliveryFailure(*GetEnvironment(), kSource, 178);
    }
}

void CJobConnectBase::MatchesConnection(const std::u16string&, bool& matches) { matches = false; }
