// Nodes and documents over libxml2 trees.
//
// Ownership: a DocState owns one libxml2 document and every node created for it or removed
// from it ("detached" roots); all are freed together when the last handle of the document or
// of any of its nodes is gone. Each node has at most one handle object, found through the
// node's _private field, so handles of one node compare equal.
//
// libxml2 merges adjacent text nodes (freeing one of them) in xmlAddChild and its siblings;
// the layer links nodes itself so that a referenced node is never freed behind its handle.
#include <libxml/xmlsave.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include "dom_internal.h"
#include "wtext.h"

namespace plat::xml {

using namespace detail;

namespace detail {

// The address of this variable, not its value, is the tag. A namespace record whose _private
// points here was declared by this layer and not by a caller, so FixupAfterInsert may drop it once
// an equal declaration is in scope. SetDeclaration clears the tag when a caller declares the same
// prefix on that element.
char kImplicitNs = 0;

std::string U8(std::u16string_view s) { return plat::Utf16ToUtf8(s); }
std::u16string U16(const xmlChar* s) { return s ? plat::Utf8ToUtf16(reinterpret_cast<const char*>(s)) : std::u16string(); }
std::u16string U16(std::string_view s) { return plat::Utf8ToUtf16(s); }

void Fail(HRESULT hr, std::u16string text) { throw XmlError(hr, std::move(text)); }

// A prefix can be held in two ways. A resolved name has an ns record and a bare name, so prefix
// "p" and name "a" give "p:a". An unresolved one has no ns and keeps "p:a" whole in node->name,
// which is returned as it stands.
std::string WrittenName(const xmlNode* node)
{
    std::string name = C(node->name);
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix)
        return std::string(C(node->ns->prefix)) + ":" + name;
    return name;
}

// The colon is looked for only while ns is null, because then the name may still hold its
// unresolved prefix: "p:a" gives "a". Other node types, such as processing instructions, keep
// their name whole.
std::string LocalName(const xmlNode* node)
{
    std::string name = C(node->name);
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && !node->ns) {
        auto colon = name.find(':');
        if (colon != std::string::npos)
            return name.substr(colon + 1);
    }
    return name;
}

// The namespace record wins when there is one; otherwise the prefix is the text before the colon
// of an unresolved name, and empty when there is no colon.
std::string PrefixOf(const xmlNode* node)
{
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE)
        return {};
    if (node->ns)
        return C(node->ns->prefix);
    std::string name = C(node->name);
    auto colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

// xmlNewDoc can return null when memory runs out; CreateDOMDocument tests for that before it hands
// out a handle.
DocState::DocState() : doc(xmlNewDoc(BAD_CAST "1.0")) {}

// The order of release matters. Detached trees go before the documents, since freeing a node
// consults its document's dictionary to tell which strings it owns. The loose namespace records go
// last, because detached attributes point at them.
DocState::~DocState()
{
    // The roots are picked out before anything is freed. An entry that has a parent is released
    // together with that parent's tree, so freeing it here as well would be a double free.
    std::vector<xmlNodePtr> roots;
    for (xmlNodePtr n : detached)
        if (!n->parent)
            roots.push_back(n);
    for (xmlNodePtr n : roots) {
        if (n->type == XML_ATTRIBUTE_NODE)
            xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
        else
            xmlFreeNode(n);
    }
    if (doc) {
        doc->_private = nullptr;
        xmlFreeDoc(doc);
    }
    for (xmlDocPtr d : retired)
        xmlFreeDoc(d);
    for (xmlNsPtr ns : looseNs)
        xmlFreeNs(ns);
}

} // namespace detail

// what_ is converted from the member description_, as the parameter has been moved from by then.
// This relies on description_ being declared before what_ in the class.
XmlError::XmlError(HRESULT hr, std::u16string description)
    : hr_(hr), description_(std::move(description)), what_(plat::Utf16ToUtf8(description_))
{
}

namespace {

// Results forced by FailCreationForTesting. While a value is a success code such as S_OK, creation
// proceeds normally.
std::atomic<HRESULT> g_failDocument{S_OK};
std::atomic<HRESULT> g_failSchemas{S_OK};

bool IsWs(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Removes XML white space from both ends and leaves inner runs alone. For "  a " b stops at 2 and
// e at 3, giving "a"; for a string of blanks b reaches e and the result is empty.
std::u16string Trim(std::u16string s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsWs(s[b]))
        ++b;
    while (e > b && IsWs(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Decides which libxml2 nodes callers meet when they walk children and siblings. Other types, such
// as a DTD, stay in the tree and are still written by SerializeNode, but navigation passes over
// them.
bool Exposed(const xmlNode* n)
{
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return true;
    default:
        return false;
    }
}

bool CanHaveChildren(const xmlNode* n)
{
    return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE;
}

// The search starts at n itself, so callers pass the first candidate and not the node they come
// from. It gives null when the run ends without an exposed node, which Wrap turns into a null
// handle.
xmlNodePtr Skip(xmlNodePtr n, bool forward)
{
    while (n && !Exposed(n))
        n = forward ? n->next : n->prev;
    return n;
}

// Gathers text in document order, descending through child elements. Comments and processing
// instructions add nothing, so an element holding "a", a comment and "b" yields "ab".
void CollectText(const xmlNode* n, std::string& out)
{
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            out += C(c->content);
        else if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE)
            CollectText(c, out);
    }
}

// libxml2 keeps an attribute's value as a list of child nodes, which can have more than one entry,
// so the contents are joined. An attribute with no children gives an empty string.
std::string AttrValue(const xmlAttr* a)
{
    std::string v;
    for (const xmlNode* c = a->children; c; c = c->next)
        if (c->content)
            v += C(c->content);
    return v;
}

// Replaces the value nodes with a single text node and leaves the xmlAttr itself in place, so
// handles to the attribute stay valid. The value is stored literally: "a&b" is kept as those three
// characters and escaped only when written.
void SetAttrValue(xmlAttrPtr a, const std::string& value)
{
    if (a->children)
        xmlFreeNodeList(a->children);
    a->children = a->last = nullptr;
    xmlNodePtr t = xmlNewDocText(a->doc, X(value));
    t->parent = reinterpret_cast<xmlNodePtr>(a);
    a->children = a->last = t;
}

// Links child in front of ref, or at the end when ref is null. The child must already be out of
// any list and belong to the same document, and ref must be a child of parent, because none of
// this is checked here. With A and B present, adding N before B sets A.next and B.prev to N.
void LinkBefore(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref)
{
    child->parent = parent;
    if (!ref) {
        child->prev = parent->last;
        child->next = nullptr;
        if (parent->last)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    } else {
        child->next = ref;
        child->prev = ref->prev;
        if (ref->prev)
            ref->prev->next = child;
        else
            parent->children = child;
        ref->prev = child;
    }
}

// Appends at the end, so attributes keep the order in which they were added. The old sibling links
// are cleared first; a stale next would pull foreign attributes into this element's list.
void LinkAttribute(xmlNodePtr element, xmlAttrPtr attr)
{
    attr->parent = element;
    attr->next = nullptr;
    attr->prev = nullptr;
    if (!element->properties) {
        element->properties = attr;
        return;
    }
    xmlAttrPtr last = element->properties;
    while (last->next)
        last = last->next;
    last->next = attr;
    attr->prev = last;
}

// Visits elements parent first, in document order, starting with root itself if it is an element.
// The callbacks rely on that order: a declaration settled on a parent is already in place when its
// children are looked at. The callback must not unlink elements, as the walk reads c->next after
// it returns.
template <class F>
void ForEachElement(xmlNodePtr root, F&& f)
{
    if (!root)
        return;
    if (root->type == XML_ELEMENT_NODE)
        f(root);
    for (xmlNodePtr c = root->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE || c->type == XML_DOCUMENT_FRAG_NODE)
            ForEachElement(c, f);
}

// Compares records by address and not by URI, since the aim is to leave no name in the subtree
// pointing at a record that is about to be freed.
void Retarget(xmlNodePtr root, xmlNsPtr from, xmlNsPtr to)
{
    ForEachElement(root, [&](xmlNodePtr e) {
        if (e->ns == from)
            e->ns = to;
        for (xmlAttrPtr a = e->properties; a; a = a->next)
            if (a->ns == from)
                a->ns = to;
    });
}

// A parsed document may keep names in its dictionary, and such a string must not be passed to
// xmlFree. The new name is a heap copy, which libxml2 tells apart by the same dictionary test when
// it later frees the node.
void ReplaceName(xmlNodePtr n, const std::string& name)
{
    const xmlChar* old = n->name;
    n->name = xmlStrdup(X(name));
    if (old && !(n->doc && n->doc->dict && xmlDictOwns(n->doc->dict, old)))
        xmlFree(const_cast<xmlChar*>(old));
}

// Looks at this element's own declarations and not at its ancestors'; xmlSearchNs is used where
// scope matters. A null prefix stands for the default declaration, and two null prefixes compare
// equal.
xmlNsPtr FindDecl(xmlNodePtr element, const xmlChar* prefix)
{
    for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next)
        if (xmlStrEqual(ns->prefix, prefix))
            return ns;
    return nullptr;
}

