/*
 * Looks up a connection by its handle and reports its owed-since and heard times, or 0 when none
 * is found.
 */
#include "tessivo_inprocess.h"
#include "ConnectionTable.h"
#include "MasterConnection.h"

namespace tessivo::inprocess {

std::uint64_t OwedSinceMs(int handle, std::uint64_t* heardMs)
{
    const ConnectionPtr connection = ConnectionTable::Lookup(handle);
    if (heardMs != nullptr) *heardMs = connection ? connection->HeardMs() : 0;
    return connection ? connection->OwedSinceMs() : 0;
}

} // namespace tessivo::inprocess
