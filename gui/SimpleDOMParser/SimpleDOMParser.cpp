/*
 * Builds the element tree in one forward pass over the text. Each round cuts out the next tag,
 * lets it open or close an element, and after a tag that is neither closing nor CDATA reads the
 * text up to the next "<". The stack holds the elements still open: its top receives new children
 * and text, and an end tag must match it. Anything left on the stack at the end is an error.
 * Position, stack and root are members shared by the steps, so one parser handles one document at
 * a time.
 */
#include "SimpleDOMParser/SimpleDOMParser.h"
#include <new>
#include "uierror.h"
#include "uitext.h"
#include "wtext.h"

namespace orvandi {
namespace {

using plat::ui::UiError;
constexpr std::u16string_view kCData = u"<![CDATA[";

[[noreturn]] void Fail(std::u16string description, const char16_t* source)
{
    throw UiError(SimpleDOMParser::kErrorNumber, std::move(description), source);
}

// Whatever failed inside, the caller sees the parse as the source.
[[noreturn]] void RethrowFromParse()
{
    // Works only while an exception is being handled: the bare throw raises that exception again
    // so its type can be sorted here. A UiError keeps its number and description and changes only
    // its source.
    try {
        throw;
    } catch (const UiError& error) {
        throw UiError(error.Number(), error.Description(), u"Parse");
    } catch (const std::bad_alloc&) {
        throw UiError::Runtime(UiError::kOutOfMemory, u"Parse");
    } catch (const std::exception& error) {
        throw UiError(UiError::kInternalError, plat::Utf8ToUtf16(error.what()), u"Parse");
    } catch (...) {
        throw UiError::Runtime(UiError::kInternalError, u"Parse");
    }
}

} // namespace

// The parser only views the text, so the caller must keep it alive during the call. The returned
// root is also held by the parser until the next parse or its destruction.
std::shared_ptr<SimpleElement> SimpleDOMParser::Parse(std::u16string_view text)
{
    m_stack = stack();
    m_root.reset();
    m_text = text;
    m_pos = 0;
    try {
        ParseDocument();
    } catch (...) {
        // A failed parse leaves no half-built tree in the parser. The rethrow has to stay inside
        // this handler.
        m_stack = stack();
        m_root.reset();
        RethrowFromParse();
    }
    return m_root;
}

void SimpleDOMParser::ParseDocument()
{
    while (m_pos + 1 < m_text.size()) {
        const std::u16string_view tag = ReadNextTag();
        if (tag.empty()) break;
        HandleTag(tag);
        // Text behind an end tag, a self-closing tag or CDATA is not read here; the search for the
        // next "<" passes over it.
        if (!tag.starts_with(u"</") && !tag.ends_with(u"/>") && !tag.starts_with(kCData)) ReadText();
    }
    if (m_stack.Count() > 0) {
        Fail(u"The source XML document is not well-formed:" + plat::Utf8ToUtf16(std::to_string(m_stack.Count())),
             u"SimpleDOMParser.Parse");
    }
}

std::u16string_view SimpleDOMParser::ReadNextTag()
{
    constexpr auto npos = std::u16string_view::npos;
    const std::size_t open = m_text.find(u'<', m_pos);
    if (open == npos) return {};
    std::size_t end = npos;
    if (open + 1 < m_text.size() && m_text[open + 1] == u'!') {
        end = m_text.find(u'>', open + 1);
        // A CDATA section may hold ">" in its content, so its end is searched for again as "]>".
        // That match starts at the last bracket, and the increment moves end onto the ">".
        if (end != npos && m_text.substr(open, end - open + 1).starts_with(kCData)) {
            end = m_text.find(u"]>", open + 1);
            if (end != npos) ++end;
        }
    } else {
        end = m_text.find(u'>', open + 1);
    }
    if (end == npos) return {};
    m_pos = end + 1;
    while (m_pos < m_text.size() && (m_text[m_pos] == u'\r' || m_text[m_pos] == u'\n')) ++m_pos;
    return m_text.substr(open, end - open + 1);
}

void SimpleDOMParser::HandleTag(std::u16string_view tag)
{
    if (tag.starts_with(kCData)) {
        // 9 characters of opening and 3 of closing are cut off: "<![CDATA[ab]]>" has 14, which
        // leaves 2, "ab".
        if (const auto top = m_stack.Peek())
            top->SetText(tag.size() < 12 ? std::u16string() : std::u16string(tag.substr(9, tag.size() - 12)));
        return;
    }
    std::u16string name = getTagName(tag);
    if (name.empty()) return; // declarations, processing instructions, comments, document types
    auto element = std::make_shared<SimpleElement>(std::move(name));
    getAttributes(*element, tag);
    if (tag.starts_with(u"</")) {
        // For an end tag the new element serves only to carry the name that is compared with the
        // top of the stack.
        PopElement(*element);
        return;
    }
    if (const auto top = m_stack.Peek())
        top->ChildElements().Add(element);
    else
        m_root = element; // a later top-level element replaces an earlier one
    // A self-closing element is pushed too and popped at once, so it is linked into the tree like
    // the others but never becomes a parent.
    m_stack.Push(element);
    if (tag.ends_with(u"/>")) PopElement(*element);
}

void SimpleDOMParser::ReadText()
{
    const std::size_t open = m_text.find(u'<', m_pos);
    if (open == std::u16string_view::npos || open <= m_pos) return;
    std::u16string text(plat::ui::Trim(m_text.substr(m_pos, open - m_pos)));
    m_pos = open;
    const auto top = m_stack.Peek();
    if (!top) return;
    // Right after a start tag the top has no children and takes the text itself.
    const int children = top->ChildElements().Count();
    if (children == 0)
        top->SetText(std::move(text));
    else
        top->ChildElements().Item(children - 1)->SetText(std::move(text));
}

std::u16string SimpleDOMParser::getTagName(std::u16string_view tag)
{
    // Slashes are skipped, so "</item>", "<item/>" and "<item>" all give "item".
    std::u16string name;
    for (const char16_t c : tag) {
        switch (c) {
        case u'<':
        case u'/': break;
        case u'>':
        case u'[':
        case u' ': return name;
        case u'!':
        case u'?': return {};
        default: name += c;
        }
    }
    Fail(u"The tag " + std::u16string(tag) + u" is malformed.", u"SimpleDOMParser.getTagName");
}

void SimpleDOMParser::getAttributes(SimpleElement& element, std::u16string_view tag)
{
    constexpr auto npos = std::u16string_view::npos;
    const std::size_t blank = tag.find(u' ');
    // Without a blank the whole tag is searched; "<a>" holds no "=" and ends the loop at once. In
    // "<t k="a" v="b">" the first round takes k and a, the second v and b, and the remaining ">"
    // ends it.
    std::u16string_view rest = blank == npos ? tag : tag.substr(blank + 1);
    while (!rest.empty()) {
        const std::size_t equals = rest.find(u'=');
        if (equals == npos) return;
        const std::u16string_view name = plat::ui::Trim(rest.substr(0, equals));
        rest = rest.substr(equals + 1);
        // The double quote wins when it stands anywhere in the rest, even behind an attribute
        // written in apostrophes; stored translation files are written for this reading.
        const char16_t delimiter = rest.find(u'"') != npos ? u'"' : u'\'';
        const std::size_t first = rest.find(delimiter);
        const std::size_t second = first == npos ? npos : rest.find(delimiter, first + 1);
        if (second == npos)
            Fail(u"The XML contains a malformed attribute value.", u"SimpleDOMParser.Parse.getAttributes");
        const std::u16string_view value = rest.substr(first + 1, second - first - 1);
        rest = plat::ui::Trim(rest.substr(second + 1));
        // An empty value is not stored; Item answers "" for it just as for an absent name.
        if (!name.empty() && !value.empty()) element.Attributes().setAttribute(std::u16string(name), std::u16string(value));
    }
}

void SimpleDOMParser::PopElement(const SimpleElement& element)
{
    const auto top = m_stack.Peek();
    if (!top) return; // an end tag with nothing open is ignored
    if (top->name() != element.name()) {
        Fail(u"The end element " + element.name() + u" does not match the starting element " + top->name() + u".",
             u"SimpleDOMParser.PopElement");
    }
    m_stack.Pop();
}

} // namespace orvandi
