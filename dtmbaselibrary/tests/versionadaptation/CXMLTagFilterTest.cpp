/*
 * Checks how the FDT 1.2 tag filter cuts FDT 1.2.1 documents down to the older form, and that the
 * FDT 1.2.1 filter leaves them alone. A document test copies a constant into a string, lets the
 * filter change that string in place, and compares it with an expected document sent through the
 * same DOM, so layout plays no part. Device types are also filtered directly as DOM nodes. A
 * recording logger set up before the filter runs collects the log lines, where level 3 marks
 * routine changes, level 2 warnings and level 1 failures. The filter takes its logger name from
 * the owner's tag, so the owner is created first and outlives it.
 */
#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>
#include "VersionAdaptation/CFdtVersionExtender_1_2.h"
#include "VersionAdaptation/CFdtVersionExtender_1_2_1.h"
#include "VersionAdaptation/CXMLTagFilter_1_2.h"
#include "VersionAdaptation/CXMLTagFilter_1_2_1.h"
#include "Xml/CXMLLoader.h"
#include "tests/support/TestSupport.h"
#include "tests/versionadaptation/TestOwner.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// A parameter document in the FDT 1.2.1 form with every construct the FDT 1.2 filter rewrites.
const char16_t* const ParameterDocument121 = uR"(<FDT xmlns="x-schema:DTMParameterSchema.xml" xmlns:fdt="x-schema:FDTDataTypesSchema.xml" fdt:storageState="persistent" fdt:dataSetState="default" fdt:modifiedInDevice="1">
<fdt:DtmDeviceType manufacturerId="42" deviceTypeId="7" classificationId="universal" deviceTypeInformationPath="info/dt.xml" dtmDevTypeID="DT-7" dtmDevTypeIDVersion="2">
<fdt:VersionInformation name="Sensor"/>
<fdt:DeviceIcon path="a.ico" deviceGraphicState="device"/>
</fdt:DtmDeviceType>
<DtmDevice fdt:tag="TT-1">
<fdt:ChannelReferences><fdt:ChannelReference idref="ch1"><fdt:ChannelInformation><fdt:ChannelModes/></fdt:ChannelInformation></fdt:ChannelReference></fdt:ChannelReferences>
<BusInformation fdt:busCategory="036D1498-387B-11D4-86E1-00E0987270B9"><fdt:BusRedundancy/><SlaveAddress slaveAddress="3"/><MasterSlaveBus busAddress="4" busMasterConfigurationPart="00"/></BusInformation>
<BusInformation><UserDefinedBus/></BusInformation>
</DtmDevice>
<Parameters>
<fdt:Variable name="v1"><fdt:SemanticInformation id="s"/><fdt:LowerRawValue/><fdt:UpperRawValue/>
<fdt:LowerRange><fdt:StringData/><fdt:FloatData value="0"/></fdt:LowerRange>
<fdt:UpperRange><fdt:TimeData/><fdt:FloatData value="9"/></fdt:UpperRange></fdt:Variable>
</Parameters>
</FDT>)";

// The expected result for the document above. Where an element goes, its content goes with it:
// ChannelModes disappears inside ChannelInformation, and the second BusInformation takes its
// UserDefinedBus along. The line breaks need not match the filtered text, because both sides are
// compared as DOM output.
const char16_t* const ParameterDocument12 = uR"(<FDT xmlns="x-schema:DTMParameterSchema.xml" xmlns:fdt="x-schema:FDTDataTypesSchema.xml" fdt:storageState="persistent" fdt:dataSetState="default">
<fdt:DtmDeviceType manufacturerId="42" deviceTypeId="7">
<fdt:VersionInformation name="Sensor"/>
<fdt:DeviceIcon path="a.ico"/>
</fdt:DtmDeviceType>
<DtmDevice fdt:tag="TT-1">
<fdt:ChannelReferences><fdt:ChannelReference idref="ch1"/></fdt:ChannelReferences>
<BusInformation><SlaveAddress slaveAddress="3"/></BusInformation>
</DtmDevice>
<Parameters>
<fdt:Variable name="v1">
<fdt:LowerRange><fdt:FloatData value="0"/></fdt:LowerRange>
<fdt:UpperRange><fdt:FloatData value="9"/></fdt:UpperRange></fdt:Variable>
</Parameters>
</FDT>)";

// The text as this system's DOM writes it, to compare documents whatever their layout.
std::string Serialised(std::u16string_view text)
{
    // Loads without validation, so no schema cache is needed. Text that does not parse makes the
    // loader throw, which ends the test instead of comparing two broken strings.
    return N(CXMLLoader::Instance().LoadFromString(text, false)->xml());
}

