/*
 * Turns log calls into CSV lines or XML entries and appends them to a ring of files, or sends them
 * to the debugger output when no file takes them. Configure reads the settings, opens the file and
 * sets the configured flag last; until then the log calls return false. A log call is filtered by
 * level without the lock, then formatted and written under m_lock, which also guards the shared
 * XML template, the stream and the ring index. Configure still holds that lock when it writes the
 * header through LogDirect, so the lock has to be re-entrant.
 */
#include "Logging/CRingLogger.h"
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <sys/stat.h>
#include <cstdio>
#include <stdexcept>
#include "Enumerations/EnumerationTexts.h"
#include "Logging/DebugOutput.h"
#include "SystemInfo/CFileVersionReader.h"
#include "SystemInfo/CWinOSInfo.h"
#include "Threading/CAutoLock.h"
#include "Utilities/CConversions.h"
#include "Xml/CXMLLoader.h"
#include "clock.h"
#include "paths.h"
#include "winthread.h"
#include "wtext.h"

namespace {

using plat::xml::IXMLDOMDocumentPtr;
using plat::xml::IXMLDOMNodePtr;

// Both templates are filled in place for each entry, so the elements and attributes that XmlForm
// looks up must exist here under the same names.
const char* const kLog4netTemplate =
    "<log4net:event logger=\"\" timestamp=\"\" level=\"\" thread=\"\">"
    "<log4net:message></log4net:message>"
    "<log4net:properties><log4net:data name=\"Details\" value=\"\"/></log4net:properties>"
    "<log4net:locationInfo class=\"\" method=\"\" file=\"\" line=\"\"/>"
    "</log4net:event>";
const char* const kEntryTemplate =
    "<LogEntry><TimeStamp/><Thread/><Level/><Logger/><Class/><Message/><Details/></LogEntry>";
// Copies the entry unchanged; what matters are the output settings: indentation, and no XML
// declaration, which could not be repeated before each entry of one file.
const char* const kIdentityStylesheet =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"xml\" indent=\"yes\" omit-xml-declaration=\"yes\" encoding=\"UTF-8\"/>"
    "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/></xsl:copy>"
    "</xsl:template></xsl:stylesheet>";

std::string Utf8(std::u16string_view text) { return plat::Utf16ToUtf8(text); }
std::string Ansi(std::u16string_view text) { return plat::Utf16ToAnsi(text); }

// The attribute's text, or nothing when the configuration does not carry it.
std::optional<std::u16string> Setting(const IXMLDOMDocumentPtr& document, std::u16string_view query)
{
    IXMLDOMNodePtr node = document->selectSingleNode(query);
    if (!node) return std::nullopt;
    return node->text();
}

// A decimal number, or nothing when the text is none.
std::optional<long long> Decimal(const std::u16string& text)
{
    // The signed conversion is tried only after the unsigned one has thrown; a second exception
    // means no number.
    try {
        return CConversions::to_ulong(Ansi(text).c_str(), 10);
    } catch (const std::exception&) {
    }
    try {
        return CConversions::to_long(Ansi(text).c_str(), 10);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Starts from level 1, lets TextToLogLevel change it and then lets a number from 1 to 5 win: "4"
// gives 4, while "9" keeps what the text lookup left.
int LevelSetting(const std::u16string& text)
{
    LONG level = 1;
    TextToLogLevel(text, level);
    const std::optional<long long> number = Decimal(text);
    if (number && *number >= 1 && *number <= 5) level = static_cast<LONG>(*number);
    return level;
}

std::string TimeStamp(bool log4net)
{
    const plat::SYSTEMTIME_PARTS t = plat::LocalNow();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer,
                  log4net ? "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00" : "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
    return buffer;
}

// Joins name and category with a point; without a name, as in the lines of LogDirect, the category
// text stands alone.
std::u16string LoggerColumn(int category, std::u16string_view loggerName)
{
    const std::u16string categoryText = LogCategoryToText(category);
    if (loggerName.empty()) return categoryText;
    return std::u16string(loggerName) + u"." + categoryText;
}

// A file that cannot be examined counts as 0 bytes, so ReadSettings sees a ring file not yet
// created as one with room.
unsigned long long FileSize(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
}

// Puts a CR before each LF that has none: "a\nb\r\nc" becomes "a\r\nb\r\nc", and existing pairs
// stay as they are.
std::string WithCrLf(const std::string& text)
{
    std::string result;
    result.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\n' && (result.empty() || result.back() != '\r')) result += '\r';
        result += c;
    }
    return result;
}

} // namespace

// The parsed entry template with its seven value nodes, and the identity stylesheet.
struct CRingLogger::XmlForm {
    xmlDocPtr entry = nullptr;
    xsltStylesheetPtr stylesheet = nullptr;
    // These seven pointers refer to nodes owned by entry and must not be freed on their own; Put
    // replaces their content, not the nodes.
    xmlNodePtr timeStamp = nullptr;
    xmlNodePtr thread = nullptr;
    xmlNodePtr level = nullptr;
    xmlNodePtr logger = nullptr;
    xmlNodePtr className = nullptr;
    xmlNodePtr message = nullptr;
    xmlNodePtr details = nullptr;

