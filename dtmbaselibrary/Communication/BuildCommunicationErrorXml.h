// The one small FDT document with which every communication job answers a failed request.
#pragma once
#include <string>
#include <string_view>
#include "wintypes.h"

// Builds into `xml`, and answers it: an "FDT" root (in `rootNamespace` when that is not empty)
// declaring the fdt prefix, with one fdt:CommunicationError element whose "communicationError"
// is the text of `code` (empty outside 1 to 11), then "tag" (always), "errorCode" and
// "descriptor" (only when not empty). DOM failures leave as the XML layer throws them, and `xml`
// is then untouched.
std::u16string& BuildCommunicationErrorXml(std::u16string& xml, LONG code, std::u16string_view tag,
                                           std::u16string_view errorCode, std::u16string_view descriptor,
                                           std::u16string_view rootNamespace);
