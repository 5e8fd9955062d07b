/*
 * Reads and edits a single fdt:DtmDeviceType element inside a DOM document. ReadFromXML parses a
 * text of its own, while Attach adopts a node of a document the caller already has, so edits then
 * show up in that document. The getters run queries relative to m_node and, like the editing
 * methods, throw ClassNotInitialized while there is none. The editing methods create elements
 * through m_document, insert them among their siblings in a fixed order and raise m_modified.
 * Supported and required protocols can be extracted as small documents of their own.
 */
#include "Documents/CDeviceType.h"
#include <sys/stat.h>
#include <cstdio>
#include <memory>
#include "DTMCore/IDTMStatus.h"
#include "Enumerations/EnumerationTexts.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "Utilities/CConversions.h"
#include "Utilities/CStringUtilities.h"
#include "Xml/CFdtCommonNamespaceManager.h"
#include "Xml/CXMLComparer.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "comutil.h"
#include "process.h"
#include "wtext.h"

using namespace plat::xml;

namespace {

// Thrown by both protocol extractions when no bus category qualifies, in place of an empty
// protocols document.
constexpr WORD kNoProtocolsAvailable = 536;
constexpr char16_t kFdtNamespace[] = u"x-schema:FDTDataTypesSchema.xml";

// These lists hold the siblings that must stand before a new element. Each one extends the list
// above it, which gives the order VersionInformation, SupportedLanguages, BusCategories,
// DeviceIcon, DtmDocuments, DeviceBitmap, ClassificationIds, DataSetFormats. A further kind of
// child has to be added to the list of every element that follows it.
const std::vector<std::u16string> kBeforeBusCategories = {u"fdt:VersionInformation", u"fdt:SupportedLanguages"};
const std::vector<std::u16string> kBeforeDeviceIcon = {u"fdt:VersionInformation", u"fdt:SupportedLanguages",
                                                       u"fdt:BusCategories"};
const std::vector<std::u16string> kBeforeDtmDocuments = {u"fdt:VersionInformation", u"fdt:SupportedLanguages",
                                                         u"fdt:BusCategories", u"fdt:DeviceIcon"};
const std::vector<std::u16string> kBeforeDeviceBitmap = {u"fdt:VersionInformation", u"fdt:SupportedLanguages",
                                                         u"fdt:BusCategories", u"fdt:DeviceIcon", u"fdt:DtmDocuments"};
const std::vector<std::u16string> kBeforeDataSetFormats = {
    u"fdt:VersionInformation", u"fdt:SupportedLanguages", u"fdt:BusCategories", u"fdt:DeviceIcon",
    u"fdt:DtmDocuments",       u"fdt:DeviceBitmap",       u"fdt:ClassificationIds"};

std::u16string Decimal(ULONG value) { return CConversions::to_string(value); }
std::u16string Decimal(LONG value) { return CConversions::to_string(value); }

// The empty query addresses the node itself. Callers take an empty answer to mean that the
// attribute is missing.
std::u16string AttributeOf(const IXMLDOMNodePtr& node, std::u16string_view attribute)
{
    return CXMLUtilities::GetAttributeValue(node, u"", attribute, false);
}

void SetAttribute(const IXMLDOMNodePtr& node, std::u16string_view attribute, std::u16string_view value)
{
    CXMLUtilities::SetAttributeValue(node, u"", attribute, value);
}

// Form A of the device type's guarded operations: the failure is logged and goes no further.
void LogFailure(const std::source_location& handler = std::source_location::current())
{
    // No exception is passed along, so this may only run inside a catch block, where the current
    // exception is still there to be looked up. The default argument records the line of that
    // block.
    LogCaughtException(u"", FormatSourceLocation(u"", handler));
}

// The user's short date format. Linux keeps no per-user date pattern, so the format locale (the
// first of LC_ALL, LC_TIME and LANG that is set and not empty, as POSIX chooses it for dates)
// picks one fixed pattern: German "dd.MM.yyyy"; US English (and "en" alone) "M/d/yyyy"; the
// other English, and French, Spanish and Italian locales "dd/MM/yyyy"; every other locale, "C"
// and "POSIX" included, ISO "yyyy-MM-dd".
std::u16string FormatShortDate(int year, int month, int day)
{
    // Stays empty when none of the variables is set, which leads to the ISO pattern.
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (const auto value = plat::GetEnv(name); value && !value->empty()) {
            locale = *value;
            break;
        }
    }
    // Cuts off encoding and modifier: "de_DE.UTF-8" becomes "de_DE" and then splits into "de" and
    // "DE". "C.UTF-8" becomes "C", which has no territory and falls through to ISO.
    locale = locale.substr(0, locale.find_first_of(".@"));
    const std::string language = locale.substr(0, locale.find('_'));
    const std::string territory = locale.find('_') == std::string::npos ? "" : locale.substr(locale.find('_') + 1);