// Copies the matching lines in their logged order. Tests rely on that order when they index the
// result, as with warnings[0] and warnings[1].
std::vector<LogLine> AtLevel(const std::vector<LogLine>& lines, int level)
{
    std::vector<LogLine> selected;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(selected), [&](const LogLine& l) { return l.level == level; });
    return selected;
}

// Needs level and message to match exactly in the same line. It ignores the logger name, the class
// name and how often the line occurs, so tests that care about those check them separately.
bool Logged(const std::vector<LogLine>& lines, int level, const std::string& message)
{
    return std::any_of(lines.begin(), lines.end(), [&](const LogLine& l) { return l.level == level && l.message == message; });
}

} // namespace

// Pins down the text, the number of log lines, their levels and part of their order. A new removal
// step in the filter changes the counts here even if the resulting document stays the same.
TEST(XMLTagFilter, Fdt12RewritesTheParameterDocumentAndLogsEachChange)
{
    RecordingLogger log;
    TestOwner owner(u"PT-100");
    CXMLTagFilter_1_2 filter(&owner);
    // The filter rewrites its argument, so each test works on a copy and the shared constant stays
    // intact for the others.
    std::u16string text = ParameterDocument121;
    filter.FilterParameterDocument(text);
    EXPECT_EQ(N(text), Serialised(ParameterDocument12));

    const std::vector<LogLine> lines = log.Lines();
    // Stops the test here on a wrong count, because the fixed indices below would otherwise reach
    // past the end. The 16 lines are one root attribute, five changes inside the device type, one
    // ChannelInformation, two in the bus information that stays, five under the variable, and the
    // two warnings.
    ASSERT_EQ(lines.size(), 16u);
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.loggerName, "PT-100");
        EXPECT_EQ(line.details, "");
    }
    EXPECT_EQ(lines[0].message, R"(Removed attribute "fdt:modifiedInDevice" from node "FDT" in ParameterDocument)");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The text after the opening bracket is left open.
    EXPECT_EQ(lines[0].className.rfind("CXMLTagFilterBase::RemoveXMLAttribute (", 0), 0u) << lines[0].className;
    // Changes made inside a device type name fdt:DtmDeviceType as their context, not
    // ParameterDocument.
    EXPECT_EQ(lines[1].message,
              R"(Removed attribute "deviceTypeInformationPath" from node "fdt:DtmDeviceType" in fdt:DtmDeviceType)");
    EXPECT_EQ(lines[6].message, R"(Removed element "fdt:ChannelInformation" from ParameterDocument)");
    EXPECT_EQ(lines[6].className.rfind("CXMLTagFilterBase::RemoveXMLElement (", 0), 0u) << lines[6].className;
    // Only the surplus bus information and the surplus address entry count as warnings.
    const std::vector<LogLine> warnings = AtLevel(lines, 2);
    ASSERT_EQ(warnings.size(), 2u);
    // The second BusInformation is reported before the surplus address entry of the first one, so
    // whole surplus elements go before the remaining one is cleaned up.
    EXPECT_EQ(warnings[0].message, R"(Removed element "BusInformation" from ParameterDocument)");
    EXPECT_EQ(warnings[1].message, R"(Removed element "MasterSlaveBus" from ParameterDocument)");
    // Together with the two warnings this makes up all 16 lines, so no line can be at level 1 or
    // at another level.
    EXPECT_EQ(AtLevel(lines, 3).size(), 14u);
}

// Filtering a document that is already in the FDT 1.2 form must leave its content as it is. This
// matters because the filter does not look at the version of a document before it starts.
TEST(XMLTagFilter, Fdt12RunsEveryStepAgainOnAnFdt12Document)
{
    RecordingLogger log;
    TestOwner owner;
    CXMLTagFilter_1_2 filter(&owner);
    std::u16string text = ParameterDocument12;
    filter.FilterParameterDocument(text);
    EXPECT_EQ(N(text), Serialised(ParameterDocument12));

    // The attribute removals log whether or not the attribute was there; nothing else changes.
    const std::vector<LogLine> lines = log.Lines();
    // The input has no such attribute, yet its removal is logged. A log line of this kind
    // therefore tells that the step ran, not that the document changed.
    EXPECT_TRUE(Logged(lines, 3, R"(Removed attribute "fdt:modifiedInDevice" from node "FDT" in ParameterDocument)"));
    EXPECT_TRUE(Logged(lines, 3, R"(Removed attribute "fdt:busCategory" from node "BusInformation" in ParameterDocument)"));
    // No message starts with "Removed element" or "Replaced element", which shows that element
    // steps log only when they find something.
    for (const LogLine& line : lines)
        EXPECT_EQ(line.message.rfind("Removed attribute ", 0), 0u) << line.message;
    // A missing attribute does not count as a failure as long as the node that would carry it
    // exists.
    EXPECT_TRUE(AtLevel(lines, 1).empty());
}

