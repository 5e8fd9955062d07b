/*
 * Holds the steps shared by jobs that are bound to a connection. InitializeOnConnection only
 * checks that the reference is known, so ExecuteOnConnection looks it up again and ends quietly
 * when the connection has gone. A failure of the work goes to AnswerFailure, which logs it,
 * answers it through the caller's callback, or does both.
 */
#include "Communication/JobSupport.h"
#include "Communication/BuildCommunicationErrorXml.h"
#include "Communication/CountedPtr.h"
#include "Communication/IConnection.h"
#include "Communication/IConnectionList.h"
#include "Communication/IJobEnvironment.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"

namespace JobSupport {

namespace {
constexpr LONG kUnknownError = 10;
}

void RequireText(const std::u16string& text, std::u16string_view origin)
{
    if (text.empty())
        throw CBaseException(origin, ErrorCode::InvalidArgument, u"");
}

void InitializeOnConnection(IJobEnvironment& environment, const std::u16string& invokeId,
                            const std::u16string& communicationReference, std::u16string& storedInvokeId,
                            std::u16string& storedReference, std::u16string_view method, std::string_view source,
                            int emptyLine, int unknownLine)
{
    RequireText(invokeId, FormatSourceLocation(method, source, emptyLine));
    RequireText(communicationReference, FormatSourceLocation(method, source, emptyLine));
    storedReference = communicationReference;
    storedInvokeId = invokeId;
    if (!environment.GetConnections()->Contains(storedReference))
        throw CBaseException(FormatSourceLocation(method, source, unknownLine),
                             ErrorCode::InvalidCommunicationReference, u"");
}

// The flag alreadyAnswered is a reference because the work itself may set it: a copy would still
// hold the value from before the call, and a work that failed after answering would be answered
// twice.
void ExecuteOnConnection(IJobEnvironment& environment, const std::u16string& communicationReference,
                         std::u16string_view origin, const std::function<void(IConnection*)>& work,
                         const bool& alreadyAnswered, const std::function<void(const std::u16string&)>& answer)
{
    // Declared outside the block, so that the connection's reference is given back before the
    // failure is answered.
    CBaseException failure;
    {
        CountedPtr<IConnection> connection(environment.GetConnections()->Find(communicationReference));
        if (!connection)
            return;
        failure = GuardCatch(origin, [&] { work(connection.Get()); });
    }
    AnswerFailure(environment, failure, alreadyAnswered, answer);
}

void AnswerFailure(IJobEnvironment& environment, const CBaseException& failure, bool alreadyAnswered,
                   const std::function<void(const std::u16string&)>& answer)
{
    if (!failure.GetFlag())
        return;
    if (alreadyAnswered) {
        LogBaseException(failure, environment.GetTag());
        return;
    }
    // This error brings its own response document as its text, which is passed on unchanged and
    // not logged.
    if (failure.GetErrorCode() == ErrorCode::FdtCommunicationError) {
        answer(failure.GetText());
        return;
    }
    LogBaseException(failure, environment.GetTag());
    std::u16string response;
    answer(BuildCommunicationErrorXml(response, kUnknownError, environment.GetTag(), u"", u"", kErrorRootNamespace));
}

// Receives no exception object, so it has to be called from within the catch handler.
void LogDeliveryFailure(IJobEnvironment& environment, std::string_view source, int line)
{
    LogCaughtException(environment.GetTag(), FormatSourceLocation(u"", source, line));
}

bool MatchesReference(const std::u16string& own, const std::u16string& given)
{
    // An empty given reference matches every job; otherwise a job with reference A matches A but
    // not B.
    return given.empty() || given == own;
}

IFdtCommunicationEventsPtr PeerOf(IConnection& connection)
{
    IFdtCommunicationEvents* peer = nullptr;
    connection.GetCommunication(&peer);
    // With false the smart pointer takes over the reference that GetCommunication handed out;
    // adding another would leak the callback.
    return IFdtCommunicationEventsPtr(peer, false);
}

} // namespace JobSupport
