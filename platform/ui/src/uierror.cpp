/*
 * Pairs an error number with UTF-16 description and source texts, and keeps a UTF-8 copy of the
 * description. Runtime picks the description from the number, so its caller supplies only number
 * and source.
 */
#include "uierror.h"
#include "wtext.h"

namespace plat::ui {

// m_what is converted from the member because the parameter has already been moved from; the class
// must therefore declare m_description before m_what.
UiError::UiError(std::int32_t number, std::u16string description, std::u16string source)
    : m_number(number), m_description(std::move(description)), m_source(std::move(source)),
      m_what(Utf16ToUtf8(m_description))
{
}

UiError UiError::Runtime(std::int32_t number, std::u16string source)
{
    const char16_t* text = u"Application-defined or object-defined error";
    switch (number) {
    case kInvalidCall: text = u"Invalid procedure call or argument"; break;
    case kOverflow: text = u"Overflow"; break;
    case kOutOfMemory: text = u"Out of memory"; break;
    case kTypeMismatch: text = u"Type mismatch"; break;
    case kInternalError: text = u"Internal error"; break;
    case kInvalidPropertyValue: text = u"Invalid property value"; break;
    case kInvalidPropertyArrayIndex: text = u"Invalid property array index"; break;
    case kControlArrayElementMissing: text = u"Control array element doesn't exist"; break;
    case kIndexOutOfBounds: text = u"Index out of bounds"; break;
    case kElementNotFound: text = u"Element not found"; break;
    case kKeyNotUnique: text = u"Key is not unique in collection"; break;
    // An unlisted number keeps the generic text, and still reaches the error unchanged.
    default: break;
    }
    return UiError(number, text, std::move(source));
}

} // namespace plat::ui