// An element in no namespace inside one in a default namespace is written with xmlns="", as
// the old parser wrote it, so that the text reads back with the same names. The declaration
// exists only while the tree is written: the element carries no such attribute.
class EmptyDefaultDeclarations {
public:
    explicit EmptyDefaultDeclarations(xmlNodePtr root)
    {
        // In <a xmlns="u"><b/></a> with b in no namespace, b gets xmlns="". Names with an
        // unresolved prefix are passed over, since a default does not apply to them. As parents
        // come first, a child of b finds the empty declaration as its outer one and needs none of
        // its own.
        ForEachElement(root, [&](xmlNodePtr e) {
            if (e->ns || std::strchr(C(e->name), ':') || FindDecl(e, nullptr) || !e->parent ||
                e->parent->type != XML_ELEMENT_NODE)
                return;
            xmlNsPtr outer = xmlSearchNs(e->doc, e->parent, nullptr);
            if (!outer || !outer->href || !*outer->href)
                return;
            // The record goes to the head of nsDef, and the destructor depends on finding it
            // there. Nothing may add or remove declarations on these elements while this object
            // lives.
            if (xmlNsPtr d = xmlNewNs(nullptr, BAD_CAST "", nullptr)) {
                d->next = e->nsDef;
                e->nsDef = d;
                added_.push_back(e);
            }
        });
    }
    ~EmptyDefaultDeclarations()
    {
        for (xmlNodePtr e : added_) {
            xmlNsPtr d = e->nsDef;
            e->nsDef = d->next;
            d->next = nullptr;
            xmlFreeNs(d);
        }
    }
    // A copy would hold the same element list, and its destructor would then take off and free a
    // second record that belongs to the element.
    EmptyDefaultDeclarations(const EmptyDefaultDeclarations&) = delete;
    EmptyDefaultDeclarations& operator=(const EmptyDefaultDeclarations&) = delete;

private:
    std::vector<xmlNodePtr> added_;
};

bool UsesNs(xmlNodePtr root, xmlNsPtr ns)
{
    // Tests identity of the record, not equality of the URI: a name bound to another record with
    // the same URI does not count as a use, as it would survive the freeing of this one.
    bool used = false;
    ForEachElement(root, [&](xmlNodePtr e) {
        if (e->ns == ns)
            used = true;
        for (xmlAttrPtr a = e->properties; a; a = a->next)
            if (a->ns == ns)
                used = true;
    });
    return used;
}

// Whether the default declaration found from an element is the one in force when it is
// written: an element in no namespace on the way up is written with xmlns="" (see
// EmptyDefaultDeclarations) and ends the outer default's reach.
bool DefaultReaches(xmlNodePtr from, xmlNsPtr outer)
{
    // The nearest element that settles the question decides. Its own default declaration must be
    // the very record asked about. An unprefixed element in no namespace met before that ends the
    // search, because names merged into the outer default would read back differently below its
    // xmlns="".
    for (xmlNodePtr up = from; up && up->type == XML_ELEMENT_NODE; up = up->parent) {
        if (xmlNsPtr own = FindDecl(up, nullptr))
            return own == outer;
        if (!up->ns && !std::strchr(C(up->name), ':'))
            return false;
    }
    return false;
}

// After a node has been linked: names written with a prefix that only now is in scope take
// its namespace, and declarations the layer added itself go when an equal one is in scope.
void FixupAfterInsert(xmlDocPtr doc, xmlNodePtr root)
{
    ForEachElement(root, [&](xmlNodePtr e) {
        // Declarations are handled before names, so that names are resolved against the ones that
        // remain. next is read up front because d may be freed, and prev is needed because nsDef
        // is singly linked.
        for (xmlNsPtr d = e->nsDef, prev = nullptr; d;) {
            xmlNsPtr next = d->next;
            // Only tagged declarations can go; one written by a caller or parsed from text stays
            // even when it is redundant. If e was given its own xmlns:p="u" when it left a tree
            // and now sits below an element declaring the same, the outer record takes over.
            if (d->_private == &kImplicitNs && e->parent && e->parent->type == XML_ELEMENT_NODE) {
                xmlNsPtr outer = xmlSearchNs(doc, e->parent, d->prefix);
                if (outer && xmlStrEqual(outer->href, d->href) && (d->prefix || DefaultReaches(e->parent, outer))) {
                    if (prev)
                        prev->next = next;
                    else
                        e->nsDef = next;
                    // The names in the subtree must be moved to the outer record before d is
                    // freed, or they would point at released memory.
                    Retarget(e, d, outer);
                    d->next = nullptr;
                    xmlFreeNs(d);
                    d = next;
                    continue;
                }
            }
            prev = d;
            d = next;
        }
        // Turns an unresolved "p:a" into name "a" with the record found for p. If p is still not
        // in scope the name stays whole, and a later insertion or declaration can try again. An
        // unprefixed name is left alone, so inserting an element does not put it into the
        // surrounding default namespace.
        auto resolve = [&](xmlNodePtr n) {
            if (n->ns)
                return;
            std::string name = C(n->name);
            auto colon = name.find(':');
            if (colon == std::string::npos)
                return;
            std::string prefix = name.substr(0, colon);
            if (prefix == "xmlns")
                return;
            xmlNsPtr ns = xmlSearchNs(doc, e, X(prefix));
            if (!ns)
                return;
            n->ns = ns;
            ReplaceName(n, name.substr(colon + 1));
        };
        resolve(e);
        for (xmlAttrPtr a = e->properties; a; a = a->next)
            resolve(reinterpret_cast<xmlNodePtr>(a));
    });
}

// The handle object of a declaration answers for it as an attribute.
constexpr const char16_t* kXmlnsUri = u"http://www.w3.org/2000/xmlns/";

xmlNodePtr AsNode(xmlDocPtr d) { return reinterpret_cast<xmlNodePtr>(d); }

bool IsDeclName(const std::string& name) { return name == "xmlns" || name.rfind("xmlns:", 0) == 0; }
// "xmlns:" has 6 characters, so "xmlns:p" gives "p". Plain "xmlns" gives an empty string, which
// stands for the default declaration in the functions that take a prefix.
std::string DeclPrefix(const std::string& name) { return name.size() > 6 ? name.substr(6) : std::string(); }

// Accepts qualified names, so "a" and "p:a" pass while "a:b:c" does not. The second argument 0
// means that blanks around the name are not tolerated. Callers run this before they create
// anything.
void CheckName(std::u16string_view name)
{
    std::string n = U8(name);
    if (n.empty() || xmlValidateQName(X(n), 0) != 0)
        Fail(E_FAIL, u"The name '" + std::u16string(name) + u"' is not a valid XML name.");
}

} // namespace

