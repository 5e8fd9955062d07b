/*
 * Deletes a job with its last reference and counts the jobs alive.
 */
#include "Communication/CCommonJobBase.h"
#include "counters.h"

CCommonJobBase::CCommonJobBase(IJobEnvironment* environment) : m_environment(environment)
{
    plat::CountUp(plat::Counter::LiveJobs);
}

CCommonJobBase::~CCommonJobBase() { plat::CountDown(plat::Counter::LiveJobs); }

LONG CCommonJobBase::AddRef() { return ++m_referenceCount; }

LONG CCommonJobBase::Release()
{
    // Kept in a local because the member is gone after the delete.
    const LONG left = --m_referenceCount;
    if (left == 0)
        delete this;
    return left;
}
