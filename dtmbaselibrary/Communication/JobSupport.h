// What the job bases share: the checks a request must pass before its job is queued, the answer
// to a device work that failed, the log line of a delivery that failed, and the reaching of a
// connection's requester.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include "comdef.h"
#include "fdtchannel.h"

class CBaseException;
class IConnection;
class IJobEnvironment;

namespace JobSupport {

// The root namespace of the document with which the job bases answer a failed device work.
inline constexpr std::u16string_view kErrorRootNamespace = u"x-schema:DTMCommunicationErrorSchema";

// 551 "Invalid function argument" with `origin` when the text is empty.
void RequireText(const std::u16string& text, std::u16string_view origin);

// The initialisation of a job bound to an open connection, with the origin of `method` in the
// job base's source: 551 (at `emptyLine`) for an empty invoke id or reference; then both are
// stored; then 546 "Invalid communication reference" (at `unknownLine`) when no open connection
// has the reference.
void InitializeOnConnection(IJobEnvironment& environment, const std::u16string& invokeId,
                            const std::u16string& communicationReference, std::u16string& storedInvokeId,
                            std::u16string& storedReference, std::u16string_view method, std::string_view source,
                            int emptyLine, int unknownLine);

// After the device work: nothing when it succeeded. A failure is answered through `answer` with
// the document a 563 carries in its text, or, after a level-1 log line, with the "unknownError"
// document under the DTM's tag. A work that had already answered before it failed is only
// logged, so that the requester never gets two answers.
void AnswerFailure(IJobEnvironment& environment, const CBaseException& failure, bool alreadyAnswered,
                   const std::function<void(const std::u16string&)>& answer);

// The Execute of a job bound to an open connection: nothing when the connection is closed by now;
// otherwise the device work with it inside the recording ladder (origin `origin`), and a failure
// answered as AnswerFailure does.
void ExecuteOnConnection(IJobEnvironment& environment, const std::u16string& communicationReference,
                         std::u16string_view origin, const std::function<void(IConnection*)>& work,
                         const bool& alreadyAnswered, const std::function<void(const std::u16string&)>& answer);

// Inside a catch block: the level-1 line of the exception in flight, under the DTM's tag, with
// the job base's source and line where the exception names no origin of its own.
void LogDeliveryFailure(IJobEnvironment& environment, std::string_view source, int line);

// A transaction or disconnect job belongs to a closed connection when the reference given is
// empty or is its own, letter for letter.
bool MatchesReference(const std::u16string& own, const std::u16string& given);

// The requester's callback of the connection for the calling thread, or null.
IFdtCommunicationEventsPtr PeerOf(IConnection& connection);

} // namespace JobSupport
