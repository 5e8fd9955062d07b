#include "uierror.h"
#include "wtext.h"

namespace plat::ui {

UiError::UiError(std::int32_t number, std::u16string description, std::u16string source)
    : m_number(number), m_description(std::move(description)), m_source(std::move(source)),
      m_what(Utf16ToUtf8(m_description))
{
}

UiError UiError::Runtime(std::int32_t number, std::u16string source)
{
    const char16_t* text = u"Application-defined or object-defined error";
    switch (number) {
    case kOverflow: text = u"Overflow"; break;
    case kOutOfMemory: text = u"Out of memory"; break;
    case kTypeMismatch: text = u"Type mismatch"; break;
    case kInternalError: text = u"Internal error"; break;
    default: break;
    }
    return UiError(number, text, std::move(source));
}

} // namespace plat::ui
