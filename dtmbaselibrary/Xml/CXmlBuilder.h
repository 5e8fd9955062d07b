// Builds a document element by element, always below the current node.
#pragma once
#include <string>
#include <string_view>
#include "xmldom.h"

class CXmlBuilder {
public:
    // A new empty document of its own; the invalid-pointer COM error when none can be created.
    CXmlBuilder();
    // Continues an existing document below the given node (none: at the document itself).
    CXmlBuilder(const plat::xml::IXMLDOMDocumentPtr& document, const plat::xml::IXMLDOMNodePtr& currentNode);
    virtual ~CXmlBuilder() = default;

    // Appends a new element to the current node and makes it current.
    void AddElement(std::u16string_view name);
    void AddElementNS(std::u16string_view name, std::u16string_view namespaceURI);
    // Sets an attribute of the current element.
    void SetAttribute(std::u16string_view name, std::u16string_view value);
    // The current node's parent becomes current.
    void MoveToParent();
    std::u16string GetXml() const;

    const plat::xml::IXMLDOMDocumentPtr& GetDocument() const noexcept { return m_document; }
    const plat::xml::IXMLDOMNodePtr& GetCurrentNode() const noexcept { return m_currentNode; }

private:
    void Append(const plat::xml::IXMLDOMNodePtr& element);

    plat::xml::IXMLDOMDocumentPtr m_document;
    plat::xml::IXMLDOMNodePtr m_currentNode;
};
