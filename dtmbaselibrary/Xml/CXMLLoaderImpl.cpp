/*
 * Parses XML from files or strings into DOM documents, optionally validated against a shared cache
 * of schemas. Each load gets a fresh document from CreateDOMDocument, parses it, and on failure
 * throws with the report of BuildParseErrorText; IsValid and Validate follow the same path through
 * TryLoad and turn the outcome into a bool or an exception. The schema cache has to be filled
 * before a load can validate. m_lock serialises loads, m_stateLock guards the cache pointer and
 * the last error text, and where both are held m_lock is taken first.
 */
#include "Xml/CXMLLoaderImpl.h"
#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <set>
#include <utility>
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "Threading/CAutoLock.h"
#include "Utilities/ModulePaths.h"
#include "comdef.h"
#include "paths.h"
#include "wtext.h"

using namespace plat::xml;

CXMLLoader& CXMLLoader::Instance()
{
    static CXMLLoaderImpl instance;
    return instance;
}

CXMLLoaderImpl::~CXMLLoaderImpl()
{
    // An exception leaving a destructor would end the program, so a failure while releasing the
    // cache is swallowed.
    try {
        ClearSchemaCache();
    } catch (...) {
    }
}

IXMLDOMDocumentPtr CXMLLoaderImpl::CreateDOMDocument(bool validate)
{
    IXMLDOMDocumentPtr document;
    if (FAILED(plat::xml::CreateDOMDocument(document)) || !document)
        throw CBaseException(FormatSourceLocation(u"CXMLLoaderImpl::CreateDOMDocument"), ErrorCode::CreateComObjectFailed,
                             u"CLSID_DOMDocument30");
    // Loading has to be finished when load or loadXML returns, because the callers read the result
    // and the parse error at once.
    document->put_async(false);
    if (validate) {
        document->put_resolveExternals(false);
        if (IXMLDOMSchemaCollectionPtr cache = GetSchemaCache()) {
            document->putref_schemas(cache);
        } else {
            // Without a cache the request falls back to a plain parse and a logged warning, so a
            // load with validate set can succeed on text that is merely well formed.
            document->put_validateOnParse(false);
            CLogger::Instance().Log(LogLevels::Warning, u"", FormatSourceLocation(u"CXMLLoaderImpl::LoadFromString"),
                                    u"XML validation not possible. Schema cache is not available yet!", u"");
        }
    } else {
        document->put_validateOnParse(false);
        // The SetResolveExternals setting counts only for loads without validation; the validating
        // branch turns resolution off regardless.
        document->put_resolveExternals(m_resolveExternals.load());
    }
    return document;
}

IXMLDOMDocumentPtr CXMLLoaderImpl::LoadFromFile(std::u16string_view path, bool validate, INamespaceManager& namespaceManager)
{
    // Held from parsing to the error report, so that the text kept afterwards belongs to this load
    // and not to one on another thread.
    CAutoLock guard(m_lock);
    IXMLDOMDocumentPtr document = CreateDOMDocument(validate);
    if (!document->load(path)) {
        throw CBaseException(FormatSourceLocation(u"CXMLLoaderImpl::LoadFromFile"), ErrorCode::InvalidXmlFormat,
                             BuildParseErrorText(document));
    }
    namespaceManager.SetNamespaces(document);
    return document;
}

IXMLDOMDocumentPtr CXMLLoaderImpl::LoadFromString(std::u16string_view text, bool validate, INamespaceManager& namespaceManager)
{
    CAutoLock guard(m_lock);
    IXMLDOMDocumentPtr document = CreateDOMDocument(validate);
    if (!document->loadXML(text)) {
        throw CBaseException(FormatSourceLocation(u"CXMLLoaderImpl::LoadFromString"), ErrorCode::InvalidXmlFormat,
                             BuildParseErrorText(document));
    }
    namespaceManager.SetNamespaces(document);
    return document;
}

