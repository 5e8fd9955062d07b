// The frame prints whatever documents the DTM and its device DTM hand it; none may crash it or
// make a line without end.
#include <cstddef>
#include <cstdint>
#include <string>
#include "CDocumentPrinter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    const std::string printed = CDocumentPrinter::Print(text, "  ");
    if (printed.empty() || printed.back() != '\n') __builtin_trap();
    return 0;
}
