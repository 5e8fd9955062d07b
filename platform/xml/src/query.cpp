// Queries. Documents answer in the parser's old default selection language unless a caller
// switched "SelectionLanguage" to "XPath". The old language differs from XPath 1.0 in:
//  - a numeric predicate "[n]" counts from 0;
//  - a name without prefix matches the element written without prefix, whatever default
//    namespace it is in (XPath would match only elements in no namespace);
//  - a prefix bound in "SelectionNamespaces" matches by namespace URI; any other prefix
//    matches the name as the document writes it, so a prefix that is known nowhere selects
//    nothing instead of failing.
// The translator rewrites such a query token by token into XPath 1.0 for libxml2; names
// matched as written use the function _wn('p:name') (and _wp('p') for "p:*"), evaluated
// on the node itself without building strings. Where the document's own naming makes it
// exact (one default namespace for all unprefixed elements, a prefix bound to one namespace
// that no other name uses), the translation uses plain XPath name tests instead, which libxml2
// evaluates much faster; the choice is remade whenever the document's names change.
//
// Limits: the old language's "$op$" operators are read for and, or and the comparisons only;
// its methods (nodeName(), index(), end()...) other than index() and end() are not known.
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <set>
#include <unordered_set>
#include <unordered_map>
#include "dom_internal.h"