std::u16string CXMLLoaderImpl::BuildParseErrorText(const IXMLDOMDocumentPtr& document)
{
    CAutoLock guard(m_lock);
    // Emptied first, so a document without a parse error does not leave an earlier report behind.
    SetLastErrorText(std::u16string());
    IXMLDOMParseErrorPtr error = document->parseError();
    if (!error)
        return std::u16string();
    auto decimal = [](LONG value) { return plat::Utf8ToUtf16(std::to_string(value)); };
    char hex[16];
    // The cast shows a negative code as its 32-bit pattern: -1 becomes ffffffff, eight digits and
    // a terminator, which fits the buffer.
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(error->errorCode()));

    std::u16string report = u"Error #: " + plat::Utf8ToUtf16(hex);
    report += u"\n Line #: " + decimal(error->line());
    report += u"\n LinePos #: " + decimal(error->linepos());
    report += u"\n Position in File #: " + decimal(error->filepos());
    if (!error->reason().empty())
        report += u"\n Reason in File #: " + error->reason();
    if (!error->srcText().empty())
        report += u"\n Source Text #: " + error->srcText();
    if (!error->url().empty())
        report += u"\n Document URL #: " + error->url();
    SetLastErrorText(report);
    return report;
}

CBaseException CXMLLoaderImpl::TryLoad(std::u16string_view text, bool validate)
{
    CAutoLock guard(m_lock);
    return GuardCatch(u"", [&] { LoadFromString(text, validate, CNullNamespaceManager::Instance()); });
}

bool CXMLLoaderImpl::IsValid(std::u16string_view callerLocation, std::u16string_view text, bool validate)
{
    const CBaseException caught = TryLoad(text, validate);
    if (!caught.GetFlag())
        return true;
    CLogger::Instance().Log(LogLevels::Warning, u"", FormatSourceLocation(u"CXMLLoaderImpl::IsValid"), caught.GetMessage(),
                            u"XML validation at -->" + std::u16string(callerLocation) + u"<-- failed!\n" + caught.GetText());
    return false;
}

void CXMLLoaderImpl::Validate(std::u16string_view callerLocation, std::u16string_view text, bool validate)
{
    const CBaseException caught = TryLoad(text, validate);
    // Whatever made the load fail, the caller gets InvalidXmlFormat; the original text follows the
    // caller's location.
    if (caught.GetFlag())
        throw CBaseException(FormatSourceLocation(u"CXMLLoaderImpl::Validate"), ErrorCode::InvalidXmlFormat,
                             u"XML validation at -->" + std::u16string(callerLocation) + u"<-- failed!\n" + caught.GetText());
}

std::u16string CXMLLoaderImpl::GetLastErrorText()
{
    // Taking m_lock makes the caller wait for a load in progress on another thread. Reversing the
    // two locks could deadlock with BuildParseErrorText, which holds m_lock when it calls
    // SetLastErrorText.
    CAutoLock guard(m_lock);
    std::lock_guard state(m_stateLock);
    return m_lastErrorText;
}

void CXMLLoaderImpl::SetLastErrorText(std::u16string text)
{
    std::lock_guard state(m_stateLock);
    m_lastErrorText = std::move(text);
}

void CXMLLoaderImpl::ClearSchemaCache()
{
    // Declared before the guard and therefore destroyed after it: if this was the last reference,
    // the collection is freed once m_stateLock is released.
    IXMLDOMSchemaCollectionPtr dropped;
    std::lock_guard state(m_stateLock);
    m_lastErrorText.clear();
    dropped = std::exchange(m_schemaCache, nullptr);
}

IXMLDOMSchemaCollectionPtr CXMLLoaderImpl::GetSchemaCache()
{
    std::lock_guard state(m_stateLock);
    return m_schemaCache;
}

void CXMLLoaderImpl::SetSchemaCache(const IXMLDOMSchemaCollectionPtr& cache)
{
    std::lock_guard state(m_stateLock);
    m_schemaCache = cache;
}

IXMLDOMSchemaCollectionPtr CXMLLoaderImpl::EnsureSchemaCache()
{
    // Test and creation share one lock, so two threads cannot each create a collection. The mutex
    // is not recursive, so GetSchemaCache and SetLastErrorText must not be called from in here.
    std::lock_guard state(m_stateLock);
    if (!m_schemaCache) {
        IXMLDOMSchemaCollectionPtr created;
        if (FAILED(CreateSchemaCollection(created)) || !created)
            return nullptr;
        m_schemaCache = created;
    }
    return m_schemaCache;
}

bool CXMLLoaderImpl::CreateSchemaCache(std::u16string_view directory, const std::vector<std::u16string>& fileNames)
{
    SetLastErrorText(std::u16string());
    IXMLDOMSchemaCollectionPtr cache = EnsureSchemaCache();
    if (!cache)
        return false;
    bool added = false;
    // AddSchema stands left of the || so that it runs for each file even after one has succeeded.
    // The result is true when at least one schema was new: two cached files and one new one give
    // true, three cached files give false.
    for (const std::u16string& name : fileNames)
        added = AddSchema(cache, JoinPath(directory, name)) || added;
    return added;
}

