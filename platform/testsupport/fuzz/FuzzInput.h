// Helpers shared by the libFuzzer targets: turning the fuzzer's bytes into the forms the parsers
// take (texts in both widths, several parts of one input, a file on disk).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "ScratchDirectory.h"

namespace fuzzinput {

using Bytes = std::span<const std::uint8_t>;

// Little-endian code-unit pairs, as UTF-16 files and streams carry them; an odd last byte is dropped.
inline std::u16string Utf16(Bytes bytes)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    return text;
}

// The bytes as 8-bit text, each byte one character.
inline std::string Narrow(Bytes bytes) { return std::string(bytes.begin(), bytes.end()); }

// The bytes widened one by one: readable seeds stay readable, and every UTF-16 unit below 256 can
// still be reached.
inline std::u16string Widened(Bytes bytes) { return std::u16string(bytes.begin(), bytes.end()); }

// Splits the input at each occurrence of the separator: seeds keep their parts readable.
inline std::vector<Bytes> Split(Bytes bytes, std::string_view separator)
{
    std::vector<Bytes> parts;
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = separator.empty() ? std::string_view::npos : all.find(separator, start);
        if (at == std::string_view::npos) break;
        parts.push_back(bytes.subspan(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(bytes.subspan(start));
    return parts;
}

// The first byte (0 for an empty input) and the rest.
inline std::uint8_t TakeByte(Bytes& bytes)
{
    if (bytes.empty()) return 0;
    const std::uint8_t b = bytes[0];
    bytes = bytes.subspan(1);
    return b;
}

// One scratch file per process, rewritten for every input; its folder is removed when the process ends.
class ScratchFile {
public:
    explicit ScratchFile(const char* suffix) : dir_("iolink-fuzz-"), path_((dir_.Path() / "input").string() + suffix) {}
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Write(Bytes bytes)
    {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f) std::abort();
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
        return path_;
    }
    const std::string& Path() const { return path_; }

private:
    testsupport::ScratchDirectory dir_;
    std::string path_;
};

} // namespace fuzzinput

// Every target defines this; the helpers above build its arguments.
#define IOLINK_FUZZ_TARGET(bytes)                                                          \
    static void FuzzOne(fuzzinput::Bytes bytes);                                           \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)      \
    {                                                                                      \
        FuzzOne(fuzzinput::Bytes(data, size));                                             \
        return 0;                                                                          \
    }                                                                                      \
    static void FuzzOne(fuzzinput::Bytes bytes)
