/*
 * Answers the SetupDi calls for serial ports from the sysfs tree. Opening a set takes a snapshot
 * of the terminals that belong to a USB device and have a COM name; the later calls read that
 * snapshot through the handle and do not look at the tree again. A caller opens a set, enumerates
 * from index 0 until ERROR_NO_MORE_ITEMS, hands the filled SP_DEVINFO_DATA to the property and
 * instance id calls, and destroys the set. DevInst links these steps: it is the member's position
 * plus one. Tests can make calls fail through one fault table shared by the process.
 */
#include "setupapi.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>
#include "comnames.h"
#include "faulttable.h"
#include "wtext.h"

const GUID GUID_DEVCLASS_PORTS = plat::MakeGuid("4D36E978-E325-11CE-BFC1-08002BE10318");

namespace plat {
namespace {

// Sized from GetInstanceId, so that must stay the SetupCall enumerator with the highest value: a
// higher one would index past the table. constinit has the table ready before any dynamic
// initialiser runs.
constinit FaultTable<static_cast<std::size_t>(SetupCall::GetInstanceId) + 1> g_faults;

// Uses up one step of the call's fault, so it is asked once per API call, after the handle and
// pointer checks; calls refused there do not count. With skip 2 and times 1, two calls pass, the
// third fails with the error, and later ones pass.
bool Injected(SetupCall call)
{
    const auto fault = g_faults.Take(static_cast<std::size_t>(call));
    if (fault) SetLastError(fault->error);
    return fault.has_value();
}

struct Member {
    unsigned comNumber;
    std::string instanceId;
    std::string friendlyName;
    std::string description;
};

// The members are filled in before the handle is registered and do not change afterwards, which
// keeps a DevInst valid for as long as the set is open.
class DeviceInfoSet final : public KernelObject {
public:
    std::vector<Member> members;
};

// Gives the first line without trailing blanks or carriage return. A file that cannot be opened or
// is empty gives nullopt, while a blank line gives an empty string, so callers that need text test
// for both.
std::optional<std::string> ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::optional<std::string> RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// Accepts one to four hex digits without prefix or sign, so the value fits 16 bits: "10c4" grows
// as 0x1, 0x10, 0x10c, 0x10c4.
std::optional<unsigned> ParseHex16(const std::optional<std::string>& text)
{
    if (!text || text->empty() || text->size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : *text) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// Expects the "major:minor" form, so "188:0" becomes makedev(188, 0).
std::optional<dev_t> ReadDevNumber(const std::string& path)
{
    const auto text = ReadLine(path);
    unsigned major = 0, minor = 0;
    if (!text || std::sscanf(text->c_str(), "%u:%u", &major, &minor) != 2) return std::nullopt;
    return makedev(major, minor);
}

// What the tree says of one terminal device that belongs to a USB device and has a COM name.
struct Entry {
    unsigned comNumber;
    unsigned vid, pid;
    std::string serial, product;
};

// One terminal device of the tree, when it belongs to a USB device and has a COM name.
std::optional<Entry> Describe(const std::string& root, const std::string& realRoot, const std::string& tty)
{
    const std::string ttyDir = root + "/class/tty/" + tty;
    // The link is resolved first because cutting components off the unresolved path would climb
    // the class folder, not the device tree. A terminal without a device entry is dropped here.
    auto dir = RealPath(ttyDir + "/device");
    if (!dir) return std::nullopt;
    // Walk up to the USB device, never above the root.
    while (dir->size() > realRoot.size() && dir->compare(0, realRoot.size(), realRoot) == 0 &&
           !(Exists(*dir + "/idVendor") && Exists(*dir + "/idProduct"))) {
        // Each turn drops one component: from .../1-2/1-2:1.0/ttyUSB0 to .../1-2/1-2:1.0 to
        // .../1-2, where the two id files stand.
        dir->erase(dir->find_last_of('/'));
    }
    // The climb came down to the root without meeting a folder that has both id files, so the
    // terminal belongs to no USB device.
    if (dir->size() <= realRoot.size()) return std::nullopt;
    const auto vid = ParseHex16(ReadLine(*dir + "/idVendor"));
    const auto pid = ParseHex16(ReadLine(*dir + "/idProduct"));
    if (!vid || !pid) return std::nullopt;
    const auto com = ComNameForTty(tty, ReadDevNumber(ttyDir + "/dev"));
    if (!com) return std::nullopt;

    auto serial = ReadLine(*dir + "/serial");
    // A device without a serial number goes by its folder name, such as "1-2". That names the port
    // it is plugged into, so its instance id changes when it is moved to another port.
    if (!serial || serial->empty()) serial = dir->substr(dir->find_last_of('/') + 1);
    auto product = ReadLine(*dir + "/product");
    if (!product || product->empty()) product = "USB Serial Device";
    // Drops the "COM" prefix, so "COM12" gives 12. std::stoul throws when no digits follow, so
    // this relies on the form of the name ComNameForTty returns.
    return Entry{static_cast<unsigned>(std::stoul(com->substr(3))), *vid, *pid, *serial, *product};
}

// Vendor 0x0403, product 0x6001, serial "A1" and COM number 5 give the id USB\VID_0403&PID_6001\A1
// and a friendly name ending in " (COM5)". The formatted part takes 22 characters and a
// terminator, which fits ids because ParseHex16 allows no more than four digits.
Member Present(const Entry& e)
{
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", e.vid, e.pid);
    const std::string com = "COM" + std::to_string(e.comNumber);
    return Member{e.comNumber, ids + e.serial, e.product + " (" + com + ")", e.product};
}

// A tree that cannot be read gives an empty list and sets no error, so the caller sees a set
// without devices.
std::vector<Member> Snapshot()
{
    const std::string root = SysfsRoot();
    std::vector<Member> members;
    const auto realRoot = RealPath(root);
    if (!realRoot) return members;
    DIR* d = opendir((root + "/class/tty").c_str());
    if (!d) return members;
    std::vector<std::string> ttys;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ttys.emplace_back(e->d_name);
    closedir(d);
    std::vector<Entry> entries;
    for (const auto& tty : ttys)
        if (auto e = Describe(root, *realRoot, tty)) entries.push_back(std::move(*e));
    // The loop below merges neighbours only, so equal COM numbers must stand together. Ordering by
    // serial as well keeps a merged serial number the same whatever order readdir returned the
    // names in.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.comNumber, a.serial) < std::tie(b.comNumber, b.serial); });
    // A COM name opens one device. Two entries that claim it (an entry a device left behind when
    // it went without the system removing it, and the device that came after it under the same
    // number) cannot tell which of them is the device: taking either one's serial number could
    // take the unit that went for the one that came. The device is listed once, as a unit that
    // is neither: its serial number is theirs together, which no single unit has.
    for (std::size_t i = 0; i < entries.size();) {
        // With entries 3/A, 3/B and 5/C, the first turn ends at 2 and lists COM3 with serial
        // "A+B"; the next starts at 2 and lists COM5 with "C". Ids and product text come from the
        // first entry of the group.
        std::size_t end = i + 1;
        Entry unit = entries[i];
        for (; end < entries.size() && entries[end].comNumber == unit.comNumber; ++end)
            unit.serial += "+" + entries[end].serial;
        members.push_back(Present(unit));
        i = end;
    }
    return members;
}

std::shared_ptr<DeviceInfoSet> SetFor(HDEVINFO h)
{
    auto set = LookupHandleAs<DeviceInfoSet>(h);
    if (!set) SetLastError(ERROR_INVALID_HANDLE);
    return set;
}

// The result points into the set's vector, so the caller receives the owning pointer in `set` and
// must keep it while using the member. DevInst counts from 1: for two members 1 and 2 are
// accepted, while 3 and the 0 of a zeroed structure are refused.
const Member* MemberFor(HDEVINFO h, SP_DEVINFO_DATA* data, std::shared_ptr<DeviceInfoSet>& set)
{
    set = SetFor(h);
    if (!set) return nullptr;
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->DevInst == 0 ||
        data->DevInst > set->members.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set->members[data->DevInst - 1];
}

// The needed size counts the terminator, so "COM5" needs 5. It is reported before the buffer is
// checked, which lets a caller ask with a null buffer and call again. Text that does not fit is
// not copied in part.
BOOL CopyText(const std::string& text, char* buffer, DWORD size, DWORD* required)
{
    const DWORD need = static_cast<DWORD>(text.size() + 1);
    if (required) *required = need;
    if (!buffer || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), need);
    return TRUE;
}

} // namespace

// Replaces whatever was left of an earlier fault for the same call, its skip count included.
void InjectSetupFault(SetupCall call, DWORD error, int times, int skip)
{
    g_faults.Set(static_cast<std::size_t>(call), InjectedFault{error, times, skip, -1});
}

void ClearSetupFaults() { g_faults.Clear(); }

} // namespace plat

