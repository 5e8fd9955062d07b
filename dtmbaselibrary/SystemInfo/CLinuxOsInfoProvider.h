/*
 * Answers 0 for edition and system metrics, which CWinOSInfo asks for only when the platform is
 * NT.
 */
#pragma once
#include "SystemInfo/IOsInfoProvider.h"

// Reads what Linux has.
class CLinuxOsInfoProvider : public IOsInfoProvider {
public:
    bool ReadVersion(OsVersionRecord& record) override;
    WORD ReadProcessorArchitecture() override;
    DWORD GetProductInfo(DWORD, DWORD, DWORD, DWORD) override { return 0; }
    int GetSystemMetric(int) override { return 0; }
};