    explicit XmlForm(bool log4net)
    {
        std::string text = log4net ? kLog4netTemplate : kEntryTemplate;
        // Parsed without a namespace declaration: the prefix is restored in the output.
        for (char& c : text)
            if (c == ':') c = '_';
        entry = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        xmlDocPtr sheet = xmlReadMemory(kIdentityStylesheet, static_cast<int>(std::char_traits<char>::length(
                                                                 kIdentityStylesheet)),
                                        nullptr, nullptr, XML_PARSE_NONET);
        if (sheet != nullptr) {
            // On success the stylesheet takes over the parsed document and frees it with itself;
            // after a failure the document still belongs to this code.
            stylesheet = xsltParseStylesheetDoc(sheet);
            if (stylesheet == nullptr) xmlFreeDoc(sheet);
        }
        if (entry == nullptr || stylesheet == nullptr) throw std::runtime_error("log entry template");
        xmlNodePtr root = xmlDocGetRootElement(entry);
        if (log4net) {
            logger = Attribute(root, "logger");
            timeStamp = Attribute(root, "timestamp");
            level = Attribute(root, "level");
            thread = Attribute(root, "thread");
            message = Child(root, "log4net_message");
            details = Attribute(Child(Child(root, "log4net_properties"), "log4net_data"), "value");
            className = Attribute(Child(root, "log4net_locationInfo"), "class");
        } else {
            timeStamp = Child(root, "TimeStamp");
            thread = Child(root, "Thread");
            level = Child(root, "Level");
            logger = Child(root, "Logger");
            className = Child(root, "Class");
            message = Child(root, "Message");
            details = Child(root, "Details");
        }
    }
    ~XmlForm()
    {
        if (stylesheet != nullptr) xsltFreeStylesheet(stylesheet);
        if (entry != nullptr) xmlFreeDoc(entry);
    }
    // A copy would free the same document and stylesheet a second time.
    XmlForm(const XmlForm&) = delete;
    XmlForm& operator=(const XmlForm&) = delete;

    // Searches direct children only and throws instead of answering null, so a lookup that does
    // not match the template makes Configure fail rather than a later log call.
    static xmlNodePtr Child(xmlNodePtr parent, const char* name)
    {
        for (xmlNodePtr n = parent != nullptr ? parent->children : nullptr; n != nullptr; n = n->next)
            if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST name)) return n;
        throw std::runtime_error("log entry template");
    }
    // The cast relies on libxml2 giving attributes and nodes the same leading fields; it lets Put
    // fill attributes and elements alike.
    static xmlNodePtr Attribute(xmlNodePtr element, const char* name)
    {
        xmlAttrPtr attribute = xmlHasProp(element, BAD_CAST name);
        if (attribute == nullptr) throw std::runtime_error("log entry template");
        return reinterpret_cast<xmlNodePtr>(attribute);
    }
    static void Put(xmlNodePtr node, const std::string& utf8)
    {
        // Plain text content: the value is escaped when the entry is written.
        xmlChar* escaped = xmlEncodeSpecialChars(node->doc, BAD_CAST utf8.c_str());
        // xmlNodeSetContent expands entity references in its input, so a raw ampersand has to
        // arrive escaped to be stored as itself.
        xmlNodeSetContent(node, escaped);
        xmlFree(escaped);
    }

    std::string Serialise()
    {
        xmlDocPtr result = xsltApplyStylesheet(stylesheet, entry, nullptr);
        if (result == nullptr) throw std::runtime_error("log entry transform");
        xmlChar* text = nullptr;
        int length = 0;
        const int rc = xsltSaveResultToString(&text, &length, result, stylesheet);
        // Released before the check, so that the failing path frees the result as well.
        xmlFreeDoc(result);
        if (rc != 0 || text == nullptr) throw std::runtime_error("log entry transform");
        // The text was allocated by the library and has to go back through xmlFree, hence the
        // copy.
        std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        xmlFree(text);
        return out;
    }
};

