// The DTM information document: loading and translating a template, the FDT version by the
// frame's version, the DTM's version information, schema paths and the listed device types.
#include <gtest/gtest.h>
#include "Documents/CDTMInformationDocumentImpl.h"
#include "Documents/CDeviceType.h"
#include "Language/CLanguageSupport.h"
#include "tests/documents/DocumentsTestSupport.h"
#include "tests/support/StatusDouble.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// Bus category ids in the form they take in the fdt:busCategory attribute, without braces.
const char16_t kHart[] = u"036D1498-387B-11D4-86E1-00E0987270B9";
const char16_t kProfibus[] = u"036D1499-387B-11D4-86E1-00E0987270B9";

// The values are chosen to be told apart later: release 7 and build 8 show whether a version write
// touched them, {DtmName} is a placeholder for the translation, and the two device types differ in
// both id and name. DtmInfo and each device type have a VersionInformation of their own, so
// queries must name the parent.
const char16_t kTemplate[] =
    u"<?xml version='1.0'?>\n"
    u"<FDT xmlns='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>\n"
    u"  <DtmInfo>\n"
    u"    <FDTVersion major='0' minor='0' release='7' build='8'/>\n"
    u"    <fdt:VersionInformation name='{DtmName}' vendor='Makers' version='1.0' date='2006-01-13'/>\n"
    u"  </DtmInfo>\n"
    u"  <DtmDeviceTypes>\n"
    u"    <fdt:DtmDeviceType dtmDevTypeID='IOL-1'><fdt:VersionInformation name='First'/></fdt:DtmDeviceType>\n"
    u"    <fdt:DtmDeviceType dtmDevTypeID='IOL-2'><fdt:VersionInformation name='Second'/></fdt:DtmDeviceType>\n"
    u"  </DtmDeviceTypes>\n"
    u"</FDT>\n";

// Reads one attribute of the first element the query finds. A missing element, a missing attribute
// and an empty value give three different texts, so a failed comparison tells which it was.
std::string Attribute(const CDTMInformationDocumentImpl& document, const char* query, const char* attribute)
{
    IXMLDOMElementPtr element(const_cast<CDTMInformationDocumentImpl&>(document).GetDocument()->selectSingleNode(U(query)));
    if (!element)
        return "(no element)";
    return N(element->getAttribute(U(attribute)).value_or(u"(none)"));
}

// The document is declared after its owner and so destroyed before it, which keeps the pointer
// given to SetOwner valid for the document's whole life.
class InformationDocument : public ::testing::Test {
protected:
    InformationDocument()
    {
        document.SetOwner(&owner);
        document.LoadTemplate(kTemplate);
    }

    RecordingLogger log;
    StatusDouble owner{1};
    CDTMInformationDocumentImpl document;
};

TEST_F(InformationDocument, FdtVersionReleaseAndBuildOnlyUnderAnFdt121Frame)
{
    // The owner's value decides whether release and build take part. With 0 the write leaves the
    // template's 7 and 8 in place even though 1 and 0 are passed; with 1, further down, both are
    // written.
    owner.fdtVersion = 0;
    document.SetFdtVersion(1, 2, 1, 0);
    EXPECT_EQ(Attribute(document, "//FDTVersion", "major"), "1");
    EXPECT_EQ(Attribute(document, "//FDTVersion", "minor"), "2");
    EXPECT_EQ(Attribute(document, "//FDTVersion", "release"), "7");
    EXPECT_EQ(Attribute(document, "//FDTVersion", "build"), "8");
    // Starting from 9 shows that all four outputs are assigned: release and build come back as 0,
    // neither left at 9 nor read from the document as 7 and 8.
    ULONG major = 9, minor = 9, release = 9, build = 9;
    document.GetFdtVersion(major, minor, release, build);
    EXPECT_EQ(std::vector<ULONG>({major, minor, release, build}), std::vector<ULONG>({1, 2, 0, 0}));

    owner.fdtVersion = 1;
    // 4294967295 is the largest 32-bit unsigned value; a conversion through a signed number would
    // write or read it as -1.
    document.SetFdtVersion(1, 2, 1, 4294967295u);
    EXPECT_EQ(Attribute(document, "//FDTVersion", "release"), "1");
    EXPECT_EQ(Attribute(document, "//FDTVersion", "build"), "4294967295");
    document.GetFdtVersion(major, minor, release, build);
    EXPECT_EQ(std::vector<ULONG>({major, minor, release, build}), std::vector<ULONG>({1, 2, 1, 4294967295u}));

    // Missing and unreadable attributes fail with the conversion's error behind the operation.
    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><DtmInfo><FDTVersion major='1' minor='x'/></DtmInfo></FDT>");
    CBaseException caught = Caught([&] { document.GetFdtVersion(major, minor, release, build); });
    EXPECT_EQ(caught.GetErrorCode(), 550);
    EXPECT_EQ(N(caught.GetText()), "Input format is not valid");
    EXPECT_TRUE(StartsWith(caught.GetLocation(), "CDTMInformationDocumentImpl::GetFdtVersion (")) << N(caught.GetLocation());
    // Here the whole element is absent, which reads as empty input, while minor='x' above was
    // present but no number.
    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><DtmInfo/></FDT>");
    EXPECT_EQ(N(Caught([&] { document.GetFdtVersion(major, minor, release, build); }).GetText()), "Input is empty");
    // A document without FDTVersion takes nothing, and says nothing.
    document.SetFdtVersion(1, 2, 1, 0);
    // No child names means that the write did not create the missing FDTVersion element.
    EXPECT_EQ(ChildNames(document.GetDocument()->selectSingleNode(u"//DtmInfo")), "");
}

