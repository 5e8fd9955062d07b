// Building a device type child by child in schema order, reporting its protocols, and storing
// device-type information taken from a file.
#include <gtest/gtest.h>
#include <unistd.h>
#include "Documents/CDeviceType.h"
#include "tests/documents/DocumentsTestSupport.h"
#include "tests/support/StatusDouble.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// Drives the Add, Set and Extract calls of CDeviceType on an element parsed from text, then checks
// the DOM that results. Each case builds its object from Element(), changes it, and reads it back
// through GetNode() with queries, child-name lists or serialised text. ClearModified() runs just
// before a step whose effect on the flag is checked, because a constructed object already counts
// as modified. Error paths are told apart by what is left behind: an exception, a logged line, or
// an unchanged element.
const char16_t kHart[] = u"036D1498-387B-11D4-86E1-00E0987270B9";
// Differs from kHart in one digit only, the last of the first group, so a lookup has to compare
// the whole id to tell the two apart.
const char16_t kProfibus[] = u"036D1499-387B-11D4-86E1-00E0987270B9";
// The extracted protocols are compared as plain text, so the quote style, the attribute order and
// the missing line breaks here are all part of what is expected.
const char16_t kProtocolsStart[] = u"<?xml version='1.0'?><FDT xmlns='x-schema:DTMProtocolsSchema.xml' "
                                   u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:BusCategories>";
const char16_t kProtocolsEnd[] = u"</fdt:BusCategories></FDT>";

// The children go in as raw markup and may use the fdt prefix declared here. Without them the
// element has neither children nor attributes of its own, so whatever a test finds later was
// written by the call under test.
std::u16string Element(const std::u16string& children = u"")
{
    return u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>" + children + u"</fdt:DtmDeviceType>";
}

// Gives three answers that must stay distinct: "(no element)" when the query finds nothing,
// "(none)" when the attribute is absent, and "" when it is there but empty. Many checks below
// depend on the difference between the last two. The query "." addresses the node itself.
std::string Attribute(const IXMLDOMNodePtr& node, const char* query, const char* attribute)
{
    IXMLDOMElementPtr element(node->selectSingleNode(U(query)));
    if (!element)
        return "(no element)";
    return N(element->getAttribute(U(attribute)).value_or(u"(none)"));
}

// gtest builds a new fixture object for each test, so every test starts with its own logger and
// can count lines from its own beginning.
class DeviceTypeBuilder : public ::testing::Test {
protected:
    RecordingLogger log;
};

// The calls run in exactly the reverse of the expected order, so simply appending each new child
// would fail here. Putting each one at the very front would fail too, because the comment has to
// stay first.
TEST_F(DeviceTypeBuilder, ChildrenComeInSchemaOrderWhateverTheOrderOfTheCalls)
{
    FixtureSchemas schemas;
    CDeviceType deviceType(Element(u"<!-- leading comment -->"), nullptr);
    // Construction leaves the flag set. Without this reset the IsModified() check after the first
    // Add would pass even if the call did not touch the flag.
    deviceType.ClearModified();
    deviceType.AddCurrentDataSetFormat(u"DS1", u"");
    EXPECT_TRUE(deviceType.IsModified());
    deviceType.AddDeviceBitmap(DeviceGraphicState_Device, u"bitmap.bmp");
    deviceType.AddDtmDocument(DocumentClassification_Help, 0, DocumentReferenceKind_File, u"Help", u"help.pdf", u"");
    deviceType.AddDeviceIcon(DeviceGraphicState_Device, u"icon.ico");
    deviceType.AddBusCategory(kHart, u"HART", CommunicationKind_Supported);
    deviceType.SetVersionInfo(u"Sensor", u"Makers", u"1.0", u"2006-01-13");

    const IXMLDOMNodePtr element = deviceType.GetNode();
    EXPECT_EQ(ChildNames(element), "#comment fdt:VersionInformation fdt:BusCategories fdt:DeviceIcon fdt:DtmDocuments "
                                   "fdt:DeviceBitmap fdt:DataSetFormats");
    // Starts at the second child because the first is the comment, which has no namespace. An
    // element created without its namespace could still show the right name, so the URI is checked
    // separately.
    for (IXMLDOMNodePtr child = element->firstChild()->nextSibling(); child; child = child->nextSibling())
        EXPECT_EQ(N(child->namespaceURI()), "x-schema:FDTDataTypesSchema.xml") << N(child->nodeName());
    // An empty string from ValidationFailure means the written text passed.
    EXPECT_EQ(ValidationFailure(deviceType.WriteToXML()), "");

    // Between children that are already there: a second SetVersionInfo rewrites the one element.
    deviceType.SetVersionInfo(u"Other", u"", u"", u"");
    // The second call passes empty texts for everything but the name. They overwrite the old
    // values, so vendor reads "" and neither "Makers" nor "(none)".
    EXPECT_EQ(Attribute(deviceType.GetNode(), "fdt:VersionInformation", "name"), "Other");
    EXPECT_EQ(Attribute(deviceType.GetNode(), "fdt:VersionInformation", "vendor"), "");
    EXPECT_EQ(deviceType.GetNode()->selectNodes(u"fdt:VersionInformation")->length(), 1);
}

