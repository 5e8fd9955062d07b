// One element of a parsed document: its name, its text and its attributes and children, which
// live and die with it.
#pragma once
#include <string>
#include "SimpleDOMParser/Attributes.h"
#include "SimpleDOMParser/SimpleElements.h"

namespace orvandi {

class SimpleElement {
public:
    explicit SimpleElement(std::u16string name = {}) : m_name(std::move(name)) {}
    // Releases the subtree without recursion, so a deeply nested document cannot exhaust the stack.
    ~SimpleElement();
    SimpleElement(const SimpleElement&) = delete;
    SimpleElement& operator=(const SimpleElement&) = delete;

    const std::u16string& name() const noexcept { return m_name; }
    void SetName(std::u16string name) { m_name = std::move(name); }
    const std::u16string& Text() const noexcept { return m_text; }
    void SetText(std::u16string text) { m_text = std::move(text); }
    orvandi::Attributes& Attributes() noexcept { return m_attributes; }
    const orvandi::Attributes& Attributes() const noexcept { return m_attributes; }
    SimpleElements& ChildElements() noexcept { return m_children; }
    const SimpleElements& ChildElements() const noexcept { return m_children; }

private:
    std::u16string m_name;
    std::u16string m_text;
    orvandi::Attributes m_attributes;
    SimpleElements m_children;
};

} // namespace orvandi
