/*
 * Fills the inherited declaration string once, in the constructor, and ignores later additions.
 */
#include "Xml/CFdtCommonNamespaceManager.h"

CFdtCommonNamespaceManager::CFdtCommonNamespaceManager()
{
    // The base class is named explicitly because this class's own AddNamespace does nothing; an
    // unqualified call would leave the declarations empty.
    CNamespaceManager::AddNamespace(u"fdt", u"x-schema:FDTDataTypesSchema.xml");
    CNamespaceManager::AddNamespace(u"dtmInfo", u"x-schema:DTMInformationSchema.xml");
    CNamespaceManager::AddNamespace(u"appId", u"x-schema:FDTApplicationIdSchema.xml");
    CNamespaceManager::AddNamespace(u"func", u"x-schema:DTMFunctionsSchema.xml");
    CNamespaceManager::AddNamespace(u"ops", u"x-schema:FDTOperationPhaseSchema.xml");
}

CFdtCommonNamespaceManager& CFdtCommonNamespaceManager::Instance()
{
    static CFdtCommonNamespaceManager instance;
    return instance;
}

void CFdtCommonNamespaceManager::AddNamespace(std::u16string_view, std::u16string_view) {}
