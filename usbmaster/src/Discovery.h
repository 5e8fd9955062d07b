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

// The masters a lookup found: the bridge pass's devices, then the master pass's.
struct Candidates {
    DeviceStrings list[kMaxCandidates];
    int count = 0;
};

// The candidates of both passes (at most 10), from one reading of the device list: opening a
// master asks several questions of it, and reading it is the slow part.
Candidates CollectCandidates();
// "USB2" and five digits for a master's (upper-case) instance id; nothing when no rule fits.
std::optional<std::string> MasterNameFor(const std::string& instanceId);
// 1 and the master name (16 characters with terminator) for a COM name, else 0.
int GetMasterSerialName(const char* comName, char* masterName, const Candidates& candidates);
// 1 when the device on the COM port is a supported master.
int IsSupportedMaster(const char* comName, const Candidates& candidates);

} // namespace tessivo
