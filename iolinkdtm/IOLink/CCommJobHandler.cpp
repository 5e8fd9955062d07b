/*
 * Each factory follows one pattern: it constructs a job, lets the job check and store the request,
 * and gives its reference to the caller with Detach. Initialising inside a CountedPtr means that a
 * request that throws releases the half-made job instead of leaking it. The jobs share the driver
 * and get this handler as their environment. The transaction job also gets it as its event job
 * queue, which is how a subscription leads back to QueueEventJob.
 */
#include "IOLink/CCommJobHandler.h"
#include "Communication/CountedPtr.h"
#include "Communication/IConnectionList.h"
#include "DTMCore/IDTMStatus.h"
#include "IOLink/CCommJobConnect.h"
#include "IOLink/CCommJobDisconnect.h"
#include "IOLink/CCommJobScan.h"
#include "IOLink/CCommJobTransaction.h"
#include "IOLink/CEventJobTransaction.h"
#include "IOLink/ICommJobOwner.h"

CCommJobHandler::CCommJobHandler(IDTMStatus* status, ICommJobOwner& owner, CSimpleIOLinkDriver& driver)
    : CJobHandlerBase(status, true), m_status(status), m_owner(owner), m_driver(driver)
{
}

CCommJobHandler::~CCommJobHandler()
{
    // Called here and not left to the base destructor: by then this class's part is gone, and a
    // worker still running could no longer reach its overrides.
    StopQueuesBeforeDestruction();
}

CCommonJobBase* CCommJobHandler::CreateConnectJob(IFdtCommunicationEventsPtr callback, _bstr_t invokeId,
                                                  const _bstr_t& connectDocument, const _bstr_t&, LONG)
{
    CountedPtr<CCommJobConnect> job(new CCommJobConnect(this, m_status, m_driver, m_owner));
    job->Initialize(invokeId.str(), callback.GetInterfacePtr(), connectDocument.str());
    return job.Detach();
}

CCommonJobBase* CCommJobHandler::CreateDisconnectJob(const _bstr_t& invokeId, const _bstr_t& disconnectDocument, LONG)
{
    CountedPtr<CCommJobDisconnect> job(new CCommJobDisconnect(this, m_status, m_driver));
    job->Initialize(invokeId.str(), disconnectDocument.str());
    return job.Detach();
}

CCommonJobBase* CCommJobHandler::CreateTransactionJob(const _bstr_t& invokeId, const _bstr_t& requestDocument, LONG)
{
    CountedPtr<CCommJobTransaction> job(new CCommJobTransaction(this, *this, m_driver));
    job->Initialize(invokeId.str(), requestDocument.str());
    return job.Detach();
}

CCommonJobBase* CCommJobHandler::CreateScanJob(const _bstr_t& invokeId, const _bstr_t& scanRequest, LONG)
{
    CountedPtr<CCommJobScan> job(new CCommJobScan(this, m_owner.GetNotification(), m_driver));
    job->InitializeBase(invokeId.str(), scanRequest.str(), true);
    return job.Detach();
}

void CCommJobHandler::OnConnectionRemoved()
{
    if (GetConnections()->GetCount() != 0) return;
    // The last disconnect has set it already; the state machine refuses a state that is current.
    if (m_status->GetState() != DTMState_CommunicationSet) m_status->SetState(DTMState_CommunicationSet, false, u"");
}

void CCommJobHandler::QueueEventJob(IJobEnvironment* environment, CSimpleIOLinkDriver& driver,
                                    const std::u16string& invokeId, const std::u16string& communicationReference)
{
    // When Initialize throws because the connection has closed, EnqueueJob is not reached and the
    // exception goes to the calling thread.
    CountedPtr<CEventJobTransaction> job(new CEventJobTransaction(environment, driver));
    job->Initialize(invokeId, communicationReference);
    // Get, unlike the factories' Detach, leaves the reference with the local pointer, which gives
    // it up on return.
    EnqueueJob(job.Get());
}
