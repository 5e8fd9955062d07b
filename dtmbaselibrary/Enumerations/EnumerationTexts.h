// The fixed texts by which the FDT documents, the logger's configuration and the log lines name
// enumeration values, in both directions. Texts compare exactly (case matters); a value or text
// that is not listed gives the fallback each function names. None of them fails.
#pragma once
#include <string>
#include <string_view>
#include "wintypes.h"

// 1..11; other values: empty text.
std::u16string CommunicationErrorToText(LONG value);
// 1..4; other values: "notSupported".
std::u16string OperationPhaseToText(LONG value);
// 1..3; other values: "observer".
std::u16string UserLevelToText(LONG value);
// 1..3; other values: "default".
std::u16string DataSetStateToText(LONG value);
// 1; other values: "Fdt 1.2".
std::u16string FdtVersionToText(LONG value);
// 0..2; other values: empty text.
std::u16string DeviceGraphicStateToText(LONG value);
// 0..3; other values: empty text.
std::u16string DocumentationKindToText(LONG value);
// 0..1; other values: empty text.
std::u16string SupportKindToText(LONG value);
// 0..1; other values: empty text.
std::u16string CompletenessToText(LONG value);
// 1..2; other values: "Default".
std::u16string LogCategoryToText(LONG value);
// 1..16; other values: empty text.
std::u16string ApplicationIdToText(LONG value);

// Unlisted texts: 0.
void TextToOperationPhase(std::u16string_view text, LONG& value);
void TextToDataSetState(std::u16string_view text, LONG& value);
void TextToUserLevel(std::u16string_view text, LONG& value);
// Unlisted texts: 1.
void TextToLogLevel(std::u16string_view text, LONG& value);
void TextToLogFormat(std::u16string_view text, LONG& value);
// Only "LOG4NET" is true.
void TextToLogFormatDetails(std::u16string_view text, bool& value);
// Unlisted texts: 0.
void TextToScanMode(std::u16string_view text, LONG& value);
