/*
 * Fills the version record and the processor architecture from uname and adds the distribution
 * name from /etc/os-release. The provider in use is a shared pointer behind a mutex; callers get
 * their own reference, so a replaced provider lives on until its last user lets go.
 */
#include "SystemInfo/CLinuxOsInfoProvider.h"
#include <sys/utsname.h>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

namespace {

// "6.1.0-18-amd64" gives 6, 1 and 0.
void ParseRelease(const char* release, OsVersionRecord& record)
{
    DWORD* fields[] = {&record.majorVersion, &record.minorVersion, &record.buildNumber};
    const char* p = release;
    for (DWORD* field : fields) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(p, &end, 10);
        if (end == p) break;
        *field = static_cast<DWORD>(value);
        // "6.1-rc2" stops at the hyphen after two fields.
        if (*end != '.') break;
        p = end + 1;
    }
}

// PRETTY_NAME of /etc/os-release, without its quotes.
std::string DistributionName()
{
    std::ifstream file("/etc/os-release");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        // Quotes are removed only as a matching pair; other values are answered unchanged.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

bool CLinuxOsInfoProvider::ReadVersion(OsVersionRecord& record)
{
    struct utsname names{};
    if (::uname(&names) != 0) return false;
    // Reset first, because ParseRelease leaves alone the fields it finds no number for.
    record = OsVersionRecord{};
    record.platformId = kPlatformLinux;
    ParseRelease(names.release, record);
    const std::string distribution = DistributionName();
    record.systemName = std::string(names.sysname) + " " + names.release;
    if (!distribution.empty()) record.systemName += " (" + distribution + ")";
    return true;
}

WORD CLinuxOsInfoProvider::ReadProcessorArchitecture()
{
    struct utsname names{};
    if (::uname(&names) != 0) return kProcessorArchitectureUnknown;
    const std::string machine = names.machine;
    if (machine == "x86_64") return kProcessorArchitectureAmd64;
    // Matches "i386" as well as "i686": the second character may be anything.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return kProcessorArchitectureX86;
    return kProcessorArchitectureUnknown;
}

namespace {
std::mutex g_providerLock;
std::shared_ptr<IOsInfoProvider>& Provider()
{
    // Created on first use, so it is ready even when another file's static initialisation asks for
    // it.
    static std::shared_ptr<IOsInfoProvider> provider = std::make_shared<CLinuxOsInfoProvider>();
    return provider;
}
} // namespace

std::shared_ptr<IOsInfoProvider> CurrentOsInfoProvider()
{
    std::lock_guard<std::mutex> guard(g_providerLock);
    return Provider();
}

std::shared_ptr<IOsInfoProvider> SetOsInfoProvider(std::shared_ptr<IOsInfoProvider> provider)
{
    std::lock_guard<std::mutex> guard(g_providerLock);
    // Null brings back the Linux provider, so CurrentOsInfoProvider does not answer null.
    if (!provider) provider = std::make_shared<CLinuxOsInfoProvider>();
    return std::exchange(Provider(), std::move(provider));
}
