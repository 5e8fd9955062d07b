/*
 * Edits a parsed copy of a document until it fits FDT 1.2, then writes it back over the caller's
 * text. Each public filter hands FilterDocument its own steps and the matching operation of the
 * next filter. The steps pick nodes by XPath query and change them through the logging operations
 * of the base class, which catch their own failures, so one failed removal does not stop the
 * others. A query that throws outside FilterDeviceType ends the run before the text is replaced.
 * The parameter and information documents share the device type rules.
 */
#include "VersionAdaptation/CXMLTagFilter_1_2.h"
#include <algorithm>
#include <array>
#include <vector>
#include "Logging/CLogger.h"
#include "Xml/CNullNamespaceManager.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"

using namespace plat::xml;

namespace {

constexpr std::u16string_view ParameterDocument = u"ParameterDocument";
constexpr std::u16string_view InformationDocument = u"InformationDocument";
constexpr std::u16string_view FunctionsDocument = u"FunctionsDocument";
// Device type edits are logged under this name, whichever of the two documents the element came
// from.
constexpr std::u16string_view DeviceTypeDocument = u"fdt:DtmDeviceType";

// The application ids that FDT 1.2 expresses by a labelled function instead of a standard function.
constexpr std::array<std::u16string_view, 4> StandardApplicationIds = {
    u"fdtIdentify", u"fdtCalibration", u"fdtMainOperation", u"fdtNetworkManagement"};

// Device classifications that FDT 1.2 does not know; a device type carrying one loses it.
constexpr std::array<std::u16string_view, 44> Fdt121OnlyClassificationIds = {
    u"universal", u"analyser", u"remoteIO", u"analogCombinedIO", u"digitalCombinedIO", u"recorder",
    u"controller", u"angle", u"limitSwitch", u"converter", u"motor", u"switchboard", u"circuitBreaker",
    u"powerMonitoring", u"distributionPanel", u"contactor", u"protectionStarter", u"softStarter", u"drive",
    u"axisControl", u"motorControlCenter", u"controlValve", u"electrical", u"density", u"quality",
    u"speedOrRotaryFrequency", u"radiation", u"weightMass", u"distanceOrPositionPresence", u"pushButton",
    u"joystick", u"keypad", u"pilotLight", u"stackLight", u"display", u"combinedButtonsAndLights",
    u"operatorStation", u"generalInput", u"generalOutput", u"combinedInputOutput", u"relay", u"timer",
    u"scanner", u"programmableController"};

// The nodes of the query in document order, held by value so that a loop over them outlives the
// query's list.
std::vector<IXMLDOMNodePtr> Select(const IXMLDOMNodePtr& context, std::u16string_view query)
{
    // Copying the pointers first matters because the loops remove or replace the very nodes they
    // visit.
    const IXMLDOMNodeListPtr list = context->selectNodes(query);
    return std::vector<IXMLDOMNodePtr>(list->begin(), list->end());
}

// Compares whole strings, case included, so "Drive" does not match "drive"; an empty value matches
// no entry of the tables above.
template <std::size_t Size>
bool Contains(const std::array<std::u16string_view, Size>& values, std::u16string_view value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

// The next filter gets the same owner, so it works under the same logger name.
CXMLTagFilter_1_2::CXMLTagFilter_1_2(IDTMStatus* owner) : CXMLTagFilterBase(owner), m_next(owner) {}

CXMLTagFilter_1_2::~CXMLTagFilter_1_2() = default;

void CXMLTagFilter_1_2::FilterParameterDocument(std::u16string& text)
{
    FilterDocument(text, &CXMLTagFilter_1_2::FilterParameterSteps, &CXMLTagFilterBase::FilterParameterDocument);
}

void CXMLTagFilter_1_2::FilterInformationDocument(std::u16string& text)
{
    FilterDocument(text, &CXMLTagFilter_1_2::FilterInformationSteps, &CXMLTagFilterBase::FilterInformationDocument);
}

void CXMLTagFilter_1_2::FilterFunctionsDocument(std::u16string& text)
{
    FilterDocument(text, &CXMLTagFilter_1_2::FilterFunctionsSteps, &CXMLTagFilterBase::FilterFunctionsDocument);
}

// Loads without validation, because the text is one that may already have failed it. The member
// pointer to the next operation is declared on the base class but is virtual, so calling it on
// m_next runs that object's override.
void CXMLTagFilter_1_2::FilterDocument(std::u16string& text, Steps steps, NextFilter next)
{
    try {
        // The null namespace manager binds no query prefixes: the queries use the prefixes as the
        // documents write them. The caller's text changes only once all steps have run.
        const IXMLDOMDocumentPtr document =
            CXMLLoader::Instance().LoadFromString(text, false, CNullNamespaceManager::Instance());
        (this->*steps)(document);
        // Replaces the text with the serialised document, whether or not a step changed something.
        // A failure inside a single node operation has been logged by now and does not prevent
        // this.
        text = document->xml();
        (m_next.*next)(text);
    } catch (...) {
        LogCaught();
    }
}

void CXMLTagFilter_1_2::FilterParameterSteps(const IXMLDOMDocumentPtr& document)
{
    RemoveXMLAttribute(document->selectSingleNode(u"//FDT"), u"fdt:modifiedInDevice", ParameterDocument,
                       LogLevels::Info);
    // The device type may be missing; FilterDeviceType returns at once for a null node.
    FilterDeviceType(document->selectSingleNode(u"//FDT/fdt:DtmDeviceType"));
    RemoveAll(document, u"//fdt:ChannelInformation", ParameterDocument, LogLevels::Info);

    // FDT 1.2 knows one bus information per device and one address entry per bus information.
    KeepOnlyFirst(Select(document, u"//DtmDevice/BusInformation"), ParameterDocument, LogLevels::Warning);
    // Selected only after the surplus entries are gone, so no work or log lines are spent on bus
    // information that was just removed.
    for (const IXMLDOMNodePtr& busInformation : Select(document, u"//BusInformation")) {
        RemoveXMLAttribute(busInformation, u"fdt:busCategory", ParameterDocument, LogLevels::Info);
        RemoveFirstIfPresent(busInformation, u"fdt:BusRedundancy", ParameterDocument, LogLevels::Info);
        // The three address kinds are counted together, not one of each: a SlaveAddress followed
        // by a UserDefinedBus leaves only the SlaveAddress.
        KeepOnlyFirst(Select(busInformation, u"(SlaveAddress|MasterSlaveBus|UserDefinedBus)"), ParameterDocument,
                      LogLevels::Warning);
    }

    RemoveAll(document, u"//fdt:SemanticInformation", ParameterDocument, LogLevels::Info);
    RemoveAll(document, u"(//fdt:LowerRawValue|//fdt:UpperRawValue)", ParameterDocument, LogLevels::Info);
    // Takes only the string and time values out of the ranges; the range elements themselves and
    // their other children stay.
    RemoveAll(document,
              u"(//fdt:LowerRange/fdt:StringData|//fdt:LowerRange/fdt:TimeData|//fdt:UpperRange/fdt:StringData|"
              u"//fdt:UpperRange/fdt:TimeData)",
              ParameterDocument, LogLevels::Info);
}

void CXMLTagFilter_1_2::FilterInformationSteps(const IXMLDOMDocumentPtr& document)
{
    RemoveFirstIfPresent(document, u"//DtmSchemaPaths", InformationDocument, LogLevels::Info);
    const IXMLDOMNodePtr fdtVersion = document->selectSingleNode(u"//FDTVersion");
    RemoveXMLAttribute(fdtVersion, u"release", InformationDocument, LogLevels::Info);
    RemoveXMLAttribute(fdtVersion, u"build", InformationDocument, LogLevels::Info);
    // An information document can list several device types. Each is filtered in its own try block
    // inside FilterDeviceType, so a failure in one does not keep the next from being filtered.
    for (const IXMLDOMNodePtr& deviceType : Select(document, u"//DtmDeviceTypes/fdt:DtmDeviceType"))
        FilterDeviceType(deviceType);
}

void CXMLTagFilter_1_2::FilterFunctionsSteps(const IXMLDOMDocumentPtr& document)
{
    RemoveXMLAttribute(document->selectSingleNode(u"//FDT"), u"defaultFunctionId", FunctionsDocument, LogLevels::Info);
    // Both group names are covered and this runs before the conversion, so the copies made below
    // are taken from groups that have already been through this step.
    for (const IXMLDOMNodePtr& functions : Select(document, u"(//Functions|//StandardFunctions)"))
        RemoveXMLAttribute(functions, u"moduleId", FunctionsDocument, LogLevels::Info);
    // Groups must come before single functions. Converting a group puts a copy in its place, so
    // the query for StandardFunction has to run afterwards to find the entries inside the copies;
    // nodes selected earlier would belong to the replaced originals.
    for (const IXMLDOMNodePtr& group : Select(document, u"//StandardFunctions"))
        ConvertStandardFunction(group, u"Functions", false);
    for (const IXMLDOMNodePtr& function : Select(document, u"//StandardFunction"))
        ConvertStandardFunction(function, u"Function", true);

    // A function may name the standard application ids only through its label under FDT 1.2.
    for (const IXMLDOMNodePtr& applicationId :
         Select(document, u"//Function/appId:FDTApplicationIds/appId:ApplicationId")) {
        // The query also matches the Function elements created above. An id outside the table
        // stays, so a list with fdtCalibration and another id keeps the other one.
        if (Contains(StandardApplicationIds,
                     CXMLUtilities::GetAttributeValue(applicationId, u".", u"applicationId", false)))
            RemoveXMLElement(applicationId, FunctionsDocument, LogLevels::Warning);
    }
}

// Prepares a renamed copy completely and only then swaps it in, so the document never holds a
// half-converted element. For example, a StandardFunction with the id fdtCalibration and
// printableStandardFunction="1" becomes a Function with label="fdtCalibration" and printable="1",
// without its ApplicationId child.
void CXMLTagFilter_1_2::ConvertStandardFunction(const IXMLDOMNodePtr& element, std::u16string_view newName,
                                                bool renameStandardFlags)
{
    const std::u16string applicationId =
        CXMLUtilities::GetAttributeValue(element, u"./appId:ApplicationId", u"applicationId", false);
    // An element whose id is not in the table keeps its name and content; without a standard id
    // there is no label to give it.
    if (!Contains(StandardApplicationIds, applicationId))
        return;

    const IXMLDOMNodePtr copy = CXMLUtilities::CloneNode(element, newName);
    CXMLUtilities::SetAttributeValue(copy, u"", u"label", applicationId);
    RemoveXMLElement(copy->selectSingleNode(u"./appId:ApplicationId"), FunctionsDocument, LogLevels::Warning);
    if (renameStandardFlags) {
        struct Rename {
            std::u16string_view from;
            std::u16string_view query;
            std::u16string_view to;
        };
        static constexpr Rename renames[] = {
            {u"printableStandardFunction", u"./@printableStandardFunction", u"printable"},
            {u"resizableStandardFunction", u"./@resizableStandardFunction", u"resizable"},
        };
        for (const Rename& rename : renames) {
            // A flag that is absent adds no attribute under the new name. One that is present is
            // copied across before the old attribute is removed.
            if (const IXMLDOMNodePtr flag = copy->selectSingleNode(rename.query)) {
                CXMLUtilities::SetAttributeValue(copy, u"", rename.to, flag->nodeValue().value_or(std::u16string()));
                RemoveXMLAttribute(copy, rename.from, FunctionsDocument, LogLevels::Warning);
            }
        }
    }
    ReplaceXMLElement(element, copy, FunctionsDocument, LogLevels::Warning);
}

// Has its own try block, so a failure here is logged and the calling steps continue; edits already
// made to the element remain and reach the written text. The queries start with ".//" to stay
// below this element, since "//" would search the whole document and touch other device types.
void CXMLTagFilter_1_2::FilterDeviceType(const IXMLDOMNodePtr& deviceType)
{
    try {
        if (!deviceType)
            return;
        RemoveXMLAttribute(deviceType, u"deviceTypeInformationPath", DeviceTypeDocument, LogLevels::Info);
        // Only a classification from the table is dropped; any other value stays on the element.
        if (Contains(Fdt121OnlyClassificationIds,
                     CXMLUtilities::GetAttributeValue(deviceType, u"", u"classificationId", false)))
            RemoveXMLAttribute(deviceType, u"classificationId", DeviceTypeDocument, LogLevels::Info);
        RemoveXMLAttribute(deviceType, u"dtmDevTypeID", DeviceTypeDocument, LogLevels::Info);
        RemoveXMLAttribute(deviceType, u"dtmDevTypeIDVersion", DeviceTypeDocument, LogLevels::Info);
        RemoveAll(deviceType, u".//fdt:BusCategories/fdt:BusCategory/fdt:PhysicalLayer", DeviceTypeDocument,
                  LogLevels::Info);

        // FDT 1.2 shows one icon without a graphic state: the first stateless icon stays, or else the
        // first icon without its state.
        const IXMLDOMNodePtr statelessIcon = deviceType->selectSingleNode(u".//fdt:DeviceIcon[not(@deviceGraphicState)]");
        // Listed before any icon is removed. With icons in the order state, no state, no state,
        // the second stays and the first and third go; if all three carry a state, the first stays
        // and loses it.
        const std::vector<IXMLDOMNodePtr> icons = Select(deviceType, u".//fdt:DeviceIcon");
        if (statelessIcon) {
            for (const IXMLDOMNodePtr& icon : icons) {
                if (!(icon == statelessIcon))
                    RemoveXMLElement(icon, DeviceTypeDocument, LogLevels::Info);
            }
        } else if (!icons.empty()) {
            RemoveXMLAttribute(icons.front(), u"deviceGraphicState", DeviceTypeDocument, LogLevels::Info);
            KeepOnlyFirst(icons, DeviceTypeDocument, LogLevels::Info);
        }

        RemoveFirstIfPresent(deviceType, u".//fdt:DtmDocuments", DeviceTypeDocument, LogLevels::Info);
        RemoveAll(deviceType, u".//fdt:DeviceBitmap", DeviceTypeDocument, LogLevels::Info);
        RemoveFirstIfPresent(deviceType, u".//fdt:ClassificationIds", DeviceTypeDocument, LogLevels::Info);
        RemoveFirstIfPresent(deviceType, u".//fdt:DataSetFormats", DeviceTypeDocument, LogLevels::Info);
        // Only the first match in document order is removed. A DeviceTypeVariants element comes
        // before the variants inside it, so removing it takes them along.
        RemoveFirstIfPresent(deviceType, u"(.//fdt:DeviceTypeVariants|.//fdt:DeviceTypeVariant)", DeviceTypeDocument,
                             LogLevels::Info);
    } catch (...) {
        LogCaught();
    }
}

void CXMLTagFilter_1_2::RemoveAll(const IXMLDOMNodePtr& context, std::u16string_view query,
                                  std::u16string_view documentName, int level)
{
    for (const IXMLDOMNodePtr& node : Select(context, query))
        RemoveXMLElement(node, documentName, level);
}

void CXMLTagFilter_1_2::RemoveFirstIfPresent(const IXMLDOMNodePtr& context, std::u16string_view query,
                                             std::u16string_view documentName, int level)
{
    if (const IXMLDOMNodePtr node = context->selectSingleNode(query))
        RemoveXMLElement(node, documentName, level);
}

// Relies on the list being in document order. Counting starts at 1, so an empty list or a single
// node changes nothing, and of four nodes the last three are removed.
void CXMLTagFilter_1_2::KeepOnlyFirst(const std::vector<IXMLDOMNodePtr>& nodes, std::u16string_view documentName,
                                      int level)
{
    for (std::size_t i = 1; i < nodes.size(); ++i)
        RemoveXMLElement(nodes[i], documentName, level);
}
