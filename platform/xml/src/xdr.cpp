// XDR schemas (the "x-schema:" schema files) and validation against a collection of them.
//
// The schema vocabulary is recognised by local names (Schema, ElementType, AttributeType,
// element, attribute, group, datatype, description); data-type attributes are the
// namespace-qualified "type" and "values" (dt:type, dt:values).
//
// Rules (as the old parser applied them):
//  - An element whose namespace has a schema in the collection must be declared there; its
//    attributes and content are checked. An element whose namespace has no schema in the
//    collection is not checked itself (its children still are, by their own namespaces):
//    validating documents switch off resolving externals, so the old parser never fetched a
//    schema that the cache did not hold and accepted such elements as they were.
//  - content: empty (nothing), textOnly (text; other elements only in an open model),
//    eltOnly (elements, no text), mixed (both; order many). Default mixed, textOnly when a
//    data type is given.
//  - order: seq, one, many; default seq, many for mixed content. In "many" the children
//    named by the model come in any order and number; limits written on an element
//    (minOccurs, maxOccurs) are still applied there.
//  - model: open (default) lets children and attributes that the model does not name
//    through; closed refuses them.
//  - minOccurs 0/1 and maxOccurs 1/* on element and group, default 1.
//  - required and default attributes; a missing default attribute is added to the tree.
//  - dt:type data types, dt:values for enumerations; id values are unique and every
//    idref names an id of the document.
#include <libxml/tree.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include "dom_internal.h"

namespace plat::xml {

using namespace detail;

namespace detail {

// ReadElementType picks one of these from the content attribute, and Validator::Content branches
// on it: Empty and TextOnly are settled there directly, EltOnly and Mixed go on to the Matcher.
enum class Content { Empty, TextOnly, EltOnly, Mixed };
enum class Order { Seq, One, Many };

// The values come from dt:values and are read just for the enumeration type, by CheckValue for the
// test and by Describe for the message; a list written beside another type has no effect on
// checking.
struct TypeInfo {
    std::string name; // empty: untyped (string)
    std::vector<std::string> values;
};

struct AttributeType {
    std::string name;
    TypeInfo type;
    std::optional<std::string> def;
    bool required = false;
};

// A use of an attribute inside an ElementType. def and required stay unset when the reference does
// not write them, so that Validator::Attributes can fall back to the AttributeType it refers to.
struct AttrRef {
    std::string ns;   // namespace of the attribute in documents ("" unqualified)
    std::string name;
    bool foreign = false;                // declared in another schema
    // Points into a map of the same XdrSchema and is set by CompileXdr once the maps are complete.
    // It stays null for a foreign reference, whose declaration is looked up in the schema set
    // during validation.
    const AttributeType* type = nullptr; // own schema's declaration
    std::optional<std::string> def;
    std::optional<bool> required;
};

// A node of the content model tree: an element uses ns and name, a group uses order and items, and
// both carry limits. The Matcher walks this tree without changing it.
struct Particle {
    bool isElement = true;
    std::string ns, name; // element
    int min = 1, max = 1; // max -1: unbounded
    // Tells a written limit from the default of the same value. Content needs this for "many"
    // models, where minOccurs="1" demands the child but an absent minOccurs does not.
    bool explicitMin = false, explicitMax = false;
    Order order = Order::Seq;
    std::vector<Particle> items; // group
};

// The pointers in attributes may lead into localAttributes of the same object. A copy made after
// CompileXdr has bound them would still point into the original's map, so bound element types must
// stay where they are.
struct ElementType {
    std::string name;
    Content content = Content::Mixed;
    bool closed = false;
    TypeInfo type;
    Particle model; // the root group
    std::vector<AttrRef> attributes;
    std::map<std::string, AttributeType, std::less<>> localAttributes;
};

// Built by CompileXdr and handed out as const, so validations can share it. The transparent
// comparator std::less<> lets Lookup search by string_view without building a string.
struct XdrSchema {
    std::string ns;
    std::map<std::string, ElementType, std::less<>> elements;
    std::map<std::string, AttributeType, std::less<>> attributes;
};

} // namespace detail

namespace {

// Does not return, which is why Occurs and ReadOrder can end with this call and no return value.
[[noreturn]] void SchemaError(const std::string& why) { Fail(XML_E_BAD_SCHEMA, U16(why)); }

// Reads unqualified attributes, so dt:type is not mistaken for type. Where a missing attribute
// means something other than an empty one, as with default or minOccurs, callers ask HasAttr
// first.
std::string Attr(xmlNodePtr e, const char* name)
{
    xmlChar* v = xmlGetNoNsProp(e, BAD_CAST name);
    std::string s = C(v);
    if (v)
        xmlFree(v);
    return s;
}

bool HasAttr(xmlNodePtr e, const char* name) { return xmlHasNsProp(e, BAD_CAST name, nullptr) != nullptr; }

// dt:type and dt:values: the qualified attributes of that local name.
std::optional<std::string> QualifiedAttr(xmlNodePtr e, const char* local)
{
    // A namespace is required but its URI is not compared, so whichever prefix the schema binds
    // for data types works. nullopt means absent, as opposed to present but empty.
    for (xmlAttrPtr a = e->properties; a; a = a->next)
        if (a->ns && xmlStrEqual(a->name, BAD_CAST local)) {
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            std::string s = C(v);
            xmlFree(v);
            return s;
        }
    return std::nullopt;
}

// Runs of white space count as one separator and none at the ends yields an item: " a  b " gives
// "a" and "b", and a blank string gives an empty vector.
std::vector<std::string> SplitWs(const std::string& s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        std::size_t b = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        // After trailing white space the second loop does not move, so i equals b and no empty
        // item is stored.
        if (i > b)
            out.push_back(s.substr(b, i - b));
    }
    return out;
}

// The names ReadType accepts. CheckValue must have a branch for a name added here, because a type
// it does not recognise falls through to its last line and lets all values pass.
const std::set<std::string>& KnownTypes()
{
    static const std::set<std::string> known = {
        "string", "number", "int", "float", "r4", "r8", "fixed.14.4", "boolean", "date", "dateTime", "dateTime.tz",
        "time", "time.tz", "i1", "i2", "i4", "i8", "ui1", "ui2", "ui4", "ui8", "uuid", "uri", "bin.hex", "bin.base64",
        "char", "id", "idref", "idrefs", "entity", "entities", "nmtoken", "nmtokens", "notation", "enumeration"};
    return known;
}

// Merges the type written on the declaration itself with that of its datatype children. Each apply
// overwrites just what it finds, so a child may supply the values while the type stays from the
// parent.
void ReadType(xmlNodePtr e, TypeInfo& type)
{
    auto apply = [&](xmlNodePtr from) {
        if (auto t = QualifiedAttr(from, "type")) {
            if (!KnownTypes().count(*t))
                SchemaError("Unknown data type '" + *t + "'.");
            type.name = *t;
        }
        if (auto v = QualifiedAttr(from, "values"))
            type.values = SplitWs(*v);
    };
    apply(e);
    // Runs after the element's own attributes, so a datatype child wins when both name a type.
    for (xmlNodePtr c = e->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "datatype"))
            apply(c);
    // Checked after the merge, since dt:type and dt:values may stand on different elements.
    if (type.name == "enumeration" && type.values.empty())
        SchemaError("The enumeration type needs dt:values.");
}