namespace detail {

// Empties the handle slots of a whole tree, attributes included. It is run on fresh copies, so
// that Wrap builds new handles for them and can't return one that belongs to the original.
void ClearPrivate(xmlNodePtr root)
{
    if (!root)
        return;
    root->_private = nullptr;
    if (root->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = root->properties; a; a = a->next)
            a->_private = nullptr;
    if (root->type != XML_ATTRIBUTE_NODE)
        for (xmlNodePtr c = root->children; c; c = c->next)
            ClearPrivate(c);
}

// A node taken out of its tree keeps only namespace references it declares itself, so that
// it can be serialised, moved or outlive the tree it came from.
void MakeSelfContained(xmlNodePtr root)
{
    if (!root)
        return;
    if (root->type == XML_ATTRIBUTE_NODE)
        return; // a detached attribute keeps its namespace record, see Adopt
    // declared holds the records found inside the subtree, which are fine to point at. remap pairs
    // each outer record with the copy made for it, so that many names sharing one outer record
    // lead to one new declaration on root.
    std::unordered_set<xmlNsPtr> declared;
    std::vector<std::pair<xmlNsPtr, xmlNsPtr>> remap;
    auto fix = [&](xmlNsPtr& ns) {
        if (!ns || declared.count(ns))
            return;
        if (xmlStrEqual(ns->prefix, BAD_CAST "xml"))
            return; // the document's own xml namespace record
        for (auto& [from, to] : remap)
            if (from == ns) {
                ns = to;
                return;
            }
        xmlNsPtr copy = xmlNewNs(root, ns->href, ns->prefix);
        if (!copy)
            return;
        // Tagged as the layer's own, so that putting the node back below an equal declaration
        // removes this one again. Taking p:b out of <a xmlns:p="u"> gives b its own xmlns:p="u",
        // and returning it to a drops that.
        copy->_private = &kImplicitNs;
        declared.insert(copy);
        remap.emplace_back(ns, copy);
        ns = copy;
    };
    // All declarations of the subtree are collected before any reference is fixed; otherwise a
    // name could be rebound to a new copy although its record travels along with the subtree.
    ForEachElement(root, [&](xmlNodePtr e) {
        for (xmlNsPtr d = e->nsDef; d; d = d->next)
            declared.insert(d);
    });
    ForEachElement(root, [&](xmlNodePtr e) {
        fix(e->ns);
        for (xmlAttrPtr a = e->properties; a; a = a->next)
            fix(a->ns);
    });
}

std::string SerializeNode(DocState& state, xmlNodePtr node)
{
    // An attribute is written as name="value" by hand. xmlEncodeSpecialChars returns a new string
    // with markup characters and the double quote escaped, so the quotes put around it cannot be
    // closed by the value; the string has to be released with xmlFree.
    if (node->type == XML_ATTRIBUTE_NODE) {
        auto* a = reinterpret_cast<xmlAttrPtr>(node);
        xmlChar* esc = xmlEncodeSpecialChars(node->doc, X(AttrValue(a)));
        std::string out = WrittenName(node) + "=\"" + C(esc) + "\"";
        xmlFree(esc);
        return out;
    }
    auto dump = [](xmlNodePtr n) {
        // The temporary xmlns="" declarations exist from here until the lambda returns, which
        // covers the whole save. They change the live tree for that time.
        EmptyDefaultDeclarations undeclared(n);
        xmlBufferPtr buf = xmlBufferCreate();
        xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
        xmlSaveTree(ctxt, n);
        // Closing the context flushes what is pending into the buffer, so it has to come before
        // the content is read.
        xmlSaveClose(ctxt);
        std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
        xmlBufferFree(buf);
        return out;
    };
    // Top-level nodes are written one by one, each followed by CR LF, the last one too. The
    // declaration line appears only if the document had one, and it carries no encoding, as the
    // text is handed out as UTF-16.
    if (node->type == XML_DOCUMENT_NODE) {
        std::string out;
        if (state.hadXmlDeclaration)
            out += "<?xml version=\"1.0\"?>\r\n";
        for (xmlNodePtr c = node->children; c; c = c->next) {
            out += dump(c);
            out += "\r\n";
        }
        return out;
    }
    if (node->type == XML_ELEMENT_NODE && node->parent && node->parent->type == XML_ELEMENT_NODE) {
        // Out of its context the element needs the declarations of its ancestors that it uses.
        xmlNodePtr copy = xmlDocCopyNode(node, node->doc, 1);
        std::string out = dump(copy);
        xmlFreeNode(copy);
        return out;
    }
    if (node->type == XML_DOCUMENT_FRAG_NODE) {
        std::string out;
        for (xmlNodePtr c = node->children; c; c = c->next)
            out += SerializeNode(state, c);
        return out;
    }
    return dump(node);
}

IXMLDOMNodePtr DocState::Wrap(xmlNodePtr node)
{
    if (!node)
        return nullptr;
    if (node->type == XML_DOCUMENT_NODE)
        return WrapDocument();
    // The slot holds a plain pointer and does not keep the handle alive. lock() fails for a handle
    // whose last reference has gone but whose destructor has not yet cleared the slot; a new
    // handle is then made and takes the slot over.
    if (node->_private) {
        auto* existing = static_cast<IXMLDOMNode*>(node->_private);
        if (auto sp = existing->weak_from_this().lock())
            return IXMLDOMNodePtr(sp);
    }
    std::shared_ptr<IXMLDOMNode> sp;
    // Each handle holds the DocState, which is why a node stays in memory for as long as any
    // handle of its document exists.
    auto self = shared_from_this();
    if (node->type == XML_ELEMENT_NODE)
        sp.reset(new IXMLDOMElement(self, node));
    else if (node->type == XML_ATTRIBUTE_NODE)
        sp.reset(new IXMLDOMAttribute(self, node));
    else
        sp.reset(new IXMLDOMNode(self, node));
    // Must be set before the handle is returned, since a second Wrap of the same node finds the
    // first handle through it.
    node->_private = sp.get();
    return IXMLDOMNodePtr(sp);
}

IXMLDOMDocumentPtr DocState::WrapDocument()
{
    if (doc->_private) {
        auto* existing = static_cast<IXMLDOMNode*>(doc->_private);
        if (auto sp = existing->weak_from_this().lock())
            return IXMLDOMDocumentPtr(std::static_pointer_cast<IXMLDOMDocument>(sp));
    }
    std::shared_ptr<IXMLDOMDocument> sp(new IXMLDOMDocument(shared_from_this()));
    // The cast to the base class comes before the conversion to void*, because Wrap, Adopt and
    // this method read the slot back as IXMLDOMNode*. Storing the derived pointer would be wrong
    // if the two addresses differed.
    doc->_private = static_cast<IXMLDOMNode*>(sp.get());
    return IXMLDOMDocumentPtr(sp);
}

} // namespace detail

namespace {

// Moves a node (with its subtree) from its document into another one.
void Adopt(DocState& target, IXMLDOMNode& handle)
{
    // The result is a detached root owned by target; linking it is left to the caller. source is
    // held as a shared pointer, so the old state lives through the whole move even when rebinding
    // the handles drops its last other owner.
    xmlNodePtr n = handle.RawNode();
    auto source = handle.State();
    if (n->parent || n->prev || n->next) {
        xmlUnlinkNode(n);
    }
    // Without this the old DocState would free the node in its destructor although the new one now
    // owns it.
    source->detached.erase(n);
    if (n->type == XML_ATTRIBUTE_NODE) {
        // The attribute's record belongs to the source side and may be freed with it, so target
        // gets a copy of its own in looseNs.
        if (n->ns) {
            xmlNsPtr copy = xmlNewNs(nullptr, n->ns->href, n->ns->prefix);
            target.looseNs.push_back(copy);
            n->ns = copy;
        }
    } else {
        MakeSelfContained(n);
        ForEachElement(n, [&](xmlNodePtr e) {
            // The record for the xml prefix is kept by the document and not by an element, and
            // MakeSelfContained leaves it alone. It is therefore looked up again in the target, as
            // the source's record goes away with the source document.
            auto fixXml = [&](xmlNsPtr& ns) {
                if (ns && xmlStrEqual(ns->prefix, BAD_CAST "xml"))
                    ns = xmlSearchNs(target.doc, e, BAD_CAST "xml");
            };
            fixXml(e->ns);
            for (xmlAttrPtr a = e->properties; a; a = a->next)
                fixXml(a->ns);
        });
    }
    xmlSetTreeDoc(n, target.doc);
    auto self = target.shared_from_this();
    // Existing handles in the subtree, attributes included, must hold the new state; otherwise
    // they would keep the old document alive and not the one their node is now in. The visiting
    // order does not matter, so a plain stack serves.
    std::vector<xmlNodePtr> stack{n};
    while (!stack.empty()) {
        xmlNodePtr c = stack.back();
        stack.pop_back();
        if (c->_private)
            static_cast<IXMLDOMNode*>(c->_private)->Rebind(self);
        if (c->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = c->properties; a; a = a->next)
                if (a->_private)
                    static_cast<IXMLDOMNode*>(a->_private)->Rebind(self);
        if (c->type != XML_ATTRIBUTE_NODE)
            for (xmlNodePtr k = c->children; k; k = k->next)
                stack.push_back(k);
    }
    target.detached.insert(n);
}

// Marks the declarations a copy received from outside the copied node as the layer's own.
void MarkCopiedDeclarations(xmlNodePtr original, xmlNodePtr copy)
{
    if (copy->type != XML_ELEMENT_NODE)
        return;
    // A prefix declared on the copy but not on the original came from an ancestor of the original.
    // Looking at the copy's root is enough, because libxml2 adds such declarations there.
    for (xmlNsPtr d = copy->nsDef; d; d = d->next)
        if (!FindDecl(original, d->prefix))
            d->_private = &kImplicitNs;
}

xmlAttrPtr FindAttr(xmlNodePtr element, const std::string& name)
{
    // Matches the written name, so "p:a" and "q:a" differ even if both prefixes stand for one URI.
    // Namespace declarations are not found here: libxml2 keeps them in nsDef, outside the
    // attribute list.
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (WrittenName(reinterpret_cast<xmlNodePtr>(a)) == name)
            return a;
    return nullptr;
}

void RemoveDeclaration(xmlNodePtr element, const std::string& prefix)
{
    const xmlChar* p = prefix.empty() ? nullptr : X(prefix);
    xmlNsPtr prev = nullptr;
    for (xmlNsPtr d = element->nsDef; d; prev = d, d = d->next) {
        if (!xmlStrEqual(d->prefix, p))
            continue;
        // Freeing a record in use would leave names in the subtree pointing at released memory. It
        // is kept and only tagged, so that a later FixupAfterInsert can drop it when an equal
        // outer declaration takes its place.
        if (UsesNs(element, d)) {
            d->_private = &kImplicitNs; // still needed by the element's names
            return;
        }
        if (prev)
            prev->next = d->next;
        else
            element->nsDef = d->next;
        d->next = nullptr;
        xmlFreeNs(d);
        return;
    }
}

void SetDeclaration(DocState& state, xmlNodePtr element, const std::string& prefix, const std::string& uri)
{
    const xmlChar* p = prefix.empty() ? nullptr : X(prefix);
    if (xmlNsPtr d = FindDecl(element, p)) {
        // The URI is changed inside the record, so every name that points at it moves to the new
        // namespace together. Clearing the tag makes the declaration the caller's, and
        // FixupAfterInsert will no longer remove it.
        xmlFree(const_cast<xmlChar*>(d->href));
        d->href = xmlStrdup(X(uri));
        d->_private = nullptr;
    } else {
        xmlNsPtr d2 = xmlNewNs(element, X(uri), p);
        if (!d2)
            Fail(E_FAIL, u"The namespace declaration '" + U16(prefix) + u"' cannot be made.");
    }
    // A new prefix may give meaning to names below that were waiting for it: after declaring p, an
    // element still named "p:a" becomes "a" in that namespace.
    FixupAfterInsert(state.doc, element);
}

// Attaches a detached attribute to an element (namespace record resolved in the element's scope).
void AttachAttribute(DocState& state, xmlNodePtr element, xmlAttrPtr attr)
{
    // An attached attribute is freed with its element, so it must leave the detached set.
    state.detached.erase(reinterpret_cast<xmlNodePtr>(attr));
    LinkAttribute(element, attr);
    if (attr->ns) {
        // The written prefix when it means the same here or nothing yet; else a prefix that
        // already stands for the namespace; else a new one. Declaring the written prefix
        // over an outer one of another meaning would move the element's own names.
        xmlNsPtr want = attr->ns;
        xmlNsPtr found = want->prefix ? xmlSearchNs(state.doc, element, want->prefix) : nullptr;
        if (!found || !xmlStrEqual(found->href, want->href)) {
            bool writtenIsFree = want->prefix && !found;
            found = nullptr;
            if (!writtenIsFree) {
                found = xmlSearchNsByHref(state.doc, element, want->href);
                if (found && !found->prefix)
                    found = nullptr; // a default namespace does not apply to attributes
            }
            if (!found) {
                const std::string base = want->prefix ? C(want->prefix) : "ns";
                std::string prefix = base;
                // If p already means something else here and no other prefix stands for the URI,
                // base is "p" and the loop tries "p", then "p1", "p2" until one is unbound. An
                // attribute whose record has no prefix starts from "ns", since attributes can't
                // use a default namespace.
                for (int n = 1; xmlSearchNs(state.doc, element, X(prefix)); ++n)
                    prefix = base + std::to_string(n);
                found = xmlNewNs(element, want->href, X(prefix));
                if (found)
                    found->_private = &kImplicitNs;
            }
        }
        // From here the attribute uses a record declared on the element or an ancestor. Its former
        // loose record stays in looseNs and is freed with the DocState.
        attr->ns = found;
    } else {
        // An attribute without a record may still carry an unresolved prefix in its name, which
        // can now be looked up in the element's scope.
        FixupAfterInsert(state.doc, element);
    }
}

} // namespace

