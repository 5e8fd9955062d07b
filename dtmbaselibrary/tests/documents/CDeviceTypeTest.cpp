// The device type as a view of an fdt:DtmDeviceType element: reading it from text, its readers
// and simple setters, sharing between copies, comparison and the graphic and document lookups.
#include <gtest/gtest.h>
#include "Documents/CDeviceType.h"
#include "Xml/CXMLLoader.h"
#include "comdef.h"
#include "tests/documents/DocumentsTestSupport.h"
#include "tests/support/StatusDouble.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// Treats CDeviceType as a handle on one DOM element and checks what it reads, writes, shares and
// compares. Objects get their element from the constructor, ReadFromXML or Attach. CopyTo and
// assignment pass on the same element, while GetNode() hands out a detached copy. Failures reach
// the caller in different ways which the tests keep apart: a CBaseException with a code, an error
// from the DOM or a conversion, or only a line in the log.
const char16_t kInformation[] =
    u"<FDT xmlns='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
    u"<DtmInfo/>"
    u"<DtmDeviceTypes>"
    u"<fdt:DtmDeviceType manufacturerId='310' deviceTypeId='4711' dtmDevTypeID='IOL-1' dtmDevTypeIDVersion='2'"
    u" subDeviceType='sub' deviceTypeInformation='info' deviceTypeInformationPath='/opt/info.txt'>"
    u"<fdt:VersionInformation name='Sensor' vendor='Makers' version='1.0' date='2006-01-13'/>"
    u"<fdt:DataSetFormats><fdt:Current dataSetID='DS1' description='first'/></fdt:DataSetFormats>"
    u"</fdt:DtmDeviceType>"
    u"<fdt:DtmDeviceType dtmDevTypeID='IOL-2'><fdt:VersionInformation name='Second'/></fdt:DtmDeviceType>"
    u"</DtmDeviceTypes></FDT>";

// A device type element with the given attributes and children.
std::u16string Element(const std::u16string& attributes, const std::u16string& children = u"")
{
    // The attributes follow the namespace declaration after a blank, so an empty text still gives
    // a well-formed tag.
    return u"<fdt:DtmDeviceType xmlns:fdt='x-schema:FDTDataTypesSchema.xml' " + attributes + u">" + children +
           u"</fdt:DtmDeviceType>";
}

class DeviceType : public ::testing::Test {
protected:
    // Belongs to one test only, since gtest creates the fixture anew each time. The tests that
    // expect an exact number of lines depend on this.
    RecordingLogger log;
};

