/*
 * Translates enumeration numbers to the texts used in documents and logs, and some texts back to
 * numbers. Each table-driven conversion hands one constant table and its own fallback to TextOf or
 * ValueOf, which scan the table from the front. Operation phases, user levels and data-set states
 * use the same table in both directions, so a changed entry affects reading and writing alike.
 * Nothing here changes after compilation, so calls depend on no order and share no mutable state.
 */
#include "Enumerations/EnumerationTexts.h"
#include <span>

namespace {

// The text is a view, not a copy; this holds because the tables below are filled from string
// literals, which live as long as the program.
struct Name {
    LONG value;
    std::u16string_view text;
};

// An unlisted value is no error: the scan runs out and the caller's fallback is copied into the
// result, e.g. operation phase 7 gives "notSupported".
std::u16string TextOf(std::span<const Name> names, LONG value, std::u16string_view fallback)
{
    for (const Name& n : names)
        if (n.value == value) return std::u16string(n.text);
    return std::u16string(fallback);
}

// Compares whole texts exactly, so "Runtime" does not match "runtime" and yields the fallback.
LONG ValueOf(std::span<const Name> names, std::u16string_view text, LONG fallback)
{
    for (const Name& n : names)
        if (n.text == text) return n.value;
    return fallback;
}

constexpr Name kCommunicationErrors[] = {
    {1, u"abort"},         {2, u"noConnection"},       {3, u"invalidCommunicationReference"},
    {4, u"notSupportedFeature"}, {5, u"busy"},         {6, u"noParallelServices"},
    {7, u"timeout"},       {8, u"noPendingRequest"},   {9, u"dtmSpecific"},
    {10, u"unknownError"}, {11, u"sequenceTimeExpired"},
};
constexpr Name kOperationPhases[] = {{1, u"engineering"}, {2, u"commissioning"}, {3, u"runtime"}, {4, u"service"}};
constexpr Name kUserLevels[] = {{0, u"observer"}, {1, u"operator"}, {2, u"maintenance"}, {3, u"planningEngineer"}};
constexpr Name kDataSetStates[] = {
    {0, u"default"}, {1, u"validModified"}, {2, u"invalidModified"}, {3, u"allDataLoaded"}};
constexpr Name kFdtVersions[] = {{1, u"Fdt 1.2.1"}};
constexpr Name kDeviceGraphicStates[] = {{0, u"device"}, {1, u"diagnosis"}, {2, u"oem"}};
constexpr Name kDocumentationKinds[] = {
    {0, u"help"}, {1, u"technicalDocumentation"}, {2, u"orderingInformation"}, {3, u"miscellaneous"}};
// Only the two single kinds have a text. CommunicationKind_SupportedAndRequired (2) and
// CommunicationKind_None (3) are unlisted and convert to the empty text, so a caller has to handle
// them itself.
constexpr Name kSupportKinds[] = {{0, u"supported"}, {1, u"required"}};
constexpr Name kCompleteness[] = {{0, u"full"}, {1, u"partial"}};
constexpr Name kLogCategories[] = {{1, u"Direct"}, {2, u"Communication"}};
constexpr Name kApplicationIds[] = {
    {1, u"fdtAdjustSetValue"},      {2, u"fdtAssetManagement"},      {3, u"fdtAuditTrail"},
    {4, u"fdtConfiguration"},       {5, u"fdtDiagnosis"},            {6, u"fdtForce"},
    {7, u"fdtManagement"},          {8, u"fdtObserve"},              {9, u"fdtOfflineCompare"},
    {10, u"fdtOfflineParameterize"}, {11, u"fdtOnlineCompare"},      {12, u"fdtOnlineParameterize"},
    {13, u"fdtIdentify"},           {14, u"fdtCalibration"},         {15, u"fdtMainOperation"},
    {16, u"fdtNetworkManagement"},
};

// Texts read only.
constexpr Name kLogLevelTexts[] = {{1, u"LOG_LEVEL_ERROR"}, {2, u"LOG_LEVEL_WARNING"}, {3, u"LOG_LEVEL_INFO"},
                                   {4, u"LOG_LEVEL_TRACE"}, {5, u"LOG_LEVEL_LIBRARY_TRACE"}};
constexpr Name kLogFormatTexts[] = {{1, u"LOG_FORMAT_CSV"}, {2, u"LOG_FORMAT_XML"}};
constexpr Name kScanModeTexts[] = {{1, u"allAddresses"}, {2, u"openGUI"}};

} // namespace

std::u16string CommunicationErrorToText(LONG value) { return TextOf(kCommunicationErrors, value, u""); }
std::u16string OperationPhaseToText(LONG value) { return TextOf(kOperationPhases, value, u"notSupported"); }
std::u16string UserLevelToText(LONG value) { return TextOf(kUserLevels, value, u"observer"); }
std::u16string DataSetStateToText(LONG value) { return TextOf(kDataSetStates, value, u"default"); }
// Only 1 is listed; 0 and all other numbers read as "Fdt 1.2".
std::u16string FdtVersionToText(LONG value) { return TextOf(kFdtVersions, value, u"Fdt 1.2"); }
std::u16string DeviceGraphicStateToText(LONG value) { return TextOf(kDeviceGraphicStates, value, u""); }
std::u16string DocumentationKindToText(LONG value) { return TextOf(kDocumentationKinds, value, u""); }
std::u16string SupportKindToText(LONG value) { return TextOf(kSupportKinds, value, u""); }
std::u16string CompletenessToText(LONG value) { return TextOf(kCompleteness, value, u""); }
std::u16string LogCategoryToText(LONG value) { return TextOf(kLogCategories, value, u"Default"); }
std::u16string ApplicationIdToText(LONG value) { return TextOf(kApplicationIds, value, u""); }

// 0 is no listed phase, so it marks an unknown text; "notSupported" also comes back as 0.
void TextToOperationPhase(std::u16string_view text, LONG& value) { value = ValueOf(kOperationPhases, text, 0); }
void TextToDataSetState(std::u16string_view text, LONG& value) { value = ValueOf(kDataSetStates, text, 0); }
// The fallback 0 is also the number of "observer", so the result does not tell an unknown text
// from a genuine observer.
void TextToUserLevel(std::u16string_view text, LONG& value) { value = ValueOf(kUserLevels, text, 0); }
// The fallback 1 is itself a listed level, so an unknown text acts as LOG_LEVEL_ERROR.
void TextToLogLevel(std::u16string_view text, LONG& value) { value = ValueOf(kLogLevelTexts, text, 1); }
void TextToLogFormat(std::u16string_view text, LONG& value) { value = ValueOf(kLogFormatTexts, text, 1); }
void TextToLogFormatDetails(std::u16string_view text, bool& value) { value = text == u"LOG4NET"; }
void TextToScanMode(std::u16string_view text, LONG& value) { value = ValueOf(kScanModeTexts, text, 0); }
