// Loading documents: parse with libxml2, drop white-space-only text, note the namespaces met,
// validate, and report the first failure in the parser's parse-error fields.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unordered_set>
#include "dom_internal.h"
#include "wtext.h"

namespace plat::xml {

using namespace detail;

namespace {

// Per thread, so a load that blocks externals on one thread does not change what GuardedLoader
// answers on another. LoadInto sets it just before parsing and clears it once the parser context
// is freed.
thread_local bool t_blockExternals = false;
// Filled by InstallLoader before GuardedLoader is registered, so the guard has a loader to pass to
// from its first call.
xmlExternalEntityLoader g_defaultLoader = nullptr;

// While this layer parses a document that does not resolve externals, external entities and
// DTDs are not read; every other use of libxml2 in the process keeps the default behaviour.
xmlParserInputPtr GuardedLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt)
{
    if (t_blockExternals)
        return nullptr;
    return g_defaultLoader(url, id, ctxt);
}

void InstallLoader()
{
    // The loader hook is shared by the whole process. A second run would read GuardedLoader back
    // as the default, and the guard would then call itself without end.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        g_defaultLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(GuardedLoader);
    });
}

// Holds the first error of one parse or validation. Once have is set, later errors are ignored,
// since they are often just consequences of the first. A line or column of 0 means the position is
// not known.
struct Collector {
    bool have = false;
    int code = 0;
    int line = 0;
    int column = 0;
    std::string message;
};

void OnStructuredError(void* user, xmlErrorPtr error)
{
    auto* c = static_cast<Collector*>(user);
    // Warnings rank below XML_ERR_ERROR and are skipped here; LoadInto treats a filled collector
    // as a failed load, so recording one would reject a usable document.
    if (c->have || !error || error->level < XML_ERR_ERROR)
        return;
    c->have = true;
    c->code = error->code;
    c->line = error->line;
    // libxml2's parser passes the column of an error in int2.
    c->column = error->int2;
    c->message = error->message ? error->message : "";
    while (!c->message.empty() && (c->message.back() == '\n' || c->message.back() == '\r'))
        c->message.pop_back();
}

// The printf-style callback carries no position, so code, line and column stay 0. Text beyond 1023
// characters is cut by vsnprintf.
void OnValidityError(void* user, const char* format, ...)
{
    auto* c = static_cast<Collector*>(user);
    if (c->have)
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    c->have = true;
    c->message = buffer;
    while (!c->message.empty() && (c->message.back() == '\n' || c->message.back() == '\r'))
        c->message.pop_back();
}

void OnValidityWarning(void*, const char*, ...) {}

// Ties the handler to a block, so that libxml2 does not keep a pointer to a collector on a stack
// frame that has ended, even when an exception leaves the block. The collector must therefore be
// declared before the scope. Copying is barred because a copy's destructor would remove the
// handler early.
struct ErrorScope {
    explicit ErrorScope(Collector* c) { xmlSetStructuredErrorFunc(c, OnStructuredError); }
    ~ErrorScope() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
};

// Line text and positions for the parse-error fields. Columns count characters; the file
// position counts UTF-16 units from the start of the text to the error.
struct Position {
    LONG linepos = 0;
    LONG filepos = 0;
    std::u16string srcText;
};

Position Locate(const std::string& bytes, int line, int column, const std::string& tagHint)
{
    Position p;
    if (line <= 0)
        return p;
    std::size_t start = 0;
    for (int l = 1; l < line; ++l) {
        std::size_t nl = bytes.find('\n', start);
        if (nl == std::string::npos)
            return p;
        start = nl + 1;
    }
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos)
        end = bytes.size();
    std::string lineText = bytes.substr(start, end - start);
    // Drops the carriage return of a CRLF ending from the reported text only; filepos still counts
    // those of earlier lines, because it is measured on the untouched bytes.
    while (!lineText.empty() && lineText.back() == '\r')
        lineText.pop_back();
    p.srcText = U16(lineText);
    std::u16string before = U16(bytes.substr(0, start));
    if (column <= 0 && !tagHint.empty()) {
        std::size_t at = lineText.find("<" + tagHint);
        std::u16string head = U16(lineText.substr(0, at == std::string::npos ? 0 : at));
        column = static_cast<int>(head.size()) + 1;
    }
    if (column <= 0)
        column = 1;
    p.linepos = column;
    // column counts characters; convert to UTF-16 units for the file position.
    std::u16string lineU = p.srcText;
    std::size_t units = 0;
    int chars = 1;
    // A character outside the basic plane takes two UTF-16 units. If the line starts with one,
    // column 3 lies 2 + 1 = 3 units in, not 2.
    while (chars < column && units < lineU.size()) {
        units += (lineU[units] >= 0xD800 && lineU[units] < 0xDC00) ? 2 : 1;
        ++chars;
    }
    // The column may lie past the end of the line; each missing character then counts as one unit.
    // With 4 plain characters and column 7, the loop stops at 4 units and 2 are added.
    if (chars < column)
        units += static_cast<std::size_t>(column - chars);
    p.filepos = static_cast<LONG>(before.size() + units);
    return p;
}