// A new sibling goes in front of those of its own kind: adding A and then B gives B, A. Code that
// relies on the order of the calls has to read the result backwards.
TEST_F(DeviceTypeBuilder, RepeatedAdditionsComeOutNewestFirst)
{
    // These two children are already in place and act as fixed points. The additions have to land
    // between them, although neither kind is ever added by a call.
    CDeviceType deviceType(Element(u"<fdt:SupportedLanguages/><fdt:ClassificationIds/>"), nullptr);
    deviceType.AddDeviceIcon(DeviceGraphicState_Device, u"A");
    deviceType.AddDeviceIcon(DeviceGraphicState_Oem, u"B");
    deviceType.AddDeviceBitmap(DeviceGraphicState_Device, u"bitmap 1");
    deviceType.AddDeviceBitmap(DeviceGraphicState_None, u"bitmap 2");
    deviceType.AddBusCategory(kHart, u"", CommunicationKind_Supported);
    deviceType.AddBusCategory(kProfibus, u"", CommunicationKind_Supported);
    deviceType.AddDtmDocument(DocumentClassification_Help, 0, DocumentReferenceKind_File, u"first", u"1", u"");
    deviceType.AddDtmDocument(DocumentClassification_Help, 0, DocumentReferenceKind_File, u"second", u"2", u"");

    const IXMLDOMNodePtr element = deviceType.GetNode();
    // Icons and bitmaps repeat directly under the device type, one element per call. Bus
    // categories and documents share a single container, so two calls still show one
    // fdt:BusCategories and one fdt:DtmDocuments.
    EXPECT_EQ(ChildNames(element), "fdt:SupportedLanguages fdt:BusCategories fdt:DeviceIcon fdt:DeviceIcon "
                                   "fdt:DtmDocuments fdt:DeviceBitmap fdt:DeviceBitmap fdt:ClassificationIds");
    // Indexes in these queries count from zero: [0] is the newest icon, B, and [1] is the older
    // one, A.
    EXPECT_EQ(Attribute(element, "fdt:DeviceIcon[0]", "path"), "B");
    EXPECT_EQ(Attribute(element, "fdt:DeviceIcon[1]", "path"), "A");
    EXPECT_EQ(Attribute(element, "fdt:DeviceBitmap[0]", "path"), "bitmap 2");
    // A bitmap always carries its state, empty for none.
    EXPECT_EQ(Attribute(element, "fdt:DeviceBitmap[0]", "deviceGraphicState"), "");
    EXPECT_EQ(Attribute(element, "fdt:BusCategories/fdt:BusCategory[0]", "busCategory"), N(kProfibus));
    EXPECT_EQ(Attribute(element, "fdt:DtmDocuments/fdt:DtmDocument[0]", "label"), "second");

    // The icon without a state exists once: a second one replaces its path.
    deviceType.AddDeviceIcon(DeviceGraphicState_None, u"C");
    // Reset between C and D, so that the flag checked next can only come from replacing the path
    // and not from inserting the element.
    deviceType.ClearModified();
    deviceType.AddDeviceIcon(DeviceGraphicState_None, u"D");
    EXPECT_TRUE(deviceType.IsModified());
    // Matches icons that lack the attribute altogether. This is where icons and bitmaps differ:
    // for no state an icon leaves the attribute out, while a bitmap writes it empty.
    const IXMLDOMNodeListPtr stateless = deviceType.GetNode()->selectNodes(u"fdt:DeviceIcon[not(@deviceGraphicState)]");
    ASSERT_EQ(stateless->length(), 1);
    EXPECT_EQ(Attribute(stateless->item(0), ".", "path"), "D");
    // A, B and the one icon without a state. C is gone because D took over its element.
    EXPECT_EQ(deviceType.GetNode()->selectNodes(u"fdt:DeviceIcon")->length(), 3);
}

