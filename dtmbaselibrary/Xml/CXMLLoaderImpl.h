// The loader behind CXMLLoader::Instance.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include "Exceptions/CBaseException.h"
#include "Threading/CCriticalSection.h"
#include "Xml/CXMLLoader.h"

class CXMLLoaderImpl : public CXMLLoader {
public:
    CXMLLoaderImpl() = default;
    CXMLLoaderImpl(const CXMLLoaderImpl&) = delete;
    CXMLLoaderImpl& operator=(const CXMLLoaderImpl&) = delete;
    ~CXMLLoaderImpl() override;

    bool IsValid(std::u16string_view callerLocation, std::u16string_view text, bool validate) override;
    void Validate(std::u16string_view callerLocation, std::u16string_view text, bool validate) override;
    plat::xml::IXMLDOMDocumentPtr LoadFromFile(std::u16string_view path, bool validate,
                                               INamespaceManager& namespaceManager = CNullNamespaceManager::Instance()) override;
    plat::xml::IXMLDOMDocumentPtr LoadFromString(std::u16string_view text, bool validate,
                                                 INamespaceManager& namespaceManager = CNullNamespaceManager::Instance()) override;
    std::u16string GetLastErrorText() override;
    void ClearSchemaCache() override;
    plat::xml::IXMLDOMSchemaCollectionPtr GetSchemaCache() override;
    void SetSchemaCache(const plat::xml::IXMLDOMSchemaCollectionPtr& cache) override;
    bool CreateSchemaCache(std::u16string_view directory, const std::vector<std::u16string>& fileNames) override;
    bool CreateSchemaCacheFromDirectory(std::u16string_view directory, bool recursive) override;
    void CheckNamespace(const plat::xml::IXMLDOMDocumentPtr& document, std::u16string_view namespaceURI) override;
    void SetResolveExternals(bool resolve) override;

    // The ".xml" files below the directory, in name order, names beginning with "." skipped.
    // A directory reached twice (through a symbolic link) is searched once.
    static void FindSchemaFiles(std::u16string_view directory, std::vector<std::u16string>& files, bool recursive);

private:
    plat::xml::IXMLDOMDocumentPtr CreateDOMDocument(bool validate);
    // The report of the document's parse error, also kept as the last error text. The load throws
    // this copy: a schema-cache operation on another thread may empty the kept text meanwhile.
    std::u16string BuildParseErrorText(const plat::xml::IXMLDOMDocumentPtr& document);
    // The failure of loading the text, or a CBaseException without its flag.
    CBaseException TryLoad(std::u16string_view text, bool validate);
    // Adds the file under "x-schema:<file name>"; false when that namespace is there already or
    // the file cannot be added.
    bool AddSchema(const plat::xml::IXMLDOMSchemaCollectionPtr& cache, std::u16string_view path);
    // The schema cache, created when there is none; null when it cannot be created.
    plat::xml::IXMLDOMSchemaCollectionPtr EnsureSchemaCache();
    void SetLastErrorText(std::u16string text);

    // One load at a time runs through the loader, and the last error text is that of the last
    // failed load. Re-entrant: IsValid and Validate load through LoadFromString while holding it.
    Threading::CCriticalSection m_lock;
    // The fields that the schema-cache operations share with loads on other threads.
    std::mutex m_stateLock;
    std::u16string m_lastErrorText;
    plat::xml::IXMLDOMSchemaCollectionPtr m_schemaCache;
    std::atomic<bool> m_resolveExternals{false};
};