// Turns a type reference into a namespace and a local name. "city" gives the schema's own
// namespace; "p:city" gives the URI that p is bound to at this node, so prefixes declared on inner
// elements count too.
std::pair<std::string, std::string> ResolveRef(xmlNodePtr at, const std::string& qname, const std::string& ownNs, bool& foreign)
{
    auto colon = qname.find(':');
    if (colon == std::string::npos) {
        foreign = false;
        return {ownNs, qname};
    }
    std::string prefix = qname.substr(0, colon);
    xmlNsPtr ns = xmlSearchNs(at->doc, at, X(prefix));
    if (!ns)
        SchemaError("The prefix '" + prefix + "' of '" + qname + "' is not declared.");
    std::string uri = C(ns->href);
    // Decided by URI and not by the presence of a prefix: a prefix bound to the schema's own
    // namespace still makes an own reference, which CompileXdr then requires to be declared.
    foreign = uri != ownNs;
    return {uri, qname.substr(colon + 1)};
}

// Accepts "0", "1" and "*", the last as -1 for unbounded, and throws for other text, including an
// empty value. minOccurs="1" and no minOccurs both return 1 but differ in written.
int Occurs(xmlNodePtr e, const char* name, int def, bool& written)
{
    written = HasAttr(e, name);
    if (!written)
        return def;
    std::string v = Attr(e, name);
    if (v == "0")
        return 0;
    if (v == "1")
        return 1;
    if (v == "*")
        return -1;
    SchemaError(std::string("Invalid ") + name + " value '" + v + "'.");
}

// Serves declarations directly under the Schema root as well as those inside an ElementType; the
// caller decides which map the result goes to.
AttributeType ReadAttributeType(xmlNodePtr e)
{
    AttributeType t;
    t.name = Attr(e, "name");
    if (t.name.empty())
        SchemaError("An AttributeType has no name.");
    ReadType(e, t.type);
    if (HasAttr(e, "default"))
        t.def = Attr(e, "default");
    // Just the exact text "yes" makes it required; a missing attribute or another value leaves it
    // optional.
    t.required = Attr(e, "required") == "yes";
    return t;
}

Order ReadOrder(const std::string& v, Order def)
{
    if (v.empty())
        return def;
    if (v == "seq")
        return Order::Seq;
    if (v == "one")
        return Order::One;
    if (v == "many")
        return Order::Many;
    SchemaError("Invalid order '" + v + "'.");
}

// Appends the element and group children of parent in document order, which is the order a seq
// group is matched in. Other children, such as attribute or description, are skipped here;
// ReadElementType collects the attribute ones in its own loop.
void ReadParticles(xmlNodePtr parent, Particle& group, const std::string& ownNs)
{
    for (xmlNodePtr c = parent->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrEqual(c->name, BAD_CAST "element")) {
            Particle p;
            bool foreign = false;
            std::string type = Attr(c, "type");
            if (type.empty())
                SchemaError("An element reference has no type.");
            // The foreign flag is not kept for elements: CompileXdr and the validator compare p.ns
            // instead.
            std::tie(p.ns, p.name) = ResolveRef(c, type, ownNs, foreign);
            p.min = Occurs(c, "minOccurs", 1, p.explicitMin);
            p.max = Occurs(c, "maxOccurs", 1, p.explicitMax);
            group.items.push_back(std::move(p));
        } else if (xmlStrEqual(c->name, BAD_CAST "group")) {
            Particle g;
            g.isElement = false;
            g.order = ReadOrder(Attr(c, "order"), Order::Seq);
            g.min = Occurs(c, "minOccurs", 1, g.explicitMin);
            g.max = Occurs(c, "maxOccurs", 1, g.explicitMax);
            // The nested group has to be filled before it is moved into the parent's items;
            // afterwards g is a moved-from object.
            ReadParticles(c, g, ownNs);
            group.items.push_back(std::move(g));
        }
    }
}

// Reads one declaration without looking at others, so references may name types declared further
// down. The links are checked and bound later by CompileXdr.
ElementType ReadElementType(xmlNodePtr e, const std::string& ownNs)
{
    ElementType t;
    t.name = Attr(e, "name");
    if (t.name.empty())
        SchemaError("An ElementType has no name.");
    ReadType(e, t.type);
    std::string content = Attr(e, "content");
    // Must follow ReadType, because the default depends on whether a data type was found: with
    // dt:type="int" and no content attribute the element becomes TextOnly, without a type Mixed.
    if (content.empty())
        t.content = t.type.name.empty() ? Content::Mixed : Content::TextOnly;
    else if (content == "empty")
        t.content = Content::Empty;
    else if (content == "textOnly")
        t.content = Content::TextOnly;
    else if (content == "eltOnly")
        t.content = Content::EltOnly;
    else if (content == "mixed")
        t.content = Content::Mixed;
    else
        SchemaError("Invalid content '" + content + "' of ElementType '" + t.name + "'.");
    std::string model = Attr(e, "model");
    if (!model.empty() && model != "open" && model != "closed")
        SchemaError("Invalid model '" + model + "' of ElementType '" + t.name + "'.");
    // A missing model attribute leaves the type open.
    t.closed = model == "closed";
    t.model.isElement = false;
    // For mixed content the order attribute is not read at all; the root group is Many whatever
    // the schema writes. Groups nested inside keep their own order.
    t.model.order = t.content == Content::Mixed ? Order::Many : ReadOrder(Attr(e, "order"), Order::Seq);
    ReadParticles(e, t.model, ownNs);
    for (xmlNodePtr c = e->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrEqual(c->name, BAD_CAST "AttributeType")) {
            AttributeType a = ReadAttributeType(c);
            // A second AttributeType of the same name within this element type replaces the first.
            t.localAttributes[a.name] = a;
        } else if (xmlStrEqual(c->name, BAD_CAST "attribute")) {
            AttrRef r;
            std::string type = Attr(c, "type");
            if (type.empty())
                SchemaError("An attribute reference of '" + t.name + "' has no type.");
            std::tie(r.ns, r.name) = ResolveRef(c, type, ownNs, r.foreign);
            // Has to come after ResolveRef, which sets foreign by comparing the full namespace.
            // With ns empty, NsIs matches attributes that have no namespace.
            if (!r.foreign)
                r.ns.clear(); // the schema's own attributes are written without prefix
            if (HasAttr(c, "default"))
                r.def = Attr(c, "default");
            // required="no" is stored as false, not left unset, so it overrides a declaration that
            // says "yes".
            if (HasAttr(c, "required"))
                r.required = Attr(c, "required") == "yes";
            t.attributes.push_back(std::move(r));
        }
    }
    return t;
}

} // namespace

