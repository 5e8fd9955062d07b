/*
 * Checks the conversions between numeric enumeration values and their fixed texts, in one or both
 * directions. Each test hands a converter and a table of pairs to ExpectTexts or ExpectValues,
 * which call the converter row by row and compare. Besides the valid pairs, the tables hold values
 * just outside the range and texts with wrong case, which pin down the fallback of each converter.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "Enumerations/EnumerationTexts.h"
#include "wtext.h"

namespace {

using ToText = std::u16string (*)(LONG);
using ToValue = void (*)(std::u16string_view, LONG&);

// Both sides are converted to UTF-8 so that a failure prints readable text. EXPECT lets the
// remaining rows run after a mismatch.
void ExpectTexts(ToText convert, const std::vector<std::pair<LONG, std::u16string>>& table)
{
    for (const auto& [value, text] : table)
        EXPECT_EQ(plat::Utf16ToUtf8(convert(value)), plat::Utf16ToUtf8(text)) << "value " << value;
}

void ExpectValues(ToValue convert, const std::vector<std::pair<std::u16string, LONG>>& table)
{
    for (const auto& [text, value] : table) {
        // A value that occurs in no table. A converter that leaves its output untouched for an
        // unknown text would return it and fail, even where the expected fallback is 0.
        LONG result = -12345;
        convert(text, result);
        EXPECT_EQ(result, value) << "text \"" << plat::Utf16ToUtf8(text) << "\"";
    }
}

// Values outside 1 to 11 give an empty text, not "unknownError", which belongs to value 10.
TEST(EnumerationTexts, CommunicationError)
{
    ExpectTexts(&CommunicationErrorToText,
                {{1, u"abort"}, {2, u"noConnection"}, {3, u"invalidCommunicationReference"}, {4, u"notSupportedFeature"},
                 {5, u"busy"}, {6, u"noParallelServices"}, {7, u"timeout"}, {8, u"noPendingRequest"},
                 {9, u"dtmSpecific"}, {10, u"unknownError"}, {11, u"sequenceTimeExpired"},
                 {0, u""}, {12, u""}, {-1, u""}});
}

// Value 0 and unknown values share the text "notSupported", and unknown texts lead back to 0.
// Matching is case-sensitive: "Runtime" gives 0 although "runtime" gives 3.
TEST(EnumerationTexts, OperationPhase)
{
    ExpectTexts(&OperationPhaseToText, {{1, u"engineering"}, {2, u"commissioning"}, {3, u"runtime"}, {4, u"service"},
                                        {0, u"notSupported"}, {5, u"notSupported"}, {-1, u"notSupported"}});
    ExpectValues(&TextToOperationPhase, {{u"engineering", 1}, {u"commissioning", 2}, {u"runtime", 3}, {u"service", 4},
                                         {u"notSupported", 0}, {u"Runtime", 0}, {u"", 0}});
}

// Unknown input falls back to "observer" in both directions, so the way back is not exact: 7
// becomes "observer", which converts to 0.
TEST(EnumerationTexts, UserLevel)
{
    ExpectTexts(&UserLevelToText, {{1, u"operator"}, {2, u"maintenance"}, {3, u"planningEngineer"}, {0, u"observer"},
                                   {7, u"observer"}, {-3, u"observer"}});
    ExpectValues(&TextToUserLevel, {{u"observer", 0}, {u"operator", 1}, {u"maintenance", 2}, {u"planningEngineer", 3},
                                    {u"Operator", 0}, {u"planningengineer", 0}, {u"", 0}});
}

TEST(EnumerationTexts, DataSetState)
{
    ExpectTexts(&DataSetStateToText, {{1, u"validModified"}, {2, u"invalidModified"}, {3, u"allDataLoaded"},
                                      {0, u"default"}, {4, u"default"}});
    ExpectValues(&TextToDataSetState, {{u"default", 0}, {u"validModified", 1}, {u"invalidModified", 2},
                                       {u"allDataLoaded", 3}, {u"AllDataLoaded", 0}, {u"x", 0}});
}

TEST(EnumerationTexts, FdtVersion)
{
    ExpectTexts(&FdtVersionToText, {{1, u"Fdt 1.2.1"}, {0, u"Fdt 1.2"}, {2, u"Fdt 1.2"}, {-1, u"Fdt 1.2"}});
}

// Counting starts at 0 here, so 0 is a real name and the empty text marks values outside the
// range.
TEST(EnumerationTexts, DeviceGraphicState)
{
    ExpectTexts(&DeviceGraphicStateToText, {{0, u"device"}, {1, u"diagnosis"}, {2, u"oem"}, {3, u""}, {-1, u""}});
}

TEST(EnumerationTexts, DocumentationKind)
{
    ExpectTexts(&DocumentationKindToText, {{0, u"help"}, {1, u"technicalDocumentation"}, {2, u"orderingInformation"},
                                           {3, u"miscellaneous"}, {4, u""}, {-1, u""}});
}

TEST(EnumerationTexts, SupportKind)
{
    ExpectTexts(&SupportKindToText, {{0, u"supported"}, {1, u"required"}, {2, u""}, {-1, u""}});
}

TEST(EnumerationTexts, Completeness)
{
    ExpectTexts(&CompletenessToText, {{0, u"full"}, {1, u"partial"}, {2, u""}, {-1, u""}});
}

TEST(EnumerationTexts, LogCategory)
{
    ExpectTexts(&LogCategoryToText, {{1, u"Direct"}, {2, u"Communication"}, {0, u"Default"}, {3, u"Default"}});
}

TEST(EnumerationTexts, ApplicationId)
{
    ExpectTexts(&ApplicationIdToText,
                {{1, u"fdtAdjustSetValue"}, {2, u"fdtAssetManagement"}, {3, u"fdtAuditTrail"}, {4, u"fdtConfiguration"},
                 {5, u"fdtDiagnosis"}, {6, u"fdtForce"}, {7, u"fdtManagement"}, {8, u"fdtObserve"},
                 {9, u"fdtOfflineCompare"}, {10, u"fdtOfflineParameterize"}, {11, u"fdtOnlineCompare"},
                 {12, u"fdtOnlineParameterize"}, {13, u"fdtIdentify"}, {14, u"fdtCalibration"},
                 {15, u"fdtMainOperation"}, {16, u"fdtNetworkManagement"}, {0, u""}, {17, u""}});
}

// Unknown texts fall back to 1, the error level. Digits are not parsed: "4" gives 1, not the trace
// level.
TEST(EnumerationTexts, LogLevel)
{
    ExpectValues(&TextToLogLevel, {{u"LOG_LEVEL_ERROR", 1}, {u"LOG_LEVEL_WARNING", 2}, {u"LOG_LEVEL_INFO", 3},
                                   {u"LOG_LEVEL_TRACE", 4}, {u"LOG_LEVEL_LIBRARY_TRACE", 5},
                                   {u"log_level_trace", 1}, {u"4", 1}, {u"", 1}});
}

// The fallback is 1, the same value as CSV, so a caller cannot tell an unknown format from an
// explicit CSV setting.
TEST(EnumerationTexts, LogFormat)
{
    ExpectValues(&TextToLogFormat,
                 {{u"LOG_FORMAT_CSV", 1}, {u"LOG_FORMAT_XML", 2}, {u"log_format_xml", 1}, {u"XML", 1}, {u"", 1}});
}

TEST(EnumerationTexts, LogFormatDetails)
{
    const std::vector<std::pair<std::u16string, bool>> table = {
        {u"LOG4NET", true}, {u"log4net", false}, {u"LOG4NET ", false}, {u"", false}};
    for (const auto& [text, expected] : table) {
        // Starts as the opposite of the expected value, so a converter that writes nothing fails
        // in both cases. The match is exact: a trailing space already gives false.
        bool result = !expected;
        TextToLogFormatDetails(text, result);
        EXPECT_EQ(result, expected) << plat::Utf16ToUtf8(text);
    }
}

// Unknown texts give 0, which neither scan mode uses. The capital letters count: "openGUI" gives
// 2, "openGui" gives 0.
TEST(EnumerationTexts, ScanMode)
{
    ExpectValues(&TextToScanMode, {{u"allAddresses", 1}, {u"openGUI", 2}, {u"openGui", 0}, {u"alladdresses", 0},
                                   {u"", 0}});
}

} // namespace