// Goes through the operations one by one, because each has to check for the missing element itself
// and report its own name.
TEST_F(DeviceType, WithoutAnElementEveryOperationButCopyingAndTheFlagFailsWith528)
{
    CDeviceType empty;
    // A default-constructed object starts out modified. Other tests use this: a false flag later
    // on shows that a call really cleared it.
    EXPECT_TRUE(empty.IsModified());
    // Output arguments for GetDtmDocument. The lambda captures them by reference, and the call
    // fails before they matter.
    DocumentReferenceKind kind{};
    std::u16string label, file, parameters;
    // The text is more than a label: it is the method name expected at the start of the
    // exception's location, so it has to match the operation beside it.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"WriteToXML", [&] { empty.WriteToXML(); }},
        {"GetNode", [&] { empty.GetNode(); }},
        {"GetVerInfo_Date", [&] { empty.GetVerInfo_Date(true); }},
        {"GetVerInfo_Version", [&] { empty.GetVerInfo_Version(); }},
        {"GetVerInfo_Name", [&] { empty.GetVerInfo_Name(); }},
        {"GetVerInfo_Vendor", [&] { empty.GetVerInfo_Vendor(); }},
        {"GetDeviceTypeInformation", [&] { empty.GetDeviceTypeInformation(); }},
        {"GetSubDeviceType", [&] { empty.GetSubDeviceType(); }},
        {"SetSubDeviceType", [&] { empty.SetSubDeviceType(u"x"); }},
        {"GetManufacturerId", [&] { empty.GetManufacturerId(); }},
        {"GetDeviceTypeId", [&] { empty.GetDeviceTypeId(); }},
        {"SetDeviceTypeId", [&] { empty.SetDeviceTypeId(1); }},
        {"ExtractSupportedProtocols", [&] { empty.ExtractSupportedProtocols(); }},
        {"ExtractRequiredProtocols", [&] { empty.ExtractRequiredProtocols(); }},
        {"GetDeviceTypeInformationPath", [&] { empty.GetDeviceTypeInformationPath(); }},
        {"GetDtmDevTypeID", [&] { empty.GetDtmDevTypeID(); }},
        {"GetDtmDevTypeIDVersion", [&] { empty.GetDtmDevTypeIDVersion(); }},
        {"GetDeviceIcon", [&] { empty.GetDeviceIcon(DeviceGraphicState_Device); }},
        {"GetDeviceBitmap", [&] { empty.GetDeviceBitmap(DeviceGraphicState_Device); }},
        {"GetDtmDocument", [&] { empty.GetDtmDocument(DocumentClassification_Help, 0, kind, label, file, parameters); }},
        {"GetCurrentDataSetFormat", [&] { empty.GetCurrentDataSetFormat(); }},
        {"SetDeviceTypeInformationFromFile", [&] { empty.SetDeviceTypeInformationFromFile(u"/nonexistent"); }},
        {"SetDeviceTypeInformationFromString", [&] { empty.SetDeviceTypeInformationFromString(u"x"); }},
        {"SetDtmDevTypeID", [&] { empty.SetDtmDevTypeID(u"x"); }},
        {"SetDtmDevTypeIDVersion", [&] { empty.SetDtmDevTypeIDVersion(1); }},
        {"SetVersionInfo", [&] { empty.SetVersionInfo(u"n", u"v", u"1", u"2000-01-01"); }},
        {"AddDeviceIcon", [&] { empty.AddDeviceIcon(DeviceGraphicState_Device, u"p"); }},
        {"AddDeviceBitmap", [&] { empty.AddDeviceBitmap(DeviceGraphicState_Device, u"p"); }},
        {"AddDtmDocument",
         [&] { empty.AddDtmDocument(DocumentClassification_Help, 0, DocumentReferenceKind_File, u"l", u"f", u""); }},
        {"AddBusCategory", [&] { empty.AddBusCategory(u"id", u"", CommunicationKind_Supported); }},
        {"AddCurrentDataSetFormat", [&] { empty.AddCurrentDataSetFormat(u"DS", u""); }},
        {"AddSupportedDataSetFormat", [&] { empty.AddSupportedDataSetFormat(u"DS", LevelOfSupport_Full, u""); }},
        {"HasProtocol", [&] { empty.HasProtocol(u"id"); }},
    };
    for (const auto& [name, operation] : operations) {
        const CBaseException caught = Caught(operation);
        EXPECT_EQ(caught.GetErrorCode(), 528) << name;
        // The blank and bracket after the name end the comparison cleanly. Without them
        // GetDeviceTypeInformation would also accept a location in GetDeviceTypeInformationPath.
        EXPECT_TRUE(StartsWith(caught.GetLocation(), std::string("CDeviceType::") + name + " (")) << N(caught.GetLocation());
        EXPECT_EQ(N(caught.GetText()), "") << name;
    }
    // Nothing was logged on the way: the form-A operations fail before their guard.
    EXPECT_TRUE(log.Lines().empty());

    // Copying, comparing and the flag need no element.
    CDeviceType other;
    // Cleared so that the copy has a state to carry over: the target was created modified, and
    // reads false only if CopyTo sets its flag.
    empty.ClearModified();
    EXPECT_FALSE(empty.IsModified());
    empty.CopyTo(other);
    EXPECT_FALSE(other.IsModified());
    // Two objects without an element are equal. If only one side lacks it they differ, whichever
    // side is asked.
    EXPECT_TRUE(empty.IsEqual(other));
    EXPECT_FALSE(empty.IsEqual(CDeviceType(kInformation, nullptr)));
    EXPECT_FALSE(CDeviceType(kInformation, nullptr).IsEqual(empty));
}