bool StartsWithDeclaration(const std::string& bytes)
{
    std::size_t i = 0;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
        static_cast<unsigned char>(bytes[2]) == 0xBF)
        i = 3;
    if (bytes.size() >= 2) {
        auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
        // Two bytes of byte order mark and five UTF-16 characters make the 12 bytes needed. The
        // length 10 is passed explicitly because the pattern contains zero bytes, at which a plain
        // C string would end.
        if (b0 == 0xFF && b1 == 0xFE)
            return bytes.size() >= 12 && bytes.compare(2, 10, std::string("<\0?\0x\0m\0l\0", 10)) == 0;
        if (b0 == 0xFE && b1 == 0xFF)
            return bytes.size() >= 12 && bytes.compare(2, 10, std::string("\0<\0?\0x\0m\0l", 10)) == 0;
    }
    return bytes.compare(i, 5, "<?xml") == 0;
}

// Null and empty text count as white. Only XML's four white-space characters qualify, so a
// no-break space is content.
bool WhiteOnly(const xmlChar* s)
{
    if (!s)
        return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n')
            return false;
    return true;
}

struct NamespacesMet {
    std::vector<std::u16string> list;
    std::unordered_set<const void*> seen; // namespace records already noted
    bool none = false;

    void Note(const xmlNs* ns)
    {
        if (!ns) {
            if (!none)
                Add(nullptr);
            none = true;
            return;
        }
        // The pointer check saves converting the same record again for each node that uses it. Add
        // still compares the URIs, because separate declarations can name the same namespace.
        if (seen.insert(ns).second)
            Add(ns->href);
    }
    void Add(const xmlChar* href)
    {
        std::u16string u = U16(href);
        for (const auto& n : list)
            if (n == u)
                return;
        list.push_back(std::move(u));
    }
};

// Removes white-space-only text (unless kept) and lists the namespaces met, in one walk.
void Tidy(xmlNodePtr parent, bool keepSpace, NamespacesMet& namespaces)
{
    for (xmlNodePtr c = parent->children; c;) {
        // Read before c can be freed below.
        xmlNodePtr next = c->next;
        // CDATA sections have a node type of their own, so they stay even when they hold only
        // white space.
        if (c->type == XML_TEXT_NODE && !keepSpace && WhiteOnly(c->content)) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            for (xmlNsPtr d = c->nsDef; d; d = d->next)
                namespaces.Note(d);
            namespaces.Note(c->ns);
            bool keep = keepSpace;
            for (xmlAttrPtr a = c->properties; a; a = a->next) {
                if (!a->ns)
                    continue;
                namespaces.Note(a->ns);
                // The nearest xml:space overrides the inherited setting for this element and its
                // descendants: "preserve" keeps white space, and another value drops it even if
                // the caller asked to keep it.
                if (xmlStrEqual(a->name, BAD_CAST "space") && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) && a->children)
                    keep = xmlStrEqual(a->children->content, BAD_CAST "preserve");
            }
            Tidy(c, keep, namespaces);
        }
        c = next;
    }
}

std::shared_ptr<IXMLDOMParseError> MakeError(HRESULT code, const std::string& reason, const Position& at, LONG line,
                                             const std::u16string& url)
{
    auto e = std::make_shared<IXMLDOMParseError>();
    e->errorCode_ = code;
    e->line_ = line;
    e->linepos_ = at.linepos;
    e->filepos_ = at.filepos;
    e->reason_ = U16(reason);
    e->srcText_ = at.srcText;
    e->url_ = url;
    return e;
}

} // namespace