TEST_F(InformationDocument, DtmVersionInformation)
{
    // The empty vendor replaces the template's 'Makers' instead of leaving it, and the date is
    // stored as given without being parsed.
    document.SetDtmVersionInformation(u"IO-Link DTM", u"", u"2.0", u"not checked");
    EXPECT_EQ(Attribute(document, "//DtmInfo/fdt:VersionInformation", "name"), "IO-Link DTM");
    EXPECT_EQ(Attribute(document, "//DtmInfo/fdt:VersionInformation", "vendor"), "");
    EXPECT_EQ(Attribute(document, "//DtmInfo/fdt:VersionInformation", "version"), "2.0");
    EXPECT_EQ(Attribute(document, "//DtmInfo/fdt:VersionInformation", "date"), "not checked");
    // The device types' version information is not the DTM's.
    EXPECT_EQ(Attribute(document, "//DtmDeviceTypes/fdt:DtmDeviceType/fdt:VersionInformation", "name"), "First");

    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><DtmInfo/></FDT>");
    // Comparing the whole serialised text would reveal any element or attribute added where
    // DtmInfo has no VersionInformation.
    const std::u16string before = document.GetXML();
    document.SetDtmVersionInformation(u"n", u"v", u"1", u"d");
    EXPECT_EQ(document.GetXML(), before);
}

TEST_F(InformationDocument, SchemaPathsGoAfterTheVersionsNewestFirst)
{
    FixtureSchemas schemas;
    document.AddSchemaPath(kHart, u"Schema/HART/");
    document.AddSchemaPath(kProfibus, u"Schema/Profibus/");
    const IXMLDOMNodePtr info = document.GetDocument()->selectSingleNode(u"//DtmInfo");
    // The first AddSchemaPath creates the DtmSchemaPaths element behind the two version elements;
    // the second reuses it, so it appears once.
    EXPECT_EQ(ChildNames(info), "FDTVersion fdt:VersionInformation DtmSchemaPaths");
    const IXMLDOMNodePtr paths = info->selectSingleNode(u"DtmSchemaPaths");
    // The created element must carry the document's default namespace. Without it, it would be a
    // different element to the schema despite the same name.
    EXPECT_EQ(N(paths->namespaceURI()), "x-schema:DTMInformationSchema.xml");
    EXPECT_EQ(ChildNames(paths), "DtmSchemaPath DtmSchemaPath");
    // Positions in these queries count from 0. The Profibus path was added last and stands at [0],
    // which pushed the HART path to [1].
    EXPECT_EQ(Attribute(document, "//DtmSchemaPaths/DtmSchemaPath[0]", "fdt:busCategory"), N(kProfibus));
    EXPECT_EQ(Attribute(document, "//DtmSchemaPaths/DtmSchemaPath[0]", "fdt:path"), "Schema/Profibus/");
    EXPECT_EQ(Attribute(document, "//DtmSchemaPaths/DtmSchemaPath[1]", "fdt:busCategory"), N(kHart));
    // The attributes are the FDT data types' own: the document passes its schema.
    EXPECT_EQ(ValidationFailure(document.GetXML()), "");

    // The paths element is found wherever it stands.
    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><DtmSchemaPaths/></FDT>");
    // This template has no DtmInfo, so success shows that an existing paths element is enough on
    // its own.
    document.AddSchemaPath(kHart, u"p");
    EXPECT_EQ(ChildNames(document.GetDocument()->documentElement()->firstChild()), "DtmSchemaPath");

    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><DtmDeviceTypes/></FDT>");
    // With neither DtmSchemaPaths nor DtmInfo there is no place for the path, and the call fails
    // with 526, unlike the 549 for having no document at all.
    const CBaseException caught = Caught([&] { document.AddSchemaPath(kHart, u"p"); });
    EXPECT_EQ(caught.GetErrorCode(), 526);
    EXPECT_EQ(N(caught.GetText()), "");
}