// Position decides which address entry stays, not its kind.
TEST(XMLTagFilter, Fdt12KeepsOnlyTheFirstBusAddressEntry)
{
    struct Case {
        const char16_t* busInformation;
        const char16_t* expected;
    };
    // The first two cases hold the same two entries in opposite order: with SlaveAddress first the
    // slave address stays, with MasterSlaveBus first the bus address stays and both later entries
    // go. The third shows that a single entry is kept along with its text.
    const Case cases[] = {
        {u"<BusInformation><SlaveAddress slaveAddress='1'/><MasterSlaveBus busAddress='2'/></BusInformation>",
         u"<BusInformation><SlaveAddress slaveAddress='1'/></BusInformation>"},
        {u"<BusInformation><MasterSlaveBus busAddress='2'/><SlaveAddress slaveAddress='1'/><UserDefinedBus/></BusInformation>",
         u"<BusInformation><MasterSlaveBus busAddress='2'/></BusInformation>"},
        {u"<BusInformation><UserDefinedBus>x</UserDefinedBus></BusInformation>",
         u"<BusInformation><UserDefinedBus>x</UserDefinedBus></BusInformation>"},
    };
    TestOwner owner;
    // One filter handles the three documents in turn, so nothing it keeps from one document may
    // affect the next.
    CXMLTagFilter_1_2 filter(&owner);
    for (const Case& c : cases) {
        RecordingLogger log;
        // The head has no device type, channel references or parameters. The filter has to cope
        // with a document that lacks the parts its other steps look for.
        const std::u16string head = u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><DtmDevice>";
        std::u16string text = head + c.busInformation + u"</DtmDevice></FDT>";
        filter.FilterParameterDocument(text);
        EXPECT_EQ(N(text), Serialised(head + c.expected + u"</DtmDevice></FDT>")) << N(c.busInformation);
    }
}

// The information document may list several device types, and each must be filtered on its own.
// The two here differ on purpose: "universal" is removed from the first while "temperature" stays
// on the second.
TEST(XMLTagFilter, Fdt12FiltersTheInformationDocument)
{
    const char16_t* const document121 = uR"(<FDT xmlns="x-schema:DTMInformationSchema.xml" xmlns:fdt="x-schema:FDTDataTypesSchema.xml">
<DtmInfo><FDTVersion major="1" minor="2" release="1" build="0"/><fdt:VersionInformation name="Varnex"/>
<DtmSchemaPaths><DtmSchemaPath fdt:busCategory="036D1498-387B-11D4-86E1-00E0987270B9" fdt:path="Schema/"/></DtmSchemaPaths></DtmInfo>
<DtmDeviceTypes>
<fdt:DtmDeviceType deviceTypeId="1" classificationId="universal"><fdt:VersionInformation name="A"/></fdt:DtmDeviceType>
<fdt:DtmDeviceType deviceTypeId="2" classificationId="temperature" dtmDevTypeID="B"><fdt:VersionInformation name="B"/><fdt:DtmDocuments/></fdt:DtmDeviceType>
</DtmDeviceTypes>
</FDT>)";
    // DtmSchemaPaths disappears as a whole, and FDTVersion keeps major and minor but loses release
    // and build.
    const char16_t* const document12 = uR"(<FDT xmlns="x-schema:DTMInformationSchema.xml" xmlns:fdt="x-schema:FDTDataTypesSchema.xml">
<DtmInfo><FDTVersion major="1" minor="2"/><fdt:VersionInformation name="Varnex"/></DtmInfo>
<DtmDeviceTypes>
<fdt:DtmDeviceType deviceTypeId="1"><fdt:VersionInformation name="A"/></fdt:DtmDeviceType>
<fdt:DtmDeviceType deviceTypeId="2" classificationId="temperature"><fdt:VersionInformation name="B"/></fdt:DtmDeviceType>
</DtmDeviceTypes>
</FDT>)";
    RecordingLogger log;
    TestOwner owner;
    CXMLTagFilter_1_2 filter(&owner);
    std::u16string text = document121;
    filter.FilterInformationDocument(text);
    EXPECT_EQ(N(text), Serialised(document12));
    const std::vector<LogLine> lines = log.Lines();
    EXPECT_TRUE(Logged(lines, 3, R"(Removed element "DtmSchemaPaths" from InformationDocument)"));
    EXPECT_TRUE(Logged(lines, 3, R"(Removed attribute "release" from node "FDTVersion" in InformationDocument)"));
    EXPECT_TRUE(Logged(lines, 3, R"(Removed attribute "build" from node "FDTVersion" in InformationDocument)"));
    // The context is the device type although the information document was filtered, just as with
    // the device type in the parameter document.
    EXPECT_TRUE(Logged(lines, 3, R"(Removed element "fdt:DtmDocuments" from fdt:DtmDeviceType)"));
}