namespace detail {

// Works in passes: schema-level attribute types, then element types, then the check and binding of
// references, which needs both maps complete. The result holds copied strings and no pointer into
// schemaDoc. The namespace is the caller's, not one read from the document.
std::shared_ptr<const XdrSchema> CompileXdr(xmlDocPtr schemaDoc, const std::string& namespaceURI)
{
    xmlNodePtr root = xmlDocGetRootElement(schemaDoc);
    if (!root || !xmlStrEqual(root->name, BAD_CAST "Schema"))
        SchemaError("The file is not an XDR schema (its root is not 'Schema').");
    auto schema = std::make_shared<XdrSchema>();
    schema->ns = namespaceURI;
    for (xmlNodePtr c = root->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrEqual(c->name, BAD_CAST "AttributeType")) {
            AttributeType a = ReadAttributeType(c);
            // As with element types below, a later declaration of the same name replaces the
            // earlier one.
            schema->attributes[a.name] = a;
        }
    }
    for (xmlNodePtr c = root->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !xmlStrEqual(c->name, BAD_CAST "ElementType"))
            continue;
        ElementType t = ReadElementType(c, namespaceURI);
        schema->elements[t.name] = std::move(t);
    }
    // Own references must name declarations of this schema.
    std::function<void(const Particle&)> check = [&](const Particle& p) {
        if (p.isElement) {
            // A name from another namespace passes here. Whether it is declared shows only when a
            // document is validated, in Validator::Lookup against the set in use then.
            if (p.ns == namespaceURI && !schema->elements.count(p.name))
                SchemaError("The element type '" + p.name + "' is used but not declared.");
            return;
        }
        for (const auto& i : p.items)
            check(i);
    };
    // The element types now sit in their final map nodes, and std::map does not move nodes, so the
    // addresses taken in this loop hold for the life of the schema.
    for (auto& [name, t] : schema->elements) {
        check(t.model);
        for (auto& r : t.attributes) {
            if (r.foreign)
                continue;
            // The element type's own declaration is tried first and hides a schema-level one of
            // the same name.
            if (auto it = t.localAttributes.find(r.name); it != t.localAttributes.end())
                r.type = &it->second;
            else if (auto g = schema->attributes.find(r.name); g != schema->attributes.end())
                r.type = &g->second;
            else
                SchemaError("The attribute type '" + r.name + "' of '" + name + "' is not declared.");
        }
    }
    return schema;
}

} // namespace detail

namespace {

// ---- data types ----

bool Digits(std::string_view s, std::size_t& i, int min, int max)
{
    // Consumes digits from i, at most max of them (-1 for no limit), and tells whether there were
    // at least min. It also moves i when it fails, and with 2 and 2 on "123" it succeeds and
    // leaves i at "3", so callers must check what follows.
    int n = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && (max < 0 || n < max)) {
        ++i;
        ++n;
    }
    return n >= min;
}

// allowSign governs the minus sign; a leading plus is accepted either way. With allowSign false
// "+5" passes and "-5" does not.
bool Integer(std::string_view s, bool allowSign)
{
    std::size_t i = 0;
    if (allowSign && i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    else if (!allowSign && i < s.size() && s[i] == '+')
        ++i;
    // The end test refuses trailing text: "12a" stops at index 2 of 3.
    return Digits(s, i, 1, -1) && i == s.size();
}

// The sign of lo decides whether a minus may be written, so "-1" fails for ui1 before its value is
// computed, while "300" passes the syntax and fails the range.
bool InRange(std::string_view s, long double lo, long double hi)
{
    if (!Integer(s, lo < 0))
        return false;
    // strtold needs a terminated string, which a string_view does not promise, hence the copy. A
    // digit string too large for the type becomes infinity and fails the comparison with hi.
    long double v = std::strtold(std::string(s).c_str(), nullptr);
    return v >= lo && v <= hi;
}

// Digits on one side of the point are enough: "5." and ".5" pass, "." and the empty string do not.
// Names such as INF fail because they hold no digits.
bool Real(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::size_t b = i;
    // With a minimum of 0 Digits cannot fail, so whether digits were present is seen from how far
    // i moved.
    Digits(s, i, 0, -1);
    bool intPart = i > b;
    bool frac = false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t fb = i;
        Digits(s, i, 0, -1);
        frac = i > fb;
    }
    if (!intPart && !frac)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        // An exponent letter must be followed by a digit, so "1e5" passes and "1e" or "1e+" fails.
        if (!Digits(s, i, 1, -1))
            return false;
    }
    return i == s.size();
}

// Up to 14 digits before the point and up to 4 after it. Extra digits are not refused where they
// occur but left unread, and the last line fails: "1.23456" stops at index 6 of 7.
bool Fixed144(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::size_t b = i;
    Digits(s, i, 0, 14);
    bool intPart = i > b;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t fb = i;
        Digits(s, i, 0, 4);
        if (!intPart && i == fb)
            return false;
    } else if (!intPart) {
        return false;
    }
    return i == s.size();
}

// "-dd" after a date's year or month: the separator and two digits, their value in out.
bool DashField(std::string_view s, std::size_t& i, int& out)
{
    if (i >= s.size() || s[i] != '-')
        return false;
    // b is the index after the dash, where the two digits start. Digits guarantees both are there
    // before stoi reads them.
    std::size_t b = ++i;
    if (!Digits(s, i, 2, 2))
        return false;
    out = std::stoi(std::string(s.substr(b, 2)));
    return true;
}

