/*
 * Walks the present devices to the first whose friendly name holds the bracketed port name, then
 * cuts the serial from its instance id.
 */
#include "IOLink/MasterUnit.h"
#include "setupapi.h"
#include "wtext.h"

namespace MasterUnit {

std::u16string SerialUnder(std::string_view comName)
{
    constexpr DWORD kTextSize = 256;
    // The closing bracket keeps COM1 from matching "(COM10)"; upper case on both sides makes the
    // match ignore case.
    const std::string tag = "(" + plat::ToUpperA(std::string(comName)) + ")";
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return {};
    std::u16string serial;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA info{};
        // SetupAPI refuses the structure unless its size is set.
        info.cbSize = sizeof info;
        if (!SetupDiEnumDeviceInfo(set, i, &info)) break;
        char friendly[kTextSize] = {};
        char id[kTextSize] = {};
        if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                               kTextSize, nullptr) ||
            plat::ToUpperA(friendly).find(tag) == std::string::npos ||
            !SetupDiGetDeviceInstanceIdA(set, &info, id, kTextSize, nullptr))
            continue;
        const std::string instance(id);
        // Without a backslash, npos + 1 wraps to 0 and the whole id is kept.
        serial = plat::AnsiToUtf16(instance.substr(instance.find_last_of('\\') + 1));
        // Leaves the loop rather than returning, so the device list is still freed.
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return serial;
}

} // namespace MasterUnit