TEST_F(DeviceType, ReadFromXmlTakesTheFirstDeviceTypeAnywhereAndKeepsTheOldOneOnFailure)
{
    CDeviceType deviceType;
    // The text holds two device types below the root's DtmDeviceTypes. IOL-1 is the first in
    // document order, so that is the one taken.
    deviceType.ReadFromXML(kInformation);
    // ReadFromXML clears the flag that default construction had set.
    EXPECT_FALSE(deviceType.IsModified());
    EXPECT_EQ(N(deviceType.GetDtmDevTypeID()), "IOL-1");
    // The element alone, without the document around it.
    const std::string written = N(deviceType.WriteToXML());
    EXPECT_EQ(written.rfind("<fdt:DtmDeviceType", 0), 0u) << written;
    EXPECT_EQ(written.find("DtmDeviceTypes"), std::string::npos) << written;

    const std::vector<LogLine> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // The first line is the trace of the load. It is written under LoadFromXML, not under the
    // ReadFromXML that the caller used.
    EXPECT_EQ(lines.front().level, 5);
    EXPECT_EQ(lines.front().loggerName, "");
    EXPECT_EQ(lines.front().className.rfind("CDeviceType::LoadFromXML (", 0), 0u) << lines.front().className;
    EXPECT_EQ(lines.front().message, "");

    const std::u16string noDeviceType = u"<FDT><DtmDeviceTypes/></FDT>";
    // Well-formed text without a device type. The exception carries the whole input as its text,
    // so the log shows what was refused.
    CBaseException caught = Caught([&] { deviceType.ReadFromXML(noDeviceType); });
    EXPECT_EQ(caught.GetErrorCode(), 526);
    EXPECT_EQ(caught.GetText(), noDeviceType);
    EXPECT_TRUE(StartsWith(caught.GetLocation(), "CDeviceType::ReadFromXML (")) << N(caught.GetLocation());

    // Here parsing itself fails. The code is the same 526, but the location now also contains the
    // loader's own place behind that of ReadFromXML.
    caught = Caught([&] { deviceType.ReadFromXML(u"<broken"); });
    EXPECT_EQ(caught.GetErrorCode(), 526);
    EXPECT_TRUE(StartsWith(caught.GetLocation(), "CDeviceType::ReadFromXML (")) << N(caught.GetLocation());
    EXPECT_NE(N(caught.GetLocation()).find("CXMLLoaderImpl::LoadFromString"), std::string::npos);

    // After two failed reads the first element is still in use and the flag is still clear: a new
    // element replaces the old one only when the read succeeds.
    EXPECT_EQ(N(deviceType.GetDtmDevTypeID()), "IOL-1");
    EXPECT_FALSE(deviceType.IsModified());

    // Read through the constructor, the object counts as modified.
    EXPECT_TRUE(CDeviceType(kInformation, nullptr).IsModified());
    // The constructor has no old element to keep, so the failure reaches its caller as the same
    // code.
    EXPECT_EQ(CodeOf([] { CDeviceType(u"<none/>", nullptr); }), 526);
}

// The version fields come from the fdt:VersionInformation child and the data set id from
// fdt:DataSetFormats/fdt:Current. The others are attributes of the device type element itself.
TEST_F(DeviceType, ReadersMapTheElementsAttributes)
{
    const CDeviceType deviceType(kInformation, nullptr);
    EXPECT_EQ(N(deviceType.GetVerInfo_Version()), "1.0");
    EXPECT_EQ(N(deviceType.GetVerInfo_Name()), "Sensor");
    EXPECT_EQ(N(deviceType.GetVerInfo_Vendor()), "Makers");
    EXPECT_EQ(N(deviceType.GetVerInfo_Date(false)), "2006-01-13");
    EXPECT_EQ(N(deviceType.GetDeviceTypeInformation()), "info");
    EXPECT_EQ(N(deviceType.GetSubDeviceType()), "sub");
    EXPECT_EQ(N(deviceType.GetDeviceTypeInformationPath()), "/opt/info.txt");
    EXPECT_EQ(N(deviceType.GetDtmDevTypeID()), "IOL-1");
    EXPECT_EQ(deviceType.GetManufacturerId(), 310u);
    EXPECT_EQ(deviceType.GetDeviceTypeId(), 4711u);
    EXPECT_EQ(deviceType.GetDtmDevTypeIDVersion(), 2u);
    EXPECT_EQ(N(deviceType.GetCurrentDataSetFormat()), "DS1");

    // Absent texts are empty; only the name must be there.
    const CDeviceType bare(Element(u""), nullptr);
    // This element has neither attributes nor children, so the lookup fails at the child already
    // and the result is still an empty text.
    EXPECT_EQ(N(bare.GetVerInfo_Version()), "");
    EXPECT_EQ(N(bare.GetVerInfo_Vendor()), "");
    // Even when a localized date is asked for, an absent date stays empty and is not passed to the
    // conversion, which would throw.
    EXPECT_EQ(N(bare.GetVerInfo_Date(true)), "");
    EXPECT_EQ(N(bare.GetSubDeviceType()), "");
    EXPECT_EQ(N(bare.GetCurrentDataSetFormat()), "");
    const CBaseException caught = Caught([&] { bare.GetVerInfo_Name(); });
    EXPECT_EQ(caught.GetErrorCode(), 558);
    // The text of error 558 is the path of the missing attribute as seen from the device type
    // element.
    EXPECT_EQ(N(caught.GetText()), "fdt:VersionInformation/@name");
}

