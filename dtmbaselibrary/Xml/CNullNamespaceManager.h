// The namespace manager of every load that asks for none: it declares nothing.
#pragma once
#include "Xml/INamespaceManager.h"

class CNullNamespaceManager : public INamespaceManager {
public:
    // The module-wide instance, the default of every load.
    static CNullNamespaceManager& Instance();

    void SetNamespaces(const plat::xml::IXMLDOMDocumentPtr& document) override;
    void AddNamespace(std::u16string_view prefix, std::u16string_view namespaceURI) override;
};