namespace plat::xml::detail {

namespace {

enum class Tok { Name, QName, PrefixStar, Star, Number, Literal, Punct, Operator, End };

struct Token {
    Tok kind;
    std::string text;   // for QName/PrefixStar: prefix; Name: the name
    std::string local;  // QName local part
};

bool NameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool NameChar(unsigned char c) { return NameStart(c) || std::isdigit(c) || c == '.' || c == '-'; }

[[noreturn]] void BadQuery(const std::string& query, const std::string& why)
{
    Fail(XML_E_BAD_QUERY, U16(why + " in the query '" + query + "'."));
}

std::vector<Token> Lex(const std::string& q)
{
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < q.size()) {
        unsigned char c = static_cast<unsigned char>(q[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            std::size_t end = q.find(static_cast<char>(c), i + 1);
            if (end == std::string::npos)
                BadQuery(q, "Unterminated string literal");
            out.push_back({Tok::Literal, q.substr(i, end - i + 1), {}});
            i = end + 1;
            continue;
        }
        if (std::isdigit(c) || (c == '.' && i + 1 < q.size() && std::isdigit(static_cast<unsigned char>(q[i + 1])))) {
            std::size_t b = i;
            while (i < q.size() && (std::isdigit(static_cast<unsigned char>(q[i])) || q[i] == '.'))
                ++i;
            out.push_back({Tok::Number, q.substr(b, i - b), {}});
            continue;
        }
        if (NameStart(c)) {
            std::size_t b = i;
            while (i < q.size() && NameChar(static_cast<unsigned char>(q[i])))
                ++i;
            std::string name = q.substr(b, i - b);
            if (i + 1 < q.size() && q[i] == ':' && q[i + 1] != ':') {
                if (q[i + 1] == '*') {
                    out.push_back({Tok::PrefixStar, name, {}});
                    i += 2;
                    continue;
                }
                if (NameStart(static_cast<unsigned char>(q[i + 1]))) {
                    std::size_t lb = i + 1;
                    i = lb;
                    while (i < q.size() && NameChar(static_cast<unsigned char>(q[i])))
                        ++i;
                    out.push_back({Tok::QName, name, q.substr(lb, i - lb)});
                    continue;
                }
                BadQuery(q, "Unexpected character after '" + name + ":'");
            }
            out.push_back({Tok::Name, name, {}});
            continue;
        }
        if (c == '$') {
            std::size_t end = q.find('$', i + 1);
            if (end == std::string::npos)
                BadQuery(q, "Unterminated operator");
            std::string op = q.substr(i + 1, end - i - 1);
            static const std::pair<const char*, const char*> ops[] = {
                {"and", "and"}, {"or", "or"}, {"eq", "="}, {"ne", "!="}, {"lt", "<"}, {"le", "<="}, {"gt", ">"}, {"ge", ">="}};
            const char* mapped = nullptr;
            for (auto& [from, to] : ops)
                if (op == from)
                    mapped = to;
            if (!mapped)
                BadQuery(q, "Unknown operator '$" + op + "$'");
            out.push_back({Tok::Operator, mapped, {}});
            i = end + 1;
            continue;
        }
        static const char* two[] = {"//", "..", "::", "!=", "<=", ">="};
        bool matched = false;
        for (const char* t : two)
            if (q.compare(i, 2, t) == 0) {
                out.push_back({Tok::Punct, t, {}});
                i += 2;
                matched = true;
                break;
            }
        if (matched)
            continue;
        if (std::strchr("/()[].@,|=<>+-*", c)) {
            out.push_back({c == '*' ? Tok::Star : Tok::Punct, std::string(1, static_cast<char>(c)), {}});
            ++i;
            continue;
        }
        BadQuery(q, std::string("Unexpected character '") + static_cast<char>(c) + "'");
    }
    out.push_back({Tok::End, {}, {}});
    return out;
}

bool IsBound(const std::vector<std::pair<std::string, std::string>>& bound, const std::string& prefix)
{
    for (const auto& [p, u] : bound)
        if (p == prefix)
            return true;
    return false;
}

// True when the token before makes the next Name/'*' a name test (XPath 1.0, 3.7).
bool TestPosition(const Token* prev)
{
    if (!prev)
        return true;
    if (prev->kind == Tok::Operator)
        return true;
    if (prev->kind == Tok::Punct) {
        static const char* after[] = {"@", "::", "(", "[", ",", "/", "//", "|", "=", "!=", "<", "<=", ">", ">=", "+", "-"};
        for (const char* a : after)
            if (prev->text == a)
                return true;
        return false;
    }
    if (prev->kind == Tok::Name && (prev->text == "and" || prev->text == "or" || prev->text == "div" || prev->text == "mod"))
        return true; // only when that name was itself an operator; see Translate
    return false;
}

} // namespace

struct DocState::Naming {
    std::uint64_t generation = 0;
    int defaultMode = 2; // 0: plain names, 1: the "_dflt" prefix, 2: written-name tests
    std::string defaultUri;
    std::map<std::string, std::string> exactPrefixes; // prefix -> namespace URI
    std::string signature;
};

namespace {

std::shared_ptr<DocState::Naming> ComputeNaming(xmlNodePtr root)
{
    auto naming = std::make_shared<DocState::Naming>();
    std::map<std::string, std::set<std::string>> prefixUris, uriPrefixes;
    std::set<std::string> defaults, literal;
    std::unordered_set<const xmlNs*> seen;
    bool noNamespace = false;
    auto note = [&](const xmlNode* n, bool element) {
        if (n->ns) {
            if (!element && !n->ns->prefix)
                return;
            if (!seen.insert(n->ns).second)
                return;
            std::string href = C(n->ns->href);
            std::string prefix = C(n->ns->prefix);
            if (n->ns->prefix)
                prefixUris[prefix].insert(href);
            else
                defaults.insert(href);
            uriPrefixes[href].insert(prefix);
        } else if (const char* colon = std::strchr(C(n->name), ':')) {
            literal.insert(std::string(C(n->name), colon));
        } else if (element) {
            noNamespace = true;
        }
    };
    std::vector<xmlNodePtr> stack{root};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        if (n->type == XML_ELEMENT_NODE) {
            note(n, true);
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                note(reinterpret_cast<xmlNodePtr>(a), false);
        }
        if (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE)
            for (xmlNodePtr c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE)
                    stack.push_back(c);
    }
    if (noNamespace)
        defaults.insert("");
    if (defaults.empty() || (defaults.size() == 1 && defaults.begin()->empty())) {
        naming->defaultMode = 0;
    } else if (defaults.size() == 1 && uriPrefixes[*defaults.begin()].size() == 1) {
        naming->defaultMode = 1;
        naming->defaultUri = *defaults.begin();
    }
    naming->signature = std::to_string(naming->defaultMode) + ";";
    for (const auto& [prefix, uris] : prefixUris)
        if (!literal.count(prefix) && uris.size() == 1 && uriPrefixes[*uris.begin()].size() == 1) {
            naming->exactPrefixes.emplace(prefix, *uris.begin());
            naming->signature += prefix + ",";
        }
    return naming;
}

} // namespace