// Leaves i just after the day, so that DateTimeValue can look for the "T" or the end there.
bool DatePart(std::string_view s, std::size_t& i)
{
    if (i < s.size() && s[i] == '-')
        ++i;
    int month = 0, day = 0;
    // The order of the calls is the order of the fields, since each one moves i. The year needs
    // four digits or more, month and day exactly two.
    if (!Digits(s, i, 4, -1) || !DashField(s, i, month) || !DashField(s, i, day))
        return false;
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Seconds may be left out, and a fraction of 1 to 9 digits is accepted only after seconds: "09:30"
// and "09:30:15.5" pass, "09:30.5" leaves ".5" unread and the caller refuses it.
bool TimePart(std::string_view s, std::size_t& i)
{
    // Reads two digits and compares them with the limit. The hour 24 and the second 60 are within
    // the limits used below.
    auto two = [&](int maxValue) {
        std::size_t b = i;
        if (!Digits(s, i, 2, 2))
            return false;
        return std::stoi(std::string(s.substr(b, 2))) <= maxValue;
    };
    if (!two(24) || i >= s.size() || s[i] != ':')
        return false;
    ++i;
    if (!two(59))
        return false;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!two(60))
            return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!Digits(s, i, 1, 9))
                return false;
        }
    }
    return true;
}

bool Zone(std::string_view s, std::size_t& i)
{
    // Nothing left means no zone was written, which is accepted: the .tz types allow a zone but do
    // not demand one.
    if (i == s.size())
        return true;
    if (s[i] == 'Z') {
        ++i;
        return true;
    }
    if (s[i] != '+' && s[i] != '-')
        return false;
    ++i;
    std::size_t b = i;
    // The size test must come before s[i] is read, because the two digits may be the last
    // characters, as in "+05". "+05:30" passes.
    if (!Digits(s, i, 2, 2) || std::stoi(std::string(s.substr(b, 2))) > 14 || i >= s.size() || s[i] != ':')
        return false;
    ++i;
    return Digits(s, i, 2, 2);
}

// The flags select the parts of one shared parser, and i travels through them. Without tz a zone
// remains unread: "10:00Z" passes as time.tz, but as time it stops before the Z and the last line
// refuses it.
bool DateTimeValue(std::string_view s, bool date, bool time, bool tz)
{
    std::size_t i = 0;
    if (date && !DatePart(s, i))
        return false;
    if (date && time) {
        // This return comes before the zone is tried, so a zone directly after a date is refused
        // by the "T" test that follows.
        if (i == s.size())
            return true; // a date alone is a dateTime at midnight
        if (s[i] != 'T')
            return false;
        ++i;
    }
    if (time && !TimePart(s, i))
        return false;
    if (tz && !Zone(s, i))
        return false;
    return i == s.size();
}

// The libxml2 validators return 0 for a valid name, hence the comparison. The 0 passed to them
// means surrounding blanks are not tolerated; CheckValue has trimmed them already.
bool IsNCName(const std::string& s) { return !s.empty() && xmlValidateNCName(X(s), 0) == 0; }
bool IsName(const std::string& s) { return !s.empty() && xmlValidateName(X(s), 0) == 0; }
bool IsNmtoken(const std::string& s) { return !s.empty() && xmlValidateNMToken(X(s), 0) == 0; }

// The cast is needed because the ctype functions are undefined for negative values, which a plain
// char above 127 may have.
bool Hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Tests the lexical form, and the range where the type has one, and keeps nothing. What depends on
// other values, such as unique ids, is done by Validator::Value. Untyped and string values pass
// before the trimmed copy is made.
bool CheckValue(const TypeInfo& type, const std::string& raw)
{
    const std::string& t = type.name;
    if (t.empty() || t == "string")
        return true;
    std::string v = raw;
    auto notWs = [](unsigned char c) { return !std::isspace(c); };
    // Most types ignore white space around the value, so " 12 " is a valid int. The base64 and
    // char branches go back to raw.
    v.erase(v.begin(), std::find_if(v.begin(), v.end(), notWs));
    v.erase(std::find_if(v.rbegin(), v.rend(), notWs).base(), v.end());
    if (t == "enumeration")
        return std::find(type.values.begin(), type.values.end(), v) != type.values.end();
    if (t == "number" || t == "float" || t == "r8")
        return Real(v);
    // strtod returns infinity for a number beyond double, so such values fail the comparison as
    // well.
    if (t == "r4")
        return Real(v) && std::fabs(std::strtod(v.c_str(), nullptr)) <= 3.40282347e+38;
    if (t == "int")
        return Integer(v, true);
    if (t == "fixed.14.4")
        return Fixed144(v);
    if (t == "boolean")
        return v == "0" || v == "1";
    if (t == "i1")
        return InRange(v, -128, 127);
    if (t == "i2")
        return InRange(v, -32768, 32767);
    if (t == "i4")
        return InRange(v, -2147483648.0L, 2147483647.0L);
    if (t == "i8")
        return InRange(v, -9223372036854775808.0L, 9223372036854775807.0L);
    if (t == "ui1")
        return InRange(v, 0, 255);
    if (t == "ui2")
        return InRange(v, 0, 65535);
    if (t == "ui4")
        return InRange(v, 0, 4294967295.0L);
    if (t == "ui8")
        return InRange(v, 0, 18446744073709551615.0L);
    if (t == "date")
        return DateTimeValue(v, true, false, false);
    if (t == "dateTime")
        return DateTimeValue(v, true, true, false);
    if (t == "dateTime.tz")
        return DateTimeValue(v, true, true, true);
    if (t == "time")
        return DateTimeValue(v, false, true, false);
    if (t == "time.tz")
        return DateTimeValue(v, false, true, true);
    if (t == "uuid") {
        std::string u = v;
        // Braces are optional but must come as a pair: 38 characters with both are cut to the
        // inner 36, and every other length is refused.
        if (u.size() == 38 && u.front() == '{' && u.back() == '}')
            u = u.substr(1, 36);
        if (u.size() != 36)
            return false;
        for (std::size_t i = 0; i < u.size(); ++i) {
            // The dashes of the 8-4-4-4-12 form. They are required at these four positions and
            // refused elsewhere, where a hexadecimal digit must stand.
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? u[i] != '-' : !Hex(u[i]))
                return false;
        }
        return true;
    }
    if (t == "uri")
        return true;
    // Two digits make a byte, so "0aF" fails. An empty value passes both tests.
    if (t == "bin.hex")
        return v.size() % 2 == 0 && std::all_of(v.begin(), v.end(), Hex);
    if (t == "bin.base64") {
        // Counts the characters that are not white space, since encoded data may be broken into
        // lines; the total must be a multiple of four.
        std::size_t n = 0;
        for (char c : raw) {
            if (std::isspace(static_cast<unsigned char>(c)))
                continue;
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
                return false;
            ++n;
        }
        return n % 4 == 0;
    }
    // Uses raw because a single blank is a valid char and trimming would leave nothing. The length
    // is counted in UTF-16 units, so a character that needs a surrogate pair is refused.
    if (t == "char")
        return U16(raw).size() == 1;
    if (t == "id" || t == "idref")
        return IsNCName(v);
    if (t == "entity" || t == "notation")
        return IsName(v);
    if (t == "nmtoken")
        return IsNmtoken(v);
    if (t == "idrefs" || t == "entities" || t == "nmtokens") {
        auto parts = SplitWs(v);
        // A list type needs at least one item; a blank value is refused although it holds no bad
        // item.
        if (parts.empty())
            return false;
        for (const auto& p : parts)
            if (!(t == "nmtokens" ? IsNmtoken(p) : t == "idrefs" ? IsNCName(p) : IsName(p)))
                return false;
        return true;
    }
    return true;
}

