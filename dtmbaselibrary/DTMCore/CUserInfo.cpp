#include "DTMCore/CUserInfo.h"
#include "Enumerations/EnumerationTexts.h"
#include "Exceptions/HandlerLadder.h"
#include "Xml/CFdtCommonNamespaceManager.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"

using namespace plat::xml;

void CUserInfo::LoadFromXML(std::u16string_view xml)
{
    GuardRethrow(FormatSourceLocation(u"CUserInfo::LoadFromXML"), [&] {
        CXMLLoader& loader = CXMLLoader::Instance();
        IXMLDOMDocumentPtr document = loader.LoadFromString(xml, true, CFdtCommonNamespaceManager::Instance());
        // A document of another kind must not decide the user's rights: it is checked before
        // it replaces the one in use.
        loader.CheckNamespace(document, u"x-schema:FDTUserInformationSchema.xml");
        m_document = std::move(document);
    });
}

LONG CUserInfo::GetUserLevel() const
{
    LONG level = 0;
    if (m_document)
        TextToUserLevel(CXMLUtilities::GetNodeValue(m_document, u"//@userLevel", false), level);
    return level;
}
