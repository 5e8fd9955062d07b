/*
 * Feeds short UTF-16 documents to the parser and pins down what comes back: a shared root element,
 * a null pointer when the text holds no element, or a UiError. Several expectations record how
 * this parser departs from a conforming XML parser, such as undecoded entities or a second
 * top-level element replacing the first, so a change that makes it stricter will fail here. The
 * last test exercises the stack of elements directly, without parsing.
 */
#include <gtest/gtest.h>
#include <string>
#include "SimpleDOMParser/SimpleDOMParser.h"
#include "uierror.h"
#include "wtext.h"

namespace {

using orvandi::SimpleDOMParser;
using orvandi::SimpleElement;
using plat::ui::UiError;

// The parser is a temporary that is gone when this returns, so the tree must live on through the
// returned pointer alone.
std::shared_ptr<SimpleElement> ParseText(std::u16string_view text) { return SimpleDOMParser().Parse(text); }

TEST(SimpleDOMParser, ReadsATranslationFile)
{
    const std::u16string file =
        u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
        u"<!-- translations of the user interface -->\r\n"
        u"<TranslationFile>\r\n"
        u"  <SupportedLanguages>\r\n"
        u"    <Entry lang=\"de\" id=\"1031\"/>\r\n"
        u"    <Entry lang = \"en\"   id=\"1033\" />\r\n"
        u"  </SupportedLanguages>\r\n"
        u"  <TranslationList>\r\n"
        u"    <Translation id=\"GENLabel1\">\r\n"
        u"      <Entry lang=\"de\" translation=\"Schnittstelle &amp; Ger\u00E4t\"/>\r\n"
        u"    </Translation>\r\n"
        u"    <Translation id=\"GENLabel1\"><Entry lang=\"en\" translation=\"Interface\"/></Translation>\r\n"
        u"  </TranslationList>\r\n"
        u"</TranslationFile>\r\n";
    const auto root = ParseText(file);
    // ASSERT leaves the test at once, which keeps the lines below from dereferencing a null root.
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name(), u"TranslationFile");
    ASSERT_EQ(root->ChildElements().Count(), 2);

    const auto languages = root->ChildElements().findElement(u"SupportedLanguages");
    ASSERT_TRUE(languages);
    ASSERT_EQ(languages->ChildElements().Count(), 2);
    // The reference points into the tree, so it is valid only while the element is held, here
    // through `languages`. Item counts from 0, making this the second Entry.
    const auto& english = languages->ChildElements().Item(1)->Attributes();
    EXPECT_EQ(english.Item(u"lang"), u"en");
    EXPECT_EQ(english.Item(u"id"), u"1033");
    // Keys come in document order; sorted names would put id before lang.
    EXPECT_EQ(english.Keys(), (std::vector<std::u16string>{u"lang", u"id"}));

    const auto list = root->ChildElements().Item(1);
    // Both Translation elements carry the same id, and neither is merged or dropped.
    ASSERT_EQ(list->ChildElements().Count(), 2);
    const auto german = list->ChildElements().Item(0)->ChildElements().Item(0);
    // No entity is decoded; the text is what the file holds.
    EXPECT_EQ(german->Attributes().Item(u"translation"), u"Schnittstelle &amp; Ger\u00E4t");
    // Blank lines before a child give the parent an empty text.
    EXPECT_EQ(root->Text(), u"");
}

TEST(SimpleDOMParser, BuildsElementsTextsAndAttributes)
{
    {
        const auto root = ParseText(u"<a/>");
        ASSERT_TRUE(root);
        EXPECT_EQ(root->name(), u"a");
        EXPECT_EQ(root->ChildElements().Count(), 0);
        EXPECT_EQ(root->Attributes().Count(), 0);
        EXPECT_EQ(root->Text(), u"");
    }
    {
        const auto root = ParseText(u"<?xml version=\"1.0\"?><a x=\"1\">  t u\t </a>");
        ASSERT_TRUE(root);
        EXPECT_EQ(root->Attributes().Item(u"x"), u"1");
        EXPECT_EQ(root->Text(), u"t u\t"); // only blanks are trimmed
    }
    EXPECT_EQ(ParseText(u"<a/><b/>")->name(), u"b");
    EXPECT_EQ(ParseText(u""), nullptr);
    EXPECT_EQ(ParseText(u"no markup at all"), nullptr);
    {
        // The double quote is looked for in the whole rest of the tag.
        const auto root = ParseText(u"<a x='1' y=\"2\"/>");
        // The value of x runs between the first pair of double quotes, which belong to y. That
        // consumes the rest of the tag, leaving one attribute, x, with value 2.
        EXPECT_EQ(root->Attributes().Count(), 1);
        EXPECT_EQ(root->Attributes().Item(u"x"), u"2");
    }
    {
        const auto root = ParseText(u"<a x=\"\" y='v' y='w'/>");
        EXPECT_EQ(root->Attributes().Item(u"x"), u"");
        // Item answers an empty text both for x="" and for an absent name, so only Keys shows that
        // x was not stored. The repeated y stays one key and takes the later value, w.
        EXPECT_EQ(root->Attributes().Keys(), std::vector<std::u16string>{u"y"});
        EXPECT_EQ(root->Attributes().Item(u"y"), u"w");
        EXPECT_EQ(root->Attributes().Item(u"Y"), u""); // names are compared exactly
    }
}

