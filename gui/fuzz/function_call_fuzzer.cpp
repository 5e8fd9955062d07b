// The frame's function call as the main control's Init reads its function id.
#include <cstdlib>
#include "DTMGUI/DTMGUI.h"
#include "FuzzInput.h"
#include "Tools/Tools.h"
#include "uierror.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string call = fuzzinput::Utf16({data, size});
    const auto id = orvandi::DTMGUI::FindFunctionId(call);
    if (id.text && !id.named) std::abort();
    if (!id.text) return 0;
    if (id.text->size() > call.size()) std::abort();
    std::u16string text = *id.text;
    try {
        (void)orvandi::Tools::GetNumber(text, false, false, std::u16string_view(u"\0", 1));
    } catch (const plat::ui::UiError&) {
        // Not a number: Init reports it.
    }
    return 0;
}
