/*
 * Recognises masters by matching text in the strings the setup API reports for each device,
 * without opening a port. CollectCandidates reads the device list once and keeps the entries whose
 * instance id passes one of two vendor filters. GetMasterSerialName and IsSupportedMaster answer
 * from such a snapshot, tying a COM name to an entry through its friendly name, while
 * IOL_GetUSBDevices takes a snapshot of its own. Matching is case-sensitive and relies on instance
 * ids being stored in upper case. Nothing is kept between calls.
 */
#include "Discovery.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "setupapi.h"
#include "tessivo.h"
#include "tessivo_products.h"
#include "wtext.h"

namespace tessivo {
namespace {

constexpr DWORD kTextSize = 256;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The characters from `from` on, at most `count`, never past the end.
std::string Window(const std::string& text, std::size_t from, std::size_t count)
{
    // substr throws when the start lies past the end, so an id that stops early must give an empty
    // string here, which the readers below turn into 0.
    return from < text.size() ? text.substr(from, count) : std::string();
}

// "%i": decimal, octal after a leading 0, hexadecimal after 0x; nothing readable gives 0.
unsigned ReadInteger(const std::string& digits)
{
    const char* begin = digits.c_str();
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 0);
    return end == begin ? 0u : static_cast<unsigned>(value);
}

// Stops at the first character that is no hex digit, so a window reaching past the number does no
// harm: "12&R" gives 0x12.
unsigned ReadHex(const std::string& digits)
{
    const char* begin = digits.c_str();
    char* end = nullptr;
    const unsigned long value = std::strtoul(begin, &end, 16);
    return end == begin ? 0u : static_cast<unsigned>(value);
}

// "com1" becomes "(COM1)"; the closing bracket keeps COM1 from matching a friendly name with
// "(COM10)".
std::string ComPattern(const char* comName)
{
    std::string pattern(1, '(');
    pattern.append(plat::ToUpperA(comName)).append(1, ')');
    return pattern;
}

// Cuts text that is too long and zeroes the rest of the field, so the result is terminated and
// holds no stale bytes. `size` must be at least 1, or size - 1 wraps round.
void CopyText(char* out, std::size_t size, const std::string& text)
{
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    std::memset(out + n, 0, size - n);
}

// The present devices of the platform's list, read once; empty when the lookup fails.
std::vector<DeviceStrings> PresentDevices()
{
    std::vector<DeviceStrings> present;
    std::vector<GUID> classes(5);
    DWORD required = 0;
    // The class lookup only decides whether to go on: its GUIDs are not used below, where the set
    // is opened for all classes. Should five entries be too few, the list grows to the reported
    // count and is asked for once more.
    if (!SetupDiClassGuidsFromNameA("Ports", classes.data(), static_cast<DWORD>(classes.size()), &required)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0) return present;
        classes.resize(required);
        if (!SetupDiClassGuidsFromNameA("Ports", classes.data(), required, &required)) return present;
    }
    if (required == 0) return present;

    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return present;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA info{};
        // The call below checks the structure's size field, so it is set before each use.
        info.cbSize = sizeof info;
        if (!SetupDiEnumDeviceInfo(set, i, &info)) break;
        char friendly[kTextSize] = {}, id[kTextSize] = {}, description[kTextSize] = {};
        // A device lacking one of the three strings is skipped, and the loop goes on with the next
        // index.
        if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                               kTextSize, nullptr) ||
            !SetupDiGetDeviceInstanceIdA(set, &info, id, kTextSize, nullptr) ||
            !SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_DEVICEDESC, nullptr,
                                               reinterpret_cast<BYTE*>(description), kTextSize, nullptr))
            continue;
        present.push_back(DeviceStrings{plat::ToUpperA(id), friendly, description});
    }
    SetupDiDestroyDeviceInfoList(set);
    return present;
}

// Appends to `list` (which holds `start` entries) the devices of `present` whose instance id
// contains one of the filters, up to `maxCount` entries in all; answers the new count.
int EnumerateSerialDevices(const std::vector<DeviceStrings>& present, DeviceStrings* list, int maxCount,
                           const char* filter1, const char* filter2, int start)
{
    const std::string f1 = plat::ToUpperA(filter1);
    const std::string f2 = plat::ToUpperA(filter2);
    int count = start;
    for (const DeviceStrings& device : present) {
        // A list filled by an earlier pass takes nothing more.
        if (count >= maxCount) break;
        if (!Contains(device.instanceId, f1.c_str()) && !Contains(device.instanceId, f2.c_str())) continue;
        list[count++] = device;
    }
    return count;
}

} // namespace

