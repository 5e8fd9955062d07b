// Gives a loaded document the prefixes that later queries on it use.
#pragma once
#include <string_view>
#include "xmldom.h"

class INamespaceManager {
public:
    virtual ~INamespaceManager() = default;
    virtual void SetNamespaces(const plat::xml::IXMLDOMDocumentPtr& document) = 0;
    virtual void AddNamespace(std::u16string_view prefix, std::u16string_view namespaceURI) = 0;
};
