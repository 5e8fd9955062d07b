// The jobs' view of the job handler that owns the queues.
#pragma once
#include <string>

class CCommonJobBase;
class IConnectionList;
class IDTMStatus;

class IJobEnvironment {
public:
    virtual ~IJobEnvironment() = default;
    // The handler's open connections; not a new reference.
    virtual IConnectionList* GetConnections() = 0;
    // The owning DTM's status; not a new reference.
    virtual IDTMStatus* GetDTMStatus() = 0;
    // Queues the job for delivery of its result on the result thread (the queue takes its own
    // reference).
    virtual void EnqueueResult(CCommonJobBase* job) = 0;
    // The owning DTM's tag, the logger name of the jobs' log lines.
    virtual std::u16string GetTag() = 0;
    virtual void CloseConnection(const std::u16string& communicationReference) = 0;
};