// A step that fails must not stop the ones after it. DtmSchemaPaths and the "relay" classification
// still have to go although FDTVersion is not there.
TEST(XMLTagFilter, Fdt12GoesOnWhenANodeToChangeIsMissing)
{
    // Without FDTVersion both attribute removals fail on their own; the filter still does the rest.
    const char16_t* const document121 = uR"(<FDT xmlns="x-schema:DTMInformationSchema.xml" xmlns:fdt="x-schema:FDTDataTypesSchema.xml">
<DtmInfo><DtmSchemaPaths/></DtmInfo><DtmDeviceTypes><fdt:DtmDeviceType classificationId="relay"/></DtmDeviceTypes></FDT>)";
    const char16_t* const document12 = uR"(<FDT xmlns="x-schema:DTMInformationSchema.xml" xmlns:fdt="x-schema:FDTDataTypesSchema.xml">
<DtmInfo/><DtmDeviceTypes><fdt:DtmDeviceType/></DtmDeviceTypes></FDT>)";
    RecordingLogger log;
    TestOwner owner(u"TAG-9");
    CXMLTagFilter_1_2 filter(&owner);
    std::u16string text = document121;
    filter.FilterInformationDocument(text);
    EXPECT_EQ(N(text), Serialised(document12));

    const std::vector<LogLine> failures = AtLevel(log.Lines(), 1);
    // One failure each for release and build. The missing FDTVersion is not checked once for both.
    ASSERT_EQ(failures.size(), 2u);
    for (const LogLine& failure : failures) {
        EXPECT_EQ(failure.loggerName, "TAG-9");
        // The class name holds the place where the error arose, in CXMLUtilities, and not the
        // filter method that caught and logged it. The successful removals above name
        // CXMLTagFilterBase instead.
        EXPECT_NE(failure.className.find("CXMLUtilities::RemoveXMLAttribute"), std::string::npos) << failure.className;
    }
}

// All three document operations treat a parse error alike: the caller's string keeps its old
// content and exactly one failure is logged.
TEST(XMLTagFilter, Fdt12LeavesTextThatDoesNotParseUnchanged)
{
    TestOwner owner(u"TAG-1");
    CXMLTagFilter_1_2 filter(&owner);
    using Operation = void (CXMLTagFilter_1_2::*)(std::u16string&);
    for (Operation operation : {&CXMLTagFilter_1_2::FilterParameterDocument, &CXMLTagFilter_1_2::FilterInformationDocument,
                                &CXMLTagFilter_1_2::FilterFunctionsDocument}) {
        // A fresh recorder for each operation lets the count of one line below apply to that
        // operation alone.
        RecordingLogger log;
        // DtmDevice is not closed, so the text cannot be parsed. It also carries an attribute the
        // parameter filter would remove, so unchanged text shows that no partial edit gets back to
        // the caller.
        const std::u16string original = u"<FDT fdt:modifiedInDevice='1'><DtmDevice></FDT>";
        std::u16string text = original;
        (filter.*operation)(text);
        EXPECT_EQ(text, original);
        const std::vector<LogLine> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(lines[0].loggerName, "TAG-1");
    }
}

namespace {

// Functions 2 to 4 look alike and differ in their application id, which decides what happens.
// "fdtCalibration" leads to a conversion, while "FdtCalibration" with a capital F and
// "fdtConfiguration" do not. The StandardFunctions group at the end covers the conversion of a
// whole group together with the function inside it.
const char16_t* const FunctionsDocument121 = uR"(<FDT xmlns="x-schema:DTMFunctionsSchema.xml" xmlns:fdt="x-schema:FDTDataTypesSchema.xml" xmlns:appId="x-schema:FDTApplicationIdSchema.xml" defaultFunctionId="3">
<Functions moduleId="m1" label="Main">
<Function functionId="1" fdt:name="Online"><appId:FDTApplicationIds><appId:ApplicationId applicationId="fdtMainOperation"/><appId:ApplicationId applicationId="fdtObserve"/></appId:FDTApplicationIds></Function>
<StandardFunction functionId="2" fdt:name="Calibrate" printableStandardFunction="1" resizableStandardFunction="0"><!--calibration-->
<Status enabled="1"/><appId:ApplicationId applicationId="fdtCalibration"/></StandardFunction>
<StandardFunction functionId="3"><appId:ApplicationId applicationId="FdtCalibration"/></StandardFunction>
<StandardFunction functionId="4"><appId:ApplicationId applicationId="fdtConfiguration"/></StandardFunction>
</Functions>
<StandardFunctions moduleId="m2"><appId:ApplicationId applicationId="fdtIdentify"/>
<StandardFunction functionId="5" printableStandardFunction="0"><appId:ApplicationId applicationId="fdtIdentify"/></StandardFunction>
</StandardFunctions>
</FDT>)";

