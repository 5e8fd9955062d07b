// Fuzz input as the texts the interface receives: UTF-16 little-endian, an odd last byte dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvandi::fuzz {

inline std::u16string Utf16Input(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    text.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (static_cast<unsigned>(data[i + 1]) << 8)));
    return text;
}

} // namespace orvandi::fuzz