CRingLogger::CRingLogger() = default;

CRingLogger::~CRingLogger()
{
    CAutoLock guard(m_lock);
    if (m_file.is_open()) m_file.close();
}

bool CRingLogger::LogDirect(std::u16string_view message)
{
    if (!IsConfigured()) return false;
    // Direct lines have the fixed threshold 5 in LogCategory, so level 3 passes whatever levels
    // are configured.
    return LogCategory(LogCategories::Direct, LogLevels::Info, u"", u"", message, u"");
}

bool CRingLogger::Log(int level, std::u16string_view loggerName, std::u16string_view className,
                      std::u16string_view message, std::u16string_view details)
{
    return LogCategory(LogCategories::Default, level, loggerName, className, message, details);
}

bool CRingLogger::LogCategory(int category, int level, std::u16string_view loggerName,
                              std::u16string_view className, std::u16string_view message,
                              std::u16string_view details)
{
    // A line passes when its level is at most the threshold: with threshold 2, levels 1 and 2 are
    // written and 3 is dropped. Communication lines have a threshold of their own.
    int threshold = m_logLevel.load(std::memory_order_relaxed);
    if (category == LogCategories::Communication) threshold = m_logLevelCommunication.load(std::memory_order_relaxed);
    else if (category == LogCategories::Direct) threshold = LogLevels::LibraryTrace;
    // Tested before the lock is taken, so a dropped line costs neither waiting nor formatting.
    if (!IsConfigured() || level > threshold) return false;
    CAutoLock guard(m_lock);
    // Formatting can throw, for instance when the XML transform fails; the caller then gets false
    // instead of the exception.
    try {
        const std::string line = m_logFormat == 2
                                     ? BuildXmlEntry(category, level, loggerName, className, message, details)
                                     : BuildCsvLine(category, level, loggerName, className, message, details);
        return WriteLine(line);
    } catch (...) {
        return false;
    }
}

// Builds the stamp, thread, level and four quoted fields, each followed by the separator, the last
// one too. With ";" as separator, thread 12 and level 2, the text after the stamp begins
// ";[TID=12];2;".
std::string CRingLogger::BuildCsvLine(int category, int level, std::u16string_view loggerName,
                                      std::u16string_view className, std::u16string_view message,
                                      std::u16string_view details)
{
    const plat::SYSTEMTIME_PARTS t = plat::LocalNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.milliseconds);
    const std::string separator = Ansi(m_separator);
    std::string line = stamp;
    line += separator;
    line += "[TID=" + std::to_string(::GetCurrentThreadId()) + "]" + separator;
    line += std::to_string(level) + separator;
    const auto quoted = [&](std::u16string_view field) {
        line += '"';
        line += Ansi(field);
        line += '"';
        line += separator;
    };
    quoted(LoggerColumn(category, loggerName));
    quoted(className);
    quoted(message);
    quoted(details);
    line += "\r\n";
    return line;
}

