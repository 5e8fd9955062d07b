// The operating system's name and version for the log header, read once at construction.
#pragma once
#include <memory>
#include <string>
#include "SystemInfo/IOsInfoProvider.h"

class CWinOSInfo {
public:
    // Reads the system through the current provider.
    CWinOSInfo();
    explicit CWinOSInfo(IOsInfoProvider& provider);
    virtual ~CWinOSInfo() = default;

    std::u16string GetOSName() const;
    // "<major>.<minor>.<build> build <build>"; empty when the version could not be read.
    std::u16string GetVersionText() const;
    bool IsValid() const noexcept { return m_valid; }

private:
    void Read(IOsInfoProvider& provider);

    bool m_valid = false;
    OsVersionRecord m_version;
    WORD m_processorArchitecture = kProcessorArchitectureUnknown;
    DWORD m_edition = 0;
    int m_serverR2 = 0;
};