// Unlike the text readers, these have no value that could stand for "absent", so a missing
// attribute is an error too. The conversion's exception arrives unchanged and not as a
// CBaseException.
TEST_F(DeviceType, NumericReadersFailWithTheConversionsError)
{
    struct Case {
        const char16_t* attributes;
        const char* error;
    };
    // The cases cover an absent value, a sign, trailing letters and an overflow. A negative number
    // is refused as bad format and does not wrap round to a large one; 4294967296 is 2^32, one
    // more than 32 bits can hold.
    const Case cases[] = {
        {u"", "Input is empty"},
        {u"manufacturerId='-1' deviceTypeId='-1' dtmDevTypeIDVersion='-1'", "Input format is not valid"},
        {u"manufacturerId='12a' deviceTypeId='12a' dtmDevTypeIDVersion='12a'", "Input format is not valid"},
        {u"manufacturerId='4294967296' deviceTypeId='4294967296' dtmDevTypeIDVersion='4294967296'", "Value is out of range"},
    };
    for (const Case& c : cases) {
        const CDeviceType deviceType(Element(c.attributes), nullptr);
        EXPECT_EQ(StdErrorOf([&] { deviceType.GetManufacturerId(); }), c.error) << N(c.attributes);
        EXPECT_EQ(StdErrorOf([&] { deviceType.GetDeviceTypeId(); }), c.error) << N(c.attributes);
        EXPECT_EQ(StdErrorOf([&] { deviceType.GetDtmDevTypeIDVersion(); }), c.error) << N(c.attributes);
    }
    // The largest value that fits, 2^32 - 1, still converts.
    EXPECT_EQ(CDeviceType(Element(u"manufacturerId='4294967295'"), nullptr).GetManufacturerId(), 4294967295u);
}

TEST_F(DeviceType, SettersWriteTheirAttributeAndMarkTheObjectModified)
{
    // deviceTypeId is there from the start, so its case overwrites an attribute while the other
    // four create theirs.
    CDeviceType deviceType(Element(u"deviceTypeId='1'"), nullptr);
    struct Case {
        const char* attribute;
        std::function<void()> set;
        const char* expected;
    };
    // Values chosen for what could go wrong: 4294967295 would become -1 if written as signed, the
    // markup characters must come back unescaped when read as an attribute, and -2 shows that this
    // version is written signed.
    const Case cases[] = {
        {"subDeviceType", [&] { deviceType.SetSubDeviceType(u"S-1"); }, "S-1"},
        {"deviceTypeId", [&] { deviceType.SetDeviceTypeId(4294967295u); }, "4294967295"},
        {"deviceTypeInformation", [&] { deviceType.SetDeviceTypeInformationFromString(u"<text & more>"); }, "<text & more>"},
        {"dtmDevTypeID", [&] { deviceType.SetDtmDevTypeID(u"ID-9"); }, "ID-9"},
        {"dtmDevTypeIDVersion", [&] { deviceType.SetDtmDevTypeIDVersion(-2); }, "-2"},
    };
    for (const Case& c : cases) {
        // The cases share one object, so the flag has to be reset before every setter.
        deviceType.ClearModified();
        c.set();
        EXPECT_TRUE(deviceType.IsModified()) << c.attribute;
        // GetNode() gives a copy, so it has to be fetched again after each setter; an earlier copy
        // would not show the change.
        IXMLDOMElementPtr element(deviceType.GetNode());
        EXPECT_EQ(N(element->getAttribute(U(c.attribute)).value_or(u"(none)")), c.expected) << c.attribute;
    }
    // A version written negative cannot be read back as an unsigned number.
    EXPECT_EQ(StdErrorOf([&] { deviceType.GetDtmDevTypeIDVersion(); }), "Input format is not valid");
    // Neither the successful setters nor the failed conversion above adds a line.
    EXPECT_EQ(log.Lines().size(), 1u); // only the load's trace
}

