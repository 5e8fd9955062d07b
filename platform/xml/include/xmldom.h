// The XML DOM of the platform layer: documents and nodes with the old platform parser's
// behaviour (its default selection language, its schema cache of "x-schema:" XDR schemas,
// its parse-error fields), built on libxml2.
//
// Handles are counted: a node stays usable while any handle refers to it, also after it has
// been removed from its tree and after every handle to its document has been dropped.
// A null handle throws XmlError(E_POINTER) when used, as the compiler's COM smart pointers do.
// Text is UTF-16 (char16_t). Failures throw XmlError with an HRESULT and a description.
//
// Threads: one document is used by one thread at a time; different documents may be used
// on different threads at once, and one schema collection may serve them all.
#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include "hresult.h"
#include "wintypes.h"

struct _xmlNode;
struct _xmlDoc;

namespace plat::xml {

namespace detail {
struct DocState;
struct SchemaSet;
} // namespace detail

// Error codes the layer reports (in parse errors and in XmlError).
inline constexpr HRESULT XML_E_OBJECT_NOT_FOUND = MakeHr(0x800C0006u); // file missing
inline constexpr HRESULT XML_E_NOT_WELL_FORMED_BASE = MakeHr(0xC00CE000u); // + libxml2 code (low 12 bits)
inline constexpr HRESULT XML_E_INVALID_CONTENT = MakeHr(0xC00CE900u);   // schema: element content
inline constexpr HRESULT XML_E_UNDECLARED_ELEMENT = MakeHr(0xC00CE901u);
inline constexpr HRESULT XML_E_MISSING_ATTRIBUTE = MakeHr(0xC00CE902u);
inline constexpr HRESULT XML_E_UNDECLARED_ATTRIBUTE = MakeHr(0xC00CE903u);
inline constexpr HRESULT XML_E_INVALID_VALUE = MakeHr(0xC00CE904u);
inline constexpr HRESULT XML_E_ID_ERROR = MakeHr(0xC00CE905u);
inline constexpr HRESULT XML_E_DTD_INVALID = MakeHr(0xC00CE906u);
inline constexpr HRESULT XML_E_BAD_SCHEMA = MakeHr(0xC00CE910u);          // schema file itself
inline constexpr HRESULT XML_E_BAD_QUERY = MakeHr(0xC00CE920u);
inline constexpr HRESULT XML_E_HIERARCHY = MakeHr(0x80004005u);           // E_FAIL, as the parser answers

class XmlError : public std::exception {
public:
    XmlError(HRESULT hr, std::u16string description);
    HRESULT Error() const noexcept { return hr_; }
    const std::u16string& Description() const noexcept { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    HRESULT hr_;
    std::u16string description_;
    std::string what_;
};

// A counted, null-able handle. Converting between handle kinds behaves like an interface
// query: the result is null when the object is not of the asked kind.
template <class T>
class DomPtr {
public:
    DomPtr() = default;
    DomPtr(std::nullptr_t) {}
    explicit DomPtr(std::shared_ptr<T> p) : p_(std::move(p)) {}
    template <class U, class = std::enable_if_t<!std::is_same_v<T, U>>>
    DomPtr(const DomPtr<U>& other) : p_(std::dynamic_pointer_cast<T>(other.shared())) {}

