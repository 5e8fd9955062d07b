// The one loader through which all XML of the library is parsed: documents with fixed
// properties, loaded from a file or from text, parse failures turned into error 526 with a
// readable report, validation against the schema cache of the FDT schema files, and the check
// that a document uses a namespace.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "xmldom.h"
#include "Xml/CNullNamespaceManager.h"

class CXMLLoader {
public:
    // The module-wide loader.
    static CXMLLoader& Instance();

    // Loads the text (through LoadFromString with the null namespace manager); false, and a
    // level-2 log line naming the caller's location, when it does not load or is not valid.
    virtual bool IsValid(std::u16string_view callerLocation, std::u16string_view text, bool validate) = 0;
    // The same load; throws error 526 "XML validation at -->" + caller location + "<-- failed!\n"
    // + the failure's text when it does not load or is not valid.
    virtual void Validate(std::u16string_view callerLocation, std::u16string_view text, bool validate) = 0;

    // A new document loaded from the file or the text; throws error 526 with the parse-error
    // report (also kept as the last error text) when it does not load or, validating, is not
    // valid. The manager gives the document its query prefixes.
    virtual plat::xml::IXMLDOMDocumentPtr LoadFromFile(std::u16string_view path, bool validate,
        INamespaceManager& namespaceManager = CNullNamespaceManager::Instance()) = 0;
    virtual plat::xml::IXMLDOMDocumentPtr LoadFromString(std::u16string_view text, bool validate,
        INamespaceManager& namespaceManager = CNullNamespaceManager::Instance()) = 0;

    // The parse-error report of the last failed load.
    virtual std::u16string GetLastErrorText() = 0;

    virtual void ClearSchemaCache() = 0;
    virtual plat::xml::IXMLDOMSchemaCollectionPtr GetSchemaCache() = 0;
    virtual void SetSchemaCache(const plat::xml::IXMLDOMSchemaCollectionPtr& cache) = 0;
    // Adds each named schema file of the directory; true when at least one was added.
    virtual bool CreateSchemaCache(std::u16string_view directory, const std::vector<std::u16string>& fileNames) = 0;
    // Adds every ".xml" file of the directory (and its sub-directories when recursive), names
    // beginning with "." skipped; true when at least one was added.
    virtual bool CreateSchemaCacheFromDirectory(std::u16string_view directory, bool recursive) = 0;

    // Throws error 526 with the URI as text when the document did not use the namespace.
    virtual void CheckNamespace(const plat::xml::IXMLDOMDocumentPtr& document, std::u16string_view namespaceURI) = 0;

    // Whether loads that do not validate resolve external entities.
    virtual void SetResolveExternals(bool resolve) = 0;

    virtual ~CXMLLoader() = default;
};
