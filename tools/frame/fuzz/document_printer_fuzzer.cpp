// The frame prints whatever documents the DTM and its device DTM hand it; none may crash it or
// leave a line without its end.
#include <cstddef>
#include <cstdint>
#include <string>
#include "CDocumentPrinter.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string printed = CDocumentPrinter::Print(fuzzinput::Utf16({data, size}), "  ");
    if (printed.empty() || printed.back() != '\n') __builtin_trap();
    return 0;
}