// Completes the sentence begun in Validator::Value, as in "which is not a valid i2" or "which is
// not one of the allowed values (a, b)".
std::string Describe(const TypeInfo& type)
{
    if (type.name != "enumeration")
        return "a valid " + type.name;
    std::string list;
    for (const auto& v : type.values)
        list += (list.empty() ? "" : ", ") + v;
    return "one of the allowed values (" + list + ")";
}

// ---- validation ----

struct Validator {
    // Borrowed, like failure below: the caller must keep the set alive during the walk. The
    // declarations passed around as raw pointers belong to the schemas in it.
    const SchemaSet& set;
    xmlDocPtr doc;
    ValidationFailure& failure;
    // Together with idrefs this gathers the ids of the whole document during the walk;
    // ValidateTree compares the two when the walk is done.
    std::unordered_map<std::string, xmlNodePtr> ids;
    std::vector<std::pair<std::string, xmlNodePtr>> idrefs;

    // Hides the namespace-level Fail, which throws. This one records the failure and returns
    // false, so that "return Fail(...)" passes it up through all callers and the walk ends at the
    // first failure.
    bool Fail(HRESULT code, std::string reason, xmlNodePtr at)
    {
        failure.code = code;
        failure.reason = std::move(reason);
        failure.node = at;
        return false;
    }

    const XdrSchema* SchemaOf(const std::string& ns) const
    {
        auto it = set.byNamespace.find(ns);
        return it == set.byNamespace.end() ? nullptr : it->second.get();
    }

    // Caches results by the address of the namespace record, since many elements share one. The
    // null key stands for no namespace, and a null result is kept too, so an unknown namespace is
    // searched once per record.
    std::unordered_map<const xmlNs*, const XdrSchema*> schemaByRecord;

    const XdrSchema* SchemaOf(const xmlNs* ns)
    {
        auto it = schemaByRecord.find(ns);
        if (it != schemaByRecord.end())
            return it->second;
        const XdrSchema* s = SchemaOf(std::string(ns ? C(ns->href) : ""));
        schemaByRecord.emplace(ns, s);
        return s;
    }

    // The empty string stands for no namespace, which libxml2 may show as no record, a null href
    // or an empty one; all three match.
    static bool NsIs(const xmlNode* n, const std::string& ns)
    {
        if (ns.empty())
            return !n->ns || !n->ns->href || !*n->ns->href;
        return n->ns && xmlStrEqual(n->ns->href, X(ns));
    }

    // Finds the declaration of an element; false (with the failure) when its namespace has a
    // schema that does not declare it; a null declaration when no schema is known.
    bool Lookup(xmlNodePtr e, const ElementType*& decl)
    {
        // Callers need both results: true with a null decl means that the element is not checked
        // itself, which Element handles by going straight to its children.
        decl = nullptr;
        const XdrSchema* s = SchemaOf(e->ns);
        if (!s)
            return true;
        auto it = s->elements.find(std::string_view(C(e->name)));
        if (it == s->elements.end())
            return Fail(XML_E_UNDECLARED_ELEMENT,
                        "Element '" + WrittenName(e) + "' is not declared in the schema of namespace '" + s->ns + "'.", e);
        decl = &it->second;
        return true;
    }

    // What is checked, named only when a message is needed.
    struct Subject {
        const xmlNode* attribute; // null: the element's text
        const xmlNode* element;
        std::string Describe() const
        {
            if (attribute)
                return "Attribute '" + WrittenName(attribute) + "' of element '" + WrittenName(element) + "'";
            return "Element '" + WrittenName(element) + "'";
        }
    };

    // The value is checked before it is recorded, so ids and idrefs hold well-formed names. at is
    // the element blamed, also when the value belongs to an attribute.
    bool Value(const TypeInfo& type, const std::string& value, const Subject& what, xmlNodePtr at)
    {
        if (!CheckValue(type, value))
            return Fail(XML_E_INVALID_VALUE, what.Describe() + " has the value '" + value + "', which is not " + Describe(type) + ".", at);
        if (type.name == "id") {
            // emplace does not replace an existing entry, so its false result is the sign of a
            // duplicate.
            if (!ids.emplace(value, at).second)
                return Fail(XML_E_ID_ERROR, "The ID '" + value + "' is used more than once.", at);
        } else if (type.name == "idref") {
            // An id may stand later in the document than the reference to it, so the name is noted
            // here and resolved after the walk. The list type below adds one entry per name: "a b"
            // gives two.
            idrefs.emplace_back(value, at);
        } else if (type.name == "idrefs") {
            for (auto& v : SplitWs(value))
                idrefs.emplace_back(v, at);
        }
        return true;
    }

    // Searches schema-level attribute types alone; those inside an ElementType are not visible
    // from other schemas. Null, for no schema or no declaration, means that the value goes
    // unchecked.
    const AttributeType* ForeignAttribute(const std::string& ns, const std::string& name) const
    {
        const XdrSchema* s = SchemaOf(ns);
        if (!s)
            return nullptr;
        auto it = s->attributes.find(name);
        return it == s->attributes.end() ? nullptr : &it->second;
    }

    static std::string ValueOf(xmlAttrPtr a)
    {
        // An attribute usually has a single text node, whose content can be read without an
        // allocation. Other shapes, such as none or several nodes, go through xmlNodeGetContent,
        // whose result must be freed.
        if (a->children && !a->children->next && a->children->type == XML_TEXT_NODE)
            return C(a->children->content);
        xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
        std::string s = C(v);
        xmlFree(v);
        return s;
    }

