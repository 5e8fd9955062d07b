/*
 * Offers text helpers and a length-prefixed stream form for UTF-16 text. Writing sends the byte
 * count and then the characters, low byte first; reading takes them back in the same order and
 * rebuilds the text piece by piece. Both directions treat a short transfer as a failure and throw
 * with the HRESULT in the message. A failure part way does not restore the stream position.
 */
#include "Utilities/CStringUtilities.h"
#include <algorithm>
#include <new>
#include <vector>
#include <stdexcept>
#include <string>
#include "wtext.h"

namespace {

// Prints the code as a signed decimal number, so 0x80004005 appears as -2147467259.
std::string Signed(HRESULT hr) { return std::to_string(static_cast<long long>(hr)); }

[[noreturn]] void WriteFailed(HRESULT hr)
{
    throw std::runtime_error("CStringUtilities::WriteToStream: Failed writing to stream. HRESULT=" + Signed(hr));
}

[[noreturn]] void ReadFailed(const char* what, HRESULT hr)
{
    throw std::runtime_error(std::string("CStringUtilities::ReadFromStream: Failed reading ") + what +
                             " from stream. HRESULT=" + Signed(hr));
}

// Reads exactly `size` bytes; a short read fails like an error does.
void ReadExactly(IStream* stream, void* buffer, ULONG size, const char* what)
{
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, size, &read);
    // Success codes other than S_OK count as failures too.
    if (hr != S_OK) ReadFailed(what, hr);
    // The stream itself reported S_OK here, so S_FALSE stands in and the message ends in HRESULT=1
    // rather than 0.
    if (read != size) ReadFailed(what, S_FALSE);
}

} // namespace

bool CStringUtilities::Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase)
{
    // Lengths are compared first even when case is ignored, so texts of different length never
    // match.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return ignoreCase ? plat::CompareIgnoreCaseW(a, b) == 0 : a == b;
}

std::u16string CStringUtilities::ToLower(std::u16string_view text) { return plat::ToLowerW(text); }

std::u16string CStringUtilities::GetTextAfterLast(std::u16string_view text, std::u16string_view separator)
{
    // An empty separator would be found at the very end and give an empty result; treating it as
    // absent returns the whole text.
    const std::size_t at = separator.empty() ? std::u16string_view::npos : text.rfind(separator);
    if (at == std::u16string_view::npos) return std::u16string(text);
    // "a/b/c" with "/" gives "c", and "a/b/" gives an empty text.
    return std::u16string(text.substr(at + separator.size()));
}

std::u16string CStringUtilities::Replace(std::u16string_view text, std::u16string_view pattern,
                                         std::u16string_view replacement)
{
    std::u16string result(text);
    // An empty pattern would match at position 0 and insert the replacement there; it leaves the
    // text unchanged instead.
    const std::size_t at = pattern.empty() ? std::u16string::npos : result.find(pattern);
    if (at != std::u16string::npos) result.replace(at, pattern.size(), replacement);
    return result;
}

bool CStringUtilities::Contains(std::u16string_view text, std::u16string_view pattern)
{
    // An empty pattern is found in every text, so the answer is then true.
    return text.find(pattern) != std::u16string_view::npos;
}

bool CStringUtilities::StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    return text.starts_with(prefix);
}

bool CStringUtilities::EndsWith(std::u16string_view text, std::u16string_view suffix)
{
    return text.ends_with(suffix);
}

void CStringUtilities::WriteToStream(std::u16string_view text, IStream* stream)
{
    if (stream == nullptr) throw std::invalid_argument("CStringUtilities::WriteToStream: Stream is null");
    const std::size_t byteLength = text.size() * sizeof(char16_t);
    // The prefix has only 32 bits, and it counts bytes, not characters.
    if (byteLength > 0xFFFFFFFFu) throw std::invalid_argument("CStringUtilities::WriteToStream: Text is too long");
    const DWORD length = static_cast<DWORD>(byteLength);
    // Shifting out the bytes fixes the order whatever the host's own: "AB" has 4 bytes and gets
    // the header 04 00 00 00.
    const BYTE header[4] = {static_cast<BYTE>(length), static_cast<BYTE>(length >> 8),
                            static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 24)};
    ULONG written = 0;
    HRESULT hr = stream->Write(header, sizeof header, &written);
    if (hr != S_OK || written < sizeof header) WriteFailed(hr);
    // An empty text consists of the header alone.
    if (length == 0) return;
    std::string bytes;
    bytes.reserve(length);
    for (char16_t c : text) {
        // Low byte before high byte, so "A" (0x0041) is written as 41 00.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    written = 0;
    hr = stream->Write(bytes.data(), length, &written);
    if (hr != S_OK || written < length) WriteFailed(hr);
}

std::u16string CStringUtilities::ReadFromStream(IStream* stream)
{
    if (stream == nullptr) throw std::invalid_argument("CStringUtilities::ReadFromStream: Stream is null");
    BYTE header[4] = {};
    ReadExactly(stream, header, sizeof header, "length");
    const DWORD length = static_cast<DWORD>(header[0]) | static_cast<DWORD>(header[1]) << 8 |
                         static_cast<DWORD>(header[2]) << 16 | static_cast<DWORD>(header[3]) << 24;
    // A UTF-16 character takes two bytes, so an odd count cannot come from WriteToStream.
    if (length % 2 != 0)
        throw std::runtime_error("CStringUtilities::ReadFromStream: Invalid length " + std::to_string(length));
    // Read in bounded pieces: a corrupt length must not allocate what the stream does not hold.
    constexpr ULONG kPiece = 64 * 1024;
    std::u16string text;
    try {
        std::vector<BYTE> piece(kPiece);
        for (DWORD done = 0; done < length;) {
            // The last piece may be shorter: 65538 bytes are read as 65536 and then 2. Both the
            // piece size and the length are even, so no character is split between pieces.
            const ULONG size = std::min<ULONG>(kPiece, length - done);
            ReadExactly(stream, piece.data(), size, "text");
            for (ULONG i = 0; i + 1 < size; i += 2)
                text += static_cast<char16_t>(piece[i] | piece[i + 1] << 8);
            done += size;
        }
    } catch (const std::bad_alloc&) {
        // Turned into the same exception type as the other read failures, so callers need no
        // separate case for it.
        throw std::runtime_error("CStringUtilities::ReadFromStream: Out of memory");
    }
    return text;
}
