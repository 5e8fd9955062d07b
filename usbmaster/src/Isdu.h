// The ISDU read that IOL_ReadReq and the mode exports share.
#pragma once
#include <cstdint>
#include "ConnectionTable.h"

namespace tessivo {

// Reads index/subindex on `port`. Synchronously the answer goes to `record` (cleared first);
// with the read-completion callback set the request is asynchronous (-14) and the receiver fills
// `asyncRecord` later; without `asyncRecord` (the library's own read) it is synchronous all the
// same. 3 while an asynchronous read is pending (nothing touched), -15 from a callback of the
// connection when the read would be synchronous (nothing touched).
int ReadIsdu(const ConnectionPtr& c, int port, std::uint16_t index, std::uint8_t subindex, IsduRequest* record,
             IsduRequest* asyncRecord);

} // namespace tessivo