// The kind decides which fdt:CommunicationTypeEntry children a category gets. One kind can yield
// two entries, and a kind that yields none still creates the category.
TEST_F(DeviceTypeBuilder, BusCategoriesCarryTheirCommunicationEntries)
{
    struct Case {
        CommunicationKind kind;
        // The expected communicationType values in document order, joined by single blanks; empty
        // when the category has no entries.
        const char* entries;
    };
    const Case cases[] = {
        {CommunicationKind_Supported, "supported"},
        {CommunicationKind_Required, "required"},
        {CommunicationKind_SupportedAndRequired, "supported required"},
        {CommunicationKind_None, ""},
        {static_cast<CommunicationKind>(8), ""},
    };
    for (const Case& c : cases) {
        CDeviceType deviceType(Element(), nullptr);
        // Only the first case passes a name, so the same loop also shows that an empty name leaves
        // busCategoryName out.
        deviceType.AddBusCategory(kHart, c.kind == CommunicationKind_Supported ? u"HART" : u"", c.kind);
        const IXMLDOMNodePtr category = deviceType.GetNode()->selectSingleNode(u"fdt:BusCategories/fdt:BusCategory");
        // Stops the test here if no category was created, since the next query dereferences it.
        ASSERT_TRUE(category);
        std::string entries;
        const IXMLDOMNodeListPtr list = category->selectNodes(u"fdt:CommunicationTypeEntry/@communicationType");
        // The query selects the attribute nodes themselves, so nodeValue() is the communication
        // type. For SupportedAndRequired the loop builds "supported", then "supported required".
        for (const IXMLDOMNodePtr& entry : *list)
            entries += (entries.empty() ? "" : " ") + N(*entry->nodeValue());
        EXPECT_EQ(entries, c.entries) << c.kind;
        // The name is written only when it is given.
        EXPECT_EQ(Attribute(category, ".", "busCategoryName"), c.kind == CommunicationKind_Supported ? "HART" : "(none)");
    }
}

