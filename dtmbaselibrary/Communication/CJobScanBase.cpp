/*
 * Runs the device part's scan on the job thread and carries its answer to the result thread.
 * Execute registers the job, calls DoExecute and turns a failure into a substitute answer;
 * SetResult ends the registration and queues the job, and DeliverResult later hands over the kept
 * response. A cancel reaches the job only through the registered pointer, which one process-wide
 * lock guards, and merely sets a flag that is checked before the answer is queued and again before
 * it is delivered.
 */
#include "Communication/CJobScanBase.h"
#include "Communication/IJobEnvironment.h"
#include "Communication/JobSupport.h"
#include "DTMCore/IDTMNotification.h"
#include "Enumerations/EnumerationTexts.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "Threading/CAutoLock.h"
#include "Threading/CCriticalSection.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"

namespace {

constexpr const char* kSource = "JobScanBase";

// The answer of a failed scan that the frame asked without a request document.
constexpr std::u16string_view kEmptyTopology =
    u"<?xml version='1.0' ?><TopologyScan xmlns='x-schema:DTMTopologyScanSchema.xml'/>";

// Shared by every scan job of the process, as the frame's cancel names no DTM.
Threading::CCriticalSection& RegistryLock()
{
    static Threading::CCriticalSection lock;
    return lock;
}

// Not a counted reference: the job takes itself out in SetResult, at the end of Execute and in its
// destructor. Read and written only under RegistryLock.
CJobScanBase* g_runningScan = nullptr;

} // namespace

CJobScanBase::CJobScanBase(IJobEnvironment* environment, IDTMNotification* notification)
    : CCommonJobBase(environment), m_notification(notification)
{
}

// Execute always ends the registration; this is the last guard, for a job that never ran to its end.
CJobScanBase::~CJobScanBase() { UnregisterRunningScan(this); }

void CJobScanBase::InitializeBase(const std::u16string& invokeId, const std::u16string& scanRequest, bool cancelable)
{
    JobSupport::RequireText(invokeId, FormatSourceLocation(u"CJobScanBase::InitializeBase", kSource, 39));
    m_invokeId = invokeId;
    m_cancelable = cancelable;
    ParseScanRequest(scanRequest);
}

void CJobScanBase::ParseScanRequest(const std::u16string& scanRequest)
{
    m_addressRanges.clear();
    m_scanMode = ScanModeNone;
    m_busCategory.clear();
    if (scanRequest.empty())
        return;
    const plat::xml::IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(scanRequest, true);
    m_busCategory = CXMLUtilities::GetNodeValue(document, u"//@fdt:busCategory", false);
    LONG mode = ScanModeNone;
    TextToScanMode(CXMLUtilities::GetNodeValue(document, u"//@scanMode", false), mode);
    m_scanMode = mode;
    const plat::xml::IXMLDOMNodeListPtr ranges = document->selectNodes(u"//BusAddressRange");
    while (const plat::xml::IXMLDOMNodePtr range = ranges->nextNode()) {
        m_addressRanges.push_back(std::make_unique<AddressRange>(
            CXMLUtilities::GetNodeValue(range, u"./@busAddressBegin", false),
            CXMLUtilities::GetNodeValue(range, u"./@busAddressEnd", false)));
        // One range is enough to override the scanMode attribute: a request with two
        // BusAddressRange elements ends with two entries and mode 3, whatever the attribute said.
        m_scanMode = ScanModeRanges;
    }
}

bool CJobScanBase::IsCancelable() { return m_cancelable; }

bool CJobScanBase::IsAborted()
{
    // The flag is atomic already; the lock makes the caller wait for a CancelRunningScan in
    // progress, so that its outcome is seen.
    CAutoLock lock(RegistryLock());
    return m_aborted.load();
}

void CJobScanBase::Abort() { m_aborted = true; }

bool CJobScanBase::CancelRunningScan(const std::u16string& invokeId)
{
    // Held across the comparison and Abort, so the job cannot unregister in between. A scan still
    // waiting in the queue is not registered, and its cancel answers false.
    CAutoLock lock(RegistryLock());
    if (g_runningScan == nullptr || !g_runningScan->IsCancelable() || g_runningScan->m_invokeId != invokeId)
        return false;
    g_runningScan->Abort();
    return true;
}

void CJobScanBase::RegisterRunningScan(CJobScanBase* job)
{
    CAutoLock lock(RegistryLock());
    g_runningScan = job;
}

void CJobScanBase::UnregisterRunningScan(CJobScanBase* job)
{
    CAutoLock lock(RegistryLock());
    // If scan B was registered after scan A, the end of A must leave B in place.
    if (g_runningScan == job)
        g_runningScan = nullptr;
}

void CJobScanBase::SetResult(const std::u16string& response)
{
    // Comes first, so that CancelRunningScan no longer finds the job and cannot report success for
    // an answer that is then delivered.
    UnregisterRunningScan(this);
    if (IsAborted())
        return;
    m_response = response;
    m_resultQueued = true;
    GetEnvironment()->EnqueueResult(this);
}

void CJobScanBase::Execute()
{
    const CBaseException failure = GuardCatch(FormatSourceLocation(u"CJobScanBase::Execute", kSource, 69), [&] {
        RegisterRunningScan(this);
        if (m_notification == nullptr)
            throw CBaseException(FormatSourceLocation(u"CJobScanBase::Execute", kSource, 62),
                                 ErrorCode::ClassNotInitialized, u"");
        DoExecute();
    });
    // The registration must not outlive the job, whichever way the scan ended.
    struct Unregister {
        CJobScanBase* job;
        ~Unregister() { UnregisterRunningScan(job); }
    } unregister{this};
    if (IsAborted() || !failure.GetFlag())
        return;
    // DoExecute failed after it had answered; a second answer would break the promise of exactly
    // one response.
    if (m_resultQueued) {
        LogBaseException(failure, GetEnvironment()->GetTag());
        return;
    }
    const CBaseException scanFailed(FormatSourceLocation(u"CJobScanBase::Execute", kSource, 83),
                                    ErrorCode::ChannelScanFailed, u"");
    const std::u16string message = scanFailed.GetMessage();
    if (m_notification != nullptr)
        m_notification->SignalError(message);
    CLogger::Instance().Log(LogLevels::Error, u"", scanFailed.GetLocation(), message, u"");
    // Mode 0 gets the empty topology document, any other mode an empty response.
    SetResult(m_scanMode == ScanModeNone ? std::u16string(kEmptyTopology) : std::u16string());
}

void CJobScanBase::DeliverResult()
{
    if (!IsAborted() && m_notification != nullptr)
        m_notification->SignalScanResponse(m_invokeId, m_response);
}

// False even for the empty reference that stands for every connection, so removing connection jobs
// leaves queued scans alone.
void CJobScanBase::MatchesConnection(const std::u16string&, bool& matches) { matches = false; }
