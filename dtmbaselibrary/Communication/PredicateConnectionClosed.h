// The removal test for the queued jobs of a closed connection: a job that belongs to the
// connection gives back the queue's reference and leaves the queue, so it never runs or delivers.
#pragma once
#include <string>
#include "Threading/CPredicateBase.h"

class CCommonJobBase;

class PredicateConnectionClosed : public Threading::CPredicateBase<CCommonJobBase> {
public:
    // An empty reference closes every connection. `loggerName` names the DTM in failure lines.
    PredicateConnectionClosed(std::u16string communicationReference, std::u16string loggerName);

    // Called under the queue's list lock; never throws.
    bool operator()(CCommonJobBase* job) override;

private:
    std::u16string m_communicationReference;
    std::u16string m_loggerName;
};
