// The arguments of the user interface's text commands ("key=value" words): every reader takes
// any text, the data reader never stores beyond the buffer it is given, and every file name the
// user interface writes into a command is read back as it was.
#include <array>
#include <cstdlib>
#include "FuzzInput.h"
#include "IOLink/CSimpleIOLinkDriver.h"
#include "TextCommandFileName.h"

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
    // Odd first bytes take the rest as UTF-16 units, to reach names outside the 8-bit code page.
    const std::u16string wide = capacity & 1 ? fuzzinput::Utf16(bytes) : fuzzinput::Widened(bytes);
    (void)Driver::ParseFileNameArg(wide);
    // Taken as a name: its word holds no blank, which would end it, and no "::", without which
    // no command's name fits inside it; the DTM reads the name back whole.
    const std::u16string word = textcommand::EncodeFileName(wide);
    if (word.find(u' ') != std::u16string::npos || word.find(u"::") != std::u16string::npos) std::abort();
    if (textcommand::DecodeFileName(word) != wide) std::abort();
    if (Driver::ParseFileNameArg(u"IOL::StartLogging cycle=100 filename=" + word) != wide) std::abort();

    // A buffer of the given size inside a larger one whose tail must stay untouched.
    std::array<BYTE, 300> memory;
    memory.fill(0xA5);
    const std::size_t size = capacity % 257;
    const int tokens = Driver::ParseDataArg(text, std::span<BYTE>(memory.data(), size));
    if (tokens < 0) std::abort();
    for (std::size_t i = size; i < memory.size(); ++i)
        if (memory[i] != 0xA5) std::abort();
}