    char text[256];
    // The test for US English has to come before the one for English in general. For 5 March 2024,
    // en_US gives 3/5/2024, en_GB gives 05/03/2024, de_DE gives 05.03.2024 and sv_SE gives
    // 2024-03-05.
    if (language == "de")
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
    else if (language == "en" && (territory.empty() || territory == "US"))
        std::snprintf(text, sizeof text, "%d/%d/%04d", month, day, year);
    else if (language == "en" || language == "fr" || language == "es" || language == "it")
        std::snprintf(text, sizeof text, "%02d/%02d/%04d", day, month, year);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return plat::AnsiToUtf16(text);
}

// Lets a unique_ptr close the file on every way out, exceptions included. The pointer does not
// call it for null, so a failed open needs no special case.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

// Starts without a node; until ReadFromXML or Attach supplies one, the guarded operations throw.
CDeviceType::CDeviceType() = default;

CDeviceType::CDeviceType(std::u16string_view xml, IDTMStatus* owner) : m_owner(owner)
{
    ReadFromXML(xml);
    // Has to follow ReadFromXML, which clears the flag: a device type built from a text counts as
    // modified, one that is merely read again does not.
    m_modified = true;
}

CDeviceType::~CDeviceType()
{
    m_node.Release();
    m_document.Release();
}

// Runs ahead of the try blocks in the methods that only log their failures, so a missing node
// reaches the caller as an exception even there.
void CDeviceType::CheckInitialized(std::u16string_view operation, const std::source_location& where) const
{
    if (!m_node)
        throw CBaseException(FormatSourceLocation(u"CDeviceType::" + std::u16string(operation), where.file_name(),
                                                  static_cast<int>(where.line())),
                             ErrorCode::ClassNotInitialized, u"");
}

void CDeviceType::ReadFromXML(std::u16string_view xml)
{
    CLogger::Instance().Log(LogLevels::LibraryTrace, u"", FormatSourceLocation(u"CDeviceType::LoadFromXML"), u"", u"");
    GuardRethrow(FormatSourceLocation(u"CDeviceType::ReadFromXML"), [&] {
        // Document and node are held in locals until both are found. A text that does not parse or
        // has no DtmDeviceType therefore leaves the previous content and the modified flag as they
        // were.
        IXMLDOMDocumentPtr document =
            CXMLLoader::Instance().LoadFromString(xml, false, CFdtCommonNamespaceManager::Instance());
        IXMLDOMNodePtr node = document->selectSingleNode(u"//fdt:DtmDeviceType");
        // The rejected text travels with the exception, so the report shows what was received.
        if (!node)
            throw CBaseException(FormatSourceLocation(u"CDeviceType::ReadFromXML"), ErrorCode::InvalidXmlFormat, xml);
        m_document = document;
        m_node = node;
        m_modified = false;
    });
}

// Answers the text of the element alone, without the document around it.
std::u16string CDeviceType::WriteToXML()
{
    CheckInitialized(u"WriteToXML");
    return m_node->xml();
}

// Node and document are shared, not copied. The node must belong to this document, because
// NewElement creates the children for it there. Adopting it is no edit, so the flag is cleared.
void CDeviceType::Attach(const IXMLDOMDocumentPtr& document, const IXMLDOMNodePtr& node, IDTMStatus* owner)
{
    m_document = document;
    m_node = node;
    m_owner = owner;
    m_modified = false;
}

IXMLDOMNodePtr CDeviceType::GetNode() const
{
    CheckInitialized(u"GetNode");
    // A deep copy, so that the caller can insert it into another tree without taking the element
    // out of this one.
    return m_node->cloneNode(true);
}

std::u16string CDeviceType::ReadNodeValue(std::u16string_view xpath, bool mustExist) const
{
    return CXMLUtilities::GetNodeValue(m_node, xpath, mustExist);
}

