// Every key that the controls look up in the translation files, in one place. The translation files
// that ship beside the control library must hold a text for each of them in each language they list;
// a key without one shows "Unknown" (or another language's text), which the texts test catches.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvandi::TextKeys {

// The standard event codes of IO-Link devices that the event texts name by a key of their own
// ("EVNT_" + four upper-case hexadecimal digits); other device codes fall back to a range's text or
// to the code itself.
std::span<const std::uint16_t> StandardDeviceEvents();

// The keys, each once: the pages' titles, captions, messages and status texts, the numbered and the
// per-state keys as the pages form them, the event texts and the products' manual keys.
std::vector<std::u16string> All();

// Keys whose texts the binding object takes from the DTM when it is bound, not from the files.
std::vector<std::u16string> FromTheDtm();

} // namespace orvandi::TextKeys
