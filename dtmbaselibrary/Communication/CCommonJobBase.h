// The base of every job: the reference count and the job handler it belongs to. A job is created
// with one reference, owned by its creator; every queue that holds it holds one more. Nobody
// deletes a job directly.
#pragma once
#include <atomic>
#include "Communication/IJob.h"

class IJobEnvironment;

class CCommonJobBase : public IJob {
public:
    explicit CCommonJobBase(IJobEnvironment* environment);
    ~CCommonJobBase() override;
    CCommonJobBase(const CCommonJobBase&) = delete;
    CCommonJobBase& operator=(const CCommonJobBase&) = delete;

    LONG AddRef() override;
    LONG Release() override;

    IJobEnvironment* GetEnvironment() const { return m_environment; }

private:
    IJobEnvironment* m_environment;
    std::atomic<LONG> m_referenceCount{1};
};
