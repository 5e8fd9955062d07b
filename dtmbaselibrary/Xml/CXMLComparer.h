// Decides whether two nodes carry the same attributes, wherever they stand below them.
#pragma once
#include <string>
#include <vector>
#include "xmldom.h"

class CXMLComparer {
public:
    // Equal when both nodes give the same set of "<path>/<attribute>:<value>" entries: the order
    // of attributes and of sibling elements, namespace declarations and text content do not count.
    bool Compare(const plat::xml::IXMLDOMNodePtr& nodeA, const plat::xml::IXMLDOMNodePtr& nodeB);

private:
    static void Collect(const plat::xml::IXMLDOMNodePtr& node, const std::u16string& prefix,
                        std::vector<std::u16string>& entries);
};
