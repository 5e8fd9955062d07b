// Finding masters by their USB identity in the platform's device list, without talking to them.
#pragma once
#include <optional>
#include <string>

namespace tessivo {

struct DeviceStrings {
    std::string instanceId; // upper case
    std::string friendlyName;
    std::string description;
};

inline constexpr int kMaxCandidates = 10;

// Appends to `list` (which holds `start` entries) the present devices whose instance id contains
// one of the filters, up to `maxCount` entries in all; answers the new count. A failing lookup
// keeps what the list held.
int EnumerateSerialDevices(DeviceStrings* list, int maxCount, const char* filter1, const char* filter2, int start);
// The candidates of both passes (at most 10).
int CollectCandidates(DeviceStrings* list);
// "USB2" and five digits for a master's (upper-case) instance id; nothing when no rule fits.
std::optional<std::string> MasterNameFor(const std::string& instanceId);
// 1 and the master name (16 characters with terminator) for a COM name, else 0.
int GetMasterSerialName(const char* comName, char* masterName);
// 1 when the device on the COM port is a supported master.
int IsSupportedMaster(const char* comName);

} // namespace tessivo