    T* operator->() const
    {
        if (!p_)
            ThrowNull();
        return p_.get();
    }
    T& operator*() const { return *operator->(); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T* get() const noexcept { return p_.get(); }
    const std::shared_ptr<T>& shared() const noexcept { return p_; }
    void Release() noexcept { p_.reset(); }

    // Identity: two handles of the same node compare equal whatever their kinds.
    template <class U>
    bool operator==(const DomPtr<U>& o) const noexcept
    {
        return dynamic_cast<const void*>(p_.get()) == dynamic_cast<const void*>(o.get());
    }
    bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }

private:
    [[noreturn]] static void ThrowNull() { throw XmlError(E_POINTER, u"Invalid pointer"); }
    std::shared_ptr<T> p_;
};

enum DOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12,
};

class IXMLDOMNode;
class IXMLDOMElement;
class IXMLDOMAttribute;
class IXMLDOMDocument;
class IXMLDOMNodeList;
class IXMLDOMNamedNodeMap;
class IXMLDOMParseError;
class IXMLDOMSchemaCollection;
using IXMLDOMNodePtr = DomPtr<IXMLDOMNode>;
using IXMLDOMElementPtr = DomPtr<IXMLDOMElement>;
using IXMLDOMAttributePtr = DomPtr<IXMLDOMAttribute>;
using IXMLDOMDocumentPtr = DomPtr<IXMLDOMDocument>;
using IXMLDOMDocument2Ptr = DomPtr<IXMLDOMDocument>;
using IXMLDOMNodeListPtr = DomPtr<IXMLDOMNodeList>;
using IXMLDOMNamedNodeMapPtr = DomPtr<IXMLDOMNamedNodeMap>;
using IXMLDOMParseErrorPtr = DomPtr<IXMLDOMParseError>;
using IXMLDOMSchemaCollectionPtr = DomPtr<IXMLDOMSchemaCollection>;

class IXMLDOMNode : public std::enable_shared_from_this<IXMLDOMNode> {
public:
    virtual ~IXMLDOMNode();
    IXMLDOMNode(const IXMLDOMNode&) = delete;
    IXMLDOMNode& operator=(const IXMLDOMNode&) = delete;

    // Names: the qualified name as written ("fdt:Name", "#text", "#document" ...), the name
    // without prefix, the prefix, and the namespace URI ("" for none).
    std::u16string nodeName() const;
    std::u16string baseName() const;
    std::u16string prefix() const;
    std::u16string namespaceURI() const;
    DOMNodeType nodeType() const;

    // The value: text of text, CDATA, comment, processing instruction and attribute nodes;
    // no value (nullopt, a null variant) for elements and documents.
    std::optional<std::u16string> nodeValue() const;
    void put_nodeValue(std::u16string_view value);

    // The text: for elements and documents the text of all descendant text and CDATA nodes;
    // leading and trailing white space is trimmed unless the document preserves white space.
    std::u16string text() const;
    void put_text(std::u16string_view text);

    // The node's own serialisation; elements carry the namespace declarations they need.
    std::u16string xml() const;

    IXMLDOMNodePtr parentNode() const;
    IXMLDOMNodePtr firstChild() const;
    IXMLDOMNodePtr lastChild() const;
    IXMLDOMNodePtr previousSibling() const;
    IXMLDOMNodePtr nextSibling() const;
    IXMLDOMNodeListPtr childNodes() const;
    bool hasChildNodes() const;
    IXMLDOMNamedNodeMapPtr attributes() const; // null for nodes other than elements
    IXMLDOMDocumentPtr ownerDocument() const;  // null for the document itself

    // Tree changes. A node of another document is taken over by this one. Answer the node
    // inserted, or the node removed or replaced.
    IXMLDOMNodePtr appendChild(const IXMLDOMNodePtr& newChild);
    IXMLDOMNodePtr insertBefore(const IXMLDOMNodePtr& newChild, const IXMLDOMNodePtr& refChild);
    IXMLDOMNodePtr removeChild(const IXMLDOMNodePtr& child);
    IXMLDOMNodePtr replaceChild(const IXMLDOMNodePtr& newChild, const IXMLDOMNodePtr& oldChild);
    IXMLDOMNodePtr cloneNode(bool deep) const;

    // Queries in the document's selection language (see SelectionLanguage).
    IXMLDOMNodeListPtr selectNodes(std::u16string_view query) const;
    IXMLDOMNodePtr selectSingleNode(std::u16string_view query) const;