ULONG CDeviceType::ReadNumber(std::u16string_view xpath) const
{
    return CConversions::to_ulong(plat::Utf16ToAnsi(ReadNodeValue(xpath, false)).c_str(), 10);
}

std::u16string CDeviceType::GetVerInfo_Date(bool localized) const
{
    CheckInitialized(u"GetVerInfo_Date");
    const std::u16string value = ReadNodeValue(u"fdt:VersionInformation/@date", false);
    // The text as stored is the answer when no localisation is asked for, and an empty one has
    // nothing to convert.
    if (value.empty() || !localized)
        return value;
    // The variant turns the text into a date number, which is split into its parts below. The time
    // of day is read as well but not used.
    _variant_t date(value.c_str());
    date.ChangeType(VT_DATE);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The short date format starts in 1601; an earlier date is shown as it is written.
    if (!plat::PartsFromDate(date.date, &year, &month, &day, &hour, &minute, &second) || year < 1601)
        return value;
    return FormatShortDate(year, month, day);
}

std::u16string CDeviceType::GetVerInfo_Version() const
{
    CheckInitialized(u"GetVerInfo_Version");
    return ReadNodeValue(u"fdt:VersionInformation/@version", false);
}

std::u16string CDeviceType::GetVerInfo_Name() const
{
    CheckInitialized(u"GetVerInfo_Name");
    // The name is the one version attribute that must exist; date, version and vendor are read as
    // optional.
    return ReadNodeValue(u"fdt:VersionInformation/@name", true);
}

std::u16string CDeviceType::GetVerInfo_Vendor() const
{
    CheckInitialized(u"GetVerInfo_Vendor");
    return ReadNodeValue(u"fdt:VersionInformation/@vendor", false);
}

std::u16string CDeviceType::GetDeviceTypeInformation() const
{
    CheckInitialized(u"GetDeviceTypeInformation");
    return ReadNodeValue(u"@deviceTypeInformation", false);
}

std::u16string CDeviceType::GetSubDeviceType() const
{
    CheckInitialized(u"GetSubDeviceType");
    return ReadNodeValue(u"@subDeviceType", false);
}

// A failed write reaches the caller here and in SetDeviceTypeId, unlike in the setters further
// down that log it.
void CDeviceType::SetSubDeviceType(std::u16string_view subDeviceType)
{
    CheckInitialized(u"SetSubDeviceType");
    WriteAttribute(u"subDeviceType", subDeviceType);
}

ULONG CDeviceType::GetManufacturerId() const
{
    CheckInitialized(u"GetManufacturerId");
    return ReadNumber(u"@manufacturerId");
}

ULONG CDeviceType::GetDeviceTypeId() const
{
    CheckInitialized(u"GetDeviceTypeId");
    return ReadNumber(u"@deviceTypeId");
}

void CDeviceType::SetDeviceTypeId(ULONG deviceTypeId)
{
    CheckInitialized(u"SetDeviceTypeId");
    WriteAttribute(u"deviceTypeId", Decimal(deviceTypeId));
}

void CDeviceType::CopyTo(CDeviceType& target) const
{
    target = *this;
}

bool CDeviceType::IsEqual(const CDeviceType& other) const
{
    // Needs no node, unlike the getters: two empty device types are equal, an empty one and a
    // filled one are not, and the trees are compared only when both exist.
    if (!m_node || !other.m_node)
        return !m_node && !other.m_node;
    return CXMLComparer().Compare(m_node, other.m_node);
}

std::u16string CDeviceType::GetDeviceTypeInformationPath() const
{
    CheckInitialized(u"GetDeviceTypeInformationPath");
    return ReadNodeValue(u"@deviceTypeInformationPath", false);
}

std::u16string CDeviceType::GetDtmDevTypeID() const
{
    CheckInitialized(u"GetDtmDevTypeID");
    return ReadNodeValue(u"@dtmDevTypeID", false);
}

ULONG CDeviceType::GetDtmDevTypeIDVersion() const
{
    CheckInitialized(u"GetDtmDevTypeIDVersion");
    return ReadNumber(u"@dtmDevTypeIDVersion");
}

