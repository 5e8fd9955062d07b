// Stateless operations over DOM nodes that every document of the library uses: read and change
// nodes and attributes by query, remove and replace elements, insert children (also in schema
// order) and copy elements.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "xmldom.h"

class CXMLUtilities {
public:
    // The value of the first node the query selects; empty when none does (error 558 with the
    // query when it must exist). A node without a value (an element) raises the COM error of the
    // failed conversion to text.
    static std::u16string GetNodeValue(const plat::xml::IXMLDOMNodePtr& node, std::u16string_view xpath, bool mustExist);
    // Sets the value of the first node the query selects; nothing when none does.
    static void SetNodeValue(const plat::xml::IXMLDOMNodePtr& node, std::u16string_view xpath, std::u16string_view value);

    // The attribute of the first match of the query (the node itself for an empty query), found
    // by its qualified name or its name without prefix. Missing and must exist: 558 for the
    // target, 545 for the attribute; otherwise empty.
    static std::u16string GetAttributeValue(const plat::xml::IXMLDOMNodePtr& node, std::u16string_view xpath,
                                            std::u16string_view attributeName, bool mustExist);
    // Sets or adds the attribute on the first match of the query (the node itself for an empty
    // query); nothing when there is no match.
    static void SetAttributeValue(const plat::xml::IXMLDOMNodePtr& node, std::u16string_view xpath,
                                  std::u16string_view attributeName, std::u16string_view value);

    static void RemoveXMLAttribute(const plat::xml::IXMLDOMNodePtr& node, std::u16string_view attributeName);
    static void RemoveXMLElement(const plat::xml::IXMLDOMNodePtr& node);
    // The new node takes the old node's place.
    static void ReplaceXMLElement(const plat::xml::IXMLDOMNodePtr& oldNode, const plat::xml::IXMLDOMNodePtr& newNode);

    // Inserts the node (a deep copy of it when clone is set) as the parent's first child when
    // atStart is set and the parent has children, else as its last. Answers the node inserted.
    static plat::xml::IXMLDOMNodePtr AddChild(const plat::xml::IXMLDOMNodePtr& parent, const plat::xml::IXMLDOMNodePtr& node,
                                              bool clone, bool atStart);
    // AddChild below the first match of the query under the root; error 558 with the query when
    // nothing matches.
    static plat::xml::IXMLDOMNodePtr InsertNodeAt(const plat::xml::IXMLDOMNodePtr& root, std::u16string_view xpath,
                                                  const plat::xml::IXMLDOMNodePtr& node, bool clone, bool atStart);
    // Inserts the node after the comments and the children named in precedingNames (qualified
    // name or name without prefix) that lead the parent's children: schema order.
    static plat::xml::IXMLDOMNodePtr InsertChildOrdered(const plat::xml::IXMLDOMNodePtr& parent,
                                                        const plat::xml::IXMLDOMNodePtr& node,
                                                        const std::vector<std::u16string>& precedingNames);

    // A deep copy of the element, in the source's document and namespace, attached nowhere; the
    // copy's name is newName, or the source's when newName is empty.
    static plat::xml::IXMLDOMNodePtr CloneNode(const plat::xml::IXMLDOMNodePtr& source, std::u16string_view newName);
};