// In a converted element the application id becomes the label, and the printable and resizable
// flags continue under shorter names. The comment and the Status child of function 2 move along.
// In the ordinary function 1 only the "fdtMainOperation" entry is dropped from the list, and
// "fdtObserve" stays.
const char16_t* const FunctionsDocument12 = uR"(<FDT xmlns="x-schema:DTMFunctionsSchema.xml" xmlns:fdt="x-schema:FDTDataTypesSchema.xml" xmlns:appId="x-schema:FDTApplicationIdSchema.xml">
<Functions label="Main">
<Function functionId="1" fdt:name="Online"><appId:FDTApplicationIds><appId:ApplicationId applicationId="fdtObserve"/></appId:FDTApplicationIds></Function>
<Function functionId="2" fdt:name="Calibrate" label="fdtCalibration" printable="1" resizable="0"><!--calibration-->
<Status enabled="1"/></Function>
<StandardFunction functionId="3"><appId:ApplicationId applicationId="FdtCalibration"/></StandardFunction>
<StandardFunction functionId="4"><appId:ApplicationId applicationId="fdtConfiguration"/></StandardFunction>
</Functions>
<Functions label="fdtIdentify">
<Function functionId="5" label="fdtIdentify" printable="0"/>
</Functions>
</FDT>)";

} // namespace

// Converting means building a new element and putting it in place of the old one, so attributes,
// children and namespaces must all be carried over. The test checks the text first, then the
// namespaces in a reloaded document, then the log.
TEST(XMLTagFilter, Fdt12TurnsStandardFunctionsIntoLabelledFunctions)
{
    RecordingLogger log;
    TestOwner owner;
    CXMLTagFilter_1_2 filter(&owner);
    std::u16string text = FunctionsDocument121;
    filter.FilterFunctionsDocument(text);
    EXPECT_EQ(N(text), Serialised(FunctionsDocument12));

    // The names keep their namespaces: the converted function reads back as a function.
    IXMLDOMDocumentPtr result = CXMLLoader::Instance().LoadFromString(text, false);
    // The result is parsed again, so the namespaces checked below are those a reader of the text
    // would see and not those of nodes the filter still held in memory.
    IXMLDOMNodePtr converted = result->selectSingleNode(u"//Function[@functionId='2']");
    ASSERT_TRUE(converted);
    EXPECT_EQ(N(converted->namespaceURI()), "x-schema:DTMFunctionsSchema.xml");
    // The fdt:name attribute was on the old element, so its namespace shows that copied attributes
    // keep theirs too.
    EXPECT_EQ(N(converted->selectSingleNode(u"@fdt:name")->namespaceURI()), "x-schema:FDTDataTypesSchema.xml");

    const std::vector<LogLine> lines = log.Lines();
    EXPECT_TRUE(AtLevel(lines, 1).empty());
    EXPECT_TRUE(Logged(lines, 3, R"(Removed attribute "defaultFunctionId" from node "FDT" in FunctionsDocument)"));
    // The node is still called "StandardFunctions" here, so moduleId is removed before the group
    // is replaced.
    EXPECT_TRUE(Logged(lines, 3, R"(Removed attribute "moduleId" from node "StandardFunctions" in FunctionsDocument)"));
    EXPECT_TRUE(Logged(lines, 2, R"(Replaced element "StandardFunctions" with "Functions" from FunctionsDocument)"));
    EXPECT_TRUE(Logged(lines, 2, R"(Replaced element "StandardFunction" with "Function" from FunctionsDocument)"));
    // Application ids are removed as a warning, because the information changes its form, unlike
    // the routine attribute removals at level 3.
    EXPECT_TRUE(Logged(lines, 2, R"(Removed element "appId:ApplicationId" from FunctionsDocument)"));
    // Here the node is already called "Function": the old flag is copied to the new element and
    // taken off there after the replacement. Changing the order of these steps would change the
    // message.
    EXPECT_TRUE(Logged(lines, 2,
                       R"(Removed attribute "printableStandardFunction" from node "Function" in FunctionsDocument)"));
    EXPECT_TRUE(Logged(lines, 2,
                       R"(Removed attribute "resizableStandardFunction" from node "Function" in FunctionsDocument)"));
    const auto replaced = std::count_if(lines.begin(), lines.end(), [](const LogLine& l) {
        return l.message.rfind("Replaced element ", 0) == 0;
    });
    // One replacement for the StandardFunctions group and two for functions 2 and 5. Functions 3
    // and 4 must not add to the count.
    EXPECT_EQ(replaced, 3);
    EXPECT_EQ(lines[0].className.rfind("CXMLTagFilterBase::RemoveXMLAttribute (", 0), 0u);
    const auto replaceLine = std::find_if(lines.begin(), lines.end(), [](const LogLine& l) {
        return l.message.rfind("Replaced element ", 0) == 0;
    });
    EXPECT_EQ(replaceLine->className.rfind("CXMLTagFilterBase::ReplaceXMLElement (", 0), 0u);
}