std::u16string CDeviceType::GetDeviceIcon(DeviceGraphicState state) const
{
    CheckInitialized(u"GetDeviceIcon");
    try {
        const std::u16string stateText = DeviceGraphicStateToText(state);
        // The leading dot keeps the search below this element; without it the query would start at
        // the root of the whole document, which may be larger after Attach.
        const IXMLDOMNodeListPtr icons = m_node->selectNodes(u".//fdt:DeviceIcon");
        // A single icon without a state serves every state.
        if (icons->length() == 1) {
            const IXMLDOMNodePtr icon = icons->item(0);
            const std::u16string iconState = AttributeOf(icon, u"deviceGraphicState");
            // A single icon that does name a state answers for that state only; any other request
            // gets an empty path.
            return iconState.empty() || iconState == stateText ? AttributeOf(icon, u"path") : std::u16string();
        }
        // With several icons the state has to match, so an icon without a state is no fallback for
        // a named one.
        for (const IXMLDOMNodePtr& icon : *icons) {
            if (AttributeOf(icon, u"deviceGraphicState") == stateText)
                return AttributeOf(icon, u"path");
        }
    } catch (...) {
        // A failure is logged and ends in the same empty answer as an icon that was not found.
        LogFailure();
    }
    return std::u16string();
}

// Looks for an exact match of the state text. The rule that a single icon without a state serves
// all of them does not apply to bitmaps.
std::u16string CDeviceType::GetDeviceBitmap(DeviceGraphicState state) const
{
    CheckInitialized(u"GetDeviceBitmap");
    try {
        const std::u16string stateText = DeviceGraphicStateToText(state);
        const IXMLDOMNodeListPtr bitmaps = m_node->selectNodes(u".//fdt:DeviceBitmap");
        for (const IXMLDOMNodePtr& bitmap : *bitmaps) {
            if (AttributeOf(bitmap, u"deviceGraphicState") == stateText)
                return AttributeOf(bitmap, u"path");
        }
    } catch (...) {
        LogFailure();
    }
    return std::u16string();
}

// Answers true only when a matching document with a file, URL or executable reference is found;
// kind and fileOrUrl are set only then. The parameters are written for an executable alone and
// keep the caller's value otherwise.
bool CDeviceType::GetDtmDocument(DocumentClassification classification, ULONG languageId, DocumentReferenceKind& kind,
                                 std::u16string& label, std::u16string& fileOrUrl, std::u16string& parameters) const
{
    CheckInitialized(u"GetDtmDocument");
    try {
        std::u16string query = u".//fdt:DtmDocument[@documentClassification='" + DocumentationKindToText(classification) + u"'";
        // Language 0 asks for any language. The condition is also dropped when no document carries
        // a language id, so that documents without one can still be found. Once a single document
        // has an id, a request for language 1031 adds "and @documentLanguageId='1031'" and passes
        // over those without one.
        if (languageId != 0 && m_node->selectSingleNode(u".//fdt:DtmDocument[@documentLanguageId]"))
            query += u" and @documentLanguageId='" + Decimal(languageId) + u"'";
        query += u"]";
        // When several documents fit, the first match is the one that counts.
        const IXMLDOMNodePtr document = m_node->selectSingleNode(query);
        if (!document)
            return false;
        label = AttributeOf(document, u"label");
        // The references are tried in the order file, URL, executable, and the first one present
        // decides the kind.
        if (const IXMLDOMNodePtr file = document->selectSingleNode(u"fdt:DocumentFile")) {
            kind = DocumentReferenceKind_File;
            fileOrUrl = AttributeOf(file, u"file");
            return true;
        }
        if (const IXMLDOMNodePtr url = document->selectSingleNode(u"fdt:DocumentUrl")) {
            kind = DocumentReferenceKind_URL;
            fileOrUrl = AttributeOf(url, u"url");
            return true;
        }
        if (const IXMLDOMNodePtr exe = document->selectSingleNode(u"fdt:DocumentExe")) {
            kind = DocumentReferenceKind_Executable;
            fileOrUrl = AttributeOf(exe, u"file");
            parameters = AttributeOf(exe, u"parameters");
            return true;
        }
    } catch (...) {
        LogFailure();
    }
    return false;
}

std::u16string CDeviceType::GetCurrentDataSetFormat() const
{
    CheckInitialized(u"GetCurrentDataSetFormat");
    try {
        // The path requires Current to sit directly below DataSetFormats.
        return CXMLUtilities::GetAttributeValue(m_node, u".//fdt:DataSetFormats/fdt:Current", u"dataSetID", false);
    } catch (...) {
        LogFailure();
    }
    return std::u16string();
}

