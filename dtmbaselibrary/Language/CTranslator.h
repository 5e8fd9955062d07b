// Replaces attribute values written as "{key}" by the text of the key.
#pragma once
#include "xmldom.h"

class CTranslator {
public:
    // Translates every attribute of the node's whole document; answers the same node.
    static plat::xml::IXMLDOMNodePtr TranslateAttributeValues(const plat::xml::IXMLDOMNodePtr& node);
};
