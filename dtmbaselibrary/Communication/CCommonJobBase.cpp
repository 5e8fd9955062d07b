#include "Communication/CCommonJobBase.h"

CCommonJobBase::CCommonJobBase(IJobEnvironment* environment) : m_environment(environment) {}

CCommonJobBase::~CCommonJobBase() = default;

LONG CCommonJobBase::AddRef() { return ++m_referenceCount; }

LONG CCommonJobBase::Release()
{
    const LONG left = --m_referenceCount;
    if (left == 0)
        delete this;
    return left;
}