// ---- IXMLDOMNode ----

IXMLDOMNode::IXMLDOMNode(std::shared_ptr<DocState> doc, _xmlNode* node) : doc_(std::move(doc)), node_(node) {}

// The slot is cleared only if it still holds this handle, since Wrap may already have put a newer
// one there. The body runs before doc_ is released, so the node is still in memory when it is
// touched.
IXMLDOMNode::~IXMLDOMNode()
{
    if (node_ && node_->_private == static_cast<void*>(this))
        node_->_private = nullptr;
}

IXMLDOMElement::~IXMLDOMElement() = default;
IXMLDOMAttribute::~IXMLDOMAttribute() = default;
IXMLDOMDocument::~IXMLDOMDocument() = default;
IXMLDOMDocument::IXMLDOMDocument(std::shared_ptr<DocState> doc) : IXMLDOMNode(doc, AsNode(doc->doc)) {}
// libxml2 has no node for a namespace declaration, so this handle has a null node_ and finds the
// record through its element and prefix at each access. That is why the methods of IXMLDOMNode
// test node_ first and, when it is null, cast to IXMLDOMAttribute.
IXMLDOMAttribute::IXMLDOMAttribute(std::shared_ptr<DocState> doc, _xmlNode* owner, std::string prefix)
    : IXMLDOMNode(std::move(doc), nullptr), declOwner_(owner), declPrefix_(std::move(prefix))
{
}

namespace {
[[noreturn]] void NotForDeclaration() { Fail(E_FAIL, u"This operation cannot be performed on a namespace declaration."); }
} // namespace

std::u16string IXMLDOMNode::nodeName() const
{
    if (!node_) {
        auto* self = static_cast<const IXMLDOMAttribute*>(this);
        return self->DeclarationPrefix().empty() ? u"xmlns" : u"xmlns:" + U16(self->DeclarationPrefix());
    }
    // Node types without a name of their own get the fixed DOM names. The default branch serves,
    // among others, processing instructions, whose name is their target.
    switch (node_->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        return U16(WrittenName(node_));
    case XML_TEXT_NODE:
        return u"#text";
    case XML_CDATA_SECTION_NODE:
        return u"#cdata-section";
    case XML_COMMENT_NODE:
        return u"#comment";
    case XML_DOCUMENT_NODE:
        return u"#document";
    case XML_DOCUMENT_FRAG_NODE:
        return u"#document-fragment";
    default:
        return U16(node_->name);
    }
}

std::u16string IXMLDOMNode::baseName() const
{
    if (!node_) {
        auto* self = static_cast<const IXMLDOMAttribute*>(this);
        return self->DeclarationPrefix().empty() ? u"xmlns" : U16(self->DeclarationPrefix());
    }
    if (node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_PI_NODE ||
        node_->type == XML_ENTITY_REF_NODE)
        return U16(LocalName(node_));
    return {};
}

std::u16string IXMLDOMNode::prefix() const
{
    if (!node_)
        return static_cast<const IXMLDOMAttribute*>(this)->DeclarationPrefix().empty() ? u"" : u"xmlns";
    return U16(PrefixOf(node_));
}

std::u16string IXMLDOMNode::namespaceURI() const
{
    if (!node_)
        return kXmlnsUri;
    if ((node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) && node_->ns)
        return U16(node_->ns->href);
    return {};
}

DOMNodeType IXMLDOMNode::nodeType() const
{
    if (!node_)
        return NODE_ATTRIBUTE;
    int t = node_->type;
    // For 1 to 12 libxml2 uses the DOM's own numbers, a comment being 8 in both, so the value is
    // cast directly; DOMNodeType must keep that numbering. Higher numbers are libxml2's additions,
    // of which only the DTD has a counterpart here.
    if (t >= 1 && t <= 12)
        return static_cast<DOMNodeType>(t);
    if (t == XML_DTD_NODE)
        return NODE_DOCUMENT_TYPE;
    return NODE_INVALID;
}

// nullopt means that this type of node has no value at all, as with elements and documents. A
// comment or text node without content gives an empty string instead.
std::optional<std::u16string> IXMLDOMNode::nodeValue() const
{
    if (!node_)
        return static_cast<const IXMLDOMAttribute*>(this)->value();
    switch (node_->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return U16(node_->content);
    case XML_ATTRIBUTE_NODE:
        return U16(AttrValue(reinterpret_cast<xmlAttrPtr>(node_)));
    default:
        return std::nullopt;
    }
}

void IXMLDOMNode::put_nodeValue(std::u16string_view value)
{
    if (!node_)
        return static_cast<IXMLDOMAttribute*>(this)->put_value(value);
    switch (node_->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // For these four types libxml2 replaces the content string in place and does not parse it,
        // so the node and its handle stay the same.
        xmlNodeSetContent(node_, X(U8(value)));
        return;
    case XML_ATTRIBUTE_NODE:
        SetAttrValue(reinterpret_cast<xmlAttrPtr>(node_), U8(value));
        return;
    default:
        Fail(E_FAIL, u"This operation cannot be performed with a node of type " + nodeName() + u".");
    }
}

std::u16string IXMLDOMNode::text() const
{
    if (!node_)
        return static_cast<const IXMLDOMAttribute*>(this)->value();
    switch (node_->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_ENTITY_REF_NODE: {
        std::string out;
        CollectText(node_, out);
        std::u16string t = U16(out);
        // White space at the ends is kept if the whole document preserves it or if
        // xml:space="preserve" is in force on the element, whether set there or on an ancestor.
        // Otherwise only the outer ends are trimmed: <a> x <b/> y </a> gives "x  y" with both
        // inner blanks.
        bool preserve = doc_->preserveWhiteSpace ||
                        (node_->type == XML_ELEMENT_NODE && xmlNodeGetSpacePreserve(node_) == 1);
        return preserve ? t : Trim(std::move(t));
    }
    case XML_ATTRIBUTE_NODE:
        return U16(AttrValue(reinterpret_cast<xmlAttrPtr>(node_)));
    default:
        return U16(node_->content);
    }
}