// The reference kind picks the child element and its attributes: a URL becomes fdt:DocumentUrl
// with url, an executable becomes fdt:DocumentExe with file and parameters.
TEST_F(DeviceTypeBuilder, DocumentsAndTheirReferences)
{
    FixtureSchemas schemas;
    CDeviceType deviceType(Element(), nullptr);
    // The last argument is there to be dropped: a URL reference has no parameters, which the
    // "(none)" check further down confirms.
    deviceType.AddDtmDocument(DocumentClassification_TechnicalDocumentation, 1031, DocumentReferenceKind_URL, u"Web",
                              u"http://doc", u"ignored");
    deviceType.AddDtmDocument(DocumentClassification_Help, 0, DocumentReferenceKind_Executable, u"Tool", u"tool.exe",
                              u"/help");

    // Index 0 is the document added last, because documents also come out newest first.
    const IXMLDOMNodePtr first = deviceType.GetNode()->selectSingleNode(u"fdt:DtmDocuments/fdt:DtmDocument[0]");
    EXPECT_EQ(Attribute(first, ".", "label"), "Tool");
    EXPECT_EQ(Attribute(first, ".", "documentClassification"), "help");
    // A language id of 0 means no language and leaves the attribute out, where 1031 is written as
    // decimal text.
    EXPECT_EQ(Attribute(first, ".", "documentLanguageId"), "(none)");
    EXPECT_EQ(ChildNames(first), "fdt:DocumentExe");
    EXPECT_EQ(Attribute(first, "fdt:DocumentExe", "file"), "tool.exe");
    EXPECT_EQ(Attribute(first, "fdt:DocumentExe", "parameters"), "/help");
    const IXMLDOMNodePtr second = deviceType.GetNode()->selectSingleNode(u"fdt:DtmDocuments/fdt:DtmDocument[1]");
    EXPECT_EQ(Attribute(second, ".", "documentLanguageId"), "1031");
    EXPECT_EQ(Attribute(second, "fdt:DocumentUrl", "url"), "http://doc");
    EXPECT_EQ(Attribute(second, "fdt:DocumentUrl", "parameters"), "(none)");
    EXPECT_EQ(ValidationFailure(deviceType.WriteToXML()), "");

    // What was built reads back.
    DocumentReferenceKind kind{};
    std::u16string label, file, parameters;
    // ASSERT, because the output arguments checked next say nothing useful if no document was
    // found.
    ASSERT_TRUE(deviceType.GetDtmDocument(DocumentClassification_TechnicalDocumentation, 1031, kind, label, file, parameters));
    EXPECT_EQ(kind, DocumentReferenceKind_URL);
    EXPECT_EQ(N(file), "http://doc");

    // An unknown kind references nothing: the DOM refuses it and the device type stays as it was.
    CDeviceType fresh(Element(), nullptr);
    fresh.ClearModified();
    EXPECT_THROW(fresh.AddDtmDocument(DocumentClassification_Help, 0, static_cast<DocumentReferenceKind>(3), u"l", u"f", u""),
                 XmlError);
    // Not even an empty fdt:DtmDocuments container may remain after the throw, although this would
    // have been the first document in it.
    EXPECT_EQ(ChildNames(fresh.GetNode()), "");
    EXPECT_FALSE(fresh.IsModified());
}