    // True for null as well, so the test "!Untyped(type) &&" also guards the dereference of type
    // after it.
    static bool Untyped(const AttributeType* type) { return !type || type->type.name.empty() || type->type.name == "string"; }

    // Goes first through the declared references, checking values, reporting missing ones and
    // adding defaults, then through the attributes present to judge those without a reference.
    // Adding defaults changes the document being validated.
    bool Attributes(xmlNodePtr e, const ElementType& decl)
    {
        std::size_t matched = 0;
        for (const AttrRef& r : decl.attributes) {
            // Foreign declarations are looked up anew for every element, because they depend on
            // the set in use and not on the schema that refers to them.
            const AttributeType* type = r.foreign ? ForeignAttribute(r.ns, r.name) : r.type;
            xmlAttrPtr a = nullptr;
            for (xmlAttrPtr p = e->properties; p; p = p->next)
                if (xmlStrEqual(p->name, X(r.name)) && NsIs(reinterpret_cast<xmlNodePtr>(p), r.ns)) {
                    a = p;
                    break;
                }
            if (a) {
                ++matched;
                if (!Untyped(type) && !Value(type->type, ValueOf(a), Subject{reinterpret_cast<xmlNodePtr>(a), e}, e))
                    return false;
                continue;
            }
            // What the reference writes takes precedence over the declaration: required="no" on
            // the reference makes an attribute optional that its AttributeType requires. The
            // default below follows the same rule.
            bool required = r.required.value_or(type ? type->required : false);
            std::optional<std::string> def = r.def ? r.def : (type ? type->def : std::nullopt);
            // Comes before the default is applied, so a missing required attribute is a failure
            // even when a default is given.
            if (required)
                return Fail(XML_E_MISSING_ATTRIBUTE, "Required attribute '" + r.name + "' is missing on element '" + WrittenName(e) + "'.", e);
            if (def) {
                xmlNsPtr ns = nullptr;
                if (!r.ns.empty()) {
                    // A qualified attribute needs a namespace declaration already in scope at this
                    // element. Without one the default is left out and the walk goes on.
                    ns = xmlSearchNsByHref(doc, e, X(r.ns));
                    if (!ns)
                        continue;
                }
                xmlNewNsProp(e, ns, X(r.name), X(*def));
                // The added attribute is now among e->properties and will be counted below, so it
                // must count as matched too.
                ++matched;
            }
        }
        // Example: a and b are declared, the element has a and c, and b was added by default. Then
        // count is 3 and matched is 2, so the slower loop runs to judge c.
        std::size_t count = 0;
        for (xmlAttrPtr a = e->properties; a; a = a->next)
            ++count;
        if (count == matched)
            return true; // every attribute is a declared one
        for (xmlAttrPtr a = e->properties; a; a = a->next) {
            bool declared = false;
            for (const AttrRef& r : decl.attributes)
                if (xmlStrEqual(a->name, X(r.name)) && NsIs(reinterpret_cast<xmlNodePtr>(a), r.ns))
                    declared = true;
            if (declared)
                continue;
            // Attributes such as xml:lang and xml:space are let through even by a closed model,
            // without being declared.
            if (a->ns && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE))
                continue;
            std::string name = WrittenName(reinterpret_cast<xmlNodePtr>(a));
            if (decl.closed)
                return Fail(XML_E_UNDECLARED_ATTRIBUTE, "Attribute '" + name + "' is not declared for element '" + WrittenName(e) + "'.", e);
            // In an open model an attribute without a reference is still checked against its own
            // namespace's schema, if that declares a type for it.
            if (a->ns)
                if (const AttributeType* type = ForeignAttribute(C(a->ns->href), C(a->name)))
                    if (!Untyped(type) && !Value(type->type, ValueOf(a), Subject{reinterpret_cast<xmlNodePtr>(a), e}, e))
                        return false;
        }
        return true;
    }

    // For a group, tells whether the child is named anywhere below it. Content uses this on the
    // root group to sort out children an open model does not know.
    static bool Named(const Particle& p, xmlNodePtr c)
    {
        if (p.isElement)
            return xmlStrEqual(c->name, X(p.name)) && NsIs(c, p.ns);
        for (const auto& i : p.items)
            if (Named(i, c))
                return true;
        return false;
    }

    using Positions = std::vector<char>;

    // Matches children against the model by tracking sets of positions instead of backtracking.
    // s[p] is 1 when the first p children can be consumed so far. For children a, b and the
    // sequence (a, b) the set goes from {1,0,0} to {0,1,0} to {0,0,1}.
    struct Matcher {
        const std::vector<xmlNodePtr>& kids;
        // The farthest position an element match has reached on any path. When the match fails,
        // Content uses it as the index of the child to blame.
        std::size_t furthest = 0;

        void Reach(Positions& s, std::size_t p)
        {
            s[p] = 1;
            furthest = std::max(furthest, p);
        }

        // One slot more than there are children, since position kids.size() means that all are
        // consumed.
        Positions Empty() const { return Positions(kids.size() + 1, 0); }

        static bool Any(const Positions& s) { return std::find(s.begin(), s.end(), 1) != s.end(); }

        // From each possible start it records every permitted number of repetitions, not just the
        // longest run. With children a, a, b and element a, minimum 0 and no maximum, {1,0,0,0}
        // becomes {1,1,1,0}.
        Positions ElementStep(const Particle& p, const Positions& in, int min, int max)
        {
            Positions out = Empty();
            for (std::size_t pos = 0; pos < in.size(); ++pos) {
                if (!in[pos])
                    continue;
                std::size_t k = 0;
                if (min == 0)
                    Reach(out, pos);
                while (pos + k < kids.size() && Named(p, kids[pos + k]) && (max < 0 || static_cast<int>(k) < max)) {
                    ++k;
                    if (static_cast<int>(k) >= min)
                        Reach(out, pos + k);
                }
            }
            return out;
        }

        // Matches the group one time from all the given positions; Step does the repetition.
        Positions Once(const Particle& g, const Positions& in)
        {
            switch (g.order) {
            case Order::Seq: {
                Positions s = in;
                // Each item starts where the one before could end. Once no position is left, the
                // set stays empty through the remaining items; a group without items returns its
                // input.
                for (const auto& item : g.items)
                    s = Step(item, s);
                return s;
            }
            case Order::One: {
                Positions out = Empty();
                // Each alternative starts from the same input and the results are united, so later
                // steps can continue from whichever alternative fits.
                for (const auto& item : g.items) {
                    Positions r = Step(item, in);
                    for (std::size_t i = 0; i < r.size(); ++i)
                        if (r[i])
                            out[i] = 1;
                }
                return out;
            }
            case Order::Many: {
                // Any named child, in any order and number (limits checked separately).
                Positions out = in;
                // Positions are added only ahead of pos, so one ascending pass reaches them all.
                // With items a, b and children b, a, b it marks 1, 2 and 3 in turn. The starting
                // positions stay marked, since no child at all is allowed.
                for (std::size_t pos = 0; pos < kids.size(); ++pos) {
                    if (!out[pos])
                        continue;
                    for (const auto& item : g.items) {
                        if (item.isElement) {
                            if (Named(item, kids[pos]))
                                Reach(out, pos + 1);
                            continue;
                        }
                        // A nested group is matched in full, with its own order and limits, from
                        // this one position. Starting at pos + 1 below leaves out an empty match,
                        // which would be no progress.
                        Positions r = Step(item, Single(pos));
                        for (std::size_t i = pos + 1; i < r.size(); ++i)
                            if (r[i])
                                Reach(out, i);
                    }
                }
                return out;
            }
            }
            return in;
        }

        Positions Single(std::size_t pos)
        {
            Positions s = Empty();
            s[pos] = 1;
            return s;
        }

        // Repeats a group and collects the positions reached after each permitted number of
        // rounds. For the sequence (a, b) with maxOccurs="*" and children a, b, a, b, round one
        // reaches 2, round two reaches 4 and round three nothing, so the result holds 2 and 4.
        Positions Step(const Particle& p, const Positions& in)
        {
            if (p.isElement)
                return ElementStep(p, in, p.min, p.max);
            Positions result = Empty();
            // Zero rounds are allowed, so the starting positions are results themselves.
            if (p.min == 0)
                result = in;
            Positions cur = in;
            // A round that makes progress consumes a child, so with three children the cap of five
            // rounds is more than can be useful.
            int limit = p.max < 0 ? static_cast<int>(kids.size()) + 2 : p.max;
            for (int k = 1; k <= limit; ++k) {
                cur = Once(p, cur);
                if (!Any(cur))
                    break;
                bool grew = false;
                if (k >= p.min)
                    for (std::size_t i = 0; i < cur.size(); ++i)
                        if (cur[i] && !result[i]) {
                            result[i] = 1;
                            grew = true;
                        }
                // A group that can match nothing would return the same positions for ever; an
                // unbounded group stops when a round adds no new one.
                if (p.max < 0 && k >= p.min && !grew)
                    break;
            }
            return result;
        }
    };

    // Collects the local names in model order, each once, though an element may be used in several
    // places.
    static void Names(const Particle& p, std::vector<std::string>& out)
    {
        if (p.isElement) {
            if (std::find(out.begin(), out.end(), p.name) == out.end())
                out.push_back(p.name);
            return;
        }
        for (const auto& i : p.items)
            Names(i, out);
    }

    // Lists all names in the model, not just those possible at the failing point. The text starts
    // with a blank because it is appended to a finished sentence.
    std::string Expecting(const ElementType& decl)
    {
        std::vector<std::string> names;
        Names(decl.model, names);
        std::string s;
        for (const auto& n : names)
            s += (s.empty() ? "" : ", ") + n;
        return s.empty() ? std::string() : " Expecting: " + s + ".";
    }

    // First collects the children that count and the text, then settles the content kind, then
    // runs the Matcher, and last applies the written limits of a "many" model. The children's own
    // content is checked later by Element.
    bool Content(xmlNodePtr e, const ElementType& decl)
    {
        std::vector<xmlNodePtr> kids;
        std::string text;
        bool hasText = false;
        for (xmlNodePtr c = e->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                // Children unknown to an open model are removed before matching, so they may stand
                // between the named ones without disturbing a sequence. For Empty content they are
                // kept, so that any element child is reported.
                if (!decl.closed && !Named(decl.model, c) && decl.content != Content::Empty)
                    continue; // an open model lets it through
                kids.push_back(c);
            } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                // Joins the pieces before the type check, since a comment or a CDATA section may
                // split a value: "12", a comment and "3" are checked as "123".
                text += C(c->content);
                for (const xmlChar* p = c->content; p && *p; ++p)
                    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                        hasText = true;
                // A CDATA section counts as text even when it holds just white space, which in
                // plain text nodes is ignored.
                if (c->type == XML_CDATA_SECTION_NODE)
                    hasText = true;
            }
        }
        std::string name = WrittenName(e);
        switch (decl.content) {
        case Content::Empty:
            if (!kids.empty() || hasText)
                return Fail(XML_E_INVALID_CONTENT, "Element '" + name + "' must be empty.", e);
            return true;
        case Content::TextOnly:
            if (!kids.empty())
                return Fail(XML_E_INVALID_CONTENT,
                            "Element '" + WrittenName(kids.front()) + "' is not allowed in the text-only element '" + name + "'.", kids.front());
            // Runs for empty text too, so an element typed int fails when it holds nothing.
            if (!decl.type.name.empty() && !Value(decl.type, text, Subject{nullptr, e}, e))
                return false;
            return true;
        case Content::EltOnly:
            if (hasText)
                return Fail(XML_E_INVALID_CONTENT, "Text is not allowed in element '" + name + "', which holds elements only.", e);
            break;
        case Content::Mixed:
            break;
        }
        Matcher m{kids};
        Positions start = m.Empty();
        // Nothing is consumed at first. Without children this is also the end position, and the
        // match succeeds if the model can be empty.
        start[0] = 1;
        Positions end = m.Step(decl.model, start);
        if (!end[kids.size()]) {
            // Under a closed sequence (a, b) the children a, c reach position 1 of 2, so c is
            // unexpected. A lone a reaches 1 of 1: nothing is wrong with the children present, but
            // b is missing, and the parent is blamed.
            if (m.furthest < kids.size())
                return Fail(XML_E_INVALID_CONTENT,
                            "Element '" + WrittenName(kids[m.furthest]) + "' is unexpected according to the content model of parent element '" +
                                name + "'." + Expecting(decl),
                            kids[m.furthest]);
            return Fail(XML_E_INVALID_CONTENT, "Element content is incomplete according to the content model of element '" + name + "'." + Expecting(decl), e);
        }
        // The Many branch of the Matcher ignores the limits of its element items, so those written
        // directly in the root group are counted here. Without a written maxOccurs the child may
        // repeat freely.
        if (decl.model.order == Order::Many)
            for (const auto& item : decl.model.items) {
                if (!item.isElement)
                    continue;
                int count = 0;
                xmlNodePtr second = nullptr;
                for (xmlNodePtr k : kids)
                    if (Named(item, k) && ++count == 2)
                        second = k;
                if (item.explicitMax && item.max >= 0 && count > item.max)
                    return Fail(XML_E_INVALID_CONTENT,
                                "Element '" + item.name + "' occurs more often than the content model of parent element '" + name + "' allows.", second);
                if (item.explicitMin && count < item.min)
                    return Fail(XML_E_INVALID_CONTENT,
                                "Element content is incomplete according to the content model of element '" + name + "'. Expecting: " + item.name + ".", e);
            }
        return true;
    }

    // Checks one element and then its subtree in document order, attributes before content and
    // parent before children, which decides which failure is reported first. Recursion goes as
    // deep as the tree.
    bool Element(xmlNodePtr e, const ElementType* decl)
    {
        if (decl && (!Attributes(e, *decl) || !Content(e, *decl)))
            return false;
        for (xmlNodePtr c = e->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            const ElementType* cd = nullptr;
            // A child that an open model let through can still fail here, when its namespace has a
            // schema that does not declare it.
            if (!Lookup(c, cd) || !Element(c, cd))
                return false;
        }
        return true;
    }
};

} // namespace

