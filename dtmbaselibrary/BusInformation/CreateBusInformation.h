// The bus information object for an FDT protocol id: HART and PROFIBUS DP are built in, other
// protocols come from the registered prototypes.
#pragma once
#include <memory>
#include <string_view>
#include "BusInformation/CBusInformation.h"

namespace ProtocolIds {
// FDT protocol ids as the frame writes them, without braces; compared ignoring letter case.
inline constexpr std::u16string_view Hart = u"036D1498-387B-11D4-86E1-00E0987270B9";
inline constexpr std::u16string_view ProfibusDP = u"036D1499-387B-11D4-86E1-00E0987270B9";
} // namespace ProtocolIds

// A new object for the protocol, owned by the caller, or none for a protocol without bus
// information. Never throws for an unknown id.
std::unique_ptr<CBusInformation> CreateBusInformation(std::u16string_view protocolId);
