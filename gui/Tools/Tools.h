// Procedures that the user interface's classes and pages share: tokens of reply texts, byte lists
// and numbers as the user types and reads them, IO-Link cycle times, captions, tree colours and the
// file dialogs. They keep no state and run on the user-interface thread.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "control.h"
#include "wintypes.h"

namespace plat::ui {
class ComboBox;
class Control;
class TreeView;
} // namespace plat::ui

namespace orvandi {
class ClsGUI;
class TextCollection;
} // namespace orvandi

namespace orvandi::Tools {

// Display formats of byte lists; the index of a page's format option is the format.
inline constexpr int FormatDecimal = 0;
inline constexpr int FormatHexadecimal = 1;
inline constexpr int FormatBinary = 2;
inline constexpr int FormatCharacters = 3;

// With `separator` in `text`: the part before its first occurrence, trimmed; when `cut`, `text`
// becomes the part behind it, trimmed. Without it (an empty separator never occurs): `text` as it
// is; when `cut`, `text` becomes "". Trimming removes blanks (U+0020) only.
std::u16string GetToken(std::u16string& text, bool cut, std::u16string_view separator);

// The token that GetToken would cut, read as a decimal number (an optional sign and digits), or
// with `hex` as up to 32 bits of hexadecimal digits (so "FFFFFFFF" is -1); blanks around it are
// allowed. When `cut`, `text` becomes the part behind the separator, not trimmed. A token that is
// no number raises the type-mismatch error, one out of range the overflow error
// (plat::ui::UiError); `text` is then left as it was.
std::int32_t GetNumber(std::u16string& text, bool cut, bool hex, std::u16string_view separator);

// The decimal text of a number as the runtime writes it: a minus sign when negative, no blanks.
std::u16string DecimalText(std::int64_t value);

// `prefix` and the hexadecimal digits of `value` (negative values as their 32-bit two's complement),
// padded with "0" on the left to `width` digits; a longer number is not cut.
std::u16string ToHex(std::int32_t value, int width, std::u16string_view prefix, bool upperCase);

// The first `count` elements (-1: all) in `format`: decimal numbers, hexadecimal with `prefix` and
// two upper-case digits, eight binary digits of the low byte, each followed by a blank; or the
// characters of the system code page with "." for codes below 32 or outside a byte. With `pair16`
// and a count of exactly 2, decimal shows one number, first element × 256 + second. The result is
// trimmed; an empty list gives "".
std::u16string BytesToText(std::span<const std::int32_t> data, int format, int count, std::u16string_view prefix,
                           bool pair16);
std::u16string BytesToText(std::span<const BYTE> data, int format, int count, std::u16string_view prefix,
                           bool pair16);

// A user's text in `format` as a byte list: blank-separated tokens "0x" + one or two hexadecimal
// digits, eight binary digits, or decimal 0..255 with one to three digits (with `pair16` and an
// `expectedLen` of 2: one to five digits up to 65535, giving two bytes, high byte first); in the
// character format one byte per character of the system code page. False for a rejected token, a
// byte count other than `expectedLen` (when above 0) or above `maxLen`. An empty text gives an
// empty list and is accepted only when `expectedLen` is -1. `result` is set only on success.
bool ParseBytes(std::u16string_view text, int format, int expectedLen, std::vector<BYTE>& result, int maxLen,
                bool pair16);

// "0x" or "0X" and hexadecimal digits (blanks around allowed), not above `maxValue`.
bool ParseHexNumber(std::u16string_view text, std::int32_t maxValue, std::int32_t& result);
// ParseHexNumber, or decimal digits only, no more of them than `maxValue` has, not above it.
bool ParseBoundedNumber(std::u16string_view text, std::int32_t maxValue, std::int32_t& result);
// Decimal digits with at most one decimal separator of the user's notation (not in front), not
// above `maxValue`; without a separator no longer than `maxValue` written as text.
bool IsValidDecimal(std::u16string_view text, double maxValue);
// The runtime's conversion of a text to a 32-bit integer: blanks around, an optional sign, digits
// with at most one decimal separator of the user's notation; a fraction rounds half to even.
// False for any other text and for a value outside 32 bits.
bool TextToLong(std::u16string_view text, std::int32_t& result);
// The value of a text that IsValidDecimal accepted (0 for any other text).
double DecimalValue(std::u16string_view text);
// `value` with at least one digit before and exactly one after the user's decimal separator,
// the tenths rounded half away from zero (the "##0.0" picture).
std::u16string TenthsText(double value);

// IO-Link cycle-time code (time base in bits 7-6, multiplier in bits 5-0) to milliseconds.
double CycleTimeToMs(BYTE code);
// Milliseconds to the nearest cycle-time code (a half to the even one). Not limited to a byte:
// 540.8 ms and above give more than 255, negative times negative codes; a code beyond 16 bits
// raises the overflow error.
std::int16_t MsToCycleTime(double ms);

// The text for a caption: a brand abbreviation replaced by its long form, then every "&" doubled
// so that none is taken as an access-key marker.
std::u16string CaptionText(std::u16string_view text);

// Places a page's control (twips) in the pages' font, Arial 8.25 pt unless another is given, with
// its caption when it has one.
void PlaceControl(plat::ui::Control& control, int left, int top, int width, int height,
                  std::u16string_view caption = {}, plat::ui::Font font = plat::ui::Font{u"Arial", 8.25});

// Every node black on white, the tree's background white, and a repaint.
void SetTreeColors(plat::ui::TreeView& tree);

// The Save and Open dialogs with one filter pattern (such as "*.txt") and a proposed file name;
// the chosen path, or "" when the user cancelled or the dialog could not be shown.
std::u16string SaveFileDialog(std::u16string_view filter, HWND owner, std::u16string_view defaultName);
std::u16string OpenFileDialog(std::u16string_view filter, HWND owner, std::u16string_view defaultName);

// ---- The list of connected masters, from the DTM's "GetComPorts" reply: a count, then per master
// ";" + master name (9 characters) and COM name run together + ";" + friendly name, which holds the
// port in parentheses after "(COM". A reply that does not begin with a number raises the
// conversion error of GetNumber.

// One entry of the reply.
struct ListedMaster {
    std::u16string identifier;   // master name and COM name run together
    std::u16string friendlyName;
    // The port in the friendly name: after the "(" of "(COM" up to the next ")" (or the end),
    // trimmed; without "(COM", the identifier's port.
    std::u16string Port() const;
    // The friendly name before "(COM", not trimmed; the whole friendly name without "(COM".
    std::u16string Caption() const;
    // The identifier from its 10th character on: the master name cut off.
    std::u16string IdentifierPort() const;
};
// The entries of a reply; a count beyond the entries there are ends at the last one.
std::vector<ListedMaster> ReadComPorts(std::u16string reply);

// Keeps the binding object whose texts FillInterfaceCombo looks up.
void SetGui(std::shared_ptr<ClsGUI> gui);

// Brings `combo` (port names) and `captions` (friendly names keyed by port) up to the masters
// listed now; `changed` becomes true when they differed, or when `refresh` is set while the last
// entry of `combo` is the "not found" marker. Lists that agree stay untouched. True when at least
// one master is listed. A friendly name without "(COM" is the caption whole, with the port taken
// from the first field; a port listed twice counts once. `language` is not read.
bool FillInterfaceCombo(ClsGUI& gui, plat::ui::ComboBox& combo, TextCollection& captions, bool& changed,
                        bool refresh, std::int32_t language);
// True when a listed master's first field equals `identifier` exactly.
bool InterfaceExists(ClsGUI& gui, std::u16string_view identifier);
// The port of the first listed master whose port exists (PortExists); "" when none.
std::u16string FindFirstInterface(ClsGUI& gui);
// A master found on port `id` by a search: logged, and made the DTM's master unless a device DTM
// holds a connection; true when it was made the DTM's master.
bool AdoptFoundMaster(ClsGUI& gui, std::u16string_view id);
// Whether the serial port exists, through the layer's port probe.
bool PortExists(std::u16string_view portName);

} // namespace orvandi::Tools
