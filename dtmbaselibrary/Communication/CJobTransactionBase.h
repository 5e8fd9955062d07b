// The base of every job that answers a device DTM's transaction request (and of the periodic
// event poll). The job is bound to its connection only by the communication reference: it looks
// the connection up anew on the job thread and again on the result thread, so a connection closed
// in between is simply not found and nobody is answered.
#pragma once
#include <string>
#include "Communication/CCommonJobBase.h"

class IConnection;

class CJobTransactionBase : public CCommonJobBase {
public:
    explicit CJobTransactionBase(IJobEnvironment* environment);

    // On the requester's thread, before the job is queued: 551 for an empty invoke id or
    // reference, 546 when no open connection has the reference.
    void InitializeBase(const std::u16string& invokeId, const std::u16string& communicationReference);

    // Keeps the response and queues the job for delivery. The device work calls it at most once;
    // a work that ends without it is never answered.
    void SetResult(const std::u16string& response);

    // Runs the device work on the connection; a failure is answered with a communication-error
    // document (563 brings its own).
    void Execute() override;
    // Hands the response to the requester's OnTransactionResponse, if its connection is still open.
    void DeliverResult() override;
    void MatchesConnection(const std::u16string& communicationReference, bool& matches) override;

    const std::u16string& GetInvokeId() const { return m_invokeId; }
    const std::u16string& GetCommunicationReference() const { return m_communicationReference; }
    const std::u16string& GetResponse() const { return m_response; }

protected:
    // The device part's work; the connection is valid for the call only.
    virtual void DoExecute(IConnection* connection) = 0;

private:
    std::u16string m_invokeId;
    std::u16string m_communicationReference;
    std::u16string m_response;
    // Set on the job thread once the job is queued for delivery: a work that fails after it has
    // answered is logged, not answered a second time.
    bool m_resultQueued = false;
};
