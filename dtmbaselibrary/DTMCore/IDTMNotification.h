// The DTM core's way of telling the frame that something happened. No operation throws: a frame
// that fails or lacks the receiving interface is logged and the caller carries on. The slot order
// is fixed; slot 5's name is spelled as the interface has always spelled it.
#pragma once
#include <string>
#include "wintypes.h"

class IDTMNotification {
public:
    virtual ~IDTMNotification() = default;
    virtual void SignalParameterChanged() = 0;
    virtual bool SignalSaveRequest() = 0;
    virtual void SignalFunctionChanged() = 0;
    virtual void SignalFunctionFinished(std::u16string invokeId, bool success) = 0;
    virtual void SingalApplicationClosed(std::u16string invokeId) = 0;
    virtual void SignalPreparedToRelease() = 0;
    virtual void SignalScanResponse(std::u16string invokeId, std::u16string response) = 0;
    virtual void SignalError(std::u16string message) = 0;
    virtual void SignalOnlineStateChanged(bool online) = 0;
    virtual void SignalPreparedToReleaseCommunication() = 0;
    virtual void SignalProgress(const std::u16string& title, std::int32_t percent, bool show) = 0;
    virtual void SignalUploadFinished(const std::u16string& identifier, bool success) = 0;
    virtual void SignalDownloadFinished(const std::u16string& identifier, bool success) = 0;
    virtual void SignalPrint(std::int32_t functionId, bool checkPrintable) = 0;
    virtual bool SignalAuditTrailTransaction(bool start) = 0;
    virtual void SignalAuditTrailEvent(const std::u16string& eventDocument) = 0;
    virtual void NotifyExplorerView1(const std::u16string& first, const std::u16string& second) = 0;
    virtual void NotifyExplorerView4(const std::u16string& first, const std::u16string& second) = 0;
    virtual void NotifyExplorerView3(const std::u16string& first, const std::u16string& second) = 0;
};