std::string TranslatePattern(std::u16string_view query, const std::vector<std::pair<std::string, std::string>>& bound,
                             const DocState::Naming* naming)
{
    auto exact = [&](const std::string& prefix) { return naming && naming->exactPrefixes.count(prefix); };
    int defaultMode = naming ? naming->defaultMode : 2;
    std::string q = U8(query);
    std::vector<Token> toks = Lex(q);
    std::string out;
    const Token* prev = nullptr;
    bool prevWasOperatorName = false;
    bool attributeAxis = false;
    for (std::size_t i = 0; toks[i].kind != Tok::End; ++i) {
        const Token& t = toks[i];
        const Token& next = toks[i + 1];
        bool testPos = prev == nullptr || (prev->kind == Tok::Name ? prevWasOperatorName : TestPosition(prev));
        bool attribute = attributeAxis || (prev && prev->kind == Tok::Punct && prev->text == "@");
        bool thisIsOperatorName = false;
        switch (t.kind) {
        case Tok::Number:
            if (prev && prev->kind == Tok::Punct && prev->text == "[" && next.kind == Tok::Punct && next.text == "]" &&
                t.text.find('.') == std::string::npos && t.text.size() < 10) {
                out += std::to_string(std::stoll(t.text) + 1);
            } else {
                out += t.text;
            }
            break;
        case Tok::Literal:
            out += t.text;
            break;
        case Tok::Operator:
            out += " " + t.text + " ";
            break;
        case Tok::Star:
            out += testPos ? "*" : " * ";
            break;
        case Tok::Punct:
            if (t.text == "::") {
                attributeAxis = prev && prev->kind == Tok::Name && prev->text == "attribute";
                out += "::";
                prev = &t;
                continue;
            }
            out += t.text;
            break;
        case Tok::PrefixStar:
            if (IsBound(bound, t.text) || exact(t.text))
                out += t.text + ":*";
            else
                out += "*[_wp('" + t.text + "')]";
            break;
        case Tok::QName:
            if (next.kind == Tok::Punct && next.text == "(") {
                out += t.text + ":" + t.local; // extension function: left to libxml2
            } else if (IsBound(bound, t.text) || exact(t.text)) {
                out += t.text + ":" + t.local;
            } else {
                out += "*[_wn('" + t.text + ":" + t.local + "')]";
            }
            break;
        case Tok::Name:
            if (!testPos) {
                out += " " + t.text + " "; // and, or, div, mod
                thisIsOperatorName = true;
            } else if (next.kind == Tok::Punct && next.text == "(") {
                if (t.text == "index" && toks[i + 2].kind == Tok::Punct && toks[i + 2].text == ")") {
                    out += "(position()-1)";
                    i += 2;
                } else if (t.text == "end" && toks[i + 2].kind == Tok::Punct && toks[i + 2].text == ")") {
                    out += "(position()=last())";
                    i += 2;
                } else {
                    out += t.text;
                }
            } else if (next.kind == Tok::Punct && next.text == "::") {
                out += t.text;
            } else if (attribute || defaultMode == 0) {
                out += t.text;
            } else if (defaultMode == 1) {
                out += "_dflt:" + t.text;
            } else {
                out += "*[_wn('" + t.text + "')]";
            }
            break;
        case Tok::End:
            break;
        }
        attributeAxis = false;
        prevWasOperatorName = thisIsOperatorName;
        prev = &toks[i];
    }
    return out;
}

