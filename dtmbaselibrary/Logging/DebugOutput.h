// The debugger output of the original platform. Texts go to stderr unless a test captures them.
#pragma once
#include <string>

void OutputDebugStringA(const char* text);

namespace dtmbase {
// Starts collecting the debugger output (true), or stops and drops what was collected (false).
void CaptureDebugOutput(bool capture);
// What was collected since capturing started; empties the collection.
std::string TakeDebugOutput();
} // namespace dtmbase