namespace detail {

// A document without a root passes. Defaults are added during the walk, so the tree may have
// gained attributes even when the result is false.
bool ValidateTree(const SchemaSet& schemas, xmlDocPtr doc, ValidationFailure& failure)
{
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root)
        return true;
    // Aggregate initialisation goes by the order of the members, so moving or adding a field in
    // Validator means changing this list.
    Validator v{schemas, doc, failure, {}, {}, {}};
    const ElementType* decl = nullptr;
    if (!v.Lookup(root, decl) || !v.Element(root, decl))
        return false;
    // Runs after the whole walk, when every id is known, so references may point forwards. A
    // failure names the element that holds the reference.
    for (const auto& [id, at] : v.idrefs)
        if (!v.ids.count(id))
            return v.Fail(XML_E_ID_ERROR, "The ID '" + id + "' is referenced but not defined.", at);
    return true;
}

} // namespace detail

// ---- the collection ----

struct IXMLDOMSchemaCollection::Impl {
    // Guards the pointer set, not the SchemaSet behind it, which is not changed once published.
    // Put and remove replace it with an altered copy, so validations work on their snapshot
    // without the lock.
    mutable std::mutex lock;
    // Starts as an empty set, not null, so Snapshot can be used before anything is added.
    std::shared_ptr<const SchemaSet> set = std::make_shared<SchemaSet>();

