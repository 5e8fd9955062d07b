// Internals shared by the DOM, the loader, the query translator and the XDR validator.
#pragma once
#include <libxml/tree.h>
#include <map>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>
#include "xmldom.h"

namespace plat::xml::detail {

std::string U8(std::u16string_view s);
std::u16string U16(const xmlChar* s);
std::u16string U16(std::string_view s);
inline const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
inline const char* C(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

[[noreturn]] void Fail(HRESULT hr, std::u16string text);

// The written name of an element or attribute: "p:name" or "name"; names of elements created
// with an unresolved prefix carry it in their name.
std::string WrittenName(const xmlNode* node);
std::string LocalName(const xmlNode* node);
std::string PrefixOf(const xmlNode* node);

// Marks namespace declarations that the layer made itself (for created nodes); they are
// dropped when the node lands where the same declaration is already in scope.
extern char kImplicitNs;

struct DocState : std::enable_shared_from_this<DocState> {
    DocState();
    ~DocState();
    DocState(const DocState&) = delete;
    DocState& operator=(const DocState&) = delete;

    xmlDocPtr doc = nullptr;
    // Nodes created or removed and not (yet) in the tree; freed with the document.
    std::unordered_set<xmlNodePtr> detached;
    std::vector<xmlNsPtr> looseNs;
    // Documents replaced by a load while nodes of them were still referenced.
    std::vector<xmlDocPtr> retired;

    bool async = true;
    bool validateOnParse = true;
    bool resolveExternals = false;
    bool preserveWhiteSpace = false;
    bool xpathLanguage = false;
    bool hadXmlDeclaration = false;
    std::u16string selectionNamespacesText;
    std::vector<std::pair<std::string, std::string>> selectionNamespaces; // prefix, URI
    IXMLDOMSchemaCollectionPtr schemas;
    std::shared_ptr<IXMLDOMParseError> parseError = std::make_shared<IXMLDOMParseError>();
    std::vector<std::u16string> namespaces;
    // Changes whenever names in the trees may have changed (see the query translator).
    std::uint64_t generation = 1;
    struct Naming;
    std::shared_ptr<Naming> naming;

    // The one handle object of a node (created on demand).
    IXMLDOMNodePtr Wrap(xmlNodePtr node);
    IXMLDOMDocumentPtr WrapDocument();
    void Detach(xmlNodePtr node) { detached.insert(node); }
    void Attach(xmlNodePtr node) { detached.erase(node); }
};

// Loader (load.cpp).
bool LoadInto(IXMLDOMDocument& document, const std::string& bytes, bool fromText, const std::u16string& url);
void ResetContent(DocState& state);

// Query translator (query.cpp). Throws XmlError(XML_E_BAD_QUERY) for a text it cannot read.
std::vector<xmlNodePtr> EvaluateQuery(DocState& state, xmlNodePtr context, std::u16string_view query, bool firstOnly);
std::string TranslatePattern(std::u16string_view query, const std::vector<std::pair<std::string, std::string>>& bound,
                             const DocState::Naming* naming);

// XDR (xdr.cpp).
struct SchemaSet;
struct ValidationFailure {
    HRESULT code = S_OK;
    std::string reason;
    xmlNodePtr node = nullptr; // where it happened (element), for the position fields
};
std::shared_ptr<const struct XdrSchema> CompileXdr(xmlDocPtr schemaDoc, const std::string& namespaceURI);
bool ValidateTree(const SchemaSet& schemas, xmlDocPtr doc, ValidationFailure& failure);

struct SchemaSet {
    std::map<std::string, std::shared_ptr<const XdrSchema>> byNamespace;
    std::vector<std::string> order;
    std::map<std::string, IXMLDOMDocumentPtr> documents; // kept for get()
};

// Tree helpers (dom.cpp).
void MakeSelfContained(xmlNodePtr root);
void ClearPrivate(xmlNodePtr root);
std::string SerializeNode(DocState& state, xmlNodePtr node);

} // namespace plat::xml::detail