namespace detail {

// Empties a document for a new load: its nodes become detached (handles keep them), and a
// libxml2 document that still owns detached nodes is kept until the state goes.
void ResetContent(DocState& state)
{
    // Nodes detached earlier still refer to this libxml2 document, so it must outlive them even if
    // nothing is left in it.
    bool keep = !state.detached.empty();
    for (xmlNodePtr c = state.doc->children; c;) {
        xmlNodePtr next = c->next;
        // The DTD stays linked and shares the fate of the old document, whether that is freed or
        // retired.
        if (c->type != XML_DTD_NODE) {
            xmlUnlinkNode(c);
            MakeSelfContained(c);
            state.detached.insert(c);
            keep = true;
        }
        c = next;
    }
    state.namespaces.clear();
    state.hadXmlDeclaration = false;
    xmlDocPtr fresh = xmlNewDoc(BAD_CAST "1.0");
    // The _private value moves to the new document and is cleared on the old one, so that only one
    // of them carries it when the old one is freed or retired.
    fresh->_private = state.doc->_private;
    state.doc->_private = nullptr;
    if (keep)
        state.retired.push_back(state.doc);
    else
        xmlFreeDoc(state.doc);
    state.doc = fresh;
}

// The old content is given up before parsing starts, so a failed load leaves an empty document
// with parseError filled. On both outcomes state.doc is a different pointer than before, and
// callers must refresh node_ from it.
bool LoadInto(IXMLDOMDocument& document, const std::string& bytes, bool fromText, const std::u16string& url)
{
    InstallLoader();
    DocState& state = *document.State();
    ResetContent(state);
    // A new object rather than a reset one, so an error object that a caller still holds from an
    // earlier load keeps its values.
    state.parseError = std::make_shared<IXMLDOMParseError>();

    // NODICT gives nodes their own name strings instead of shared dictionary entries, BIG_LINES
    // allows line numbers above 65535, and NOENT replaces entity references with their content.
    int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_BIG_LINES | XML_PARSE_NOENT;
    // The text has already been converted to UTF-8, so an encoding named in its declaration, such
    // as UTF-16, no longer describes the bytes.
    if (fromText)
        options |= XML_PARSE_IGNORE_ENC;
    if (state.resolveExternals)
        options |= XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;

    Collector collector;
    xmlDocPtr parsed = nullptr;
    bool ok = false;
    {
        ErrorScope scope(&collector);
        t_blockExternals = !state.resolveExternals;
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        if (!ctxt)
            throw XmlError(E_OUTOFMEMORY, u"The parser cannot be created.");
        std::string u8url = U8(url);
        parsed = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), u8url.empty() ? nullptr : u8url.c_str(),
                                   fromText ? "UTF-8" : nullptr, options);
        // A tree alone is not enough: an undeclared prefix leaves wellFormed set but clears
        // nsWellFormed, and a collected error also rejects the document.
        ok = parsed && ctxt->wellFormed && ctxt->nsWellFormed && !collector.have;
        xmlFreeParserCtxt(ctxt);
        t_blockExternals = false;
    }
    if (!ok) {
        if (parsed)
            xmlFreeDoc(parsed);
        if (!collector.have) {
            collector.message = bytes.empty() ? "XML document must have a top level element." : "The document is not well-formed.";
            collector.code = XML_ERR_DOCUMENT_EMPTY;
        }
        int line = collector.line;
        int column = collector.column;
        if (line <= 0 && bytes.empty()) {
            line = 0;
            column = 0;
        }
        // The low 12 bits of the libxml2 code are merged into the base value; code 76 contributes
        // 0x04C.
        state.parseError = MakeError(XML_E_NOT_WELL_FORMED_BASE | (collector.code & 0xFFF), collector.message,
                                     Locate(bytes, line, column, {}), line, url);
        return false;
    }

    NamespacesMet namespaces;
    // Runs before validation, so the validators see the same tree that the caller will get. The
    // namespace list stays local until the document is accepted.
    Tidy(reinterpret_cast<xmlNodePtr>(parsed), state.preserveWhiteSpace, namespaces);

    if (state.validateOnParse) {
        // A document without a DTD skips this check rather than failing it.
        if (parsed->intSubset || parsed->extSubset) {
            Collector dtd;
            xmlValidCtxtPtr v = xmlNewValidCtxt();
            v->userData = &dtd;
            v->error = OnValidityError;
            v->warning = OnValidityWarning;
            int valid = 0;
            {
                ErrorScope scope(&dtd);
                valid = xmlValidateDocument(v, parsed);
            }
            xmlFreeValidCtxt(v);
            if (!valid) {
                xmlFreeDoc(parsed);
                state.parseError = MakeError(XML_E_DTD_INVALID, dtd.message, Position{}, 0, url);
                return false;
            }
        }
        if (state.schemas) {
            auto set = state.schemas->Snapshot();
            ValidationFailure failure;
            if (!ValidateTree(*set, parsed, failure)) {
                int line = failure.node ? static_cast<int>(xmlGetLineNo(failure.node)) : 0;
                std::string tag = failure.node ? WrittenName(failure.node) : std::string();
                // The error is built before the tree is freed, because failure.node points into
                // it. Column 0 makes Locate search the line for the element's start tag.
                state.parseError = MakeError(failure.code, failure.reason, Locate(bytes, line, 0, tag), line < 0 ? 0 : line, url);
                xmlFreeDoc(parsed);
                return false;
            }
        }
    }

    // The document replaced here is the empty one made by ResetContent, so it can be freed without
    // detaching any nodes.
    parsed->_private = state.doc->_private;
    state.doc->_private = nullptr;
    xmlFreeDoc(state.doc);
    state.doc = parsed;
    state.namespaces = std::move(namespaces.list);
    // EvaluateQuery compares this number with that of its cached naming; without the step, queries
    // would go on using prefixes and default namespaces worked out for the previous content.
    ++state.generation;
    state.hadXmlDeclaration = StartsWithDeclaration(bytes);
    return true;
}

} // namespace detail