// A supported format is accepted only once a current one exists. Called too early, the method logs
// and returns without throwing, so the caller can notice the refusal only in the log or in the
// unchanged element.
TEST_F(DeviceTypeBuilder, DataSetFormats)
{
    CDeviceType deviceType(Element(), nullptr);
    deviceType.ClearModified();
    deviceType.AddSupportedDataSetFormat(u"early", LevelOfSupport_Full, u"");
    EXPECT_FALSE(deviceType.IsModified());
    EXPECT_EQ(ChildNames(deviceType.GetNode()), "");
    std::vector<LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, 1);
    EXPECT_EQ(lines[1].message, "You should call CDeviceType::AddCurrentDataSetFormat first.");
    // rfind with position 0 is a prefix test. What follows the bracket is left out of the
    // comparison.
    EXPECT_EQ(lines[1].className.rfind("CDeviceType::AddSupportedDataSetFormat (", 0), 0u) << lines[1].className;

    deviceType.AddCurrentDataSetFormat(u"DS1", u"");
    // On a new fdt:Current an empty description is not written at all. The same empty text is
    // written for a supported format, and when an existing current format is overwritten, as the
    // later checks show.
    EXPECT_EQ(Attribute(deviceType.GetNode(), "fdt:DataSetFormats/fdt:Current", "description"), "(none)");
    deviceType.AddSupportedDataSetFormat(u"DS0", LevelOfSupport_Partial, u"");
    deviceType.AddSupportedDataSetFormat(u"DS2", static_cast<LevelOfSupport>(5), u"two");
    const IXMLDOMNodePtr formats = deviceType.GetNode()->selectSingleNode(u"fdt:DataSetFormats");
    // Supported formats keep the order of the calls, DS0 before DS2, unlike icons, bitmaps and
    // documents.
    EXPECT_EQ(ChildNames(formats), "fdt:Current fdt:Supported fdt:Supported");
    EXPECT_EQ(Attribute(formats, "fdt:Supported[0]", "levelOfSupport"), "partial");
    EXPECT_EQ(Attribute(formats, "fdt:Supported[0]", "description"), "");
    EXPECT_EQ(Attribute(formats, "fdt:Supported[1]", "dataSetID"), "DS2");
    // The unlisted level 5 is written as an empty text; the format itself is still added.
    EXPECT_EQ(Attribute(formats, "fdt:Supported[1]", "levelOfSupport"), "");
    EXPECT_EQ(Attribute(formats, "fdt:Supported[1]", "description"), "two");

    // A second current format overwrites the first, down to an empty description.
    deviceType.AddCurrentDataSetFormat(u"DS3", u"three");
    // Goes from "three" to an empty description. Skipping the empty text here would leave the old
    // description attached to DS4.
    deviceType.AddCurrentDataSetFormat(u"DS4", u"");
    EXPECT_EQ(N(deviceType.GetCurrentDataSetFormat()), "DS4");
    EXPECT_EQ(Attribute(deviceType.GetNode(), "fdt:DataSetFormats/fdt:Current", "description"), "");
    EXPECT_EQ(deviceType.GetNode()->selectNodes(u"fdt:DataSetFormats/fdt:Current")->length(), 1);

    // Formats without a current one get it first.
    CDeviceType supportedOnly(Element(u"<fdt:DataSetFormats><fdt:Supported dataSetID='S' levelOfSupport='full'/></fdt:DataSetFormats>"),
                              nullptr);
    supportedOnly.AddCurrentDataSetFormat(u"C", u"current");
    EXPECT_EQ(ChildNames(supportedOnly.GetNode()->selectSingleNode(u"fdt:DataSetFormats")), "fdt:Current fdt:Supported");
    EXPECT_EQ(Attribute(supportedOnly.GetNode(), "fdt:DataSetFormats/fdt:Current", "description"), "current");
}

// Ids are compared whole and without regard to case.
TEST_F(DeviceTypeBuilder, HasProtocolIgnoresLetterCase)
{
    CDeviceType deviceType(Element(), nullptr);
    deviceType.AddBusCategory(kHart, u"", CommunicationKind_Supported);
    EXPECT_TRUE(deviceType.HasProtocol(kHart));
    EXPECT_TRUE(deviceType.HasProtocol(u"036d1498-387b-11d4-86e1-00e0987270b9"));
    EXPECT_FALSE(deviceType.HasProtocol(kProfibus));
    // The HART id without its last digit. A prefix or substring match would wrongly accept it.
    EXPECT_FALSE(deviceType.HasProtocol(u"036D1498-387B-11D4-86E1-00E0987270B"));
    // With no fdt:BusCategories at all the answer is false, not an exception.
    EXPECT_FALSE(CDeviceType(Element(), nullptr).HasProtocol(kHart));
}

