// The DTM's list of connected masters as the master list reads it.
#include <cstdlib>
#include "FuzzInput.h"
#include "Tools/Tools.h"
#include "uierror.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string reply = fuzzinput::Utf16({data, size});
    try {
        const auto masters = orvandi::Tools::ReadComPorts(reply);
        // Every entry takes at least its separator from the reply.
        if (masters.size() > reply.size()) std::abort();
        for (const auto& master : masters) {
            if (master.Port().size() > reply.size() || master.Caption().size() > reply.size()) std::abort();
            (void)master.IdentifierPort();
        }
    } catch (const plat::ui::UiError&) {
        // A reply that does not begin with a number is refused with the conversion error.
    }
    return 0;
}