TEST(SimpleDOMParser, CommentsCDataAndTextAfterEndTags)
{
    {
        const auto root = ParseText(u"<a><b>x</b><!-- note -->y</a>");
        ASSERT_EQ(root->ChildElements().Count(), 1);
        EXPECT_EQ(root->ChildElements().Item(0)->Text(), u"y"); // replaces the child's text
        EXPECT_EQ(root->Text(), u"");
    }
    {
        const auto root = ParseText(u"<a><b>x</b>tail<c/>more</a>");
        // Unlike the case above, no comment follows the end tag: "tail" and "more" reach neither
        // the parent nor the children.
        EXPECT_EQ(root->Text(), u"");
        EXPECT_EQ(root->ChildElements().Item(0)->Text(), u"x");
        EXPECT_EQ(root->ChildElements().Item(1)->Text(), u"");
    }
    EXPECT_EQ(ParseText(u"<a><![CDATA[1 < 2 > 0]]></a>")->Text(), u"1 < 2 > 0");
    // Even an empty CDATA section replaces the text read before it.
    EXPECT_EQ(ParseText(u"<a>old<![CDATA[]]></a>")->Text(), u"");
}

TEST(SimpleDOMParser, FindAndItemAnswerNoElementOutsideTheList)
{
    const auto root = ParseText(u"<r><e v='1'/><f/><e v='2'/></r>");
    const auto& children = root->ChildElements();
    // Of several children with the same name the last is found, hence 2 and not 1.
    EXPECT_EQ(children.findElement(u"e")->Attributes().Item(u"v"), u"2");
    EXPECT_EQ(children.findElement(u"E"), nullptr);
    EXPECT_EQ(children.Item(-1), nullptr);
    EXPECT_EQ(children.Item(children.Count()), nullptr);
    EXPECT_EQ(children.Item(1)->name(), u"f");
}

TEST(SimpleDOMParser, FailuresAreRaisedFromParse)
{
    struct Case {
        const char16_t* text;
        const char16_t* description;
    };
    // The number after the colon is how many elements were still open when the text ended: 2 for a
    // and b, 1 for a alone.
    const Case cases[] = {
        {u"<a><b>", u"The source XML document is not well-formed:2"},
        {u"<a></b>", u"The end element b does not match the starting element a."},
        {u"<a x=\"1/>", u"The XML contains a malformed attribute value."},
        {u"<a x=1/>", u"The XML contains a malformed attribute value."},
        {u"<a>text<", u"The source XML document is not well-formed:1"},
        {u"<a><!-- open", u"The source XML document is not well-formed:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.text));
        try {
            SimpleDOMParser().Parse(c.text);
            // Reached only when Parse returns normally; it records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "no error";
        } catch (const UiError& error) {
            EXPECT_EQ(error.Number(), 50000);
            EXPECT_EQ(error.Description(), c.description);
            EXPECT_EQ(error.Source(), u"Parse");
        }
    }
    // An unfinished tag with nothing open ends the document quietly, as does a stray end tag.
    EXPECT_EQ(ParseText(u"<a/><")->name(), u"a");
    // The element after the stray end tag is still read and becomes the root.
    EXPECT_EQ(ParseText(u"</x><a/>")->name(), u"a");
}

TEST(SimpleDOMParser, DeepNestingNeitherOverflowsNorLeaks)
{
    constexpr int depth = 100'000;
    std::u16string text;
    for (int i = 0; i < depth; ++i) text += u"<e>";
    for (int i = 0; i < depth; ++i) text += u"</e>";
    auto root = ParseText(text);
    ASSERT_TRUE(root);
    auto element = root;
    // Starts at 1 because the root is itself a level; the loop stops at the innermost element,
    // which has no child.
    int levels = 1;
    while (element->ChildElements().Count() == 1) {
        element = element->ChildElements().Item(0);
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    // This pointer still owns the innermost element, so it is dropped first to let the root's
    // release free the entire chain.
    element.reset();
    root.reset(); // releases the chain without recursion

    try {
        // Each start tag is 3 code units, so 300,000 units leave 100,000 elements open. They too
        // must be released without deep recursion when the error is thrown.
        SimpleDOMParser().Parse(text.substr(0, 3 * depth)); // the start tags only
        ADD_FAILURE() << "no error";
    } catch (const UiError& error) {
        EXPECT_EQ(error.Description(), u"The source XML document is not well-formed:100000");
    }
}

TEST(SimpleDOMParserStack, GrowsAndShrinksAHundredSlotsAtATime)
{
    orvandi::stack s;
    EXPECT_EQ(s.Pop(), nullptr);
    EXPECT_EQ(s.Peek(), nullptr);
    EXPECT_EQ(s.Capacity(), 0);
    for (int i = 0; i < 101; ++i) s.Push(std::make_shared<SimpleElement>(plat::Utf8ToUtf16(std::to_string(i))));
    // The first 100 entries fill 100 slots, and the 101st push adds another hundred.
    EXPECT_EQ(s.Capacity(), 200);
    EXPECT_EQ(s.Peek()->name(), u"100");
    while (s.Count() > 99) s.Pop();
    // Dropping to 99 entries keeps all 200 slots; only the next pop, leaving 98, gives a hundred
    // back. This margin avoids resizing on every push and pop around 100 entries.
    EXPECT_EQ(s.Capacity(), 200);
    EXPECT_EQ(s.Pop()->name(), u"98");
    EXPECT_EQ(s.Capacity(), 100);
    EXPECT_EQ(s.Peek()->name(), u"97");
}

} // namespace
