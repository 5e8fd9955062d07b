// The frame prints whatever documents the DTM and its device DTM hand it, and the bytes of the
// text commands' replies; none may crash it or leave a line without its end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "CDocumentPrinter.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string text = fuzzinput::Utf16({data, size});
    const std::string printed = CDocumentPrinter::Print(text, "  ");
    if (printed.empty() || printed.back() != '\n') __builtin_trap();
    // The text commands' replies, whose bytes the frame shows beside them.
    const std::vector<std::uint8_t> bytes = CDocumentPrinter::ReplyBytes(text);
    if (!bytes.empty() && CDocumentPrinter::Bytes(bytes).size() < bytes.size() * 3 - 1) __builtin_trap();
    return 0;
}
