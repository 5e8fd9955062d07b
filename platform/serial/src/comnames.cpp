/*
 * Translates between COM port names and Linux tty devices in both directions. A directory of
 * symbolic links, named by an environment variable, takes precedence; fixed number ranges supply
 * the name or device where no link applies. Names are normalized before lookup, and the directory
 * is read afresh on each lookup, so no state is kept between calls.
 */
#include "comnames.h"
#include <algorithm>
#include <cctype>
#include <charconv>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "process.h"

namespace plat {
namespace {

struct Range {
    const char* prefix;
    unsigned firstCom;
    unsigned count;
};
// The ranges must not overlap, or a COM number would map back to the wrong tty. ttyS0 is COM1,
// ttyUSB0 is COM100 and ttyACM499 is COM999; higher numbers come only from the port map.
constexpr Range kRanges[] = {{"ttyS", 1, 99}, {"ttyUSB", 100, 400}, {"ttyACM", 500, 500}};

std::optional<unsigned> ParseNumber(const std::string& text)
{
    // Refusing leading zeros gives each number one spelling: "0" passes, "01" does not.
    if (text.empty() || text.size() > 4 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end check rejects text such as "1a".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct PortMapEntry {
    unsigned number;
    std::string name;
    std::string target;
};

std::vector<PortMapEntry> ReadPortMap()
{
    std::vector<PortMapEntry> entries;
    const auto dir = PortMapDirectory();
    if (!dir) return entries;
    DIR* d = opendir(dir->c_str());
    if (!d) return entries;
    while (dirent* e = readdir(d)) {
        const auto name = NormalizeComName(e->d_name);
        if (!name || *name != e->d_name) continue; // the map spells its names in upper case
        const std::string link = *dir + "/" + e->d_name;
        char buf[4096];
        const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
        // Entries that are not symbolic links fail here and are skipped.
        if (n <= 0) continue;
        // readlink adds no terminator, so the length must come from n.
        std::string target(buf, static_cast<std::size_t>(n));
        if (target[0] != '/') target = *dir + "/" + target;
        // Dereferencing is valid because NormalizeComName has already parsed these same digits.
        entries.push_back({*ParseNumber(name->substr(3)), *name, target});
    }
    closedir(d);
    // readdir order is unspecified; sorting makes ComNameForTty pick the lowest number when
    // several links lead to one device.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.number < b.number; });
    return entries;
}

} // namespace

std::string SysfsRoot()
{
    auto root = GetEnv("IOLINK_SYSFS_ROOT");
    if (!root || root->empty()) return "/sys";
    while (root->size() > 1 && root->back() == '/') root->pop_back();
    return *root;
}

std::optional<std::string> PortMapDirectory()
{
    auto dir = GetEnv("IOLINK_COM_PORTS");
    if (!dir || dir->empty()) return std::nullopt;
    return dir;
}

std::optional<std::string> NormalizeComName(const std::string& name)
{
    if (name.size() < 4 || name.size() > 7) return std::nullopt;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.compare(0, 3, "COM") != 0) return std::nullopt;
    const auto number = ParseNumber(upper.substr(3));
    if (!number || *number == 0) return std::nullopt;
    return upper;
}

std::optional<std::string> DefaultComNameForTty(const std::string& tty)
{
    for (const Range& r : kRanges) {
        const std::string prefix = r.prefix;
        if (tty.compare(0, prefix.size(), prefix) != 0) continue;
        const auto k = ParseNumber(tty.substr(prefix.size()));
        // The index counts from zero, so ttyS98 becomes COM99 and ttyS99 has no default name.
        if (!k || *k >= r.count) return std::nullopt;
        return "COM" + std::to_string(r.firstCom + *k);
    }
    return std::nullopt;
}

std::optional<std::string> DefaultTtyForComName(const std::string& comName)
{
    const auto name = NormalizeComName(comName);
    if (!name) return std::nullopt;
    const unsigned n = *ParseNumber(name->substr(3));
    for (const Range& r : kRanges)
        if (n >= r.firstCom && n < r.firstCom + r.count) return std::string(r.prefix) + std::to_string(n - r.firstCom);
    return std::nullopt;
}

std::optional<std::string> ResolveComName(const std::string& comName)
{
    const auto name = NormalizeComName(comName);
    if (!name) return std::nullopt;
    for (const auto& e : ReadPortMap())
        if (e.name == *name) return e.target;
    if (const auto tty = DefaultTtyForComName(*name)) return "/dev/" + *tty;
    return std::nullopt;
}

std::optional<std::string> ComNameForTty(const std::string& tty, std::optional<dev_t> rdev)
{
    const std::string node = "/dev/" + tty;
    const auto map = ReadPortMap();
    for (const auto& e : map) {
        if (e.target == node) return e.name;
        // stat follows further links, so a target that is an alias of the device still matches by
        // device number.
        struct stat st {};
        if (rdev && stat(e.target.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == *rdev) return e.name;
    }
    const auto name = DefaultComNameForTty(tty);
    // A map entry that takes the default name for another device hides this one: the name
    // would open something else.
    if (name && std::any_of(map.begin(), map.end(), [&](auto& e) { return e.name == *name; })) return std::nullopt;
    return name;
}

} // namespace plat