BOOL SetupDiClassGuidsFromNameA(LPCSTR className, GUID* list, DWORD listSize, DWORD* requiredSize)
{
    if (!className || !requiredSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (plat::Injected(plat::SetupCall::ClassGuidsFromName)) return FALSE;
    // An unknown class name is a success with a count of zero, not an error. The comparison
    // ignores case.
    if (plat::ToUpperA(className) != "PORTS") {
        *requiredSize = 0;
        return TRUE;
    }
    *requiredSize = 1;
    // The count is already stored, so a call without a list fails but tells the caller to make
    // room for one GUID.
    if (!list || listSize < 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    list[0] = GUID_DEVCLASS_PORTS;
    return TRUE;
}

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags)
{
    if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (plat::Injected(plat::SetupCall::GetClassDevs)) return INVALID_HANDLE_VALUE;
    auto set = std::make_shared<plat::DeviceInfoSet>();
    // classGuid may be null only with DIGCF_ALLCLASSES, so the flag has to be tested before the
    // pointer is followed. Any other class gets a valid handle to an empty set.
    if ((flags & DIGCF_ALLCLASSES) || *classGuid == GUID_DEVCLASS_PORTS) set->members = plat::Snapshot();
    return plat::RegisterHandle(set);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, SP_DEVINFO_DATA* data)
{
    auto set = plat::SetFor(h);
    if (!set) return FALSE;
    // The caller must set cbSize before the call; it is checked, not filled in.
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (plat::Injected(plat::SetupCall::EnumDeviceInfo)) return FALSE;
    if (index >= set->members.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->ClassGuid = GUID_DEVCLASS_PORTS;
    data->DevInst = index + 1;
    data->Reserved = 0;
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO h, SP_DEVINFO_DATA* data, DWORD property, DWORD* dataType,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize)
{
    std::shared_ptr<plat::DeviceInfoSet> set;
    const plat::Member* m = plat::MemberFor(h, data, set);
    if (!m) return FALSE;
    if (plat::Injected(plat::SetupCall::GetProperty)) return FALSE;
    const std::string* text = property == SPDRP_FRIENDLYNAME ? &m->friendlyName
                              : property == SPDRP_DEVICEDESC ? &m->description
                                                             : nullptr;
    // Only the friendly name and the description are kept; any other property fails with
    // ERROR_INVALID_DATA.
    if (!text) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Set before the copy, so the type is known even when the buffer turns out too small.
    if (dataType) *dataType = REG_SZ;
    return plat::CopyText(*text, reinterpret_cast<char*>(buffer), bufferSize, requiredSize);
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO h, SP_DEVINFO_DATA* data, LPSTR buffer, DWORD bufferSize,
                                 DWORD* requiredSize)
{
    std::shared_ptr<plat::DeviceInfoSet> set;
    const plat::Member* m = plat::MemberFor(h, data, set);
    if (!m) return FALSE;
    if (plat::Injected(plat::SetupCall::GetInstanceId)) return FALSE;
    return plat::CopyText(m->instanceId, buffer, bufferSize, requiredSize);
}

// The typed close refuses a handle of another kind, and no injected fault applies here.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h)
{
    return plat::CloseHandleAs<plat::DeviceInfoSet>(h) ? TRUE : FALSE;
}