TEST_F(DeviceTypeBuilder, SupportedProtocols)
{
    CDeviceType deviceType(Element(), nullptr);
    deviceType.AddBusCategory(kHart, u"HART", CommunicationKind_Required);
    // The only category so far is a required one. Having nothing to report is an error with code
    // 536, not an empty list.
    EXPECT_EQ(CodeOf([&] { deviceType.ExtractSupportedProtocols(); }), 536);

    deviceType.AddBusCategory(kProfibus, u"", CommunicationKind_SupportedAndRequired);
    deviceType.AddBusCategory(kHart, u"", CommunicationKind_Supported);
    deviceType.ClearModified();
    // Snapshot of the text before the extraction, which has to leave both the element and the flag
    // alone.
    const std::u16string before = deviceType.WriteToXML();
    const std::u16string protocols = deviceType.ExtractSupportedProtocols();
    const IXMLDOMNodePtr categories = deviceType.GetNode()->selectSingleNode(u"fdt:BusCategories");
    // The expected text is the wrapper around the first two categories, each serialised as it
    // stands in the device type and in document order.
    EXPECT_EQ(protocols,
              kProtocolsStart + categories->childNodes()->item(0)->xml() + categories->childNodes()->item(1)->xml() + kProtocolsEnd);
    EXPECT_EQ(deviceType.WriteToXML(), before);
    EXPECT_FALSE(deviceType.IsModified());

    // Loading the result again shows that the joined pieces form a well-formed document. The query
    // goes by local name, so it needs no prefix bound to the categories' namespace.
    const IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(protocols, false);
    EXPECT_EQ(document->selectNodes(u"//*[local-name()='BusCategory']")->length(), 2);
}

// Unlike the extraction of supported protocols, this one edits the element: a category without
// entries gains a "required" entry before it is reported. The modified flag nevertheless stays
// clear.
TEST_F(DeviceTypeBuilder, RequiredProtocolsNameTheCategoriesWithoutEntriesRequiredAndAreValidated)
{
    FixtureSchemas schemas;
    CDeviceType deviceType(Element(u"<fdt:BusCategories>"
                                   u"<fdt:BusCategory busCategory='036D1498-387B-11D4-86E1-00E0987270B9'/>"
                                   u"<fdt:BusCategory busCategory='036D1499-387B-11D4-86E1-00E0987270B9'>"
                                   u"<fdt:CommunicationTypeEntry communicationType='supported'/></fdt:BusCategory>"
                                   u"</fdt:BusCategories>"),
                           nullptr);
    // Inserted in front of the two parsed categories. The order is now this one, then HART without
    // entries, then Profibus, which is supported only and has to stay out of the result.
    deviceType.AddBusCategory(u"11111111-2222-3333-4444-555555555555", u"", CommunicationKind_Required);
    deviceType.ClearModified();
    const std::u16string protocols = deviceType.ExtractRequiredProtocols();

    // The explicit ones first, then the ones that gained their entry.
    const IXMLDOMNodePtr categories = deviceType.GetNode()->selectSingleNode(u"fdt:BusCategories");
    EXPECT_EQ(protocols, kProtocolsStart + categories->childNodes()->item(0)->xml() +
                             categories->childNodes()->item(1)->xml() + kProtocolsEnd);
    const IXMLDOMNodePtr hart = categories->childNodes()->item(1);
    EXPECT_EQ(ChildNames(hart), "fdt:CommunicationTypeEntry");
    EXPECT_EQ(Attribute(hart, "fdt:CommunicationTypeEntry", "communicationType"), "required");
    // The added entry has to be in the data types namespace like its parent.
    EXPECT_EQ(N(hart->firstChild()->namespaceURI()), "x-schema:FDTDataTypesSchema.xml");
    EXPECT_FALSE(deviceType.IsModified());
    EXPECT_EQ(ValidationFailure(deviceType.WriteToXML()), "");

    // A second call finds it by its entry.
    EXPECT_EQ(deviceType.ExtractRequiredProtocols(), protocols);

    // The category has no entries, so it counts as required and reaches the validation, where its
    // id is refused. The error text names the method that asked for the validation.
    CDeviceType invalid(Element(u"<fdt:BusCategories><fdt:BusCategory busCategory='not a uuid'/></fdt:BusCategories>"),
                        nullptr);
    const CBaseException caught = Caught([&] { invalid.ExtractRequiredProtocols(); });
    EXPECT_EQ(caught.GetErrorCode(), 526);
    EXPECT_NE(N(caught.GetText()).find("XML validation at -->CDeviceType::ExtractRequiredProtocols ("), std::string::npos)
        << N(caught.GetText());

    CDeviceType supportedOnly(Element(), nullptr);
    supportedOnly.AddBusCategory(kHart, u"", CommunicationKind_Supported);
    // A category that has an entry, but not a required one, gains nothing. It ends with code 536,
    // just as a device type without categories does.
    EXPECT_EQ(CodeOf([&] { supportedOnly.ExtractRequiredProtocols(); }), 536);
    EXPECT_EQ(CodeOf([&] { CDeviceType(Element(), nullptr).ExtractRequiredProtocols(); }), 536);
}