// Two ways of failing exist side by side. Three setters log the error and return normally, so only
// the flag and the log tell the caller; the other two let the DOM's exception through.
TEST_F(DeviceType, SettersThatLogTheirFailuresKeepTheFlagAndTheOthersThrow)
{
    // An element-less node: attributes cannot be added to a text node.
    IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(u"<r>text</r>", false);
    CDeviceType deviceType;
    // Attach accepts the text node without a check, and the refusal comes only when an attribute
    // is written. Like ReadFromXML it leaves the flag clear.
    deviceType.Attach(document, document->documentElement()->firstChild(), nullptr);
    EXPECT_FALSE(deviceType.IsModified());

    deviceType.SetDeviceTypeInformationFromString(u"x");
    deviceType.SetDtmDevTypeID(u"x");
    deviceType.SetDtmDevTypeIDVersion(3);
    EXPECT_FALSE(deviceType.IsModified());
    const std::vector<LogLine> lines = log.Lines();
    // One line for each of the three setters. The text was loaded directly through CXMLLoader, so
    // there is no load trace of CDeviceType in front.
    ASSERT_EQ(lines.size(), 3u);
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.level, 1);
        EXPECT_EQ(line.loggerName, "");
        EXPECT_NE(line.className.find("CDeviceType.cpp"), std::string::npos) << line.className;
    }

    // These two throw, yet the flag stays clear, so it is set only after the attribute has been
    // written.
    EXPECT_THROW(deviceType.SetSubDeviceType(u"x"), XmlError);
    EXPECT_THROW(deviceType.SetDeviceTypeId(1), XmlError);
    EXPECT_FALSE(deviceType.IsModified());
}

TEST_F(DeviceType, LocalizedDateFollowsTheFormatLocale)
{
    const CDeviceType deviceType(kInformation, nullptr);
    // Keeps an unset variable, given as a null pointer, apart from one set to an empty text. Both
    // are needed to show that the empty one counts as unset.
    auto value = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    struct Case {
        const char* all;
        const char* time;
        const char* lang;
        const char* expected;
    };
    // LC_ALL wins over LC_TIME, which wins over LANG; an empty variable counts as unset.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "2006-01-13"},
        {nullptr, nullptr, "C", "2006-01-13"},
        {nullptr, nullptr, "de_DE.UTF-8", "13.01.2006"},
        {nullptr, "en_US.UTF-8", "de_DE.UTF-8", "1/13/2006"},
        {"", "en_GB.UTF-8", nullptr, "13/01/2006"},
        {"fr_FR@euro", "en_US", nullptr, "13/01/2006"},
        {"en", nullptr, nullptr, "1/13/2006"},
        {"ja_JP.UTF-8", nullptr, "de_DE", "2006-01-13"},
    };
    // Some rows show how a name is read. "fr_FR@euro" works without regard to its ending, and "en"
    // alone gives the form of en_US. "ja_JP.UTF-8" has no form here and gives the date as written,
    // without going on to the German LANG.
    for (const Case& c : cases) {
        // All three variables are fixed in each pass, including the unset ones, so that the locale
        // of the machine running the test cannot decide the result.
        ScopedEnv all("LC_ALL", value(c.all)), time("LC_TIME", value(c.time)), lang("LANG", value(c.lang));
        EXPECT_EQ(N(deviceType.GetVerInfo_Date(true)), c.expected) << (c.all ? c.all : "-") << " "
                                                                    << (c.time ? c.time : "-") << " "
                                                                    << (c.lang ? c.lang : "-");
    }

    // Stays in force for the rest of the test, so the remaining dates would come out as
    // day.month.year if they convert.
    ScopedEnv german("LC_ALL", std::string("de_DE.UTF-8"));
    // A time of day does not show; a date before 1601 has no short form and is shown as written.
    EXPECT_EQ(N(CDeviceType(Element(u"", u"<fdt:VersionInformation name='n' date='2010-12-31 10:20'/>"), nullptr)
                    .GetVerInfo_Date(true)),
              "31.12.2010");
    EXPECT_EQ(N(CDeviceType(Element(u"", u"<fdt:VersionInformation name='n' date='1500-03-01'/>"), nullptr)
                    .GetVerInfo_Date(true)),
              "1500-03-01");
    const CDeviceType badDate(Element(u"", u"<fdt:VersionInformation name='n' date='soon'/>"), nullptr);
    // Without localization the text is returned as it stands, so a value that is no date causes no
    // error.
    EXPECT_EQ(N(badDate.GetVerInfo_Date(false)), "soon");
    try {
        // The failure is a _com_error from the conversion and not a CBaseException, so it needs
        // its own catch. Reaching the next line means nothing was thrown.
        badDate.GetVerInfo_Date(true);
        ADD_FAILURE() << "a text that is no date does not convert";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }
}