    void Put(const std::string& ns, std::shared_ptr<const XdrSchema> schema, IXMLDOMDocumentPtr document)
    {
        // Held from the copy to the exchange, as otherwise two threads adding at once could start
        // from the same set and one addition would be lost.
        std::lock_guard<std::mutex> g(lock);
        auto next = std::make_shared<SchemaSet>(*set);
        // Replacing the schema of a known namespace keeps its index; only a new namespace is
        // appended.
        if (!next->byNamespace.count(ns))
            next->order.push_back(ns);
        next->byNamespace[ns] = std::move(schema);
        next->documents[ns] = std::move(document);
        // Holders of an earlier snapshot keep the old set alive and see no change.
        set = std::move(next);
    }
};

IXMLDOMSchemaCollection::IXMLDOMSchemaCollection() : impl_(std::make_unique<Impl>()) {}
IXMLDOMSchemaCollection::~IXMLDOMSchemaCollection() = default;

void IXMLDOMSchemaCollection::add(std::u16string_view namespaceURI, std::u16string_view path)
{
    auto state = std::make_shared<DocState>();
    IXMLDOMDocumentPtr document = state->WrapDocument();
    // Must come before load, so that the schema file itself is parsed without validation.
    document->put_validateOnParse(false);
    // load reports failure by its result, which is turned here into an exception with the parser's
    // code and reason.
    if (!document->load(path)) {
        auto e = document->parseError();
        Fail(e->errorCode(), u"The schema '" + std::u16string(path) + u"' cannot be read: " + e->reason());
    }
    addDocument(namespaceURI, document);
}

void IXMLDOMSchemaCollection::addDocument(std::u16string_view namespaceURI, const IXMLDOMDocumentPtr& schemaDocument)
{
    if (!schemaDocument)
        Fail(E_INVALIDARG, u"The schema document is missing.");
    std::string ns = U8(namespaceURI);
    // Compiled before Put and outside the lock: a faulty schema throws here and leaves the
    // collection as it was, and other threads are not held up meanwhile.
    auto schema = CompileXdr(schemaDocument->State()->doc, ns);
    impl_->Put(ns, std::move(schema), schemaDocument);
}

LONG IXMLDOMSchemaCollection::length() const { return static_cast<LONG>(Snapshot()->order.size()); }

std::u16string IXMLDOMSchemaCollection::namespaceURI(LONG index) const
{
    auto s = Snapshot();
    // The negative test comes first because the cast would turn -1 into a huge index. An index
    // found earlier may be stale by now, as each call takes its own snapshot.
    if (index < 0 || static_cast<std::size_t>(index) >= s->order.size())
        Fail(E_INVALIDARG, u"The index is out of range.");
    return U16(s->order[static_cast<std::size_t>(index)]);
}

bool IXMLDOMSchemaCollection::contains(std::u16string_view namespaceURI) const
{
    return Snapshot()->byNamespace.count(U8(namespaceURI)) != 0;
}

void IXMLDOMSchemaCollection::remove(std::u16string_view namespaceURI)
{
    std::string ns = U8(namespaceURI);
    // Takes the lock directly and reads impl_->set, because Snapshot locks the same non-recursive
    // mutex. An unknown namespace is no error and leaves the contents as they were.
    std::lock_guard<std::mutex> g(impl_->lock);
    auto next = std::make_shared<SchemaSet>(*impl_->set);
    next->byNamespace.erase(ns);
    next->documents.erase(ns);
    // order must lose the name together with the maps, as length and namespaceURI read from it.
    // Later namespaces move up by one index.
    next->order.erase(std::remove(next->order.begin(), next->order.end(), ns), next->order.end());
    impl_->set = std::move(next);
}

// The lock covers just the copying of the pointer. The caller shares ownership, so the set lives
// as long as it is in use, even if the collection changes or is destroyed.
std::shared_ptr<const SchemaSet> IXMLDOMSchemaCollection::Snapshot() const
{
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->set;
}

} // namespace plat::xml
