// A small, non-validating reader for the translation files: it turns one UTF-16 document into a
// tree of SimpleElement. It knows no namespaces, entities, DTDs or encodings; references such as
// "&amp;" stay as written. Use a new parser for every document.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include "SimpleDOMParser/SimpleElement.h"
#include "SimpleDOMParser/stack.h"

namespace orvandi {

class SimpleDOMParser {
public:
    // The number of every error the parser raises.
    static constexpr std::int32_t kErrorNumber = 50000;

    // The root element, or no element when the text holds none. Failures are raised as
    // plat::ui::UiError with the number 50000 and the source "Parse".
    std::shared_ptr<SimpleElement> Parse(std::u16string_view text);

private:
    void ParseDocument();
    std::u16string_view ReadNextTag();
    void HandleTag(std::u16string_view tag);
    void ReadText();
    static std::u16string getTagName(std::u16string_view tag);
    static void getAttributes(SimpleElement& element, std::u16string_view tag);
    void PopElement(const SimpleElement& element);

    stack m_stack;
    std::shared_ptr<SimpleElement> m_root;
    std::u16string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace orvandi
