// The base of the job that answers a device DTM's disconnect request. The connection stays open
// until the answer is delivered, so requests sent before it are still served; a successful
// disconnect takes it out of the list on the result thread, which also gives back that thread's
// copy of the requester's callback.
#pragma once
#include <string>
#include "Communication/CCommonJobBase.h"

class IConnection;

class CJobDisconnectBase : public CCommonJobBase {
public:
    explicit CJobDisconnectBase(IJobEnvironment* environment);

    // On the requester's thread: 551 for an empty invoke id or reference, 546 when no open
    // connection has the reference.
    void InitializeBase(const std::u16string& invokeId, const std::u16string& communicationReference);

    // Keeps the outcome and the response and queues the job for delivery (at most once).
    void SetResult(bool success, const std::u16string& response);
    void SetResultOk(const std::u16string& response);

    void Execute() override;
    // Answers through OnDisconnectResponse; on success the connection leaves the list first.
    void DeliverResult() override;
    void MatchesConnection(const std::u16string& communicationReference, bool& matches) override;

    const std::u16string& GetInvokeId() const { return m_invokeId; }
    const std::u16string& GetCommunicationReference() const { return m_communicationReference; }
    const std::u16string& GetResponse() const { return m_response; }
    bool GetSuccess() const { return m_success; }

protected:
    // The device part's work; ends with SetResultOk or throws.
    virtual void DoExecute(IConnection* connection) = 0;

private:
    std::u16string m_invokeId;
    std::u16string m_communicationReference;
    std::u16string m_response;
    bool m_success = false;
    bool m_resultQueued = false;
};