namespace {

// Filters one device type element on its own and answers its text.
std::string FilteredDeviceType(const std::u16string& deviceType)
{
    // The wrapping root element declares the fdt prefix, without which the device type would not
    // parse on its own.
    IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(
        u"<DtmDeviceTypes xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>" + deviceType + u"</DtmDeviceTypes>", false);
    TestOwner owner;
    CXMLTagFilter_1_2 filter(&owner);
    // Works directly on the node in the document, so the change is read back from the same
    // document afterwards.
    filter.FilterDeviceType(document->selectSingleNode(u"//fdt:DtmDeviceType"));
    return N(document->documentElement()->firstChild()->xml());
}

// Gives the expected text by the same route as FilteredDeviceType but without the filter. Wrapper,
// parsing and output are identical, so a difference between the two results can only come from
// filtering.
std::string DeviceTypeText(const std::u16string& deviceType)
{
    IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(
        u"<DtmDeviceTypes xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>" + deviceType + u"</DtmDeviceTypes>", false);
    return N(document->documentElement()->firstChild()->xml());
}

} // namespace

// Only an exact, case-sensitive match with a listed classification leads to removal. A value that
// is not on the list stays, even if it is empty or misspelt.
TEST(XMLTagFilter, Fdt12RemovesTheClassificationsFdt12DoesNotKnow)
{
    struct Case {
        const char16_t* attribute;
        bool removed;
    };
    // "universal" goes while "Universal" stays, so the comparison must not fold case. The last
    // case has no attribute at all and must pass without becoming a failure.
    const Case cases[] = {
        {u"classificationId='universal'", true},
        {u"classificationId='programmableController'", true},
        {u"classificationId='speedOrRotaryFrequency'", true},
        {u"classificationId='Universal'", false},
        {u"classificationId='temperature'", false},
        {u"classificationId=''", false},
        {u"", false},
    };
    RecordingLogger log;
    for (const Case& c : cases) {
        const std::u16string attribute = c.attribute;
        const std::u16string element = u"<fdt:DtmDeviceType deviceTypeId='1' " + attribute + u"/>";
        // For a removed classification the expected element has just the deviceTypeId. Otherwise
        // the input itself is the expectation.
        EXPECT_EQ(FilteredDeviceType(element),
                  DeviceTypeText(c.removed ? std::u16string(u"<fdt:DtmDeviceType deviceTypeId='1'/>") : element))
            << N(attribute);
    }
    // Every classification that FDT 1.2 lacks goes.
    std::istringstream fdt121Only(
        "universal analyser remoteIO analogCombinedIO digitalCombinedIO recorder controller angle limitSwitch "
        "converter motor switchboard circuitBreaker powerMonitoring distributionPanel contactor protectionStarter "
        "softStarter drive axisControl motorControlCenter controlValve electrical density quality "
        "speedOrRotaryFrequency radiation weightMass distanceOrPositionPresence pushButton joystick keypad pilotLight "
        "stackLight display combinedButtonsAndLights operatorStation generalInput generalOutput combinedInputOutput "
        "relay timer scanner programmableController");
    int count = 0;
    // Reading with the stream operator splits the list at blanks, and each id is tried in an
    // element of its own.
    for (std::string id; fdt121Only >> id; ++count)
        EXPECT_EQ(FilteredDeviceType(u"<fdt:DtmDeviceType classificationId='" + U(id) + u"'/>"),
                  DeviceTypeText(u"<fdt:DtmDeviceType/>"))
            << id;
    // Guards the list itself. The string is joined from several literals, so a missing blank at
    // the end of one would merge two ids, for example into "limitSwitchconverter", and give 43.
    EXPECT_EQ(count, 44);
    EXPECT_TRUE(AtLevel(log.Lines(), 1).empty());
}