bool CXMLLoaderImpl::CreateSchemaCacheFromDirectory(std::u16string_view directory, bool recursive)
{
    SetLastErrorText(std::u16string());
    std::vector<std::u16string> files;
    FindSchemaFiles(directory, files, recursive);
    IXMLDOMSchemaCollectionPtr cache = EnsureSchemaCache();
    if (!cache)
        return false;
    bool added = false;
    for (const std::u16string& file : files)
        added = AddSchema(cache, file) || added;
    return added;
}

bool CXMLLoaderImpl::AddSchema(const IXMLDOMSchemaCollectionPtr& cache, std::u16string_view path)
{
    // Only the file name forms the key: a/order.xml and b/order.xml both give x-schema:order.xml,
    // so the second is passed over.
    const std::u16string namespaceURI = u"x-schema:" + plat::FileNamePart(path);
    if (cache->contains(namespaceURI))
        return false;
    // A file that cannot be added is logged and answered with false, so the callers' loops go on
    // to the next one.
    const CBaseException caught =
        GuardCatch(FormatSourceLocation(u"CXMLLoaderImpl::AddSchema"), [&] { cache->add(namespaceURI, path); });
    if (!caught.GetFlag())
        return true;
    LogBaseException(caught, u"");
    CLogger::Instance().LogDirect(path);
    return false;
}

namespace {

// An inode number is unique within one device only, so both together identify a directory. The set
// orders by device first: (1, 9) comes before (2, 3).
struct DirectoryId {
    dev_t device;
    ino_t inode;
    bool operator<(const DirectoryId& other) const
    {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }
};

bool EndsWithXml(const std::u16string& name)
{
    const std::u16string lower = plat::ToLowerW(name);
    // The length test keeps size() - 4 from wrapping round for names under four characters;
    // lower-casing lets ORDER.XML match too.
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, u".xml") == 0;
}

void Search(const std::u16string& directory, std::vector<std::u16string>& files, bool recursive, std::set<DirectoryId>& visited)
{
    const std::string path = plat::Utf16ToUtf8(directory.empty() ? std::u16string(u".") : directory);
    struct stat self {};
    if (::stat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode))
        return;
    // Symbolic links may lead back up the tree: each directory is searched once.
    if (!visited.insert(DirectoryId{self.st_dev, self.st_ino}).second)
        return;
    DIR* handle = ::opendir(path.c_str());
    if (handle == nullptr)
        return;
    // The names are read in full and the handle closed before descending, so nesting does not pile
    // up open handles, and sorting replaces the unspecified order of readdir.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(handle);
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        const std::u16string wideName = plat::Utf8ToUtf16(name);
        const std::u16string entryPath = JoinPath(directory, wideName);
        struct stat info {};
        if (::stat(plat::Utf16ToUtf8(entryPath).c_str(), &info) != 0)
            continue; // a dangling link, or gone meanwhile
        if (S_ISDIR(info.st_mode)) {
            if (recursive)
                Search(entryPath, files, recursive, visited);
        } else if (S_ISREG(info.st_mode) && EndsWithXml(wideName)) {
            files.push_back(entryPath);
        }
    }
}

} // namespace

void CXMLLoaderImpl::FindSchemaFiles(std::u16string_view directory, std::vector<std::u16string>& files, bool recursive)
{
    // The set is fresh for each call, while found paths are appended to what files already holds.
    std::set<DirectoryId> visited;
    Search(std::u16string(directory), files, recursive, visited);
}

void CXMLLoaderImpl::CheckNamespace(const IXMLDOMDocumentPtr& document, std::u16string_view namespaceURI)
{
    if (!document)
        _com_issue_error(E_POINTER);
    const std::vector<std::u16string> used = document->namespaces();
    if (std::find(used.begin(), used.end(), namespaceURI) == used.end())
        throw CBaseException(FormatSourceLocation(u"CXMLLoaderImpl::CheckNamespace"), ErrorCode::InvalidXmlFormat,
                             namespaceURI);
}

void CXMLLoaderImpl::SetResolveExternals(bool resolve)
{
    // Read when the next document is created; documents made earlier keep their setting. The field
    // is atomic, so no lock is taken.
    m_resolveExternals = resolve;
}