void IXMLDOMNode::put_text(std::u16string_view text)
{
    ++doc_->generation;
    if (!node_)
        return static_cast<IXMLDOMAttribute*>(this)->put_value(text);
    switch (node_->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE: {
        // Old children are detached and not freed, because handles may still refer to them.
        // Unlinking moves node_->children on to the next child, which is what ends the loop.
        while (xmlNodePtr c = node_->children) {
            xmlUnlinkNode(c);
            MakeSelfContained(c);
            doc_->Detach(c);
        }
        // An empty text leaves the element with no children at all, not with an empty text node.
        if (!text.empty()) {
            xmlNodePtr t = xmlNewDocText(doc_->doc, X(U8(text)));
            LinkBefore(node_, t, nullptr);
        }
        return;
    }
    case XML_DOCUMENT_NODE:
        Fail(E_FAIL, u"The text of a document cannot be set.");
    default:
        put_nodeValue(text);
    }
}

std::u16string IXMLDOMNode::xml() const
{
    if (!node_) {
        auto* self = static_cast<const IXMLDOMAttribute*>(this);
        xmlChar* esc = xmlEncodeSpecialChars(doc_->doc, X(U8(self->value())));
        std::u16string out = nodeName() + u"=\"" + U16(esc) + u"\"";
        xmlFree(esc);
        return out;
    }
    return U16(SerializeNode(*doc_, node_));
}

IXMLDOMNodePtr IXMLDOMNode::parentNode() const
{
    // libxml2 records an attribute's element as its parent, but in the DOM an attribute has none,
    // so null is returned before that link is read.
    if (!node_ || node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_DOCUMENT_NODE)
        return nullptr;
    return doc_->Wrap(node_->parent);
}

IXMLDOMNodePtr IXMLDOMNode::firstChild() const
{
    if (!node_ || node_->type == XML_ATTRIBUTE_NODE)
        return nullptr;
    return doc_->Wrap(Skip(node_->children, true));
}

IXMLDOMNodePtr IXMLDOMNode::lastChild() const
{
    if (!node_ || node_->type == XML_ATTRIBUTE_NODE)
        return nullptr;
    return doc_->Wrap(Skip(node_->last, false));
}

IXMLDOMNodePtr IXMLDOMNode::previousSibling() const
{
    // An attribute's prev and next lead to the other attributes of its element, which are not
    // siblings in the DOM.
    if (!node_ || node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_DOCUMENT_NODE)
        return nullptr;
    return doc_->Wrap(Skip(node_->prev, false));
}

IXMLDOMNodePtr IXMLDOMNode::nextSibling() const
{
    if (!node_ || node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_DOCUMENT_NODE)
        return nullptr;
    return doc_->Wrap(Skip(node_->next, true));
}

IXMLDOMNodeListPtr IXMLDOMNode::childNodes() const
{
    // The list is a snapshot: children added or removed later do not change it, and the handles in
    // it keep the listed nodes in memory.
    std::vector<IXMLDOMNodePtr> nodes;
    if (node_ && node_->type != XML_ATTRIBUTE_NODE)
        for (xmlNodePtr c = node_->children; c; c = c->next)
            if (Exposed(c))
                nodes.push_back(doc_->Wrap(c));
    return IXMLDOMNodeListPtr(std::make_shared<IXMLDOMNodeList>(std::move(nodes)));
}

bool IXMLDOMNode::hasChildNodes() const
{
    return node_ && node_->type != XML_ATTRIBUTE_NODE && Skip(node_->children, true) != nullptr;
}

IXMLDOMNamedNodeMapPtr IXMLDOMNode::attributes() const
{
    if (!node_ || node_->type != XML_ELEMENT_NODE)
        return nullptr;
    // Unlike childNodes, the map copies nothing. It holds the element's handle and reads its
    // declarations and attributes at each call, so later changes show.
    return IXMLDOMNamedNodeMapPtr(std::make_shared<IXMLDOMNamedNodeMap>(IXMLDOMElementPtr(doc_->Wrap(node_))));
}

IXMLDOMDocumentPtr IXMLDOMNode::ownerDocument() const
{
    if (node_ && node_->type == XML_DOCUMENT_NODE)
        return nullptr;
    return doc_->WrapDocument();
}

IXMLDOMNodePtr IXMLDOMNode::appendChild(const IXMLDOMNodePtr& newChild) { return insertBefore(newChild, nullptr); }

IXMLDOMNodePtr IXMLDOMNode::insertBefore(const IXMLDOMNodePtr& newChild, const IXMLDOMNodePtr& refChild)
{
    ++doc_->generation;
    if (!node_)
        NotForDeclaration();
    if (!newChild)
        Fail(E_INVALIDARG, u"The node to insert is missing.");
    if (!CanHaveChildren(node_))
        Fail(E_FAIL, u"This operation cannot be performed with a node of type " + nodeName() + u".");
    // RawNode is null for the handle of a namespace declaration, which can't be a child either.
    // All checks for a single node come before the first change to a tree, so a refused node stays
    // where it was.
    xmlNodePtr child = newChild->RawNode();
    if (!child || child->type == XML_ATTRIBUTE_NODE || child->type == XML_DOCUMENT_NODE)
        Fail(E_FAIL, u"A node of type " + newChild->nodeName() + u" cannot be inserted as a child.");
    xmlNodePtr ref = nullptr;
    if (refChild) {
        ref = refChild->RawNode();
        if (!ref || ref->parent != node_ || refChild->State() != doc_)
            Fail(E_INVALIDARG, u"The reference node is not a child of this node.");
        if (ref == child)
            return newChild;
    }
    // Walks from the receiving node to the top. Linking a node below itself or a descendant would
    // close a cycle that the tree walks never leave.
    for (xmlNodePtr up = node_; up; up = up->parent)
        if (up == child)
            Fail(E_FAIL, u"A node cannot be inserted below itself.");
    if (child->type == XML_DOCUMENT_FRAG_NODE) {
        // Handles are collected first because each insertion takes a child out of the fragment's
        // list. Inserting all of them before the same reference keeps their order: A and B before
        // R give A R and then A B R. The fragment ends up empty and can be used again.
        std::vector<IXMLDOMNodePtr> parts;
        for (xmlNodePtr c = child->children; c; c = c->next)
            parts.push_back(newChild->State()->Wrap(c));
        for (auto& p : parts)
            insertBefore(p, refChild);
        return newChild;
    }
    if (node_->type == XML_DOCUMENT_NODE) {
        if (child->type == XML_ELEMENT_NODE) {
            // root == child is allowed, so that the root element can be moved among the comments
            // around it.
            xmlNodePtr root = xmlDocGetRootElement(doc_->doc);
            if (root && root != child)
                Fail(E_FAIL, u"Only one top level element is allowed in an XML document.");
        } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            Fail(E_FAIL, u"Text cannot be inserted at the top level of a document.");
        }
    }
    // The same DocState is not proof enough of the same document, since a state also holds retired
    // documents. Comparing child->doc catches a node made for one of those.
    if (newChild->State() != doc_ || child->doc != doc_->doc)
        Adopt(*doc_, *newChild);
    if (child->parent) {
        xmlUnlinkNode(child);
        // Once unlinked, the child's names may still point at declarations of its former
        // ancestors. They get their own here, and FixupAfterInsert removes those the new place
        // makes redundant.
        MakeSelfContained(child);
    }
    doc_->Attach(child);
    // Linking comes before the fix-up, which searches for declarations through the new parent.
    LinkBefore(node_, child, ref);
    FixupAfterInsert(doc_->doc, child);
    return newChild;
}

IXMLDOMNodePtr IXMLDOMNode::removeChild(const IXMLDOMNodePtr& child)
{
    if (!node_)
        NotForDeclaration();
    if (!child)
        Fail(E_INVALIDARG, u"The node to remove is missing.");
    xmlNodePtr c = child->RawNode();
    if (!c || c->parent != node_ || c->type == XML_ATTRIBUTE_NODE)
        Fail(E_INVALIDARG, u"The node to remove is not a child of this node.");
    xmlUnlinkNode(c);
    // The names must stop using the ancestors' declarations before the node is on its own, since
    // it may outlive the elements that hold them. The child then belongs to the detached set, and
    // its handle stays valid.
    MakeSelfContained(c);
    doc_->Detach(c);
    return child;
}

IXMLDOMNodePtr IXMLDOMNode::replaceChild(const IXMLDOMNodePtr& newChild, const IXMLDOMNodePtr& oldChild)
{
    if (!node_)
        NotForDeclaration();
    if (!oldChild || !oldChild->RawNode() || oldChild->RawNode()->parent != node_ ||
        oldChild->RawNode()->type == XML_ATTRIBUTE_NODE)
        Fail(E_INVALIDARG, u"The node to replace is not a child of this node.");
    if (!newChild)
        Fail(E_INVALIDARG, u"The new node is missing.");
    if (newChild == oldChild)
        return oldChild;
    xmlNodePtr old = oldChild->RawNode();
    // A document's element is replaced in place: insert next to the old one once it is out.
    if (node_->type == XML_DOCUMENT_NODE && newChild->RawNode() && newChild->RawNode()->type == XML_ELEMENT_NODE &&
        old->type == XML_ELEMENT_NODE) {
        // Remembers the place by the following sibling. If that is the new element itself it can't
        // serve as the reference, so the one after it is taken; null means the end.
        xmlNodePtr after = old->next;
        if (after == newChild->RawNode())
            after = after->next;
        // The old element has to go first, because insertBefore refuses a second top-level
        // element. If the insertion then fails, the old one is put back in the same place and the
        // error is passed on.
        removeChild(oldChild);
        try {
            insertBefore(newChild, after ? doc_->Wrap(after) : nullptr);
        } catch (...) {
            insertBefore(oldChild, after ? doc_->Wrap(after) : nullptr);
            throw;
        }
        return oldChild;
    }
    // Elsewhere the new node goes in first, so a refused insertion throws while the old child is
    // still in place.
    insertBefore(newChild, oldChild);
    removeChild(oldChild);
    return oldChild;
}

