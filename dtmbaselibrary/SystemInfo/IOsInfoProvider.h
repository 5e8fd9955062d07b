// Where the operating-system description comes from: the records the original platform
// answered, read on Linux from uname and /etc/os-release, or scripted by tests.
#pragma once
#include <memory>
#include <string>
#include "wintypes.h"

struct OsVersionRecord {
    DWORD majorVersion = 0;
    DWORD minorVersion = 0;
    DWORD buildNumber = 0;
    DWORD platformId = 0;        // 2: the NT family; kPlatformLinux: Linux
    std::string servicePack;     // 8-bit text
    WORD suiteMask = 0;
    BYTE productType = 0;        // 1: workstation
    std::string systemName;      // the system's own name where the platform is not the NT family
};

inline constexpr DWORD kPlatformNT = 2;
inline constexpr DWORD kPlatformLinux = 0x4C58;
inline constexpr WORD kProcessorArchitectureX86 = 0;
inline constexpr WORD kProcessorArchitectureAmd64 = 9;
inline constexpr WORD kProcessorArchitectureUnknown = 0xFFFF;

class IOsInfoProvider {
public:
    virtual ~IOsInfoProvider() = default;
    // False when the version cannot be read.
    virtual bool ReadVersion(OsVersionRecord& record) = 0;
    virtual WORD ReadProcessorArchitecture() = 0;
    // The edition number for the given version (0 for none).
    virtual DWORD GetProductInfo(DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor) = 0;
    // A system metric (89: the second server release).
    virtual int GetSystemMetric(int index) = 0;
};

// The provider in use (the Linux one unless a test installed another); answers the previous one.
std::shared_ptr<IOsInfoProvider> CurrentOsInfoProvider();
std::shared_ptr<IOsInfoProvider> SetOsInfoProvider(std::shared_ptr<IOsInfoProvider> provider);
