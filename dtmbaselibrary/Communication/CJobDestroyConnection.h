// Drops connections on the result thread: the thread that kept its own copy of each requester's
// callback is the one that must give it back, and it does so only after every result queued
// before this job has been delivered.
#pragma once
#include <deque>
#include "Communication/CCommonJobBase.h"

class IConnection;

class CJobDestroyConnection : public CCommonJobBase {
public:
    explicit CJobDestroyConnection(IJobEnvironment* environment);
    // Connections whose result was never delivered (the result queue refused the job) are given
    // back here, so that their callbacks and table entries do not outlive the handler.
    ~CJobDestroyConnection() override;

    // Takes a reference; a null connection throws CBaseException 551.
    void AddConnection(IConnection* connection);

    void Execute() override;
    // Deoptimizes and releases each connection in the order added.
    void DeliverResult() override;
    // Never matches: a connection's own destruction is not removed with its jobs.
    void MatchesConnection(const std::u16string& communicationReference, bool& matches) override;

private:
    void DropConnections();

    std::deque<IConnection*> m_connections;
};
