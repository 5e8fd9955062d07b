// The master product line: which USB devices are masters, which masters the library accepts,
// and the model names they go by. One definition, shared by the library and the simulated master.
#pragma once
#include <cstdint>

namespace tessivo::products {

// USB identities (as they appear in an instance id "USB\VID_xxxx&PID_xxxx\<serial>").
inline constexpr std::uint16_t kVendorBridge = 0x0403; // USB-serial bridge vendor of the first generation
inline constexpr std::uint16_t kVendorMaster = 0x2843; // the master maker's own vendor id
inline constexpr std::uint16_t kBridgeProductB95F = 0xB95F;
inline constexpr std::uint16_t kBridgeProductB958 = 0xB958;

// The seven product ids of vendor 0x2843 that are supported masters ("PID_0" + three hex digits).
inline constexpr const char* kMasterProductIds[7] = {
    "PID_0A1B", "PID_0A1C", "PID_0A20", "PID_0B10", "PID_0B11", "PID_0C01", "PID_0C02",
};

// Family codes (reply bytes 3..4 of the master identification) that the library accepts.
inline constexpr const char* kAcceptedFamilies[4] = {"IM", "IQ", "MP", "UM"};

struct AcceptedProduct {
    std::uint16_t productCode; // reply bytes 6..7, most significant byte first
    const char* modelNumber;   // five characters, goes into the current master name
    bool needsExtraBytes;      // accepted only when reply bytes 9 and 10 are 2 and 16
};

inline constexpr std::uint8_t kExtraByte9 = 2;
inline constexpr std::uint8_t kExtraByte10 = 16;

inline constexpr AcceptedProduct kAcceptanceTable[8] = {
    {0x0101, "00A1B", false}, {0x0102, "00A1C", false}, {0x0110, "00A20", false}, {0x0120, "00B10", false},
    {0x0121, "00B11", false}, {0x0130, "00C01", false}, {0x0131, "00C02", false}, {0x0140, "00C10", true},
};

// The one model whose current master name unlocks the CPU-pin service command.
inline constexpr const char* kCpuPinModel = "00C02";

// Firmware versions behind the service gates.
struct FirmwareVersion {
    int major, minor, patch;
};
inline constexpr FirmwareVersion kMinimumFirmware{1, 1, 8};
inline constexpr FirmwareVersion kTransparentModeFirmware{2, 0, 12};
inline constexpr FirmwareVersion kCommand114Firmware{2, 0, 15};

} // namespace tessivo::products