IXMLDOMNodePtr IXMLDOMNode::cloneNode(bool deep) const
{
    ++doc_->generation;
    if (!node_) {
        auto* self = static_cast<const IXMLDOMAttribute*>(this);
        // The copy of a declaration is an ordinary detached attribute named "xmlns" or "xmlns:p".
        // setAttributeNode recognises the name and turns it back into a declaration.
        xmlAttrPtr a = xmlNewDocProp(doc_->doc, X(U8(nodeName())), nullptr);
        SetAttrValue(a, U8(self->value()));
        doc_->Detach(reinterpret_cast<xmlNodePtr>(a));
        return doc_->Wrap(reinterpret_cast<xmlNodePtr>(a));
    }
    if (node_->type == XML_DOCUMENT_NODE) {
        auto state = std::make_shared<DocState>();
        // The constructor has already made an empty document, which must be freed before its
        // pointer is replaced by the copy. The clone has a DocState of its own, so the two
        // documents live and die independently.
        xmlFreeDoc(state->doc);
        state->doc = xmlCopyDoc(doc_->doc, deep ? 1 : 0);
        ClearPrivate(AsNode(state->doc));
        state->async = doc_->async;
        state->validateOnParse = doc_->validateOnParse;
        state->resolveExternals = doc_->resolveExternals;
        state->preserveWhiteSpace = doc_->preserveWhiteSpace;
        state->xpathLanguage = doc_->xpathLanguage;
        state->hadXmlDeclaration = doc_->hadXmlDeclaration;
        state->selectionNamespaces = doc_->selectionNamespaces;
        state->selectionNamespacesText = doc_->selectionNamespacesText;
        state->schemas = doc_->schemas;
        state->namespaces = doc_->namespaces;
        return state->WrapDocument();
    }
    if (node_->type == XML_ATTRIBUTE_NODE) {
        auto* src = reinterpret_cast<xmlAttrPtr>(node_);
        xmlAttrPtr a = xmlNewDocProp(doc_->doc, node_->name, nullptr);
        SetAttrValue(a, AttrValue(src));
        if (src->ns) {
            // A detached attribute has no element to declare its namespace, so the DocState owns a
            // record for it in looseNs.
            a->ns = xmlNewNs(nullptr, src->ns->href, src->ns->prefix);
            doc_->looseNs.push_back(a->ns);
        }
        doc_->Detach(reinterpret_cast<xmlNodePtr>(a));
        return doc_->Wrap(reinterpret_cast<xmlNodePtr>(a));
    }
    // 1 copies the whole subtree; 2 copies the node with its attributes and declarations but
    // without children.
    xmlNodePtr copy = xmlDocCopyNode(node_, doc_->doc, deep ? 1 : 2);
    if (!copy)
        Fail(E_OUTOFMEMORY, u"The node cannot be copied.");
    ClearPrivate(copy);
    MarkCopiedDeclarations(node_, copy);
    doc_->Detach(copy);
    return doc_->Wrap(copy);
}

IXMLDOMNodeListPtr IXMLDOMNode::selectNodes(std::u16string_view query) const
{
    if (!node_)
        NotForDeclaration();
    std::vector<IXMLDOMNodePtr> nodes;
    // Every result is wrapped before the list is returned, so the list holds the document alive
    // and is not affected by later changes to the tree.
    for (xmlNodePtr n : EvaluateQuery(*doc_, node_, query, false))
        nodes.push_back(doc_->Wrap(n));
    return IXMLDOMNodeListPtr(std::make_shared<IXMLDOMNodeList>(std::move(nodes)));
}

IXMLDOMNodePtr IXMLDOMNode::selectSingleNode(std::u16string_view query) const
{
    if (!node_)
        NotForDeclaration();
    auto found = EvaluateQuery(*doc_, node_, query, true);
    return found.empty() ? nullptr : doc_->Wrap(found.front());
}

// ---- IXMLDOMElement ----

std::optional<std::u16string> IXMLDOMElement::getAttribute(std::u16string_view name) const
{
    std::string n = U8(name);
    // Declarations live in nsDef and not among the attributes, so their names take a separate
    // path. nullopt means absent, while a present but empty attribute gives an empty string.
    if (IsDeclName(n)) {
        std::string p = DeclPrefix(n);
        if (xmlNsPtr d = FindDecl(node_, p.empty() ? nullptr : X(p)))
            return U16(d->href);
        return std::nullopt;
    }
    if (xmlAttrPtr a = FindAttr(node_, n))
        return U16(AttrValue(a));
    return std::nullopt;
}

void IXMLDOMElement::setAttribute(std::u16string_view name, std::u16string_view value)
{
    ++doc_->generation;
    std::string n = U8(name);
    std::string v = U8(value);
    if (IsDeclName(n)) {
        SetDeclaration(*doc_, node_, DeclPrefix(n), v);
        return;
    }
    // An attribute that is already there keeps its node and gets a new value, so its handles
    // remain valid. The name is checked only when a new attribute has to be made.
    if (xmlAttrPtr a = FindAttr(node_, n)) {
        SetAttrValue(a, v);
        return;
    }
    CheckName(name);
    auto colon = n.find(':');
    xmlAttrPtr a = nullptr;
    if (colon != std::string::npos) {
        // With p in scope, "p:a" is stored as "a" with p's record. Otherwise the whole "p:a"
        // becomes the name with no record, and FixupAfterInsert resolves it once p is declared.
        xmlNsPtr ns = xmlSearchNs(doc_->doc, node_, X(n.substr(0, colon)));
        a = ns ? xmlNewNsProp(node_, ns, X(n.substr(colon + 1)), nullptr) : xmlNewNsProp(node_, nullptr, X(n), nullptr);
    } else {
        a = xmlNewNsProp(node_, nullptr, X(n), nullptr);
    }
    if (!a)
        Fail(E_OUTOFMEMORY, u"The attribute cannot be created.");
    SetAttrValue(a, v);
}

void IXMLDOMElement::removeAttribute(std::u16string_view name)
{
    ++doc_->generation;
    std::string n = U8(name);
    if (IsDeclName(n)) {
        RemoveDeclaration(node_, DeclPrefix(n));
        return;
    }
    if (xmlAttrPtr a = FindAttr(node_, n)) {
        xmlNodePtr an = reinterpret_cast<xmlNodePtr>(a);
        // The attribute is detached and not freed, as a handle may refer to it. Its record may be
        // declared on this element or an ancestor, so it is swapped for a loose copy that the
        // DocState owns. A name that isn't present changes nothing.
        xmlUnlinkNode(an);
        if (a->ns) {
            a->ns = xmlNewNs(nullptr, a->ns->href, a->ns->prefix);
            doc_->looseNs.push_back(a->ns);
        }
        doc_->Detach(an);
    }
}

IXMLDOMAttributePtr IXMLDOMElement::getAttributeNode(std::u16string_view name) const
{
    std::string n = U8(name);
    if (IsDeclName(n)) {
        std::string p = DeclPrefix(n);
        if (!FindDecl(node_, p.empty() ? nullptr : X(p)))
            return nullptr;
        // Each call makes a new handle object for a declaration: there is no node whose _private
        // slot could lead back to an earlier one.
        return IXMLDOMAttributePtr(std::shared_ptr<IXMLDOMAttribute>(new IXMLDOMAttribute(doc_, node_, p)));
    }
    if (xmlAttrPtr a = FindAttr(node_, n))
        return IXMLDOMAttributePtr(doc_->Wrap(reinterpret_cast<xmlNodePtr>(a)));
    return nullptr;
}

IXMLDOMAttributePtr IXMLDOMElement::setAttributeNode(const IXMLDOMAttributePtr& attribute)
{
    ++doc_->generation;
    if (!attribute)
        Fail(E_INVALIDARG, u"The attribute is missing.");
    std::string n = U8(attribute->nodeName());
    // Declarations are taken over by name and value. The attribute passed in is not linked to the
    // element, and null is returned even if a declaration of that prefix was there before.
    if (attribute->IsDeclaration() || IsDeclName(n)) {
        setAttribute(attribute->nodeName(), attribute->value());
        return nullptr;
    }
    xmlNodePtr an = attribute->RawNode();
    if (an->parent == node_)
        return nullptr;
    if (an->parent)
        Fail(E_FAIL, u"The attribute is already in use by another element.");
    if (attribute->State() != doc_ || an->doc != doc_->doc)
        Adopt(*doc_, *attribute);
    IXMLDOMAttributePtr old;
    if (xmlAttrPtr existing = FindAttr(node_, n)) {
        // The handle is taken before the removal so that the replaced attribute can be returned to
        // the caller.
        old = IXMLDOMAttributePtr(doc_->Wrap(reinterpret_cast<xmlNodePtr>(existing)));
        removeAttribute(attribute->nodeName());
    }
    AttachAttribute(*doc_, node_, reinterpret_cast<xmlAttrPtr>(an));
    return old;
}