namespace {

bool WrittenNameIs(const xmlNode* n, const xmlChar* want)
{
    if (!n || (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE))
        return false;
    if (n->ns && n->ns->prefix) {
        std::size_t pl = std::strlen(C(n->ns->prefix));
        return std::strncmp(C(want), C(n->ns->prefix), pl) == 0 && want[pl] == ':' && xmlStrEqual(want + pl + 1, n->name);
    }
    return xmlStrEqual(want, n->name);
}

void WrittenNameFn(xmlXPathParserContextPtr ctxt, int nargs)
{
    if (nargs != 1) {
        xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
        return;
    }
    xmlChar* want = xmlXPathPopString(ctxt);
    bool match = WrittenNameIs(ctxt->context->node, want);
    xmlFree(want);
    valuePush(ctxt, xmlXPathNewBoolean(match));
}

void WrittenPrefixFn(xmlXPathParserContextPtr ctxt, int nargs)
{
    if (nargs != 1) {
        xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
        return;
    }
    xmlChar* want = xmlXPathPopString(ctxt);
    const xmlNode* n = ctxt->context->node;
    bool match = false;
    if (n && (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE))
        match = PrefixOf(n) == C(want);
    xmlFree(want);
    valuePush(ctxt, xmlXPathNewBoolean(match));
}

struct ErrorText {
    std::string message;
};

void OnXPathError(void* user, xmlErrorPtr error)
{
    auto* e = static_cast<ErrorText*>(user);
    if (e->message.empty() && error && error->message) {
        e->message = error->message;
        while (!e->message.empty() && (e->message.back() == '\n'))
            e->message.pop_back();
    }
}

// Per thread: one XPath context and the compiled queries, so that repeated queries cost
// neither a new context nor a new compilation.
struct ThreadQueries {
    xmlXPathContextPtr ctx = nullptr;
    ErrorText error;
    std::unordered_map<std::string, xmlXPathCompExprPtr> compiled;
    // The prefix and namespace pairs registered in the context, and those the current query wants.
    std::vector<std::pair<std::string, std::string>> prefixesRegistered;
    std::vector<std::pair<const std::string*, const std::string*>> prefixesWanted;
    ThreadQueries()
    {
        ctx = xmlXPathNewContext(nullptr);
        xmlXPathRegisterFunc(ctx, BAD_CAST "_wn", WrittenNameFn);
        xmlXPathRegisterFunc(ctx, BAD_CAST "_wp", WrittenPrefixFn);
        ctx->error = OnXPathError;
        ctx->userData = &error;
    }
    ~ThreadQueries()
    {
        for (auto& [k, c] : compiled)
            xmlXPathFreeCompExpr(c);
        xmlXPathFreeContext(ctx);
    }
    ThreadQueries(const ThreadQueries&) = delete;
    ThreadQueries& operator=(const ThreadQueries&) = delete;
};

ThreadQueries& Queries()
{
    thread_local ThreadQueries q;
    return q;
}

} // namespace