// Refills the one shared template, so it may run only with m_lock held. All seven nodes are
// overwritten each time, which leaves nothing of the previous entry behind.
std::string CRingLogger::BuildXmlEntry(int category, int level, std::u16string_view loggerName,
                                       std::u16string_view className, std::u16string_view message,
                                       std::u16string_view details)
{
    // Set whenever the format is 2, because ReadSettings creates the form before it raises the
    // configured flag.
    XmlForm& form = *m_xml;
    XmlForm::Put(form.timeStamp, TimeStamp(m_log4netForm));
    XmlForm::Put(form.thread, std::to_string(::GetCurrentThreadId()));
    XmlForm::Put(form.level, std::to_string(level));
    XmlForm::Put(form.logger, Utf8(LoggerColumn(category, loggerName)));
    XmlForm::Put(form.className, Utf8(className));
    XmlForm::Put(form.message, Utf8(message));
    XmlForm::Put(form.details, Utf8(details));
    const std::string serialised = form.Serialise();
    std::string entry;
    entry.reserve(serialised.size());
    for (std::size_t i = 0; i < serialised.size(); ++i) {
        const char c = serialised[i];
        if (c == '\r' && i > 0 && serialised[i - 1] == '>') {
            entry += ' ';
        } else if ((c == '<' || c == '/') && serialised.compare(i + 1, 8, "log4net_") == 0) {
            // Restores the prefix in opening and closing tags. For "<log4net_event", i stands on
            // "<"; after "<log4net:" is written, skipping 8 characters and the loop's own step
            // lead to the "e" of "event".
            entry += c;
            entry += "log4net:";
            i += 8;
        } else {
            entry += c;
        }
    }
    // The transform delivers UTF-8 while the CSV lines are ANSI; converting here gives WriteLine
    // the same encoding from both formats.
    return plat::Utf8ToAnsi(WithCrLf(entry));
}

// The limit is tested before writing, so a line is never split and may run past it. With a limit
// of 1000, a 50-byte line at position 990 is written whole, and the next one, at 1040, moves to
// another file.
bool CRingLogger::WriteLine(const std::string& line)
{
    if (m_file.is_open()) {
        const std::streamoff position = m_file.tellp();
        if (m_maxSizeInBytes == 0 ||
            (position >= 0 && static_cast<unsigned long long>(position) <= m_maxSizeInBytes)) {
            m_file << line;
            m_file.flush();
            return true;
        }
        // With 0 files there is no ring: the full file stays open and further lines go to the
        // debugger output.
        if (m_numberOfFiles > 0) {
            m_file.close();
            // With 3 files the index runs 0, 1, 2, 0; with 1 file it stays 0. The file is opened
            // with truncation, so its earlier entries are lost.
            m_fileIndex = m_fileIndex + 1 >= m_numberOfFiles ? 0 : m_fileIndex + 1;
            if (OpenFile(m_fileIndex, true)) {
                m_file << line;
                m_file.flush();
                return true;
            }
        }
    }
    // Reached without a file, with a full file and no ring, or when the next ring file did not
    // open. In that last case the stream is closed and later lines come here too. The line counts
    // as written.
    OutputDebugStringA(line.c_str());
    return true;
}

std::string CRingLogger::GetFileName(int index) const
{
    std::string directory = m_directory;
    if (!directory.empty()) directory += '/';
    const std::string extension = m_extension.empty() ? std::string() : "." + m_extension;
    if (index == 0) return directory + m_baseName + extension;
    return directory + m_baseName + "_" + std::to_string(index) + extension;
}

bool CRingLogger::OpenFile(int index, bool truncate)
{
    // Binary mode keeps the CR LF pairs as they were built; a text stream on Windows would add
    // another CR.
    m_file.open(GetFileName(index), std::ios::binary | std::ios::out | (truncate ? std::ios::trunc : std::ios::app));
    return m_file.is_open();
}

// Undoes a failed configuration; the caller holds m_lock. Settings already read are kept and
// remain in force in a later attempt whose text does not set them.
void CRingLogger::Reset()
{
    if (m_file.is_open()) m_file.close();
    m_xml.reset();
    m_configured.store(false, std::memory_order_release);
}

bool CRingLogger::Configure(std::u16string_view configuration)
{
    CAutoLock guard(m_lock);
    // The first successful configuration stands: a later call answers true without reading its
    // text.
    if (IsConfigured()) return true;
    try {
        ReadSettings(configuration);
    } catch (...) {
        Reset();
    }
    // Also reached without an exception, when the log file could not be opened.
    if (!IsConfigured()) return false;
    // LogDirect drops lines until the configured flag is set, so the header has to follow
    // ReadSettings.
    WriteHeader(configuration);
    return true;
}

