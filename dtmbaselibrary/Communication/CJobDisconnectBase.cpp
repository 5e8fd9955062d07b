/*
 * Carries a disconnect request by reference string, not by pointer, so the connection is looked up
 * again when the answer is delivered. Execute hands the connection to the derived class, whose
 * result or failure goes through SetResult into the result queue. DeliverResult then fetches the
 * connection according to the outcome and answers its requester. If the connection has gone in the
 * meantime, there is nobody to answer and the job ends quietly.
 */
#include "Communication/CJobDisconnectBase.h"
#include "Communication/CountedPtr.h"
#include "Communication/IConnection.h"
#include "Communication/IConnectionList.h"
#include "Communication/IJobEnvironment.h"
#include "Communication/JobSupport.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"

namespace {
constexpr const char* kSource = "JobDisconnectBase";
}

CJobDisconnectBase::CJobDisconnectBase(IJobEnvironment* environment) : CCommonJobBase(environment) {}

void CJobDisconnectBase::InitializeBase(const std::u16string& invokeId, const std::u16string& communicationReference)
{
    JobSupport::InitializeOnConnection(*GetEnvironment(), invokeId, communicationReference, m_invokeId,
                                       m_communicationReference, u"CJobDisconnectBase::InitializeBase", kSource, 31, 40);
}

void CJobDisconnectBase::SetResult(bool success, const std::u16string& response)
{
    m_success = success;
    m_response = response;
    // Outcome and flag are stored before queuing, because the result thread may start
    // DeliverResult at once.
    m_resultQueued = true;
    GetEnvironment()->EnqueueResult(this);
}

void CJobDisconnectBase::SetResultOk(const std::u16string& response) { SetResult(true, response); }

void CJobDisconnectBase::Execute()
{
    JobSupport::ExecuteOnConnection(
        *GetEnvironment(), m_communicationReference, FormatSourceLocation(u"CJobDisconnectBase::Execute", kSource, 79),
        [&](IConnection* connection) { DoExecute(connection); }, m_resultQueued,
        [&](const std::u16string& response) { SetResult(false, response); });
}

void CJobDisconnectBase::DeliverResult()
{
    // Declared outside the try block because it is still needed after a failed answer. It owns one
    // reference either way: the list's own after RemoveConnection, or an added one after Find.
    CountedPtr<IConnection> connection;
    try {
        IConnectionList* connections = GetEnvironment()->GetConnections();
        // An empty reference would take out whichever connection comes first.
        if (!m_communicationReference.empty())
            connection = CountedPtr<IConnection>(m_success ? connections->RemoveConnection(m_communicationReference)
                                                           : connections->Find(m_communicationReference));
        if (connection) {
            if (IFdtCommunicationEventsPtr peer = JobSupport::PeerOf(*connection)) {
                _bstr_t invokeId(m_invokeId), response(m_response);
                peer->OnDisconnectResponse(invokeId.GetBSTR(), response.GetBSTR());
            }
        }
    } catch (...) {
        JobSupport::LogDeliveryFailure(*GetEnvironment(), kSource, 137);
    }
    // Placed after the try block so that a callback that throws does not prevent it. After a
    // failed disconnect the connection is still in the list and in use, so it is left as it is.
    if (connection && m_success)
        connection->Deoptimize();
}

void CJobDisconnectBase::MatchesConnection(const std::u16string& communicationReference, bool& matches)
{
    matches = JobSupport::MatchesReference(m_communicationReference, communicationReference);
}
