// What the IO-Link jobs share: their log lines and the communication error with which a job
// answers a request it cannot serve.
#pragma once
#include <string_view>
#include "wintypes.h"

class IJobEnvironment;

namespace CommJobSupport {

// FDT communication errors the jobs answer with.
inline constexpr LONG kNoConnection = 2;
inline constexpr LONG kUnknownError = 10;

// Throws 563 carrying the communication-error document (the DTM's tag, no codes, no root
// namespace); the job base delivers that document as the job's answer.
[[noreturn]] void FailWith(IJobEnvironment& environment, LONG communicationError, std::u16string_view origin);

// A level-5 line under the DTM's tag, the text as its details.
void LogDetails(IJobEnvironment& environment, std::u16string_view origin, std::u16string_view text);
// A level-5 line under the DTM's tag, the text as its message.
void LogMessage(IJobEnvironment& environment, std::u16string_view origin, std::u16string_view text);

} // namespace CommJobSupport
