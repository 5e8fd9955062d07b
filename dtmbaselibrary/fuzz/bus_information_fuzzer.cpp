// A child's bus information (a parameter document, or a bare BusInformation element) for each
// built-in protocol: parsed or refused, and what parsed with an address builds a text that parses
// to the same.
#include <cstdlib>
#include "BusInformation/CreateBusInformation.h"
#include "ExpectedFailures.h"
#include "FuzzInput.h"

// First byte: bit 0 picks PROFIBUS DP over HART.
IOLINK_FUZZ_TARGET(bytes)
{
    const std::uint8_t mode = fuzzinput::TakeByte(bytes);
    const std::u16string_view protocol = (mode & 1) ? ProtocolIds::ProfibusDP : ProtocolIds::Hart;
    std::unique_ptr<CBusInformation> info = CreateBusInformation(protocol);
    if (!info) std::abort();
    if (Refused([&] { info->Parse(fuzzinput::Widened(bytes)); })) return;

    std::u16string built;
    if (Refused([&] { built = info->BuildNode(); })) return;
    std::unique_ptr<CBusInformation> again = CreateBusInformation(protocol);
    if (Refused([&] { again->Parse(built); })) {
        // Only an object without an address (a document of another protocol held none) writes
        // what it cannot read: the empty address, as a new object does.
        if (built.find(u"ddress=\"\"") == std::u16string::npos) std::abort();
        return;
    }
    if (again->BuildNode() != built) std::abort();
    (void)info->IsEqual(*again);
    std::unique_ptr<CBusInformation> copy = info->Clone();
    if (copy->BuildNode() != built) std::abort();
    Refused([&] { (void)info->GetNode(); });
}