    // Internal.
    _xmlNode* RawNode() const noexcept { return node_; }
    const std::shared_ptr<detail::DocState>& State() const noexcept { return doc_; }
    void Rebind(std::shared_ptr<detail::DocState> state) { doc_ = std::move(state); }

protected:
    IXMLDOMNode(std::shared_ptr<detail::DocState> doc, _xmlNode* node);
    std::shared_ptr<detail::DocState> doc_;
    _xmlNode* node_;
    friend struct detail::DocState;
    friend class IXMLDOMDocument;
};

class IXMLDOMElement : public IXMLDOMNode {
public:
    ~IXMLDOMElement() override;
    std::u16string tagName() const { return nodeName(); }
    // The attribute whose qualified name is the name; "xmlns" and "xmlns:p" read declarations.
    std::optional<std::u16string> getAttribute(std::u16string_view name) const;
    // A prefixed name takes the namespace its prefix has in scope; "xmlns:p" declares p.
    void setAttribute(std::u16string_view name, std::u16string_view value);
    void removeAttribute(std::u16string_view name);
    IXMLDOMAttributePtr getAttributeNode(std::u16string_view name) const;
    IXMLDOMAttributePtr setAttributeNode(const IXMLDOMAttributePtr& attribute);
    IXMLDOMAttributePtr removeAttributeNode(const IXMLDOMAttributePtr& attribute);
    IXMLDOMNodeListPtr getElementsByTagName(std::u16string_view name) const;

private:
    using IXMLDOMNode::IXMLDOMNode;
    friend struct detail::DocState;
};

class IXMLDOMAttribute : public IXMLDOMNode {
public:
    ~IXMLDOMAttribute() override;
    std::u16string name() const { return nodeName(); }
    std::u16string value() const;
    void put_value(std::u16string_view value);
    // A namespace declaration shown as an attribute ("xmlns", "xmlns:p").
    bool IsDeclaration() const noexcept { return declOwner_ != nullptr; }
    _xmlNode* DeclarationOwner() const noexcept { return declOwner_; }
    const std::string& DeclarationPrefix() const noexcept { return declPrefix_; }

private:
    using IXMLDOMNode::IXMLDOMNode;
    IXMLDOMAttribute(std::shared_ptr<detail::DocState> doc, _xmlNode* owner, std::string prefix);
    _xmlNode* declOwner_ = nullptr;
    std::string declPrefix_;
    friend struct detail::DocState;
    friend class IXMLDOMElement;
};

class IXMLDOMNodeList {
public:
    explicit IXMLDOMNodeList(std::vector<IXMLDOMNodePtr> nodes) : nodes_(std::move(nodes)) {}
    LONG length() const noexcept { return static_cast<LONG>(nodes_.size()); }
    IXMLDOMNodePtr item(LONG index) const; // null outside 0..length-1
    IXMLDOMNodePtr nextNode();             // null at the end
    void reset() noexcept { next_ = 0; }
    auto begin() const { return nodes_.begin(); }
    auto end() const { return nodes_.end(); }

private:
    std::vector<IXMLDOMNodePtr> nodes_;
    std::size_t next_ = 0;
};

// The attributes of an element in written order; namespace declarations come first.
class IXMLDOMNamedNodeMap {
public:
    IXMLDOMNamedNodeMap(IXMLDOMElementPtr owner) : owner_(std::move(owner)) {}
    LONG length() const;
    IXMLDOMNodePtr item(LONG index) const;
    IXMLDOMNodePtr getNamedItem(std::u16string_view name) const;
    IXMLDOMNodePtr setNamedItem(const IXMLDOMNodePtr& attribute);
    IXMLDOMNodePtr removeNamedItem(std::u16string_view name);
    IXMLDOMNodePtr nextNode();
    void reset() noexcept { next_ = 0; }

private:
    IXMLDOMElementPtr owner_;
    LONG next_ = 0;
};

class IXMLDOMParseError {
public:
    HRESULT errorCode() const noexcept { return errorCode_; }
    LONG line() const noexcept { return line_; }
    LONG linepos() const noexcept { return linepos_; }
    LONG filepos() const noexcept { return filepos_; }
    const std::u16string& reason() const noexcept { return reason_; }
    const std::u16string& srcText() const noexcept { return srcText_; }
    const std::u16string& url() const noexcept { return url_; }

    HRESULT errorCode_ = S_OK;
    LONG line_ = 0;
    LONG linepos_ = 0;
    LONG filepos_ = 0;
    std::u16string reason_;
    std::u16string srcText_;
    std::u16string url_;
};

class IXMLDOMDocument : public IXMLDOMNode {
public:
    ~IXMLDOMDocument() override;