// At most one icon is left. An icon without a graphic state wins wherever it stands; if there is
// none, the first icon stays and loses its state.
TEST(XMLTagFilter, Fdt12KeepsOneDeviceIconWithoutGraphicState)
{
    struct Case {
        const char16_t* icons;
        const char16_t* expected;
    };
    // In the first case B wins although A comes before it, because A has a state. In the second
    // neither is stateless, so A stays as the first and only its attribute goes. The last case
    // shows that no icon is made up where there was none.
    const Case cases[] = {
        {u"<fdt:DeviceIcon path='A' deviceGraphicState='device'/><fdt:DeviceIcon path='B'/><fdt:DeviceIcon path='C' deviceGraphicState='oem'/>",
         u"<fdt:DeviceIcon path='B'/>"},
        {u"<fdt:DeviceIcon path='A' deviceGraphicState='device'/><fdt:DeviceIcon path='C' deviceGraphicState='oem'/>",
         u"<fdt:DeviceIcon path='A'/>"},
        {u"<fdt:DeviceIcon path='A' deviceGraphicState='diagnosis'/>", u"<fdt:DeviceIcon path='A'/>"},
        // The first stateless icon stays, a second one with the same content goes.
        {u"<fdt:DeviceIcon path='B'/><fdt:DeviceIcon path='B'/>", u"<fdt:DeviceIcon path='B'/>"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        const std::u16string icons = c.icons;
        // The BusCategories element after the icons must survive, which shows that the step
        // removes icons and not whatever follows them.
        EXPECT_EQ(FilteredDeviceType(u"<fdt:DtmDeviceType>" + icons + u"<fdt:BusCategories/></fdt:DtmDeviceType>"),
                  DeviceTypeText(u"<fdt:DtmDeviceType>" + std::u16string(c.expected) + u"<fdt:BusCategories/></fdt:DtmDeviceType>"))
            << N(icons);
    }
}

TEST(XMLTagFilter, Fdt12StripsTheDeviceTypeOfFdt121Parts)
{
    // Repeated elements are there on purpose: the two bitmaps stand apart and the two physical
    // layers side by side, so a step that removed only the first match would be noticed.
    // DeviceTypeVariant goes but DeviceTypeVariants stays, so names must be compared whole.
    const char16_t* const deviceType121 = uR"(<fdt:DtmDeviceType manufacturerId="42" deviceTypeInformationPath="p" dtmDevTypeID="x" dtmDevTypeIDVersion="1"><fdt:VersionInformation name="D"/><fdt:DeviceBitmap path="1.bmp"/><fdt:BusCategories><fdt:BusCategory busCategory="036D1498-387B-11D4-86E1-00E0987270B9"><fdt:PhysicalLayer/><fdt:PhysicalLayer/></fdt:BusCategory></fdt:BusCategories><fdt:DtmDocuments/><fdt:DeviceBitmap path="2.bmp"/><fdt:ClassificationIds/><fdt:DataSetFormats><fdt:Current dataSetID="1"/></fdt:DataSetFormats><fdt:DeviceTypeVariant id="v1"/><fdt:DeviceTypeVariants/></fdt:DtmDeviceType>)";
    const char16_t* const deviceType12 = uR"(<fdt:DtmDeviceType manufacturerId="42"><fdt:VersionInformation name="D"/><fdt:BusCategories><fdt:BusCategory busCategory="036D1498-387B-11D4-86E1-00E0987270B9"/></fdt:BusCategories><fdt:DeviceTypeVariants/></fdt:DtmDeviceType>)";
    RecordingLogger log;
    EXPECT_EQ(FilteredDeviceType(deviceType121), DeviceTypeText(deviceType12));
    EXPECT_TRUE(AtLevel(log.Lines(), 1).empty());

    // Without an element there is nothing to do and nothing to log.
    RecordingLogger quiet;
    TestOwner owner;
    CXMLTagFilter_1_2 filter(&owner);
    // A null device type is a silent no-op, whereas RemoveXMLAttribute logs a failure for a null
    // node.
    filter.FilterDeviceType(nullptr);
    EXPECT_TRUE(quiet.Lines().empty());
}

// The node operations catch their own errors, so a caller can go on without checking a result. The
// log is the only sign that something went wrong.
TEST(XMLTagFilter, NodeOperationsLogTheirFailureAndReturn)
{
    TestOwner owner(u"OPS");
    CXMLTagFilter_1_2 filter(&owner);
    IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(u"<r><a/></r>", false);
    // Created by the document but not inserted, so it has no parent from which it could be removed
    // or in which it could be replaced.
    IXMLDOMNodePtr detached = document->createElement(u"x");

    RecordingLogger log;
    // The last argument is the level for a successful change. These calls pass 3, 3 and 2, but
    // since all of them fail, each line below is at level 1.
    filter.RemoveXMLAttribute(nullptr, u"a", u"Doc", 3);
    filter.RemoveXMLElement(detached, u"Doc", 3);
    filter.ReplaceXMLElement(detached, document->createElement(u"y"), u"Doc", 2);
    const std::vector<LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.level, 1);
        EXPECT_EQ(line.loggerName, "OPS");
    }

    // A filter without an owner logs under an empty name.
    CXMLTagFilter_1_2 ownerless(nullptr);
    // From here on the lines go to this newer recorder, although the first one still exists. That
    // is why the count below is 1 and not 4.
    RecordingLogger unnamed;
    ownerless.RemoveXMLElement(document->selectSingleNode(u"//a"), u"Doc", 3);
    ASSERT_EQ(unnamed.Lines().size(), 1u);
    EXPECT_EQ(unnamed.Lines()[0].loggerName, "");
    EXPECT_EQ(unnamed.Lines()[0].message, R"(Removed element "a" from Doc)");
    // Only the ownerless removal took effect. The three failed operations left no trace in the
    // document.
    EXPECT_EQ(N(document->xml()), Serialised(u"<r/>"));
}

