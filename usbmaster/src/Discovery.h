// Finding masters by their USB identity in the platform's device list, without talking to them.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tessivo {

struct DeviceStrings {
    std::string instanceId; // upper case
    std::string friendlyName;
    std::string description;
};

inline constexpr int kMaxCandidates = 10;

// The masters a lookup found: the bridge pass's devices, then the master pass's.
struct Candidates {
    DeviceStrings list[kMaxCandidates];
    int count = 0;
};

// The present devices of the platform's list, read once; empty when the lookup fails.
std::vector<DeviceStrings> PresentDevices();
// Appends to `list` (which holds `start` entries) the devices of `present` whose instance id
// contains one of the filters, up to `maxCount` entries in all; answers the new count.
int EnumerateSerialDevices(const std::vector<DeviceStrings>& present, DeviceStrings* list, int maxCount,
                           const char* filter1, const char* filter2, int start);
// The candidates of both passes (at most 10), from one reading of the device list: opening a
// master asks several questions of it, and reading it is the slow part.
Candidates CollectCandidates();
// "USB2" and five digits for a master's (upper-case) instance id; nothing when no rule fits.
std::optional<std::string> MasterNameFor(const std::string& instanceId);
// 1 and the master name (16 characters with terminator) for a COM name, else 0.
int GetMasterSerialName(const char* comName, char* masterName, const Candidates& candidates);
int GetMasterSerialName(const char* comName, char* masterName);
// 1 when the device on the COM port is a supported master.
int IsSupportedMaster(const char* comName, const Candidates& candidates);
int IsSupportedMaster(const char* comName);

} // namespace tessivo