// The sharing goes both ways and through chains: source, target and assigned all stand for one
// element, and a write through one of them shows in the others.
TEST_F(DeviceType, CopiesShareTheElementAndGetNodeGivesAnIndependentCopy)
{
    // Declared before the device types that keep its address, so it is destroyed after them.
    StatusDouble owner(1);
    CDeviceType source(kInformation, &owner);
    source.ClearModified();
    CDeviceType target;
    source.CopyTo(target);
    // The cleared flag of the source was carried over; target itself had been created modified.
    EXPECT_FALSE(target.IsModified());
    target.SetSubDeviceType(u"changed");
    // Read through source after writing through target, which proves that the element was not
    // copied.
    EXPECT_EQ(N(source.GetSubDeviceType()), "changed");
    EXPECT_TRUE(source.IsEqual(target));

    CDeviceType assigned;
    assigned = target;
    EXPECT_TRUE(assigned.IsModified());
    assigned.SetDtmDevTypeID(u"through assignment");
    EXPECT_EQ(N(source.GetDtmDevTypeID()), "through assignment");

    IXMLDOMElementPtr clone(source.GetNode());
    // The copy stands outside any tree, so a caller cannot walk up from it to the surrounding
    // DtmDeviceTypes.
    EXPECT_FALSE(clone->parentNode());
    clone->setAttribute(u"subDeviceType", u"clone only");
    EXPECT_EQ(N(source.GetSubDeviceType()), "changed");
    EXPECT_EQ(N(clone->ownerDocument()->xml()), N(source.GetNode()->ownerDocument()->xml()));
}

// Only the device type element and what is below it count, not where it sits in its document.
TEST_F(DeviceType, IsEqualComparesAttributesWhateverTheirOrder)
{
    const std::u16string children = u"<fdt:VersionInformation name='n' vendor='v'/>";
    const CDeviceType a(Element(u"manufacturerId='1' deviceTypeId='2'", children), nullptr);
    // Differs from a in everything that must not matter: the attribute order at both levels, the
    // enclosing x element, and the fdt prefix being declared on that parent instead of on the
    // device type.
    const CDeviceType b(u"<x xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:DtmDeviceType deviceTypeId='2' manufacturerId='1'>"
                        u"<fdt:VersionInformation vendor='v' name='n'/></fdt:DtmDeviceType></x>",
                        nullptr);
    // c differs from a in an attribute of the element itself, d only in an attribute of a child.
    // Both are needed to show that the comparison also goes down into the children.
    const CDeviceType c(Element(u"manufacturerId='1' deviceTypeId='3'", children), nullptr);
    const CDeviceType d(Element(u"manufacturerId='1' deviceTypeId='2'", u"<fdt:VersionInformation name='n' vendor='w'/>"),
                        nullptr);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_TRUE(b.IsEqual(a));
    EXPECT_FALSE(a.IsEqual(c));
    EXPECT_FALSE(a.IsEqual(d));
}