void CRingLogger::ReadSettings(std::u16string_view configuration)
{
    IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(configuration, false);
    // Stays true when no outFile is given; the lines then go to the debugger output. A file that
    // cannot be opened makes it false.
    bool configured = true;
    const std::optional<std::u16string> outFile = Setting(document, u"//Configuration/@outFile");
    if (outFile && !outFile->empty()) {
        // The extension follows the last "." of the file name; the directory is what precedes
        // the last separator.
        std::string path = plat::Utf16ToUtf8(*outFile);
        const std::size_t dot = path.rfind('.');
        const std::size_t slash = path.find_last_of("/\\");
        m_extension.clear();
        // "logs.d/app.log" gives directory "logs.d", base "app" and extension "log". In
        // "logs.d/app" the last dot lies before the separator and belongs to the directory, so the
        // extension stays empty.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            m_extension = path.substr(dot + 1);
            path.erase(dot);
        }
        m_directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
        m_baseName = slash == std::string::npos ? path : path.substr(slash + 1);

        const std::optional<std::u16string> truncate = Setting(document, u"//@truncate");
        const std::optional<long long> maxSize = Decimal(Setting(document, u"//@maxSizeInBytes").value_or(u""));
        // 0 stands for no limit and also results from a missing, negative or unreadable value.
        m_maxSizeInBytes = maxSize && *maxSize > 0 ? static_cast<unsigned long long>(*maxSize) : 0;
        const std::optional<long long> files = Decimal(Setting(document, u"//@numberOfMaxLogFiles").value_or(u""));
        // 0 is accepted and turns the ring off; a missing, unreadable, negative or too large value
        // gives 1.
        m_numberOfFiles = files && *files >= 0 && *files <= 0x7FFFFFFF ? static_cast<int>(*files) : 1;

        bool truncateFile = false;
        m_fileIndex = 0;
        if (truncate && *truncate == u"1") {
            truncateFile = true;
        } else if (m_maxSizeInBytes != 0) {
            // Resumes in the first ring file below the limit: with a limit of 1000 and sizes 1200,
            // 400 and 0, index 1 is taken. When none has room, index 0 stays. The name parts and
            // both limits must be set before this loop.
            for (int i = 0; i < m_numberOfFiles; ++i) {
                if (FileSize(GetFileName(i)) < m_maxSizeInBytes) {
                    m_fileIndex = i;
                    break;
                }
            }
        }
        configured = OpenFile(m_fileIndex, truncateFile);
    }

    // A missing attribute leaves the level as it is, which is 2 in a new logger.
    if (const auto level = Setting(document, u"//Configuration/@logLevel")) m_logLevel = LevelSetting(*level);
    if (const auto level = Setting(document, u"//Configuration/@logLevelCommunication"))
        m_logLevelCommunication = LevelSetting(*level);
    if (const auto format = Setting(document, u"//Configuration/@logFormat")) {
        LONG value = 1;
        TextToLogFormat(*format, value);
        // A number wins over the text lookup, but only 1 or 2; "7" keeps what TextToLogFormat
        // left.
        const std::optional<long long> number = Decimal(*format);
        if (number && (*number == 1 || *number == 2)) value = static_cast<LONG>(*number);
        m_logFormat = value;
    }
    if (const auto details = Setting(document, u"//Configuration/@logFormatDetails")) {
        // The same attribute selects the form of XML entries in format 2 and is the CSV separator
        // otherwise, so the format has to be settled first.
        if (m_logFormat == 2) {
            bool log4net = false;
            TextToLogFormatDetails(*details, log4net);
            const std::optional<long long> number = Decimal(*details);
            if (number && (*number == 0 || *number == 1)) log4net = *number == 1;
            m_log4netForm = log4net;
        } else {
            m_separator = *details;
        }
    }
    // Built once both format settings are final, since the form decides the template. An exception
    // from here ends in Reset.
    if (m_logFormat == 2) m_xml = std::make_unique<XmlForm>(m_log4netForm);
    // Stored last and with release order: a thread that sees the flag set in IsConfigured also
    // sees the settings written above.
    m_configured.store(configured, std::memory_order_release);
}

void CRingLogger::WriteHeader(std::u16string_view configuration)
{
    const CWinOSInfo os;
    LogDirect(u"OS Name:                  " + os.GetOSName());
    LogDirect(u"OS Version:               " + os.GetVersionText());
    std::unique_ptr<CFileVersionReader> host(CreateFileVersionReader());
    // The reader is null when memory runs out, and opening fails for a host without version texts;
    // the header then lacks the two application lines.
    if (host && host->OpenModule(nullptr)) {
        LogDirect(u"FrameApplication:         " + host->GetProductName());
        LogDirect(u"FrameApplication Version: " + host->GetFileVersion());
    }
    LogDirect(configuration);
}
