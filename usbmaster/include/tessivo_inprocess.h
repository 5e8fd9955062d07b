// What the master library tells the code of its own process beyond the IOL_ functions: questions
// that a caller in another process has no use for, answered from what the library records anyway.
#pragma once
#include <cstdint>

#if defined(TESSIVO_BUILDING)
#define TESSIVO_INPROCESS_API __attribute__((visibility("default")))
#else
#define TESSIVO_INPROCESS_API
#endif

namespace tessivo::inprocess {

// Since when (the platform clock's milliseconds) the master of the open connection `handle` has
// owed an answer and sent nothing at all: the moment the first frame went out after the last bytes
// the master sent. 0 while it owes nothing, and for a handle that names no open connection. A call
// that waits for many replies (a data-storage content handed out in chunks) counts as answered
// with every chunk, so a slow master is told from one that went quiet while the call goes on.
// `heardMs`, where given, receives when the master last sent bytes (0: never, or no connection).
TESSIVO_INPROCESS_API std::uint64_t OwedSinceMs(int handle, std::uint64_t* heardMs = nullptr);

} // namespace tessivo::inprocess