TEST_F(InformationDocument, DeviceTypesAreReadAndEditedInPlace)
{
    EXPECT_EQ(document.GetDeviceTypeCount(), 2);
    CDeviceType target;
    ASSERT_TRUE(document.GetDeviceType(0, target));
    EXPECT_EQ(N(target.GetDtmDevTypeID()), "IOL-1");
    // Attaching the target to an element does not count as a modification.
    EXPECT_FALSE(target.IsModified());
    ASSERT_TRUE(document.GetDeviceType(1, target));
    EXPECT_EQ(N(target.GetVerInfo_Name()), "Second");
    // Valid indexes are 0 and 1. An index outside them returns false without an exception and
    // leaves the target attached to the element it had, here IOL-2.
    for (LONG index : {2, -1, 1000}) {
        EXPECT_FALSE(document.GetDeviceType(index, target)) << index;
        EXPECT_EQ(N(target.GetDtmDevTypeID()), "IOL-2") << index;
    }

    // The target is a view of the document's own element, and carries the document's owner.
    target.SetSubDeviceType(u"edited");
    EXPECT_NE(N(document.GetXML()).find("subDeviceType=\"edited\""), std::string::npos);
    // The counter is reset after the earlier calls, so the single call counted below can only come
    // from loading the file through the target.
    owner.fdtVersionCalls = 0;
    TempDir dir;
    target.SetDeviceTypeInformationFromFile(U(dir.Write("info.txt", "text")));
    EXPECT_EQ(owner.fdtVersionCalls, 1);
}