    // Loading is synchronous whatever async says. False with parseError filled on failure;
    // the document is then empty.
    bool load(std::u16string_view path);
    bool loadXML(std::u16string_view text);
    IXMLDOMParseErrorPtr parseError() const;
    // Validates the current tree against the schema collection; errorCode 0 when valid.
    IXMLDOMParseErrorPtr validate();

    IXMLDOMElementPtr documentElement() const;
    void putref_documentElement(const IXMLDOMElementPtr& element);

    IXMLDOMElementPtr createElement(std::u16string_view tagName);
    IXMLDOMAttributePtr createAttribute(std::u16string_view name);
    IXMLDOMNodePtr createTextNode(std::u16string_view data);
    IXMLDOMNodePtr createCDATASection(std::u16string_view data);
    IXMLDOMNodePtr createComment(std::u16string_view data);
    IXMLDOMNodePtr createProcessingInstruction(std::u16string_view target, std::u16string_view data);
    IXMLDOMNodePtr createDocumentFragment();
    // Element or attribute with a qualified name in a namespace; text, CDATA and comment too.
    IXMLDOMNodePtr createNode(DOMNodeType type, std::u16string_view name, std::u16string_view namespaceURI);
    IXMLDOMNodePtr importNode(const IXMLDOMNodePtr& node, bool deep);

    // Properties. Defaults: async true, validateOnParse true, resolveExternals false,
    // preserveWhiteSpace false, no schemas.
    bool async() const;
    void put_async(bool value);
    bool validateOnParse() const;
    void put_validateOnParse(bool value);
    bool resolveExternals() const;
    void put_resolveExternals(bool value);
    bool preserveWhiteSpace() const;
    void put_preserveWhiteSpace(bool value);
    IXMLDOMSchemaCollectionPtr schemas() const;
    void putref_schemas(const IXMLDOMSchemaCollectionPtr& schemas);

    // "SelectionNamespaces": declarations "xmlns:p='uri' ..." binding query prefixes.
    // "SelectionLanguage": "XSLPattern" (the default) or "XPath".
    void setProperty(std::u16string_view name, std::u16string_view value);
    std::u16string getProperty(std::u16string_view name) const;

    // The namespace URIs the parser met while loading, in the order first met ("" stands
    // for elements in no namespace).
    std::vector<std::u16string> namespaces() const;

private:
    IXMLDOMDocument(std::shared_ptr<detail::DocState> doc);
    friend struct detail::DocState;
};

// The schema cache: XDR schemas keyed by namespace URI ("x-schema:<file name>").
class IXMLDOMSchemaCollection {
public:
    IXMLDOMSchemaCollection();
    ~IXMLDOMSchemaCollection();
    // Reads and compiles the XDR schema file; replaces an entry of the same namespace.
    void add(std::u16string_view namespaceURI, std::u16string_view path);
    void addDocument(std::u16string_view namespaceURI, const IXMLDOMDocumentPtr& schemaDocument);
    LONG length() const;
    std::u16string namespaceURI(LONG index) const; // throws E_INVALIDARG outside the range
    bool contains(std::u16string_view namespaceURI) const;
    void remove(std::u16string_view namespaceURI);

    std::shared_ptr<const detail::SchemaSet> Snapshot() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Creation of the parser's classes. They fail with the HRESULT a test asked for (see
// FailCreationForTesting); otherwise they succeed.
HRESULT CreateDOMDocument(IXMLDOMDocumentPtr& document);
HRESULT CreateSchemaCollection(IXMLDOMSchemaCollectionPtr& collection);
IXMLDOMDocumentPtr NewDOMDocument();                 // throws XmlError on failure
IXMLDOMSchemaCollectionPtr NewSchemaCollection();    // throws XmlError on failure

enum class XmlClass { DOMDocument, SchemaCollection };
// While set (not S_OK), creating that class fails with the given result.
void FailCreationForTesting(XmlClass which, HRESULT result);

} // namespace plat::xml
