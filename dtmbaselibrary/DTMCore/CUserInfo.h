// The frame's user-information document and the level of the current user, which decides
// whether parameters may be changed.
#pragma once
#include <string_view>
#include "wintypes.h"
#include "xmldom.h"

class CUserInfo {
public:
    CUserInfo() = default;
    virtual ~CUserInfo() = default;
    CUserInfo(const CUserInfo&) = delete;
    CUserInfo& operator=(const CUserInfo&) = delete;

    // Loads the text (validated when a schema cache exists) and takes it as the current
    // document only when it uses the user-information namespace; otherwise the previous
    // document stays and the failure is thrown with this method's location.
    void LoadFromXML(std::u16string_view xml);
    // 0 observer, 1 operator, 2 maintenance, 3 planningEngineer; 0 without a document and for
    // a missing or unknown level. Never throws.
    LONG GetUserLevel() const;

    const plat::xml::IXMLDOMDocumentPtr& GetDocument() const noexcept { return m_document; }

private:
    plat::xml::IXMLDOMDocumentPtr m_document;
};