TEST_F(InformationDocument, AddDeviceTypeAppendsACopy)
{
    FixtureSchemas schemas;
    // The fragment is parsed as a document of its own, so it has to declare the fdt prefix itself.
    CDeviceType added(u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml' dtmDevTypeID='IOL-3'/>", nullptr);
    added.SetVersionInfo(u"Third", u"Makers", u"1.0", u"2020-02-02");
    added.AddBusCategory(kHart, u"", CommunicationKind_Supported);

    const std::u16string before = document.GetXML();
    // A null device type is ignored without an exception, and the unchanged text shows that no
    // empty entry is left behind.
    document.AddDeviceType(nullptr);
    EXPECT_EQ(document.GetXML(), before);

    document.AddDeviceType(&added);
    EXPECT_EQ(document.GetDeviceTypeCount(), 3);
    CDeviceType third;
    ASSERT_TRUE(document.GetDeviceType(2, third));
    EXPECT_TRUE(third.IsEqual(added));
    // A copy: later changes of either side stay on their side.
    added.SetSubDeviceType(u"later");
    EXPECT_EQ(N(third.GetSubDeviceType()), "");
    EXPECT_EQ(ValidationFailure(document.GetXML()), "");

    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMInformationSchema.xml'><DtmInfo/></FDT>");
    // The device type is fine here; what is missing is the DtmDeviceTypes element to append it to.
    const CBaseException caught = Caught([&] { document.AddDeviceType(&added); });
    EXPECT_EQ(caught.GetErrorCode(), 549);
    EXPECT_TRUE(StartsWith(caught.GetLocation(), "CDTMInformationDocumentImpl::AddDeviceType (")) << N(caught.GetLocation());
    // An uninitialised device type has no element to give.
    EXPECT_EQ(CodeOf([&] {
                  CDeviceType empty;
                  document.AddDeviceType(&empty);
              }),
              528);
}

TEST_F(InformationDocument, ContainsDeviceTypeComparesIdAndName)
{
    struct Case {
        const char16_t* deviceType;
        bool contained;
    };
    // The first case differs from the template's entry in manufacturerId and vendor and still
    // matches. The second differs only in the case of the name, the third only in the id, and
    // neither matches.
    const Case cases[] = {
        {u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml' dtmDevTypeID='IOL-2' manufacturerId='1'>"
         u"<fdt:VersionInformation name='Second' vendor='other'/></fdt:DtmDeviceType>",
         true},
        {u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml' dtmDevTypeID='IOL-2'>"
         u"<fdt:VersionInformation name='second'/></fdt:DtmDeviceType>",
         false},
        {u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml' dtmDevTypeID='IOL-9'>"
         u"<fdt:VersionInformation name='Second'/></fdt:DtmDeviceType>",
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(document.ContainsDeviceType(CDeviceType(c.deviceType, nullptr)), c.contained) << N(c.deviceType);

    // Names are compared only where the ids match; there a missing name fails.
    const CDeviceType nameless(u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml' dtmDevTypeID='IOL-1'/>",
                               nullptr);
    // The id IOL-1 matches the first entry, so the absent name has to be read and fails; IOL-7
    // below matches no entry, so the same gap goes unnoticed.
    EXPECT_EQ(CodeOf([&] { document.ContainsDeviceType(nameless); }), 558);
    const CDeviceType otherNameless(
        u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml' dtmDevTypeID='IOL-7'/>", nullptr);
    EXPECT_FALSE(document.ContainsDeviceType(otherNameless));

    // A device type outside the list is counted, but never compared.
    document.LoadTemplate(u"<FDT xmlns='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
                          u"<Other><fdt:DtmDeviceType dtmDevTypeID='IOL-2'><fdt:VersionInformation name='Second'/>"
                          u"</fdt:DtmDeviceType></Other><DtmDeviceTypes/></FDT>");
    EXPECT_EQ(document.GetDeviceTypeCount(), 1);
    // This is the case that matched before, and its id and name equal those of the entry under
    // Other, so false can only be due to where that entry stands.
    EXPECT_FALSE(document.ContainsDeviceType(CDeviceType(cases[0].deviceType, nullptr)));
}

TEST_F(InformationDocument, TemplatesAreTranslatedAndAFailedLoadLeavesNoDocument)
{
    // The texts go into an instance shared by the process, so they are cleared at the end of the
    // test to keep them out of later ones.
    CLanguageSupport::Instance().SetText(u"DtmName", u"Übersetzt");
    CLanguageSupport::Instance().SetText(u"Key", u"translated");
    document.LoadTemplate(
        u"<FDT xmlns='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
        u"<DtmInfo><fdt:VersionInformation name='{DtmName}' vendor='{' version='{Key' date='Key}'/></DtmInfo>"
        u"<DtmDeviceTypes><fdt:DtmDeviceType subDeviceType='{Key}' dtmDevTypeID='x{Key}'/></DtmDeviceTypes></FDT>");
    // A value is translated when it is a placeholder as a whole, from opening to closing brace. A
    // lone brace, a missing brace on either side and a placeholder inside longer text, as in
    // x{Key}, stay as they are.
    EXPECT_EQ(Attribute(document, "//DtmInfo/fdt:VersionInformation", "name"), "Übersetzt");
    EXPECT_EQ(Attribute(document, "//DtmInfo/fdt:VersionInformation", "vendor"), "{");
    EXPECT_EQ(Attribute(document, "//DtmInfo/fdt:VersionInformation", "version"), "{Key");
    EXPECT_EQ(Attribute(document, "//DtmInfo/fdt:VersionInformation", "date"), "Key}");
    EXPECT_EQ(Attribute(document, "//fdt:DtmDeviceType", "subDeviceType"), "translated");
    EXPECT_EQ(Attribute(document, "//fdt:DtmDeviceType", "dtmDevTypeID"), "x{Key}");

    TempDir dir;
    // The file is written as UTF-8 and goes through the same translation as a template given as
    // text.
    document.LoadTemplateFromFile(U(dir.Write("template.xml", plat::Utf16ToUtf8(kTemplate))));
    EXPECT_EQ(Attribute(document, "//DtmInfo/fdt:VersionInformation", "name"), "Übersetzt");
    EXPECT_EQ(document.GetDeviceTypeCount(), 2);

    CBaseException caught = Caught([&] { document.LoadTemplate(u"<FDT><unclosed></FDT>"); });
    EXPECT_EQ(caught.GetErrorCode(), 526);
    EXPECT_TRUE(StartsWith(caught.GetLocation(), "CDTMInformationDocumentImpl::LoadTemplate (")) << N(caught.GetLocation());
    // A failed load also drops the document that was loaded before, so callers cannot go on with
    // the old one; asking for its text then fails with 528.
    EXPECT_FALSE(document.GetDocument());
    EXPECT_EQ(CodeOf([&] { document.GetXML(); }), 528);

    // A good template is loaded again first, so that the missing document below is the work of the
    // failed file load and not left over from the one above.
    document.LoadTemplate(kTemplate);
    caught = Caught([&] { document.LoadTemplateFromFile(U(dir.Path() + "/missing.xml")); });
    EXPECT_EQ(caught.GetErrorCode(), 526);
    EXPECT_TRUE(StartsWith(caught.GetLocation(), "CDTMInformationDocumentImpl::LoadTemplateFromFile (")) << N(caught.GetLocation());
    EXPECT_FALSE(document.GetDocument());
    CLanguageSupport::Instance().Clear();
}

TEST(InformationDocumentWithoutTemplate, OperationsFailWithTheirOwnErrors)
{
    StatusDouble owner(1);
    CDTMInformationDocumentImpl document;
    document.SetOwner(&owner);
    EXPECT_FALSE(document.GetDocument());
    const CBaseException xml = Caught([&] { document.GetXML(); });
    EXPECT_EQ(xml.GetErrorCode(), 528);
    EXPECT_TRUE(StartsWith(xml.GetLocation(), "CDTMInformationDocumentImpl::GetXML (")) << N(xml.GetLocation());

    ULONG number = 0;
    CDeviceType deviceType(u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml'/>", nullptr);
    CDeviceType target;
    // Each row holds the method name expected in the error's location, the operation and its code.
    // ContainsDeviceType is expected to report GetDeviceTypeCount, because it asks for the count
    // first and that error passes through unchanged.
    const std::tuple<const char*, std::function<void()>, WORD> cases[] = {
        {"SetFdtVersion", [&] { document.SetFdtVersion(1, 2, 1, 0); }, 551},
        {"GetFdtVersion", [&] { document.GetFdtVersion(number, number, number, number); }, 551},
        {"SetDtmVersionInformation", [&] { document.SetDtmVersionInformation(u"n", u"v", u"1", u"d"); }, 551},
        {"AddSchemaPath", [&] { document.AddSchemaPath(kHart, u"p"); }, 549},
        {"AddDeviceType", [&] { document.AddDeviceType(&deviceType); }, 549},
        {"GetDeviceTypeCount", [&] { document.GetDeviceTypeCount(); }, 549},
        {"GetDeviceType", [&] { document.GetDeviceType(0, target); }, 549},
        {"GetDeviceTypeCount", [&] { document.ContainsDeviceType(deviceType); }, 549},
        {"Translate", [&] { document.Translate(); }, 551},
    };
    for (const auto& [name, operation, code] : cases) {
        const CBaseException caught = Caught(operation);
        EXPECT_EQ(caught.GetErrorCode(), code) << name;
        EXPECT_TRUE(StartsWith(caught.GetLocation(), std::string("CDTMInformationDocumentImpl::") + name + " ("))
            << N(caught.GetLocation());
    }
    // Null is checked before the document is needed, so this returns quietly where a real device
    // type gave 549; an exception would fail the test.
    document.AddDeviceType(nullptr);
}

TEST(InformationDocumentWithoutOwner, TheFdtVersionCannotBeDecided)
{
    CDTMInformationDocumentImpl document;
    document.LoadTemplate(kTemplate);
    ULONG major = 0, minor = 0, release = 0, build = 0;
    // The template does have an FDTVersion element. The failure comes from the absent owner, whose
    // frame version decides about release and build, so both directions fail with 528.
    EXPECT_EQ(CodeOf([&] { document.SetFdtVersion(1, 2, 1, 0); }), 528);
    EXPECT_EQ(CodeOf([&] { document.GetFdtVersion(major, minor, release, build); }), 528);
    // Everything else works without an owner; attached device types simply have none.
    CDeviceType target;
    ASSERT_TRUE(document.GetDeviceType(0, target));
    EXPECT_EQ(N(target.GetDtmDevTypeID()), "IOL-1");
}

} // namespace