IXMLDOMAttributePtr IXMLDOMElement::removeAttributeNode(const IXMLDOMAttributePtr& attribute)
{
    if (!attribute || attribute->IsDeclaration() || attribute->RawNode()->parent != node_)
        Fail(E_INVALIDARG, u"The attribute does not belong to this element.");
    removeAttribute(attribute->nodeName());
    return attribute;
}

IXMLDOMNodeListPtr IXMLDOMElement::getElementsByTagName(std::u16string_view name) const
{
    std::string n = U8(name);
    std::vector<IXMLDOMNodePtr> nodes;
    // Finds descendants in document order, leaving out the element itself. Names are compared as
    // written, prefix included, so "a" does not match p:a; "*" matches every element.
    ForEachElement(node_, [&](xmlNodePtr e) {
        if (e != node_ && (n == "*" || WrittenName(e) == n))
            nodes.push_back(doc_->Wrap(e));
    });
    return IXMLDOMNodeListPtr(std::make_shared<IXMLDOMNodeList>(std::move(nodes)));
}

// ---- IXMLDOMAttribute ----

std::u16string IXMLDOMAttribute::value() const
{
    if (declOwner_) {
        // Looked up at each call, so the handle shows the current URI, and an empty string once
        // the element no longer has the declaration.
        xmlNsPtr d = FindDecl(declOwner_, declPrefix_.empty() ? nullptr : X(declPrefix_));
        return d ? U16(d->href) : std::u16string();
    }
    return U16(AttrValue(reinterpret_cast<xmlAttrPtr>(node_)));
}

void IXMLDOMAttribute::put_value(std::u16string_view value)
{
    ++doc_->generation;
    if (declOwner_) {
        // If the declaration has been removed in the meantime, this creates it again on the
        // element.
        SetDeclaration(*doc_, declOwner_, declPrefix_, U8(value));
        return;
    }
    SetAttrValue(reinterpret_cast<xmlAttrPtr>(node_), U8(value));
}

// ---- lists ----

IXMLDOMNodePtr IXMLDOMNodeList::item(LONG index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size())
        return nullptr;
    return nodes_[static_cast<std::size_t>(index)];
}

IXMLDOMNodePtr IXMLDOMNodeList::nextNode()
{
    // The cursor stops at the end, so further calls keep returning null.
    if (next_ >= nodes_.size())
        return nullptr;
    return nodes_[next_++];
}

LONG IXMLDOMNamedNodeMap::length() const
{
    LONG n = 0;
    // Declarations count as attributes and come first; item() must go through the two lists in the
    // same order for indexes and length to agree.
    for (xmlNsPtr d = owner_->RawNode()->nsDef; d; d = d->next)
        ++n;
    for (xmlAttrPtr a = owner_->RawNode()->properties; a; a = a->next)
        ++n;
    return n;
}

IXMLDOMNodePtr IXMLDOMNamedNodeMap::item(LONG index) const
{
    if (index < 0)
        return nullptr;
    xmlNodePtr e = owner_->RawNode();
    // index counts down across both lists. With two declarations, index 3 is 1 when the attributes
    // begin, so the second attribute is returned. An index past the end runs through both loops
    // and gives null.
    for (xmlNsPtr d = e->nsDef; d; d = d->next, --index)
        if (index == 0)
            return owner_->getAttributeNode(d->prefix ? u"xmlns:" + U16(d->prefix) : u"xmlns");
    for (xmlAttrPtr a = e->properties; a; a = a->next, --index)
        if (index == 0)
            return owner_->State()->Wrap(reinterpret_cast<xmlNodePtr>(a));
    return nullptr;
}

IXMLDOMNodePtr IXMLDOMNamedNodeMap::getNamedItem(std::u16string_view name) const { return owner_->getAttributeNode(name); }

IXMLDOMNodePtr IXMLDOMNamedNodeMap::setNamedItem(const IXMLDOMNodePtr& attribute)
{
    // The conversion gives a null pointer when the node is not an attribute, which the next check
    // reports. A null argument ends there too.
    IXMLDOMAttributePtr a = attribute;
    if (!a)
        Fail(E_INVALIDARG, u"Only attributes can be added to an attribute map.");
    owner_->setAttributeNode(a);
    return attribute;
}

IXMLDOMNodePtr IXMLDOMNamedNodeMap::removeNamedItem(std::u16string_view name)
{
    // The handle is fetched before the removal, since the name no longer leads to the attribute
    // afterwards.
    IXMLDOMNodePtr found = owner_->getAttributeNode(name);
    if (found)
        owner_->removeAttribute(name);
    return found;
}

IXMLDOMNodePtr IXMLDOMNamedNodeMap::nextNode() { return item(next_++); }

// ---- IXMLDOMDocument ----

IXMLDOMParseErrorPtr IXMLDOMDocument::parseError() const { return IXMLDOMParseErrorPtr(doc_->parseError); }

IXMLDOMElementPtr IXMLDOMDocument::documentElement() const { return doc_->Wrap(xmlDocGetRootElement(doc_->doc)); }

void IXMLDOMDocument::putref_documentElement(const IXMLDOMElementPtr& element)
{
    // Replacing keeps the element's place among the comments and instructions at the top level;
    // appending applies only when there is no root yet.
    if (auto root = documentElement())
        replaceChild(element, root);
    else
        appendChild(element);
}

IXMLDOMElementPtr IXMLDOMDocument::createElement(std::u16string_view tagName)
{
    ++doc_->generation;
    CheckName(tagName);
    // A prefixed name is stored whole and without a namespace until the element is inserted where
    // the prefix is declared. Detach hands the node to the DocState, which frees it if it is never
    // inserted.
    xmlNodePtr n = xmlNewDocNode(doc_->doc, nullptr, X(U8(tagName)), nullptr);
    doc_->Detach(n);
    return doc_->Wrap(n);
}

IXMLDOMAttributePtr IXMLDOMDocument::createAttribute(std::u16string_view name)
{
    ++doc_->generation;
    // Declaration names are let through without the check. Such an attribute acts as a declaration
    // once setAttributeNode receives it.
    if (!IsDeclName(U8(name)))
        CheckName(name);
    xmlAttrPtr a = xmlNewDocProp(doc_->doc, X(U8(name)), nullptr);
    doc_->Detach(reinterpret_cast<xmlNodePtr>(a));
    return doc_->Wrap(reinterpret_cast<xmlNodePtr>(a));
}

IXMLDOMNodePtr IXMLDOMDocument::createTextNode(std::u16string_view data)
{
    xmlNodePtr n = xmlNewDocText(doc_->doc, X(U8(data)));
    doc_->Detach(n);
    return doc_->Wrap(n);
}

IXMLDOMNodePtr IXMLDOMDocument::createCDATASection(std::u16string_view data)
{
    std::string d = U8(data);
    xmlNodePtr n = xmlNewCDataBlock(doc_->doc, X(d), static_cast<int>(d.size()));
    doc_->Detach(n);
    return doc_->Wrap(n);
}

IXMLDOMNodePtr IXMLDOMDocument::createComment(std::u16string_view data)
{
    xmlNodePtr n = xmlNewDocComment(doc_->doc, X(U8(data)));
    doc_->Detach(n);
    return doc_->Wrap(n);
}

IXMLDOMNodePtr IXMLDOMDocument::createProcessingInstruction(std::u16string_view target, std::u16string_view data)
{
    CheckName(target);
    xmlNodePtr n = xmlNewDocPI(doc_->doc, X(U8(target)), X(U8(data)));
    doc_->Detach(n);
    return doc_->Wrap(n);
}

IXMLDOMNodePtr IXMLDOMDocument::createDocumentFragment()
{
    xmlNodePtr n = xmlNewDocFragment(doc_->doc);
    doc_->Detach(n);
    return doc_->Wrap(n);
}