// The flag is raised after the write, so a write that throws does not mark the device type as
// modified. The caller has to have checked the node.
void CDeviceType::WriteAttribute(std::u16string_view attribute, std::u16string_view value)
{
    SetAttribute(m_node, attribute, value);
    m_modified = true;
}

// A failed write is logged and not passed on, so the caller cannot tell it from a success;
// SetDtmDevTypeID and SetDtmDevTypeIDVersion behave the same way.
void CDeviceType::SetDeviceTypeInformationFromString(std::u16string_view information)
{
    CheckInitialized(u"SetDeviceTypeInformationFromString");
    try {
        WriteAttribute(u"deviceTypeInformation", information);
    } catch (...) {
        LogFailure();
    }
}

void CDeviceType::SetDtmDevTypeID(std::u16string_view id)
{
    CheckInitialized(u"SetDtmDevTypeID");
    try {
        WriteAttribute(u"dtmDevTypeID", id);
    } catch (...) {
        LogFailure();
    }
}

void CDeviceType::SetDtmDevTypeIDVersion(LONG version)
{
    CheckInitialized(u"SetDtmDevTypeIDVersion");
    try {
        WriteAttribute(u"dtmDevTypeIDVersion", Decimal(version));
    } catch (...) {
        LogFailure();
    }
}