std::vector<xmlNodePtr> EvaluateQuery(DocState& state, xmlNodePtr context, std::u16string_view query, bool firstOnly)
{
    ThreadQueries& tq = Queries();
    // The naming of the tree the query runs in (cached for the document's own tree). A node
    // outside the document's tree can still reach the document with "/" or "//", so its
    // queries keep to names as written, which hold in both trees.
    xmlNodePtr root = context;
    while (root->parent)
        root = root->parent;
    std::shared_ptr<DocState::Naming> naming;
    if (!state.xpathLanguage && root == reinterpret_cast<xmlNodePtr>(state.doc)) {
        if (!state.naming || state.naming->generation != state.generation) {
            state.naming = ComputeNaming(root);
            state.naming->generation = state.generation;
        }
        naming = state.naming;
    }
    std::string key;
    key.reserve(query.size() * 2 + 16);
    key += state.xpathLanguage ? 'X' : 'P';
    for (const auto& [p, u] : state.selectionNamespaces)
        key += p + '\x1f';
    key += '\x1e';
    if (naming)
        key += naming->signature;
    key += '\x1e';
    key += U8(query);

    xmlXPathContextPtr ctx = tq.ctx;
    ctx->doc = state.doc;
    ctx->node = context;
    // The prefixes the query may use; registered anew only when they differ from the ones the
    // thread's context holds from its last query (queries on one document repeat them).
    static const std::string defaultPrefix = "_dflt";
    auto& wanted = tq.prefixesWanted;
    wanted.clear();
    for (const auto& [p, u] : state.selectionNamespaces)
        wanted.emplace_back(&p, &u);
    if (naming) {
        if (naming->defaultMode == 1)
            wanted.emplace_back(&defaultPrefix, &naming->defaultUri);
        for (const auto& [p, u] : naming->exactPrefixes)
            if (!IsBound(state.selectionNamespaces, p))
                wanted.emplace_back(&p, &u);
    }
    const bool same = std::equal(wanted.begin(), wanted.end(), tq.prefixesRegistered.begin(), tq.prefixesRegistered.end(),
                                 [](const auto& w, const auto& r) { return *w.first == r.first && *w.second == r.second; });
    if (!same) {
        xmlXPathRegisteredNsCleanup(ctx);
        tq.prefixesRegistered.clear();
        for (const auto& [p, u] : wanted) {
            xmlXPathRegisterNs(ctx, X(*p), X(*u));
            tq.prefixesRegistered.emplace_back(*p, *u);
        }
    }
    tq.error.message.clear();

    xmlXPathCompExprPtr comp = nullptr;
    if (auto it = tq.compiled.find(key); it != tq.compiled.end()) {
        comp = it->second;
    } else {
        std::string xpath = state.xpathLanguage ? U8(query) : TranslatePattern(query, state.selectionNamespaces, naming.get());
        comp = xmlXPathCtxtCompile(ctx, X(xpath));
        if (!comp) {
            std::string why = tq.error.message.empty() ? "Invalid query" : tq.error.message;
            Fail(XML_E_BAD_QUERY, U16(why + ": '" + U8(query) + "'"));
        }
        if (tq.compiled.size() >= 512) {
            for (auto& [k, c] : tq.compiled)
                xmlXPathFreeCompExpr(c);
            tq.compiled.clear();
        }
        tq.compiled.emplace(key, comp);
    }
    xmlXPathObjectPtr res = xmlXPathCompiledEval(comp, ctx);
    ctx->doc = nullptr;
    ctx->node = nullptr;
    if (!res) {
        std::string why = tq.error.message.empty() ? "The query cannot be evaluated" : tq.error.message;
        Fail(XML_E_BAD_QUERY, U16(why + ": '" + U8(query) + "'"));
    }
    std::vector<xmlNodePtr> nodes;
    if (res->type != XPATH_NODESET) {
        xmlXPathFreeObject(res);
        Fail(E_FAIL, U16("Expression does not return a DOM node: '" + U8(query) + "'"));
    }
    if (xmlNodeSetPtr set = res->nodesetval; set && set->nodeNr > 0) {
        if (set->nodeNr > 1)
            xmlXPathNodeSetSort(set);
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            if (n->type == XML_NAMESPACE_DECL || (n->parent && n->parent->type == XML_ATTRIBUTE_NODE))
                continue;
            nodes.push_back(n);
            if (firstOnly)
                break;
        }
    }
    xmlXPathFreeObject(res);
    return nodes;
}

} // namespace plat::xml::detail
