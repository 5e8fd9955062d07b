/*
 * Answers a scan by bringing the port up, taking the numbers from the direct page that GetMode
 * fills and the texts from ISDU reads, and building one document from both. DoExecute records
 * whether the port was in use before it calls Connect, because afterwards the two cases look
 * alike, and that record decides whether the port is let go at the end. The branches with and
 * without a device meet again there, so both finish the progress and set a result.
 */
#include "IOLink/CCommJobScan.h"
#include <array>
#include <cstring>
#include "DTMCore/IDTMNotification.h"
#include "Exceptions/CBaseException.h"
#include "IOLink/CIOLinkXMLBuilder.h"
#include "IOLink/CSimpleIOLinkDriver.h"
#include "IOLink/CommJobSupport.h"
#include "clock.h"
#include "wtext.h"

namespace {

constexpr int kDevice = CSimpleIOLinkDriver::kDeviceClient;
constexpr WORD kProductIdIndex = 0x13;
constexpr WORD kHardwareRevisionIndex = 0x16;
constexpr WORD kFirmwareRevisionIndex = 0x17;
constexpr BYTE kTextRequestLength = 4;

} // namespace

CCommJobScan::CCommJobScan(IJobEnvironment* environment, IDTMNotification* notification, CSimpleIOLinkDriver& driver)
    : CJobScanBase(environment, notification), m_driver(driver), m_notification(notification)
{
}

std::u16string CCommJobScan::ReadText(WORD index)
{
    // One byte more than a text may hold, so that the text always ends in a zero.
    std::array<BYTE, kMaxTextLength + 1> text{};
    int length = 0;
    m_driver.ReadIsdu(kDevice, index, 0, std::span<BYTE>(text.data(), kMaxTextLength), kTextRequestLength, length);
    const char* chars = reinterpret_cast<const char*>(text.data());
    // The text ends at its first zero, so padding is dropped: 'A', 'B', 0, 0 gives "AB". A device
    // text that fills all 64 bytes without a zero is taken whole.
    return plat::AnsiToUtf16(std::string(chars, strnlen(chars, kMaxTextLength)));
}

void CCommJobScan::DoExecute()
{
    const std::u16string origin = FormatSourceLocation(u"CCommJobScan::DoExecute");
    CommJobSupport::LogMessage(*GetEnvironment(), origin, u"Begin of Scan");
    m_notification->SignalProgress(u"Scanning ...", 50, true);
    Sleep(kStartDelayMs);

    // A device DTM's port stays up; one brought up for the scan goes down again.
    const bool wasConnected = m_driver.clientConnected[kDevice].load() != 0;
    CIOLinkXMLBuilder builder;
    std::u16string document;
    if (m_driver.Connect(kDevice, 0) != 0) {
        ModeInfoEx mode{};
        m_driver.GetMode(kDevice, mode);
        CommJobSupport::LogMessage(*GetEnvironment(), origin, u"device has been found");
        const BYTE* page = mode.directPage;
        CIOLinkXMLBuilder::ScanIdentity identity;
        identity.ioLinkRevision = page[4];
        // Numbers of several bytes stand in the page with the high byte first: 1, 2, 3 at offsets
        // 9 to 11 give the device id 1 * 65536 + 2 * 256 + 3 = 66051.
        identity.vendorId = page[7] * 256 + page[8];
        identity.deviceId = page[9] * 65536 + page[10] * 256 + page[11];
        identity.functionId = page[12] * 256 + page[13];
        identity.productId = ReadText(kProductIdIndex);
        identity.hardwareRevision = ReadText(kHardwareRevisionIndex);
        identity.firmwareRevision = ReadText(kFirmwareRevisionIndex);
        document = builder.BuildScanIdentification(identity);
    } else {
        document = builder.BuildEmptyScanIdentification();
    }
    if (!wasConnected) m_driver.Disconnect(kDevice);
    m_notification->SignalProgress(u"Scan finished", 100, false);
    SetResult(document);
    CommJobSupport::LogDetails(*GetEnvironment(), origin, document);
}
