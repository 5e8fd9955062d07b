// The prefixes of the FDT schemas (fdt, dtmInfo, appId, func, ops), fixed at construction.
#pragma once
#include "Xml/CNamespaceManager.h"

class CFdtCommonNamespaceManager : public CNamespaceManager {
public:
    CFdtCommonNamespaceManager();

    // The module-wide instance.
    static CFdtCommonNamespaceManager& Instance();

    // The declarations are fixed: nothing is added.
    void AddNamespace(std::u16string_view prefix, std::u16string_view namespaceURI) override;
};
