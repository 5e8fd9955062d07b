// The DTM's notifications as a test needs them when it listens to one or two: every operation
// does nothing (and the two that answer, answer true); a double overrides what it records.
#pragma once
#include "DTMCore/IDTMNotification.h"

namespace testsupport {

class QuietNotification : public IDTMNotification {
public:
    void SignalParameterChanged() override {}
    bool SignalSaveRequest() override { return true; }
    void SignalFunctionChanged() override {}
    void SignalFunctionFinished(std::u16string, bool) override {}
    void SingalApplicationClosed(std::u16string) override {}
    void SignalPreparedToRelease() override {}
    void SignalScanResponse(std::u16string, std::u16string) override {}
    void SignalError(std::u16string) override {}
    void SignalOnlineStateChanged(bool) override {}
    void SignalPreparedToReleaseCommunication() override {}
    void SignalProgress(const std::u16string&, std::int32_t, bool) override {}
    void SignalUploadFinished(const std::u16string&, bool) override {}
    void SignalDownloadFinished(const std::u16string&, bool) override {}
    void SignalPrint(std::int32_t, bool) override {}
    bool SignalAuditTrailTransaction(bool) override { return true; }
    void SignalAuditTrailEvent(const std::u16string&) override {}
    void NotifyExplorerView1(const std::u16string&, const std::u16string&) override {}
    void NotifyExplorerView4(const std::u16string&, const std::u16string&) override {}
    void NotifyExplorerView3(const std::u16string&, const std::u16string&) override {}
};

} // namespace testsupport
