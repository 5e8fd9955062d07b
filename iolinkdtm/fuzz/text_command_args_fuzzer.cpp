// The arguments of the user interface's text commands ("key=value" words): every reader takes
// any text, and the data reader never stores beyond the buffer it is given.
#include <array>
#include <cstdlib>
#include "FuzzInput.h"
#include "IOLink/CSimpleIOLinkDriver.h"

using Driver = CSimpleIOLinkDriver;

IOLINK_FUZZ_TARGET(bytes)
{
    const std::uint8_t capacity = fuzzinput::TakeByte(bytes);
    const std::string text = fuzzinput::Narrow(bytes);
    (void)Driver::ParseLoggingCycleArg(text);
    (void)Driver::ParseModeArg(text);
    (void)Driver::ParseCycleArg(text);
    (void)Driver::ParsePreopArg(text);
    (void)Driver::ParsePortArg(text);
    (void)Driver::ParseIndexArg(text);
    (void)Driver::ParseSubIndexArg(text);
    (void)Driver::ParseConfigArg(text);
    (void)Driver::ParseCommandArg(text);
    (void)Driver::ParseFileNameArg(text);

    // A buffer of the given size inside a larger one whose tail must stay untouched.
    std::array<BYTE, 300> memory;
    memory.fill(0xA5);
    const std::size_t size = capacity % 257;
    const int tokens = Driver::ParseDataArg(text, std::span<BYTE>(memory.data(), size));
    if (tokens < 0) std::abort();
    for (std::size_t i = size; i < memory.size(); ++i)
        if (memory[i] != 0xA5) std::abort();
}
