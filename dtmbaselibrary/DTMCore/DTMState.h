// The DTM's life-cycle states and the numbers of the incoming FDT calls whose permission the state
// machine decides. Both are plain 32-bit numbers on every interface; the names are the state
// machine's (GetStateName, GetConditionName).
#pragma once
#include <cstdint>

enum DTMState : std::int32_t {
    DTMState_Up = 0,
    DTMState_NewCreated = 1,
    DTMState_NewEnabled = 2,
    DTMState_ExistingCreated = 3,
    DTMState_Running = 4,
    DTMState_Configured = 5,
    DTMState_GoingOffline = 6,
    DTMState_Online = 7,
    DTMState_GoingOnline = 8,
    DTMState_Destroyed = 9,
    DTMState_CommunicationSet = 10,
    DTMState_Zombie = 11,
};
inline constexpr int DTMStateCount = 12;

// 0 to 57, one per incoming FDT call or interface; the numbers are fixed by the condition table.
// An enumeration of its own so that it never mixes with a frame-callback id.
enum StateCondition : std::int32_t {};
inline constexpr int StateConditionCount = 58;

// 0 to 29, one per call of the DTM into the frame (IFdtContainer::LockDataSet, ...); the FDT 1.2.1
// version extender allows or refuses each by the DTM's state.
enum FrameCallbackId : std::int32_t {};
inline constexpr int FrameCallbackIdCount = 30;

// The frame callback ids by name, in the order of the permission table of the FDT 1.2.1 extender.
inline constexpr FrameCallbackId FrameCallback_GetXMLSchemaPath = FrameCallbackId(0);
inline constexpr FrameCallbackId FrameCallback_LockDataSet = FrameCallbackId(1);
inline constexpr FrameCallbackId FrameCallback_SaveRequest = FrameCallbackId(2);
inline constexpr FrameCallbackId FrameCallback_UnlockDataSet = FrameCallbackId(3);
inline constexpr FrameCallbackId FrameCallback_OnApplicationClosed = FrameCallbackId(4);
inline constexpr FrameCallbackId FrameCallback_OnDownloadFinished = FrameCallbackId(5);
inline constexpr FrameCallbackId FrameCallback_OnErrorMessage = FrameCallbackId(6);
inline constexpr FrameCallbackId FrameCallback_OnFunctionChanged = FrameCallbackId(7);
inline constexpr FrameCallbackId FrameCallback_OnChannelFunctionChanged = FrameCallbackId(8);
inline constexpr FrameCallbackId FrameCallback_OnInvokedFunctionFinished = FrameCallbackId(9);
inline constexpr FrameCallbackId FrameCallback_OnNavigation = FrameCallbackId(10);
inline constexpr FrameCallbackId FrameCallback_OnOnlineStateChanged = FrameCallbackId(11);
inline constexpr FrameCallbackId FrameCallback_OnParameterChanged = FrameCallbackId(12);
inline constexpr FrameCallbackId FrameCallback_OnPreparedToRelease = FrameCallbackId(13);
inline constexpr FrameCallbackId FrameCallback_OnPreparedToReleaseCommunication = FrameCallbackId(14);
inline constexpr FrameCallbackId FrameCallback_OnPrint = FrameCallbackId(15);
inline constexpr FrameCallbackId FrameCallback_OnProgress = FrameCallbackId(16);
inline constexpr FrameCallbackId FrameCallback_OnScanResponse = FrameCallbackId(17);
inline constexpr FrameCallbackId FrameCallback_OnUploadFinished = FrameCallbackId(18);
inline constexpr FrameCallbackId FrameCallback_AuditTrailEvents = FrameCallbackId(19);
inline constexpr FrameCallbackId FrameCallback_FdtActiveX = FrameCallbackId(20);
inline constexpr FrameCallbackId FrameCallback_FdtActiveX2 = FrameCallbackId(21);
inline constexpr FrameCallbackId FrameCallback_FdtBulkData = FrameCallbackId(22);
inline constexpr FrameCallbackId FrameCallback_FdtDialog = FrameCallbackId(23);
inline constexpr FrameCallbackId FrameCallback_FdtTopology = FrameCallbackId(24);
inline constexpr FrameCallbackId FrameCallback_OnItemListResponse = FrameCallbackId(25);
inline constexpr FrameCallbackId FrameCallback_OnDeviceItemListChanged = FrameCallbackId(26);
inline constexpr FrameCallbackId FrameCallback_OnReadResponse = FrameCallbackId(27);
inline constexpr FrameCallbackId FrameCallback_OnWriteResponse = FrameCallbackId(28);
inline constexpr FrameCallbackId FrameCallback_SingleInstanceDataAccessEvents = FrameCallbackId(29);

// Data-set state of the DTM's data set.
enum DataSetStateValue : std::int32_t {
    DataSetState_Default = 0,
    DataSetState_ValidModified = 1,
    DataSetState_InvalidModified = 2,
    DataSetState_AllDataLoaded = 3,
};