// Icons and bitmaps follow different rules for a missing state, so they have separate tables.
// Finding nothing gives an empty text in both, never an exception.
TEST_F(DeviceType, DeviceIconsAndBitmapsByGraphicState)
{
    struct Case {
        const char16_t* children;
        DeviceGraphicState state;
        // The expected path; the bitmap table uses this field too.
        const char* icon;
    };
    // The rule for a single icon holds only if it has no state. A lone "oem" icon does not serve
    // the device state, and a second icon ends the rule even for one without a state. The unlisted
    // state 7 behaves like None and finds the plain icon.
    const Case icons[] = {
        // One icon without a state serves every state.
        {u"<fdt:DeviceIcon path='only'/>", DeviceGraphicState_Device, "only"},
        {u"<fdt:DeviceIcon path='only'/>", DeviceGraphicState_Oem, "only"},
        {u"<fdt:DeviceIcon path='only'/>", DeviceGraphicState_None, "only"},
        {u"<fdt:DeviceIcon deviceGraphicState='oem' path='oem'/>", DeviceGraphicState_Oem, "oem"},
        {u"<fdt:DeviceIcon deviceGraphicState='oem' path='oem'/>", DeviceGraphicState_Device, ""},
        // Several: only an exact state counts, the first in document order.
        {u"<fdt:DeviceIcon deviceGraphicState='device' path='d'/><fdt:DeviceIcon deviceGraphicState='oem' path='o'/>",
         DeviceGraphicState_Diagnosis, ""},
        {u"<fdt:DeviceIcon deviceGraphicState='device' path='d1'/><fdt:DeviceIcon deviceGraphicState='device' path='d2'/>",
         DeviceGraphicState_Device, "d1"},
        {u"<fdt:DeviceIcon path='plain'/><fdt:DeviceIcon deviceGraphicState='oem' path='o'/>", DeviceGraphicState_Device, ""},
        {u"<fdt:DeviceIcon path='plain'/><fdt:DeviceIcon deviceGraphicState='oem' path='o'/>", DeviceGraphicState_None,
         "plain"},
        {u"<fdt:DeviceIcon path='plain'/><fdt:DeviceIcon deviceGraphicState='oem' path='o'/>",
         static_cast<DeviceGraphicState>(7), "plain"},
        {u"", DeviceGraphicState_Device, ""},
    };
    for (const Case& c : icons)
        EXPECT_EQ(N(CDeviceType(Element(u"", c.children), nullptr).GetDeviceIcon(c.state)), c.icon)
            << N(c.children) << " state " << c.state;

    // The first row is the counterpart of the first icon row: the same layout finds "only" as an
    // icon and nothing as a bitmap.
    const Case bitmaps[] = {
        // No single-bitmap rule: a bitmap without a state matches only the state without text.
        {u"<fdt:DeviceBitmap path='only'/>", DeviceGraphicState_Device, ""},
        {u"<fdt:DeviceBitmap path='only'/>", DeviceGraphicState_None, "only"},
        {u"<fdt:DeviceBitmap deviceGraphicState='diagnosis' path='x'/><fdt:DeviceBitmap deviceGraphicState='diagnosis' path='y'/>",
         DeviceGraphicState_Diagnosis, "x"},
    };
    for (const Case& c : bitmaps)
        EXPECT_EQ(N(CDeviceType(Element(u"", c.children), nullptr).GetDeviceBitmap(c.state)), c.icon)
            << N(c.children) << " state " << c.state;
}

