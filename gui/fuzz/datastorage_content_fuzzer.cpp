// Files the user hands the data-storage page to load into the master: only content made of whole
// parameter records may pass.
#include <cstdlib>
#include <vector>
#include "UCDataStorage/UCDataStorage.h"

using orvandi::UCDataStorage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    if (!UCDataStorage::IsDataStorageContent(bytes)) return 0;
    if (size == 0 || size > UCDataStorage::kMaxContent) std::abort();
    // Content cut short by a byte ends inside its last record; one more whole record still fits
    // the form while the master can hold it.
    if (UCDataStorage::IsDataStorageContent(bytes.first(size - 1))) std::abort();
    std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
    longer.insert(longer.end(), {0x00, 0x18, 0x00, 0x01, 0x41});
    if (UCDataStorage::IsDataStorageContent(longer) != (longer.size() <= UCDataStorage::kMaxContent)) std::abort();
    return 0;
}
