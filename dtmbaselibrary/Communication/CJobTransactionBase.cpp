/*
 * Carries a transaction from request to response, keeping only the connection's reference text
 * between the steps and no counted pointer. InitializeBase must succeed before the job is queued;
 * Execute then lends the connection to DoExecute, and either that work or the handling of its
 * failure calls SetResult, which queues the job so that DeliverResult can answer.
 */
#include "Communication/CJobTransactionBase.h"
#include "Communication/CountedPtr.h"
#include "Communication/IConnection.h"
#include "Communication/IConnectionList.h"
#include "Communication/IJobEnvironment.h"
#include "Communication/JobSupport.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"

namespace {
constexpr const char* kSource = "JobTransactionBase";
}

CJobTransactionBase::CJobTransactionBase(IJobEnvironment* environment) : CCommonJobBase(environment) {}

void CJobTransactionBase::InitializeBase(const std::u16string& invokeId, const std::u16string& communicationReference)
{
    JobSupport::InitializeOnConnection(*GetEnvironment(), invokeId, communicationReference, m_invokeId,
                                       m_communicationReference, u"CJobTransactionBase::InitializeBase", kSource, 29, 38);
}

void CJobTransactionBase::SetResult(const std::u16string& response)
{
    m_response = response;
    // Set before the push: should EnqueueResult throw inside the work, the failure is logged
    // instead of queueing the job again.
    m_resultQueued = true;
    GetEnvironment()->EnqueueResult(this);
}

void CJobTransactionBase::Execute()
{
    JobSupport::ExecuteOnConnection(
        *GetEnvironment(), m_communicationReference, FormatSourceLocation(u"CJobTransactionBase::Execute", kSource, 70),
        [&](IConnection* connection) { DoExecute(connection); }, m_resultQueued,
        [&](const std::u16string& response) { SetResult(response); });
}

void CJobTransactionBase::DeliverResult()
{
    try {
        // Keeps the connection alive during the callback, even if it leaves the list meanwhile.
        CountedPtr<IConnection> connection(GetEnvironment()->GetConnections()->Find(m_communicationReference));
        if (!connection)
            return;
        if (IFdtCommunicationEventsPtr peer = JobSupport::PeerOf(*connection)) {
            _bstr_t invokeId(m_invokeId), response(m_response);
            peer->OnTransactionResponse(invokeId.GetBSTR(), response.GetBSTR());
        }
    } catch (...) {
        // A failed delivery is logged and not retried; the exception does not travel on into the
        // result thread.
        JobSupport::LogDeliveryFailure(*GetEnvironment(), kSource, 119);
    }
}

void CJobTransactionBase::MatchesConnection(const std::u16string& communicationReference, bool& matches)
{
    matches = JobSupport::MatchesReference(m_communicationReference, communicationReference);
}
