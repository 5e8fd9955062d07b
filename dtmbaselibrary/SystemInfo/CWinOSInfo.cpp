/*
 * Turns a provider's raw version record into the texts for the log. Construction runs Read, which
 * stores the record, the architecture and, for some NT versions only, the edition or the R2
 * metric. The getters then work from these stored values and never ask the provider again. For
 * example, NT 6.1 with edition 1 on AMD64 and no service pack gives "Microsoft Windows 7 Ultimate
 * Edition, 64-bit".
 */
#include "SystemInfo/CWinOSInfo.h"
#include <cstdio>
#include "wtext.h"

namespace {

const char* const kOtherOs = "Microsoft OS other than Windows 2000, XP, 2003 Server, 2008 Server, Vista, 7";
constexpr int kSystemMetricServerR2 = 89;
constexpr WORD kSuitePersonal = 0x200;
constexpr BYTE kWorkstation = 1;

// The edition number is the index into the table, so the order of entries matters and repeated
// names must stay. Numbers past the last entry, 25, give null, and GetOSName then appends no
// edition.
const char* EditionText(DWORD edition)
{
    static const char* const kEditions[] = {
        "An unknown NAME_PRODUCT",
        "Ultimate Edition",
        "Home Basic Edition",
        "Home Premium Edition",
        "Enterprise Edition",
        "Home Basic Edition",
        "Business Edition",
        "Server Standard Edition (full installation)",
        "Server Datacenter Edition (full installation)",
        "Small Business Server",
        "Server Enterprise Edition (full installation)",
        "Starter Edition",
        "Server Datacenter Edition (core installation)",
        "Server Standard Edition (core installation)",
        "Server Enterprise Edition (core installation)",
        "Server Enterprise Edition for Itanium-based Systems",
        "Business Edition",
        "Web Server Edition (full installation)",
        "Cluster Server Edition",
        "Home Server Edition",
        "Storage Server Express Edition",
        "Storage Server Standard Edition",
        "Storage Server Workgroup Edition",
        "Storage Server Enterprise Edition",
        "Server for Small Business Edition",
        "Small Business Server Premium Edition",
    };
    return edition < std::size(kEditions) ? kEditions[edition] : nullptr;
}

} // namespace

// The temporary shared pointer lives until Read returns, so replacing the current provider
// meanwhile cannot destroy the one being read.
CWinOSInfo::CWinOSInfo() { Read(*CurrentOsInfoProvider()); }

CWinOSInfo::CWinOSInfo(IOsInfoProvider& provider) { Read(provider); }

void CWinOSInfo::Read(IOsInfoProvider& provider)
{
    try {
        m_valid = provider.ReadVersion(m_version);
        m_processorArchitecture = provider.ReadProcessorArchitecture();
        // Editions are asked for only on major version 6; elsewhere m_edition stays 0.
        if (m_valid && m_version.platformId == kPlatformNT && m_version.majorVersion == 6)
            m_edition = provider.GetProductInfo(6, 0, 0, 0);
        if (m_valid && m_version.platformId == kPlatformNT && m_version.majorVersion == 5 &&
            m_version.minorVersion == 2)
            m_serverR2 = provider.GetSystemMetric(kSystemMetricServerR2);
    } catch (...) {
        // An exception from a later query also discards a version already read, so both getters
        // return empty text and construction does not fail.
        m_valid = false;
    }
}

std::u16string CWinOSInfo::GetVersionText() const
{
    if (!m_valid) return {};
    // Large enough: four ints of at most 11 characters plus the fixed text need 54 bytes with the
    // terminator.
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d build %d", static_cast<int>(m_version.majorVersion),
                  static_cast<int>(m_version.minorVersion), static_cast<int>(m_version.buildNumber),
                  static_cast<int>(m_version.buildNumber));
    return plat::AnsiToUtf16(buffer);
}

std::u16string CWinOSInfo::GetOSName() const
{
    if (!m_valid) return {};
    const DWORD major = m_version.majorVersion;
    const DWORD minor = m_version.minorVersion;
    std::string name;
    if (m_version.platformId == kPlatformLinux) {
        name = m_version.systemName;
    } else if (m_version.platformId != kPlatformNT || major <= 4) {
        // Returns at once, so no edition, bitness or service pack follows this text.
        return plat::AnsiToUtf16(kOtherOs);
    } else {
        name = "Microsoft ";
        if (major == 6) {
            if (minor == 0) name += m_version.productType == kWorkstation ? "Windows Vista" : "Windows Server 2008";
            else if (minor == 1) name += "Windows 7";
            else name = kOtherOs;
            if (const char* edition = EditionText(m_edition)) {
                name += ' ';
                name += edition;
            }
        } else if (major == 5 && minor == 2) {
            // Version 5.2 is shared by a workstation and the servers, so the product type decides
            // first and the R2 metric only separates the servers.
            if (m_version.productType == kWorkstation) name += "Windows XP Professional";
            else if (m_serverR2 == 0) name += "Windows Server 2003";
            else name += "Windows Server 2003 R2";
        } else if (major == 5 && minor == 1) {
            name += (m_version.suiteMask & kSuitePersonal) ? "Windows XP Home Edition" : "Windows XP Professional";
        } else if (major == 5 && minor == 0) {
            name += m_version.productType == kWorkstation ? "Windows 2000 Professional" : "Windows 2000 Server";
        }
    }
    // Windows 2000 (5.0) gets no bitness suffix; an architecture other than x86 or AMD64 adds none
    // either.
    const bool withBitness = m_version.platformId == kPlatformLinux || major == 6 ||
                             (major == 5 && (minor == 2 || minor == 1));
    if (withBitness) {
        if (m_processorArchitecture == kProcessorArchitectureAmd64) name += ", 64-bit";
        else if (m_processorArchitecture == kProcessorArchitectureX86) name += ", 32-bit";
    }
    if (!m_version.servicePack.empty()) {
        name += ',';
        name += m_version.servicePack;
    }
    // The Linux provider reads its names as UTF-8.
    return m_version.platformId == kPlatformLinux ? plat::Utf8ToUtf16(name) : plat::AnsiToUtf16(name);
}
