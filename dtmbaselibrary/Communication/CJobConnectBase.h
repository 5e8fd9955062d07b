// The base of the job that answers a device DTM's connect request. It makes the new connection
// itself, bound to the callback the requester passed, and puts it into the connection list only
// when the device was opened, before the answer is queued: a request sent after the answer always
// finds it. The answer goes through the job's own connection, also when the connect failed.
#pragma once
#include <string>
#include "Communication/CCommonJobBase.h"
#include "Communication/SchemaVersion.h"

class IConnection;
struct IFdtCommunicationEvents;

class CJobConnectBase : public CCommonJobBase {
public:
    explicit CJobConnectBase(IJobEnvironment* environment);
    // Gives back the job's connection; after a failed connect that is its last reference.
    ~CJobConnectBase() override;

    // On the requester's thread, where the callback is valid: 551 for an empty invoke id or a
    // null peer; then the job's connection is made for the peer (the caller keeps its reference).
    void InitializeBase(const std::u16string& invokeId, IFdtCommunicationEvents* peer);

    // Keeps the outcome and the response; on success the connection enters the list. Then the job
    // is queued for delivery (at most once).
    void SetResult(bool success, const std::u16string& response);

    void Execute() override;
    // The FDT 1.2.1 answer with the version document when the requester offers the extension and
    // a version was set; otherwise OnConnectResponse. A successful connect's callback is then kept
    // for the result thread.
    void DeliverResult() override;
    // Never: a connect is not removed with the jobs of a closed connection.
    void MatchesConnection(const std::u16string& communicationReference, bool& matches) override;

    const std::u16string& GetInvokeId() const { return m_invokeId; }
    const std::u16string& GetResponse() const { return m_response; }
    bool GetSuccess() const { return m_success; }
    IConnection* GetConnection() const { return m_connection; }

protected:
    // The device part's work: opens the device, sets the version told to the requester and ends
    // with SetResult, or throws.
    virtual void DoExecute(SchemaVersion& version) = 0;
    // A new connection for the peer with one reference, owned by the job.
    virtual IConnection* CreateConnection(IFdtCommunicationEvents* peer);

private:
    std::u16string m_invokeId;
    IConnection* m_connection = nullptr;
    bool m_success = false;
    std::u16string m_response;
    SchemaVersion m_version;
    bool m_resultQueued = false;
};
