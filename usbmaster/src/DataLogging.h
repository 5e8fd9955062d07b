// Process-data logging to a CSV file: the header, one row per log sample, start and stop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessivo {

class MasterConnection;

inline constexpr int kLanguageGerman = 7; // primary language id

// The header line, without its line end.
const char* LogHeader();
// The row for one log sample (the payload of a command-32 frame) received at `utcMs`, without
// its line end. Empty when the payload is malformed (announced lengths past its end).
std::string FormatLogRow(const std::uint8_t* payload, int payloadLength, int language, std::int64_t utcMs);
// Receiver thread: writes the row when logging is on and a file is open.
void WriteLogSample(MasterConnection& connection, const std::uint8_t* payload, int payloadLength);
// Turns logging off and closes the file (after the pause that lets a row in progress finish).
// false when no log was open.
bool CloseLog(MasterConnection& connection);
// Closing a connection that logs: the file is closed and, when `tellMaster`, the master is asked to
// stop its samples as IOL_StopDataLogging does (its answer does not matter here), once the
// requests that waited on the connection have left.
void StopLogForClose(const std::shared_ptr<MasterConnection>& connection, bool tellMaster);
// The primary language id of the user's interface language (from the locale environment).
int UserInterfaceLanguage();

} // namespace tessivo
