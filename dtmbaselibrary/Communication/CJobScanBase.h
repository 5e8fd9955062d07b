// The base of the job that scans the channel for devices on behalf of the frame. It answers the
// frame through the DTM's notifications, not a device DTM, so it needs no connection. The one scan
// job whose Execute is in progress is known process-wide, so that the frame can cancel it by its
// invoke id: the device's work is not interrupted, but its answer is dropped.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include "Communication/AddressRange.h"
#include "Communication/CCommonJobBase.h"

class IDTMNotification;

class CJobScanBase : public CCommonJobBase {
public:
    // What the request asks for.
    enum ScanMode : std::int32_t { ScanModeNone = 0, ScanModeAllAddresses = 1, ScanModeOpenGui = 2, ScanModeRanges = 3 };

    // `notification` (not owned) receives the answer and the error message.
    CJobScanBase(IJobEnvironment* environment, IDTMNotification* notification);
    ~CJobScanBase() override;

    // On the frame's thread: 551 for an empty invoke id; a request that is not an XML document
    // fails with the loader's 526.
    void InitializeBase(const std::u16string& invokeId, const std::u16string& scanRequest, bool cancelable);

    // Ends the running registration; unless the scan was cancelled, keeps the answer and queues
    // the job for delivery (at most once).
    void SetResult(const std::u16string& response);

    // Runs the device's scan while registered as the running scan; a failed scan shows the
    // frame the error message of 576 and answers with an empty topology.
    void Execute() override;
    // Hands the answer to the DTM's SignalScanResponse, unless the scan was cancelled.
    void DeliverResult() override;
    void MatchesConnection(const std::u16string& communicationReference, bool& matches) override;

    virtual bool IsCancelable();
    virtual bool IsAborted();
    virtual void Abort();

    // Aborts the running scan when it is cancelable and has exactly this invoke id.
    static bool CancelRunningScan(const std::u16string& invokeId);
    static void RegisterRunningScan(CJobScanBase* job);
    // Only when `job` is the one registered.
    static void UnregisterRunningScan(CJobScanBase* job);

    const std::u16string& GetInvokeId() const { return m_invokeId; }
    const std::u16string& GetResponse() const { return m_response; }
    std::int32_t GetScanMode() const { return m_scanMode; }
    const std::vector<std::unique_ptr<AddressRange>>& GetAddressRanges() const { return m_addressRanges; }
    const std::u16string& GetBusCategory() const { return m_busCategory; }

protected:
    // The device part's scan; ends with SetResult or throws.
    virtual void DoExecute() = 0;

private:
    void ParseScanRequest(const std::u16string& scanRequest);

    bool m_cancelable = false;
    std::atomic<bool> m_aborted{false};
    std::u16string m_invokeId;
    std::u16string m_response;
    IDTMNotification* m_notification;
    std::int32_t m_scanMode = ScanModeNone;
    std::vector<std::unique_ptr<AddressRange>> m_addressRanges;
    std::u16string m_busCategory;
    bool m_resultQueued = false;
};
