// Numbers as the user types them into the pages: target cycle time and log interval.
#include <cmath>
#include <cstdlib>
#include "FuzzInput.h"
#include "Tools/Tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string text = fuzzinput::Utf16({data, size});
    std::int32_t interval = 0;
    (void)orvandi::Tools::TextToLong(text, interval);
    if (orvandi::Tools::IsValidDecimal(text, 537.0)) {
        const double ms = orvandi::Tools::DecimalValue(text);
        // An accepted target reads back within its limit and shows again as a number.
        if (!(ms >= 0 && ms <= 537.0)) std::abort();
        if (orvandi::Tools::TenthsText(ms).empty()) std::abort();
    }
    return 0;
}