IXMLDOMNodePtr IXMLDOMDocument::createNode(DOMNodeType type, std::u16string_view name, std::u16string_view namespaceURI)
{
    ++doc_->generation;
    std::string n = U8(name);
    std::string uri = U8(namespaceURI);
    auto colon = n.find(':');
    std::string prefix = colon == std::string::npos ? std::string() : n.substr(0, colon);
    std::string local = colon == std::string::npos ? n : n.substr(colon + 1);
    switch (type) {
    case NODE_ELEMENT: {
        if (uri.empty())
            return createElement(name);
        CheckName(name);
        xmlNodePtr e = xmlNewDocNode(doc_->doc, nullptr, X(local), nullptr);
        // The new element declares its namespace itself, so it can be written even before it is
        // inserted. The tag on the next line lets the declaration go when the element lands below
        // an equal one.
        xmlNsPtr ns = xmlNewNs(e, X(uri), prefix.empty() ? nullptr : X(prefix));
        ns->_private = &kImplicitNs;
        e->ns = ns;
        doc_->Detach(e);
        return doc_->Wrap(e);
    }
    case NODE_ATTRIBUTE: {
        if (uri.empty() || IsDeclName(n))
            return createAttribute(name);
        CheckName(name);
        xmlAttrPtr a = xmlNewDocProp(doc_->doc, X(local), nullptr);
        // An attribute can't hold declarations, so its record is loose and owned by the DocState.
        // AttachAttribute later exchanges it for one in the element's scope.
        a->ns = xmlNewNs(nullptr, X(uri), prefix.empty() ? nullptr : X(prefix));
        doc_->looseNs.push_back(a->ns);
        doc_->Detach(reinterpret_cast<xmlNodePtr>(a));
        return doc_->Wrap(reinterpret_cast<xmlNodePtr>(a));
    }
    case NODE_TEXT:
        return createTextNode(u"");
    case NODE_CDATA_SECTION:
        return createCDATASection(u"");
    case NODE_COMMENT:
        return createComment(u"");
    case NODE_PROCESSING_INSTRUCTION:
        return createProcessingInstruction(name, u"");
    case NODE_DOCUMENT_FRAGMENT:
        return createDocumentFragment();
    default:
        Fail(E_INVALIDARG, u"Nodes of this type cannot be created.");
    }
}

IXMLDOMNodePtr IXMLDOMDocument::importNode(const IXMLDOMNodePtr& node, bool deep)
{
    ++doc_->generation;
    if (!node)
        Fail(E_INVALIDARG, u"The node to import is missing.");
    xmlNodePtr src = node->RawNode();
    if (!src || src->type == XML_ATTRIBUTE_NODE) {
        // Attributes and declarations are cloned in their own document and then moved over, unless
        // they are already in this one. The clone of a declaration is a real attribute, so its
        // RawNode is not null.
        IXMLDOMNodePtr copy = node->cloneNode(deep);
        if (copy->State() != doc_ || copy->RawNode()->doc != doc_->doc)
            Adopt(*doc_, *copy);
        return copy;
    }
    if (src->type == XML_DOCUMENT_NODE)
        Fail(E_FAIL, u"A document cannot be imported.");
    // Other nodes are copied straight into this document, and the source tree is left as it was.
    // The steps that follow match those of cloneNode.
    xmlNodePtr copy = xmlDocCopyNode(src, doc_->doc, deep ? 1 : 2);
    if (!copy)
        Fail(E_OUTOFMEMORY, u"The node cannot be copied.");
    ClearPrivate(copy);
    MarkCopiedDeclarations(src, copy);
    doc_->Detach(copy);
    return doc_->Wrap(copy);
}

bool IXMLDOMDocument::async() const { return doc_->async; }
void IXMLDOMDocument::put_async(bool value) { doc_->async = value; }
bool IXMLDOMDocument::validateOnParse() const { return doc_->validateOnParse; }
void IXMLDOMDocument::put_validateOnParse(bool value) { doc_->validateOnParse = value; }
bool IXMLDOMDocument::resolveExternals() const { return doc_->resolveExternals; }
void IXMLDOMDocument::put_resolveExternals(bool value) { doc_->resolveExternals = value; }
bool IXMLDOMDocument::preserveWhiteSpace() const { return doc_->preserveWhiteSpace; }
void IXMLDOMDocument::put_preserveWhiteSpace(bool value) { doc_->preserveWhiteSpace = value; }
IXMLDOMSchemaCollectionPtr IXMLDOMDocument::schemas() const { return doc_->schemas; }
void IXMLDOMDocument::putref_schemas(const IXMLDOMSchemaCollectionPtr& schemas) { doc_->schemas = schemas; }
std::vector<std::u16string> IXMLDOMDocument::namespaces() const { return doc_->namespaces; }

namespace {

// "xmlns:p='uri' xmlns:q="uri" ..." -> pairs; false when the text is not of that form.
bool ParseSelectionNamespaces(std::string_view text, std::vector<std::pair<std::string, std::string>>& out)
{
    // For "xmlns:p='u'" the prefix is read from position 6 up to the "=", then the URI up to the
    // matching quote, giving the pair p and u. Blank text is valid and gives no pairs. On failure
    // out may already hold earlier pairs, so callers should pass a scratch list.
    std::size_t i = 0;
    auto ws = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
    };
    ws();
    while (i < text.size()) {
        if (text.compare(i, 5, "xmlns") != 0)
            return false;
        i += 5;
        std::string prefix;
        if (i < text.size() && text[i] == ':') {
            ++i;
            std::size_t b = i;
            while (i < text.size() && text[i] != '=' && text[i] != ' ' && text[i] != '\t')
                ++i;
            prefix = std::string(text.substr(b, i - b));
            if (prefix.empty() || xmlValidateNCName(X(prefix), 0) != 0)
                return false;
        }
        ws();
        if (i >= text.size() || text[i] != '=')
            return false;
        ++i;
        ws();
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"'))
            return false;
        char q = text[i++];
        std::size_t b = i;
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside. Reaching the end of the text first makes the whole property invalid.
        while (i < text.size() && text[i] != q)
            ++i;
        if (i >= text.size())
            return false;
        std::string uri(text.substr(b, i - b));
        ++i;
        // A default declaration must be well formed but is not recorded. If a prefix occurs twice
        // the later URI wins and keeps the first one's position in the list.
        if (!prefix.empty()) {
            bool replaced = false;
            for (auto& [p, u] : out)
                if (p == prefix) {
                    u = uri;
                    replaced = true;
                }
            if (!replaced)
                out.emplace_back(prefix, uri);
        }
        ws();
    }
    return true;
}

} // namespace

void IXMLDOMDocument::setProperty(std::u16string_view name, std::u16string_view value)
{
    if (name == u"SelectionNamespaces") {
        // Parsing goes into a local list, so an invalid value leaves the current namespaces and
        // their text unchanged. A valid value replaces the earlier set and does not add to it.
        std::vector<std::pair<std::string, std::string>> parsed;
        if (!ParseSelectionNamespaces(U8(value), parsed))
            Fail(E_FAIL, u"SelectionNamespaces property value is invalid.");
        doc_->selectionNamespaces = std::move(parsed);
        doc_->selectionNamespacesText = std::u16string(value);
    } else if (name == u"SelectionLanguage") {
        if (value == u"XPath")
            doc_->xpathLanguage = true;
        else if (value == u"XSLPattern")
            doc_->xpathLanguage = false;
        else
            Fail(E_FAIL, u"SelectionLanguage property value is invalid.");
    } else {
        Fail(E_INVALIDARG, u"Property name is invalid.");
    }
}

std::u16string IXMLDOMDocument::getProperty(std::u16string_view name) const
{
    if (name == u"SelectionNamespaces")
        return doc_->selectionNamespacesText;
    if (name == u"SelectionLanguage")
        return doc_->xpathLanguage ? u"XPath" : u"XSLPattern";
    Fail(E_INVALIDARG, u"Property name is invalid.");
}

// ---- creation ----

HRESULT CreateDOMDocument(IXMLDOMDocumentPtr& document)
{
    // Cleared first, so the caller holds null on every failure path. On success the returned
    // handle is what keeps the new DocState alive.
    document = nullptr;
    if (HRESULT hr = g_failDocument.load(); FAILED(hr))
        return hr;
    auto state = std::make_shared<DocState>();
    if (!state->doc)
        return E_OUTOFMEMORY;
    document = state->WrapDocument();
    return S_OK;
}

HRESULT CreateSchemaCollection(IXMLDOMSchemaCollectionPtr& collection)
{
    collection = nullptr;
    if (HRESULT hr = g_failSchemas.load(); FAILED(hr))
        return hr;
    collection = IXMLDOMSchemaCollectionPtr(std::make_shared<IXMLDOMSchemaCollection>());
    return S_OK;
}

IXMLDOMDocumentPtr NewDOMDocument()
{
    IXMLDOMDocumentPtr d;
    // Same creation for callers that prefer exceptions: the HRESULT is carried inside the
    // XmlError.
    if (HRESULT hr = CreateDOMDocument(d); FAILED(hr))
        Fail(hr, u"The DOM document class cannot be created.");
    return d;
}

IXMLDOMSchemaCollectionPtr NewSchemaCollection()
{
    IXMLDOMSchemaCollectionPtr c;
    if (HRESULT hr = CreateSchemaCollection(c); FAILED(hr))
        Fail(hr, u"The schema collection class cannot be created.");
    return c;
}

// The result applies to every later creation of that class, in all threads, until another call
// stores S_OK.
void FailCreationForTesting(XmlClass which, HRESULT result)
{
    (which == XmlClass::DOMDocument ? g_failDocument : g_failSchemas).store(result);
}

} // namespace plat::xml