// What is stored depends on the version the owner reports: the text in either case, the path only
// under FDT 1.2.1.
TEST_F(DeviceTypeBuilder, DeviceTypeInformationFromAFile)
{
    TempDir dir;
    // Windows-1252 text, cut at its first zero byte.
    const std::string file = dir.Write("info.txt", std::string("Ma\xDF \xA7 1\0rest", 12));
    const std::string empty = dir.Write("empty.txt", "");
    // The device types hold the addresses of these doubles, which are declared first and so
    // outlive them.
    StatusDouble fdt12(0), fdt121(1);

    CDeviceType deviceType(Element(), &fdt12);
    deviceType.ClearModified();
    deviceType.SetDeviceTypeInformationFromFile(U(file));
    // The file has 12 bytes: 7 characters, the zero byte and "rest". Byte 0xDF becomes U+00DF and
    // 0xA7 becomes U+00A7, and nothing after the zero byte is taken over.
    EXPECT_EQ(deviceType.GetDeviceTypeInformation(), u"Ma\u00DF \u00A7 1");
    EXPECT_EQ(N(deviceType.GetDeviceTypeInformationPath()), "");
    EXPECT_TRUE(deviceType.IsModified());
    // The owner is asked for its version exactly once per call.
    EXPECT_EQ(fdt12.fdtVersionCalls, 1);

    // Under FDT 1.2.1 the path is kept too; an empty file gives no text.
    CDeviceType newer(Element(), &fdt121);
    newer.SetDeviceTypeInformationFromFile(U(empty));
    EXPECT_EQ(N(newer.GetDeviceTypeInformationPath()), empty);
    // The equals sign matters. Without it the search would also hit deviceTypeInformationPath,
    // which is present here.
    EXPECT_EQ(N(newer.GetNode()->xml()).find("deviceTypeInformation="), std::string::npos);

    CDeviceType ownerless(Element(), nullptr);
    ownerless.SetDeviceTypeInformationFromFile(U(file));
    // Without an owner there is no version to ask for, and the path is left out as under FDT 1.2.
    EXPECT_EQ(N(ownerless.GetDeviceTypeInformationPath()), "");

    // Nothing to read: logged as a missing file, nothing written, nothing thrown.
    const size_t before = log.Lines().size();
    // The second entry is the directory itself: a path that exists but cannot be read as a file is
    // handled like a missing one.
    for (const std::string& missing : {dir.Path() + "/missing.txt", dir.Path()}) {
        // Uses the owner under which a path would be stored, so its absence below is due to the
        // failed read and not to the version.
        CDeviceType untouched(Element(), &fdt121);
        untouched.ClearModified();
        untouched.SetDeviceTypeInformationFromFile(U(missing));
        EXPECT_EQ(Attribute(untouched.GetNode(), ".", "deviceTypeInformation"), "(none)") << missing;
        EXPECT_EQ(Attribute(untouched.GetNode(), ".", "deviceTypeInformationPath"), "(none)") << missing;
        EXPECT_FALSE(untouched.IsModified());
    }
    const std::vector<LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), before + 4); // two load traces, two failures
    // Each object adds a load trace and then a failure, so the failures are at before + 1 and
    // before + 3.
    EXPECT_EQ(lines[before + 1].level, 1);
    EXPECT_EQ(lines[before + 1].message, "Missing File");
    EXPECT_EQ(lines[before + 3].message, "Missing File");
}

} // namespace
