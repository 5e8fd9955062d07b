/*
 * Wraps a job's failure in a thrown XML document and writes trace lines through the shared logger,
 * both under the environment's tag.
 */
#include "IOLink/CommJobSupport.h"
#include <string>
#include "Communication/BuildCommunicationErrorXml.h"
#include "Communication/IJobEnvironment.h"
#include "Exceptions/CBaseException.h"
#include "Logging/CLogger.h"

namespace CommJobSupport {

void FailWith(IJobEnvironment& environment, LONG communicationError, std::u16string_view origin)
{
    std::u16string document;
    BuildCommunicationErrorXml(document, communicationError, environment.GetTag(), u"", u"", u"");
    // The document travels inside the exception, so nothing after a FailWith call runs in the job.
    throw CBaseException(origin, ErrorCode::FdtCommunicationError, document);
}

void LogDetails(IJobEnvironment& environment, std::u16string_view origin, std::u16string_view text)
{
    // The text goes last, as details; LogMessage swaps the final two arguments.
    CLogger::Instance().Log(LogLevels::LibraryTrace, environment.GetTag(), origin, u"", text);
}

void LogMessage(IJobEnvironment& environment, std::u16string_view origin, std::u16string_view text)
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, environment.GetTag(), origin, text, u"");
}

} // namespace CommJobSupport
