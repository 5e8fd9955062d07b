// Walks the values of the nodes that a query selects in a document loaded from text.
#pragma once
#include <string>
#include <string_view>
#include "comutil.h"
#include "xmldom.h"
#include "Xml/CNullNamespaceManager.h"

class CXmlNodeValueEnumerator {
public:
    CXmlNodeValueEnumerator() = default;

    // Loads the text through the library's loader, keeps the query, and selects.
    void Open(std::u16string_view text, std::u16string_view xpath, bool validate,
              INamespaceManager& namespaceManager = CNullNamespaceManager::Instance());
    // Selects the nodes again from the start.
    void Select();
    // The next node becomes current; false at the end.
    bool MoveNext();
    // The current node's value (null for an element); the invalid-pointer COM error without a
    // current node.
    _variant_t GetValue() const;

private:
    plat::xml::IXMLDOMDocumentPtr m_document;
    plat::xml::IXMLDOMNodeListPtr m_nodes;
    plat::xml::IXMLDOMNodePtr m_currentNode;
    std::u16string m_xpath;
};
