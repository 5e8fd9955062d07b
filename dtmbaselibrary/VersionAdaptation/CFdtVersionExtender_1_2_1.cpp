#include "VersionAdaptation/CFdtVersionExtender_1_2_1.h"
#include <array>
#include <cstddef>

namespace {

// One row per callback id, one column per DTM state (Up, NewCreated, NewEnabled, ExistingCreated,
// Running, Configured, GoingOffline, Online, GoingOnline, Destroyed, CommunicationSet, Zombie);
// 1 allows the call. Entry of a callback in a state: callback id * 12 + state.
constexpr std::array<unsigned char, FrameCallbackIdCount * DTMStateCount> CallbackPermissions = {
    // Up NC NE EC Ru Co GOff On GOn De CS Zo
    0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, //  0 IFdtContainer::GetXMLSchemaPath
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, //  1 IFdtContainer::LockDataSet
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, //  2 IFdtContainer::SaveRequest
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, //  3 IFdtContainer::UnlockDataSet
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, //  4 IDtmEvents::OnApplicationClosed
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, //  5 IDtmEvents::OnDownloadFinished
    0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, //  6 IDtmEvents::OnErrorMessage
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, //  7 IDtmEvents::OnFunctionChanged
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, //  8 IDtmEvents::OnChannelFunctionChanged
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, //  9 IDtmEvents::OnInvokedFunctionFinished
    0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, // 10 IDtmEvents::OnNavigation
    0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, // 11 IDtmEvents::OnOnlineStateChanged
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, // 12 IDtmEvents::OnParameterChanged
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, // 13 IDtmEvents::OnPreparedToRelease
    0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, // 14 IDtmEvents::OnPreparedToReleaseCommunication
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, // 15 IDtmEvents::OnPrint
    0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, // 16 IDtmEvents::OnProgress
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, // 17 IDtmEvents::OnScanResponse
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, // 18 IDtmEvents::OnUploadFinished
    0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, // 19 IDtmAuditTrailEvents
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, // 20 IFdtActiveX
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, // 21 IFdtActiveX2
    0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, // 22 IFdtBulkData
    0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, // 23 IFdtDialog
    0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, // 24 IFdtTopology
    0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, // 25 IDtmSingleDeviceDataAccessEvents::OnItemListResponse
    0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, // 26 IDtmSingleDeviceDataAccessEvents::OnDeviceItemListChanged
    0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, // 27 IDtmSingleDeviceDataAccessEvents::OnReadResponse
    0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, // 28 IDtmSingleDeviceDataAccessEvents::OnWriteResponse
    0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, // 29 IDtmSingleInstanceDataAccessEvents
};

} // namespace

CFdtVersionExtender_1_2_1::CFdtVersionExtender_1_2_1(IDTMStatus* owner)
    : CFdtVersionExtender_1_2(owner), m_filter(owner)
{
}

CFdtVersionExtender_1_2_1::~CFdtVersionExtender_1_2_1() = default;

int CFdtVersionExtender_1_2_1::IsFdt121()
{
    return 1;
}

CXMLTagFilterBase* CFdtVersionExtender_1_2_1::GetTagFilter()
{
    return &m_filter;
}

bool CFdtVersionExtender_1_2_1::IsCallbackAllowed(FrameCallbackId callbackId)
{
    if (callbackId < 0 || callbackId >= FrameCallbackIdCount || GetOwner() == nullptr)
        return false;
    const DTMState state = GetOwner()->GetState();
    if (state < 0 || state >= DTMStateCount)
        return false;
    return CallbackPermissions[static_cast<std::size_t>(callbackId) * DTMStateCount + static_cast<std::size_t>(state)] == 1;
}