Candidates CollectCandidates()
{
    const std::vector<DeviceStrings> present = PresentDevices();
    Candidates c;
    // The order matters: bridge devices come first and win the places when there are more than
    // ten. The second pass needs one filter only, so it gives the same text twice.
    c.count = EnumerateSerialDevices(present, c.list, kMaxCandidates, "Vid_0403&Pid_b95", "Vid_0403+Pid_b95", 0);
    c.count = EnumerateSerialDevices(present, c.list, kMaxCandidates, "Vid_2843&Pid_0", "Vid_2843&Pid_0", c.count);
    return c;
}

std::optional<std::string> MasterNameFor(const std::string& id)
{
    char name[32];
    for (const char* product : products::kBridgeSupported) {
        if (!Contains(id, product) || !Contains(id, products::kBridgeVendorText)) continue;
        // The number is read from five characters after the start of the product text. The mask
        // keeps it at 65535 or less, so "%05u" yields exactly five digits.
        const unsigned value = ReadInteger(Window(id, id.find(product) + 5, 8)) & 0xFFFF;
        std::snprintf(name, sizeof name, "USB2%05u", value);
        return name;
    }
    if (Contains(id, "PID_0") && Contains(id, products::kMasterVendorText)) {
        // The window starts at the 0 of "PID_0", so "PID_0A1F" reads "0A1F" and gives "USB200A1F".
        const unsigned value = ReadHex(Window(id, id.find("PID_0") + 4, 4)) & 0xFFFF;
        std::snprintf(name, sizeof name, "USB2%05X", value);
        return name;
    }
    return std::nullopt;
}

int GetMasterSerialName(const char* comName, char* masterName, const Candidates& candidates)
{
    // A COM name over seven characters leaves `masterName` untouched; the other failures fill it
    // with 15 blanks and a terminator.
    if (std::strlen(comName) > 7) return 0;
    const std::string pattern = ComPattern(comName);
    for (int i = 0; i < candidates.count; ++i) {
        if (!Contains(candidates.list[i].friendlyName, pattern.c_str())) continue;
        // A matching entry that yields no name does not end the search.
        if (auto name = MasterNameFor(candidates.list[i].instanceId)) {
            CopyText(masterName, 16, *name);
            return 1;
        }
    }
    CopyText(masterName, 16, std::string(15, ' '));
    return 0;
}

// Where several candidates carry the same COM name, the last one with a known vendor text decides,
// as each overwrites the verdict.
int IsSupportedMaster(const char* comName, const Candidates& candidates)
{
    const std::string pattern = ComPattern(comName);
    int verdict = 0;
    for (int i = 0; i < candidates.count; ++i) {
        const DeviceStrings& c = candidates.list[i];
        if (!Contains(c.friendlyName, pattern.c_str())) continue;
        if (Contains(c.instanceId, products::kBridgeVendorText)) {
            bool refused = false;
            for (const char* r : products::kBridgeRefused) refused = refused || Contains(c.instanceId, r);
            bool known = false;
            for (const char* s : products::kBridgeSupported) known = known || Contains(c.instanceId, s);
            // A refused product text outweighs a supported one in the same id.
            verdict = !refused && known ? 1 : 0;
        } else if (Contains(c.instanceId, products::kMasterVendorText)) {
            verdict = 0;
            for (const auto& product : products::kProducts)
                if (Contains(c.instanceId, product.pidText)) verdict = 1;
        }
    }
    return verdict;
}

} // namespace tessivo

using namespace tessivo;

extern "C" TESSIVO_API int IOL_GetUSBDevices(DeviceEntry* list, int maxEntries)
{
    const Candidates candidates = CollectCandidates();
    int written = 0;
    for (int i = 0; i < candidates.count && written < maxEntries; ++i) {
        const DeviceStrings& c = candidates.list[i];
        const auto name = MasterNameFor(c.instanceId);
        if (!name) continue;
        const std::size_t open = c.friendlyName.find("(COM");
        if (open == std::string::npos) continue;
        // For "Bridge (COM12)" the bracket is at 7 and its partner at 13, so five characters from
        // 8 on give "COM12".
        const std::size_t close = c.friendlyName.find(')', open);
        if (close == std::string::npos) continue;
        const std::string com = c.friendlyName.substr(open + 1, close - open - 1);
        // A shortened COM name could name another port, so the device is left out instead.
        if (com.size() >= sizeof list->comName) continue; // does not fit the entry
        // The entry is claimed only after every check has passed, which leaves no gaps in the
        // caller's list.
        DeviceEntry& e = list[written++];
        CopyText(e.comName, sizeof e.comName, com);
        CopyText(e.masterName, sizeof e.masterName, *name);
        CopyText(e.friendlyName, sizeof e.friendlyName, c.friendlyName);
    }
    return written;
}
