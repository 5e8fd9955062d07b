// The holder that a documentation request hands to the device part: whatever documentation
// document the device part puts in is what the frame gets as the answer.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include "xmldom.h"

class CDocumentation {
public:
    CDocumentation() = default;
    virtual ~CDocumentation() = default;
    CDocumentation(const CDocumentation&) = delete;
    CDocumentation& operator=(const CDocumentation&) = delete;

    // The XML text of the documentation document (a document or a single node); empty when
    // the holder has none.
    std::u16string GetXML() const;

    void SetDocumentation(plat::xml::IXMLDOMNodePtr documentation) { m_documentation = std::move(documentation); }
    const plat::xml::IXMLDOMNodePtr& GetDocumentation() const noexcept { return m_documentation; }

    // Two further documents the device part may leave with the request; they are only held
    // until the request ends. An index other than 0 or 1: error 513.
    void SetAdditionalNode(std::size_t index, plat::xml::IXMLDOMNodePtr node);
    const plat::xml::IXMLDOMNodePtr& GetAdditionalNode(std::size_t index) const;

private:
    static void CheckIndex(std::size_t index, std::u16string_view method);

    plat::xml::IXMLDOMNodePtr m_documentation;
    std::array<plat::xml::IXMLDOMNodePtr, 2> m_additional;
};