bool IXMLDOMDocument::loadXML(std::u16string_view text)
{
    std::string bytes = U8(text);
    bool ok = LoadInto(*this, bytes, true, {});
    // Needed after a failure too, since the document that node_ pointed to has been replaced.
    node_ = reinterpret_cast<xmlNodePtr>(doc_->doc);
    return ok;
}

bool IXMLDOMDocument::load(std::u16string_view path)
{
    std::string p = U8(path);
    if (p.rfind("file://", 0) == 0)
        p = p.substr(7);
    std::string bytes;
    bool readable = false;
    struct stat st {};
    // Only regular files are opened, which keeps out directories and pipes that could block the
    // read.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        std::ifstream in(p, std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            bytes = s.str();
            // An empty file still counts as readable, so it goes on to LoadInto and is reported as
            // lacking a top level element, not as missing.
            readable = !in.bad();
        }
    }
    if (!readable) {
        // Saved first, because the calls made by ResetContent may change errno.
        int err = errno;
        ResetContent(*doc_);
        node_ = reinterpret_cast<xmlNodePtr>(doc_->doc);
        auto e = std::make_shared<IXMLDOMParseError>();
        bool denied = err == EACCES || err == EPERM;
        e->errorCode_ = denied ? E_ACCESSDENIED : XML_E_OBJECT_NOT_FOUND;
        e->reason_ = denied ? u"Access is denied." : u"The system cannot locate the object specified.";
        e->url_ = std::u16string(path);
        doc_->parseError = e;
        return false;
    }
    bool ok = LoadInto(*this, bytes, false, std::u16string(path));
    node_ = reinterpret_cast<xmlNodePtr>(doc_->doc);
    return ok;
}

// Checks the current tree against the attached schemas only, not against a DTD. The result goes
// into a new object, and the parseError of the last load is left as it was.
IXMLDOMParseErrorPtr IXMLDOMDocument::validate()
{
    auto e = std::make_shared<IXMLDOMParseError>();
    if (!doc_->schemas) {
        e->errorCode_ = XML_E_BAD_SCHEMA;
        e->reason_ = u"No schema collection is attached to the document.";
        return IXMLDOMParseErrorPtr(e);
    }
    ValidationFailure failure;
    if (!ValidateTree(*doc_->schemas->Snapshot(), doc_->doc, failure)) {
        e->errorCode_ = failure.code;
        e->reason_ = U16(failure.reason);
        if (failure.node) {
            long line = xmlGetLineNo(failure.node);
            // xmlGetLineNo gives -1 when the line is unknown, which is reported as 0.
            e->line_ = line > 0 ? static_cast<LONG>(line) : 0;
        }
    }
    return IXMLDOMParseErrorPtr(e);
}

} // namespace plat::xml