// For FDT 1.2.1 nothing needs adapting, so the text must come back unchanged down to blanks and
// line ends.
TEST(XMLTagFilter, Fdt121PassesEveryDocumentByteForByte)
{
    RecordingLogger log;
    TestOwner owner;
    CFdtVersionExtender_1_2_1 extender(&owner);
    // The filter is reached through its extender and used as the base type, the way callers use it
    // without knowing the version.
    CXMLTagFilterBase* filter = extender.GetTagFilter();
    using Operation = void (CXMLTagFilterBase::*)(std::u16string&);
    const std::pair<Operation, const char16_t*> documents[] = {
        {&CXMLTagFilterBase::FilterParameterDocument, ParameterDocument121},
        {&CXMLTagFilterBase::FilterFunctionsDocument, FunctionsDocument121},
        // Not even parsed: text that is no XML passes as well.
        {&CXMLTagFilterBase::FilterInformationDocument, u"<?xml version='1.0'?>\r\n<FDT  a = 'x' ><unclosed>"},
    };
    for (const auto& [operation, document] : documents) {
        std::u16string text = document;
        (filter->*operation)(text);
        // Compares the raw strings and not their DOM output, which would hide a change in layout
        // and could not take the unclosed text.
        EXPECT_EQ(text, std::u16string(document));
    }
    // Text that does not parse logs a failure in the FDT 1.2 filter. Silence here confirms that
    // this one does not try to parse.
    EXPECT_TRUE(log.Lines().empty());
}

// Checks the link between extender and filter. The details of the conversion are covered by the
// direct filter tests, so one document is enough.
TEST(XMLTagFilter, Fdt12ExtenderFiltersThroughTheFdt12Filter)
{
    TestOwner owner;
    CFdtVersionExtender_1_2 extender(&owner);
    std::u16string text = FunctionsDocument121;
    extender.GetTagFilter()->FilterFunctionsDocument(text);
    EXPECT_EQ(N(text), Serialised(FunctionsDocument12));
}

// One filter and one owner are shared by four threads, so a document held in a member instead of a
// local variable would show up here as mixed results.
TEST(XMLTagFilter, Fdt12FiltersOnSeveralThreadsAtOnce)
{
    RecordingLogger log;
    TestOwner owner;
    CXMLTagFilter_1_2 filter(&owner);
    // Worked out before the threads start and only read by them, so the expected strings need no
    // lock.
    const std::string expectedParameters = Serialised(ParameterDocument12);
    const std::string expectedFunctions = Serialised(FunctionsDocument12);
    // Each thread writes to its own slot, which avoids a lock. The main thread reads the slots
    // only after joining.
    std::vector<std::string> failures[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and stays valid until the threads are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                std::u16string parameters = ParameterDocument121;
                std::u16string functions = FunctionsDocument121;
                filter.FilterParameterDocument(parameters);
                filter.FilterFunctionsDocument(functions);
                if (N(parameters) != expectedParameters || N(functions) != expectedFunctions)
                    failures[t].push_back("round " + std::to_string(round));
            }
        });
    }
    // Joining comes before the results are read, and before the filter and owner that the threads
    // use go out of scope.
    for (std::thread& thread : threads)
        thread.join();
    // The message after the check is evaluated only on failure, so front() is not called on an
    // empty list.
    for (const auto& failed : failures)
        EXPECT_TRUE(failed.empty()) << failed.front();
    EXPECT_TRUE(AtLevel(log.Lines(), 1).empty());
}
