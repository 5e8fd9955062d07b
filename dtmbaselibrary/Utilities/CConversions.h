// Numbers, Booleans and byte buffers to text and back, with fixed formats and fixed failure
// messages. Failures are standard exceptions (std::runtime_error, std::invalid_argument), which
// the handler ladders report as code 550 with the message as text.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include "wintypes.h"

class CConversions {
public:
    static VARIANT_BOOL to_variant_bool(bool value);
    // Only VARIANT_TRUE (-1) is true.
    static bool from_variant_bool(VARIANT_BOOL value);

    static std::u16string to_string(bool value);
    static std::u16string to_string(LONG value);
    static std::u16string to_string(ULONG value);
    static std::u16string to_string(BYTE value);

    // "1" and "true" are true; "0", "false" and the empty text false; anything else fails.
    static bool to_bool(std::u16string_view text);

    // Numbers in the given base (0: by the text's prefix) within the 32-bit limits. Leading
    // blanks are skipped, but a sign must come first; nothing may follow the digits.
    static LONG to_long(const char* text, int base);
    static ULONG to_ulong(const char* text, int base);
    static BYTE to_byte(const char* text, int base);
    static BYTE to_byte(const char16_t* text, int base);

    // Two hexadecimal digits per byte; cutAtZero first ends the text at its first zero character.
    static std::unique_ptr<BYTE[]> to_byte_array(std::u16string_view text, ULONG& length, bool cutAtZero);
    // Two upper-case hexadecimal digits per byte.
    static std::u16string to_hex_string(const BYTE* bytes, ULONG length);
    static std::u16string truncate_at_null(std::u16string_view text);
};
