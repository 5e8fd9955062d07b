// The frame's scan of the DTM's IO-Link channel: brings the port up for the device DTMs, reads
// the connected device's identification and answers one scan identification document, or the
// empty one when no device answers. A port that was down before the scan is down again after it.
#pragma once
#include "Communication/CJobScanBase.h"

class CSimpleIOLinkDriver;

class CCommJobScan : public CJobScanBase {
public:
    // `notification` (not owned) is the DTM: it hears the progress and gets the answer.
    CCommJobScan(IJobEnvironment* environment, IDTMNotification* notification, CSimpleIOLinkDriver& driver);

    // The longest device text the document carries.
    static constexpr std::size_t kMaxTextLength = 64;
    // The pause before the port is brought up, so that the frame shows the progress first.
    static constexpr DWORD kStartDelayMs = 500;

protected:
    void DoExecute() override;

private:
    // The device text of an ISDU index (subindex 0); empty when the read fails.
    std::u16string ReadText(WORD index);

    CSimpleIOLinkDriver& m_driver;
    IDTMNotification* m_notification;
};