// Stores the whole text of a file in the deviceTypeInformation attribute and, depending on the
// owner's version, its path beside it. Failures such as a missing file are logged and go no
// further.
void CDeviceType::SetDeviceTypeInformationFromFile(std::u16string_view path)
{
    CheckInitialized(u"SetDeviceTypeInformationFromFile");
    try {
        const std::string name = plat::Utf16ToUtf8(path);
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
        // A directory opens too, but has no text to read and no length worth allocating.
        struct stat info {};
        // The null test has to come first, because fileno needs an open file. Only a regular file
        // passes, which also rules out pipes and devices, whose length says nothing about their
        // content.
        if (!file || ::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
            throw CBaseException(FormatSourceLocation(u"CDeviceType::SetDeviceTypeInformationFromFile"),
                                 ErrorCode::MissingFile, u"");
        if (::fseeko(file.get(), 0, SEEK_END) != 0)
            throw CBaseException(FormatSourceLocation(u"CDeviceType::SetDeviceTypeInformationFromFile"),
                                 ErrorCode::MissingFile, u"");
        // The position at the end is the length in bytes; the file is then wound back so that the
        // read starts at its first byte.
        const off_t length = ::ftello(file.get());
        ::fseeko(file.get(), 0, SEEK_SET);
        // An empty file, or a length that could not be told (-1), leaves the information attribute
        // untouched.
        if (length > 0) {
            std::string buffer(static_cast<std::size_t>(length), '\0');
            // Only a complete read is stored; a shorter one leaves the attribute as it was.
            if (std::fread(buffer.data(), 1, buffer.size(), file.get()) == buffer.size()) {
                // The text ends at its first zero byte, as a C string read from the file would.
                WriteAttribute(u"deviceTypeInformation", plat::AnsiToUtf16(buffer.c_str()));
            }
        }
        // Without an owner the version is unknown and the path is left out, just as with version
        // 0.
        if (m_owner != nullptr && m_owner->GetFdtVersion() > 0)
            WriteAttribute(u"deviceTypeInformationPath", path);
    } catch (...) {
        LogFailure();
    }
}

// The element is created by the document but not inserted; until a caller places it, the tree is
// unchanged. The namespace is passed along so that the fdt prefix is bound and later fdt: queries
// can find the element.
IXMLDOMElementPtr CDeviceType::NewElement(std::u16string_view name) const
{
    const IXMLDOMElementPtr element(m_document->createNode(NODE_ELEMENT, u"fdt:" + std::u16string(name), kFdtNamespace));
    if (!element)
        throw CBaseException(FormatSourceLocation(u"CDeviceType::NewElement"), ErrorCode::OutOfMemory, std::u16string(name));
    return element;
}

// Answers the container the query finds, or inserts a new one behind the named siblings. Query and
// name have to describe the same element, otherwise the new one is not found again and the call
// throws.
IXMLDOMNodePtr CDeviceType::EnsureContainer(std::u16string_view query, std::u16string_view name,
                                            const std::vector<std::u16string>& precedingNames)
{
    if (IXMLDOMNodePtr container = m_node->selectSingleNode(query))
        return container;
    CXMLUtilities::InsertChildOrdered(m_node, NewElement(name), precedingNames);
    // Asked for again instead of using the element just created, which confirms that it arrived
    // where the query looks for it.
    IXMLDOMNodePtr container = m_node->selectSingleNode(query);
    if (!container)
        throw CBaseException(FormatSourceLocation(u"CDeviceType::EnsureContainer"), ErrorCode::OutOfMemory, u"");
    return container;
}

void CDeviceType::SetVersionInfo(std::u16string_view name, std::u16string_view vendor, std::u16string_view version,
                                 std::u16string_view date)
{
    CheckInitialized(u"SetVersionInfo");
    GuardRethrow(FormatSourceLocation(u"CDeviceType::SetVersionInfo"), [&] {
        // The empty list means that no sibling has to come first, so VersionInformation leads the
        // children. An existing element is reused and its four attributes are overwritten, with
        // empty texts too.
        const IXMLDOMNodePtr information = EnsureContainer(u"./fdt:VersionInformation", u"VersionInformation", {});
        SetAttribute(information, u"name", name);
        SetAttribute(information, u"vendor", vendor);
        SetAttribute(information, u"version", version);
        SetAttribute(information, u"date", date);
        m_modified = true;
    });
}

void CDeviceType::AddDeviceIcon(DeviceGraphicState state, std::u16string_view path)
{
    CheckInitialized(u"AddDeviceIcon");
    // The icon without a state is kept once: a new path replaces the old one.
    if (state == DeviceGraphicState_None) {
        // Selects only an icon that lacks the state attribute. When there is none, the code falls
        // through and creates it like any other icon.
        if (const IXMLDOMNodePtr stateless = m_node->selectSingleNode(u".//fdt:DeviceIcon[not(@deviceGraphicState)]")) {
            SetAttribute(stateless, u"path", path);
            m_modified = true;
            return;
        }
    }
    // A named state gets a new element on each call, even when an icon for that state is already
    // there.
    const IXMLDOMElementPtr icon = NewElement(u"DeviceIcon");
    if (state != DeviceGraphicState_None)
        SetAttribute(icon, u"deviceGraphicState", DeviceGraphicStateToText(state));
    SetAttribute(icon, u"path", path);
    CXMLUtilities::InsertChildOrdered(m_node, icon, kBeforeDeviceIcon);
    m_modified = true;
}

// The state is written for every value, since GetDeviceBitmap finds a bitmap by comparing this
// text.
void CDeviceType::AddDeviceBitmap(DeviceGraphicState state, std::u16string_view path)
{
    CheckInitialized(u"AddDeviceBitmap");
    const IXMLDOMElementPtr bitmap = NewElement(u"DeviceBitmap");
    SetAttribute(bitmap, u"deviceGraphicState", DeviceGraphicStateToText(state));
    SetAttribute(bitmap, u"path", path);
    CXMLUtilities::InsertChildOrdered(m_node, bitmap, kBeforeDeviceBitmap);
    m_modified = true;
}

void CDeviceType::AddDtmDocument(DocumentClassification classification, ULONG languageId, DocumentReferenceKind kind,
                                 std::u16string_view label, std::u16string_view fileOrUrl, std::u16string_view parameters)
{
    CheckInitialized(u"AddDtmDocument");
    const IXMLDOMElementPtr document = NewElement(u"DtmDocument");
    SetAttribute(document, u"label", label);
    SetAttribute(document, u"documentClassification", DocumentationKindToText(classification));
    // Language 0 writes no attribute, in keeping with GetDtmDocument, where 0 sets no condition on
    // the language.
    if (languageId != 0)
        SetAttribute(document, u"documentLanguageId", Decimal(languageId));

    IXMLDOMElementPtr reference;
    // Each kind has its own element and attribute names, which GetDtmDocument looks for again; a
    // new kind has to be added in both places. The parameters are stored for an executable only.
    switch (kind) {
    case DocumentReferenceKind_File:
        reference = NewElement(u"DocumentFile");
        SetAttribute(reference, u"file", fileOrUrl);
        break;
    case DocumentReferenceKind_URL:
        reference = NewElement(u"DocumentUrl");
        SetAttribute(reference, u"url", fileOrUrl);
        break;
    case DocumentReferenceKind_Executable:
        reference = NewElement(u"DocumentExe");
        SetAttribute(reference, u"file", fileOrUrl);
        SetAttribute(reference, u"parameters", parameters);
        break;
    }
    // An unknown kind leaves no reference: it fails as the DOM does for a missing node, before
    // anything reaches the element.
    if (!reference)
        throw XmlError(E_POINTER, u"Invalid pointer");
    CXMLUtilities::AddChild(document, reference, false, true);

    // Fetched only when the document element is complete, so that an unknown kind does not leave
    // an empty container behind.
    const IXMLDOMNodePtr documents = EnsureContainer(u".//fdt:DtmDocuments", u"DtmDocuments", kBeforeDtmDocuments);
    CXMLUtilities::AddChild(documents, document, false, true);
    m_modified = true;
}

// Adds one category with up to two communication entries. A kind that is neither supported nor
// required leaves the category without an entry, and ExtractRequiredProtocols then treats it as
// required.
void CDeviceType::AddBusCategory(std::u16string_view busCategory, std::u16string_view busCategoryName,
                                 CommunicationKind kind)
{
    CheckInitialized(u"AddBusCategory");
    const IXMLDOMNodePtr categories = EnsureContainer(u".//fdt:BusCategories", u"BusCategories", kBeforeBusCategories);
    const IXMLDOMElementPtr category = NewElement(u"BusCategory");
    SetAttribute(category, u"busCategory", busCategory);
    if (!busCategoryName.empty())
        SetAttribute(category, u"busCategoryName", busCategoryName);
    // Each entry goes first, so "supported" ends up before "required".
    auto addEntry = [&](LONG supportKind) {
        const IXMLDOMElementPtr entry = NewElement(u"CommunicationTypeEntry");
        SetAttribute(entry, u"communicationType", SupportKindToText(supportKind));
        CXMLUtilities::AddChild(category, entry, false, true);
    };
    // SupportedAndRequired passes both tests and gets two entries, so the category appears in both
    // extracted documents.
    if (kind == CommunicationKind_Required || kind == CommunicationKind_SupportedAndRequired)
        addEntry(CommunicationKind_Required);
    if (kind == CommunicationKind_Supported || kind == CommunicationKind_SupportedAndRequired)
        addEntry(CommunicationKind_Supported);
    // Attached last, when attributes and entries are in place. No search for an equal category is
    // made, so adding the same one twice gives two elements.
    CXMLUtilities::AddChild(categories, category, false, true);
    m_modified = true;
}

// Keeps to one Current entry: it creates the container together with the entry, updates an entry
// that exists, or adds one to a container that has none.
void CDeviceType::AddCurrentDataSetFormat(std::u16string_view dataSetId, std::u16string_view description)
{
    CheckInitialized(u"AddCurrentDataSetFormat");
    // Shared by the two cases that need a new entry. An empty description writes no attribute
    // here.
    auto newCurrent = [&] {
        const IXMLDOMElementPtr current = NewElement(u"Current");
        SetAttribute(current, u"dataSetID", dataSetId);
        if (!description.empty())
            SetAttribute(current, u"description", description);
        return current;
    };
    IXMLDOMNodePtr formats = m_node->selectSingleNode(u".//fdt:DataSetFormats");
    if (!formats) {
        formats = NewElement(u"DataSetFormats");
        CXMLUtilities::InsertChildOrdered(m_node, formats, kBeforeDataSetFormats);
        CXMLUtilities::AddChild(formats, newCurrent(), false, true);
    } else if (const IXMLDOMNodePtr current = m_node->selectSingleNode(u".//fdt:Current")) {
        SetAttribute(current, u"dataSetID", dataSetId);
        // Written even when empty, unlike for a new entry, so that the description of the previous
        // format does not stay beside the new id.
        SetAttribute(current, u"description", description);
    } else {
        CXMLUtilities::AddChild(formats, newCurrent(), false, true);
    }
    m_modified = true;
}

void CDeviceType::AddSupportedDataSetFormat(std::u16string_view dataSetId, LevelOfSupport level,
                                            std::u16string_view description)
{
    CheckInitialized(u"AddSupportedDataSetFormat");
    // Relies on the container from AddCurrentDataSetFormat and does not create it. Without it the
    // call logs an error, adds nothing and leaves the modified flag alone, but does not throw.
    const IXMLDOMNodePtr formats = m_node->selectSingleNode(u".//fdt:DataSetFormats");
    if (!formats) {
        CLogger::Instance().Log(LogLevels::Error, u"", FormatSourceLocation(u"CDeviceType::AddSupportedDataSetFormat"),
                                u"You should call CDeviceType::AddCurrentDataSetFormat first.", u"");
        return;
    }
    const IXMLDOMElementPtr supported = NewElement(u"Supported");
    SetAttribute(supported, u"dataSetID", dataSetId);
    SetAttribute(supported, u"levelOfSupport", CompletenessToText(level));
    SetAttribute(supported, u"description", description);
    CXMLUtilities::AddChild(formats, supported, false, false);
    m_modified = true;
}

bool CDeviceType::HasProtocol(std::u16string_view busCategory) const
{
    CheckInitialized(u"HasProtocol");
    // Looks at every bus category, whether it is supported, required or without an entry.
    const IXMLDOMNodeListPtr ids = m_node->selectNodes(u".//fdt:BusCategory/@busCategory");
    for (const IXMLDOMNodePtr& id : *ids) {
        if (CStringUtilities::Compare(id->nodeValue().value_or(std::u16string()), busCategory, true))
            return true;
    }
    return false;
}

// The text goes in unescaped, so it must be finished BusCategory XML. The root declares the fdt
// prefix for it.
std::u16string CDeviceType::BuildProtocolsDocument(const std::u16string& busCategories) const
{
    return u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMProtocolsSchema.xml' "
           u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:BusCategories>" +
           busCategories + u"</fdt:BusCategories></FDT>";
}

// Copies the categories with at least one "supported" entry, with all their entries, so one that
// is also required keeps both.
std::u16string CDeviceType::ExtractSupportedProtocols() const
{
    CheckInitialized(u"ExtractSupportedProtocols");
    const IXMLDOMNodeListPtr supported =
        m_node->selectNodes(u".//fdt:BusCategory[fdt:CommunicationTypeEntry/@communicationType='supported']");
    if (supported->length() == 0)
        throw CBaseException(FormatSourceLocation(u"CDeviceType::ExtractSupportedProtocols"), kNoProtocolsAvailable, u"");
    std::u16string categories;
    for (const IXMLDOMNodePtr& category : *supported)
        categories += category->xml();
    return BuildProtocolsDocument(categories);
}

// Not const, because a category without an entry is completed in the tree itself and not just in
// the answer.
std::u16string CDeviceType::ExtractRequiredProtocols()
{
    CheckInitialized(u"ExtractRequiredProtocols");
    std::u16string categories;
    LONG count = 0;
    // Collected before the loop below adds its entries, so that a category completed there is not
    // listed twice. With A unnamed and B required the first call answers B, A; on the next call A
    // is required too and document order gives A, B.
    const IXMLDOMNodeListPtr required =
        m_node->selectNodes(u".//fdt:BusCategory[fdt:CommunicationTypeEntry/@communicationType='required']");
    for (const IXMLDOMNodePtr& category : *required) {
        categories += category->xml();
        ++count;
    }
    // A bus category that names no communication type is required; it says so from now on.
    const IXMLDOMNodeListPtr unnamed = m_node->selectNodes(u".//fdt:BusCategory[not(fdt:CommunicationTypeEntry)]");
    for (const IXMLDOMNodePtr& category : *unnamed) {
        const IXMLDOMElementPtr entry = NewElement(u"CommunicationTypeEntry");
        const IXMLDOMAttributePtr type = m_document->createAttribute(u"communicationType");
        type->put_value(u"required");
        entry->attributes()->setNamedItem(type);
        // The entry has to be in place before the category's text is taken, otherwise the text
        // would not say "required".
        CXMLUtilities::InsertChildOrdered(category, entry, {});
        categories += category->xml();
        ++count;
    }
    if (count == 0)
        throw CBaseException(FormatSourceLocation(u"CDeviceType::ExtractRequiredProtocols"), kNoProtocolsAvailable, u"");
    const std::u16string protocols = BuildProtocolsDocument(categories);
    // Checked before it is returned, so that an error raised by the validation keeps the text from
    // the caller; the supported protocols are returned without this step.
    CXMLLoader::Instance().Validate(FormatSourceLocation(u"CDeviceType::ExtractRequiredProtocols"), protocols, true);
    return protocols;
}