// The lookup has two modes. If no document names a language the id is ignored, but as soon as one
// does, the id has to match exactly.
TEST_F(DeviceType, GetDtmDocumentFindsByClassificationAndLanguage)
{
    // Two documents are classified as help, so the search has a duplicate to choose from. The last
    // document has no reference child at all.
    const std::u16string noLanguages =
        u"<fdt:DtmDocuments>"
        u"<fdt:DtmDocument label='Manual' documentClassification='technicalDocumentation'><fdt:DocumentFile file='m.pdf'/></fdt:DtmDocument>"
        u"<fdt:DtmDocument label='Help' documentClassification='help'><fdt:DocumentUrl url='http://help'/></fdt:DtmDocument>"
        u"<fdt:DtmDocument label='Help 2' documentClassification='help'><fdt:DocumentFile file='h2'/></fdt:DtmDocument>"
        u"<fdt:DtmDocument label='Order' documentClassification='orderingInformation'><fdt:DocumentExe file='o.exe' parameters='-x'/></fdt:DtmDocument>"
        u"<fdt:DtmDocument label='Nothing' documentClassification='miscellaneous'/>"
        u"</fdt:DtmDocuments>";
    const CDeviceType deviceType(Element(u"", noLanguages), nullptr);
    // Set to values that the first lookup must not return, so a changed kind proves it was written
    // and an unchanged parameters proves it was not.
    DocumentReferenceKind kind = DocumentReferenceKind_Executable;
    std::u16string label, file, parameters = u"earlier";

    // No document names a language: the language id does not narrow the search.
    ASSERT_TRUE(deviceType.GetDtmDocument(DocumentClassification_Help, 1031, kind, label, file, parameters));
    EXPECT_EQ(kind, DocumentReferenceKind_URL);
    // "Help" comes before "Help 2" in the document and wins.
    EXPECT_EQ(N(label), "Help");
    EXPECT_EQ(N(file), "http://help");
    // A URL has no parameters, and the argument is left alone, not emptied. Callers that reuse the
    // variable keep the earlier value.
    EXPECT_EQ(N(parameters), "earlier");

    ASSERT_TRUE(deviceType.GetDtmDocument(DocumentClassification_OrderingInformation, 0, kind, label, file, parameters));
    EXPECT_EQ(kind, DocumentReferenceKind_Executable);
    EXPECT_EQ(N(file), "o.exe");
    EXPECT_EQ(N(parameters), "-x");

    ASSERT_TRUE(deviceType.GetDtmDocument(DocumentClassification_TechnicalDocumentation, 0, kind, label, file, parameters));
    EXPECT_EQ(kind, DocumentReferenceKind_File);
    EXPECT_EQ(N(file), "m.pdf");

    // Found without any reference: false, but the label was read.
    EXPECT_FALSE(deviceType.GetDtmDocument(DocumentClassification_Miscellaneous, 0, kind, label, file, parameters));
    EXPECT_EQ(N(label), "Nothing");
    // Still the file of the lookup before, because no reference was found to overwrite it. After
    // false, only the label may have changed.
    EXPECT_EQ(N(file), "m.pdf");
    // An unlisted classification matches nothing and is reported as not found.
    EXPECT_FALSE(
        deviceType.GetDtmDocument(static_cast<DocumentClassification>(9), 0, kind, label, file, parameters));

    const std::u16string withLanguages =
        u"<fdt:DtmDocuments>"
        u"<fdt:DtmDocument label='Any' documentClassification='help'><fdt:DocumentFile file='any'/></fdt:DtmDocument>"
        u"<fdt:DtmDocument label='English' documentClassification='help' documentLanguageId='1033'><fdt:DocumentFile file='en'/></fdt:DtmDocument>"
        u"<fdt:DtmDocument label='German' documentClassification='help' documentLanguageId='1031'><fdt:DocumentFile file='de'/></fdt:DtmDocument>"
        u"</fdt:DtmDocuments>";
    const CDeviceType languages(Element(u"", withLanguages), nullptr);
    ASSERT_TRUE(languages.GetDtmDocument(DocumentClassification_Help, 1031, kind, label, file, parameters));
    // The third document is returned although two others have the same classification, so here the
    // language does narrow the search.
    EXPECT_EQ(N(file), "de");
    // With languages in use, id 0 asks for the document without one and does not mean any
    // language.
    ASSERT_TRUE(languages.GetDtmDocument(DocumentClassification_Help, 0, kind, label, file, parameters));
    EXPECT_EQ(N(file), "any");
    // No fallback to a document without language.
    label = u"kept";
    EXPECT_FALSE(languages.GetDtmDocument(DocumentClassification_Help, 1036, kind, label, file, parameters));
    // No document matched, so not even the label was written, unlike the case above where the
    // document existed without a reference.
    EXPECT_EQ(N(label), "kept");
}

} // namespace
