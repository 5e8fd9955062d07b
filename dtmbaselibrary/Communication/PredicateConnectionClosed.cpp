#include "Communication/PredicateConnectionClosed.h"
#include <utility>
#include "Communication/CCommonJobBase.h"
#include "Exceptions/HandlerLadder.h"

PredicateConnectionClosed::PredicateConnectionClosed(std::u16string communicationReference, std::u16string loggerName)
    : m_communicationReference(std::move(communicationReference)), m_loggerName(std::move(loggerName))
{
}

bool PredicateConnectionClosed::operator()(CCommonJobBase* job)
{
    // A job whose test failed stays queued; one that matched leaves the queue also when giving
    // back its reference fails.
    bool matched = false;
    try {
        bool matches = false;
        job->MatchesConnection(m_communicationReference, matches);
        matched = matches;
        if (matched)
            job->Release();
    } catch (...) {
        LogCaughtException(m_loggerName, FormatSourceLocation(u"", "CJobHandlerBase.h", __LINE__));
    }
    return matched;
}
