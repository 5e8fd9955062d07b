// The content a client downloads into the simulated master: it keeps only content in its own form,
// and what it keeps it hands out again byte for byte.
#include <cstdlib>
#include <vector>
#include "simmaster.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const std::optional<simmaster::DsContentForm> content = simmaster::ReadDsContent(bytes);
    if (!content) return 0;
    for (const simmaster::DsRecord& record : content->records)
        if (record.value.empty() || record.value.size() > simmaster::kDsMaxValue) std::abort();
    if (simmaster::WriteDsContent(*content) != simmaster::Bytes(bytes.begin(), bytes.end())) std::abort();
    // Content cut short by a byte ends inside its identity or its last record.
    if (simmaster::ReadDsContent(bytes.first(size - 1))) std::abort();
    return 0;
}
