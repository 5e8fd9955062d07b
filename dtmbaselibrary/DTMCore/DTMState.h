// The DTM's life-cycle states and the numbers of the incoming FDT calls whose permission the state
// machine decides. Both are plain 32-bit numbers on every interface; the names are the state
// machine's (GetStateName, GetConditionName).
#pragma once
#include <cstdint>

// The numbers are labels, not progress through the life cycle: DTMState_Online (7) precedes
// DTMState_GoingOnline (8), and DTMState_CommunicationSet (10) follows DTMState_Destroyed (9).
// Compare states for equality; a less-than test between two of them means nothing.
enum DTMState : std::int32_t {
    // Zero is a real state, so a zero-initialised variable reads as Up and cannot serve as a mark
    // for "not set yet".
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
    // Not an upper end of the live states: a test such as state >= DTMState_Destroyed would also
    // catch DTMState_CommunicationSet.
    DTMState_CommunicationSet = 10,
    DTMState_Zombie = 11,
};
// One more than the highest state, 11, so an array of this size takes any state as its index. It
// is written by hand: a state added as 12 needs 13 here, or such an array is read past its end.
inline constexpr int DTMStateCount = 12;

// 0 to 57, one per incoming FDT call or interface; the numbers are fixed by the condition table.
// An enumeration of its own so that it never mixes with a frame-callback id.
enum StateCondition : std::int32_t {};
// The enumeration has no enumerators, so the compiler accepts StateCondition(58) as readily as
// StateCondition(57). A number from elsewhere needs checking against 0 and this count before it
// indexes a table.
inline constexpr int StateConditionCount = 58;

// 0 to 29, one per call of the DTM into the frame (IFdtContainer::LockDataSet, ...); the FDT 1.2.1
// version extender allows or refuses each by the DTM's state.
enum FrameCallbackId : std::int32_t {};
// FrameCallbackId(5) and StateCondition(5) are different types but both convert silently to the
// int 5. Once an id is held as a plain int, the compiler can no longer tell which table it belongs
// to.
inline constexpr int FrameCallbackIdCount = 30;

// The frame callback ids by name, in the order of the permission table of the FDT 1.2.1 extender.
inline constexpr FrameCallbackId FrameCallback_GetXMLSchemaPath = FrameCallbackId(0);
// Locking and unlocking (3) are separate ids, so permission to lock in one state says nothing
// about permission to unlock in a later one.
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
// The DTM's report to the frame; the request it answers comes the other way and is checked as
// StateCondition_IDtmPrepareToRelease (9).
inline constexpr FrameCallbackId FrameCallback_OnPreparedToRelease = FrameCallbackId(13);
// Can come long after the request, because Callback_PrepareToReleaseCommunication may set
// `deferred` and leave the signal to the device. The DTM's state may have changed by then.
inline constexpr FrameCallbackId FrameCallback_OnPreparedToReleaseCommunication = FrameCallbackId(14);
inline constexpr FrameCallbackId FrameCallback_OnPrint = FrameCallbackId(15);
inline constexpr FrameCallbackId FrameCallback_OnProgress = FrameCallbackId(16);
inline constexpr FrameCallbackId FrameCallback_OnScanResponse = FrameCallbackId(17);
inline constexpr FrameCallbackId FrameCallback_OnUploadFinished = FrameCallbackId(18);
// Named after an interface rather than one call, as are 20 to 24 and 29. Calls checked under such
// an id share one answer.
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
// The last row. An id put in before it would shift the later numbers away from their rows in the
// permission table.
inline constexpr FrameCallbackId FrameCallback_SingleInstanceDataAccessEvents = FrameCallbackId(29);

// Data-set state of the DTM's data set.
enum DataSetStateValue : std::int32_t {
    DataSetState_Default = 0,
    // Modification is split by validity: code asking whether the data set was changed at all has
    // to test for this value and for DataSetState_InvalidModified.
    DataSetState_ValidModified = 1,
    DataSetState_InvalidModified = 2,
    // These are exclusive values, not bit flags: 1 | 2 gives 3, so combining the two modified
    // states would read as AllDataLoaded.
    DataSetState_AllDataLoaded = 3,
};

// The state conditions by name, one per row of the condition table.
inline constexpr StateCondition StateCondition_IPersistInitNew = StateCondition(0);
// Zero is a real condition too, so a zeroed StateCondition asks about this call and does not mean
// "none".
inline constexpr StateCondition StateCondition_IPersistLoad = StateCondition(1);
inline constexpr StateCondition StateCondition_IPersistSave = StateCondition(2);
inline constexpr StateCondition StateCondition_IDtmEnvironment = StateCondition(3);
inline constexpr StateCondition StateCondition_IDtmInitNew = StateCondition(4);
// Distinct from StateCondition_IPersistInitNew (0), which concerns COM persistence. Both have the
// same type, so using one for the other compiles and silently consults the wrong row.
inline constexpr StateCondition StateCondition_IDtmConfig = StateCondition(5);
inline constexpr StateCondition StateCondition_IDtmSetCommunication = StateCondition(6);
inline constexpr StateCondition StateCondition_IDtmReleaseCommunication = StateCondition(7);
inline constexpr StateCondition StateCondition_IDtmPrepareToDelete = StateCondition(8);
inline constexpr StateCondition StateCondition_IDtmPrepareToRelease = StateCondition(9);
inline constexpr StateCondition StateCondition_IDtmSetLanguage = StateCondition(10);
inline constexpr StateCondition StateCondition_IDtmInvokeFunctionRequest = StateCondition(11);
// In the FDT sequence this call precedes ReleaseCommunication, which has the lower number 7: the
// ids give table rows, not the order of calls.
inline constexpr StateCondition StateCondition_IDtmPrepareToReleaseCommunication = StateCondition(12);
inline constexpr StateCondition StateCondition_IDtmPrivateDialogEnabled = StateCondition(13);
inline constexpr StateCondition StateCondition_IDtmGetFunctions = StateCondition(14);
// From here to 28 an id stands for an interface, whereas IDtmGetFunctions (14) stands for one
// method. Methods checked under the same id are allowed or refused together.
inline constexpr StateCondition StateCondition_IDtmActiveXInformation = StateCondition(15);
inline constexpr StateCondition StateCondition_IDtmApplication = StateCondition(16);
inline constexpr StateCondition StateCondition_IDtmChannel = StateCondition(17);
inline constexpr StateCondition StateCondition_IDtmDocumentation = StateCondition(18);
inline constexpr StateCondition StateCondition_IDtmDiagnosis = StateCondition(19);
inline constexpr StateCondition StateCondition_IDtmInformation = StateCondition(20);
inline constexpr StateCondition StateCondition_IDtmImportExport = StateCondition(21);
inline constexpr StateCondition StateCondition_IDtmOnlineDiagnosis = StateCondition(22);
inline constexpr StateCondition StateCondition_IDtmOnlineParameter = StateCondition(23);
inline constexpr StateCondition StateCondition_IDtmParameter = StateCondition(24);
inline constexpr StateCondition StateCondition_IFdtCommunicationEvents = StateCondition(25);
inline constexpr StateCondition StateCondition_IFdtEvents = StateCondition(26);
inline constexpr StateCondition StateCondition_IFdtChannel = StateCondition(27);
inline constexpr StateCondition StateCondition_IFdtChannelActiveXInformation = StateCondition(28);
inline constexpr StateCondition StateCondition_SubTopologyOnAddChild = StateCondition(29);
inline constexpr StateCondition StateCondition_SubTopologyOnRemoveChild = StateCondition(30);
inline constexpr StateCondition StateCondition_SubTopologyScanRequest = StateCondition(31);
inline constexpr StateCondition StateCondition_SubTopologyValidateAddChild = StateCondition(32);
// Validation has its own row beside SubTopologyOnAddChild (29), so a state can allow the question
// without allowing the change.
inline constexpr StateCondition StateCondition_SubTopologyValidateRemoveChild = StateCondition(33);
inline constexpr StateCondition StateCondition_CommunicationAbort = StateCondition(34);
inline constexpr StateCondition StateCondition_CommunicationConnectRequest = StateCondition(35);
inline constexpr StateCondition StateCondition_CommunicationDisconnectRequest = StateCondition(36);
inline constexpr StateCondition StateCondition_CommunicationTransactionRequest = StateCondition(37);
inline constexpr StateCondition StateCondition_CommunicationGetSupportedProtocols = StateCondition(38);
inline constexpr StateCondition StateCondition_CommunicationSequenceBegin = StateCondition(39);
inline constexpr StateCondition StateCondition_CommunicationSequenceStart = StateCondition(40);
inline constexpr StateCondition StateCondition_CommunicationSequenceEnd = StateCondition(41);
inline constexpr StateCondition StateCondition_IFdtFunctionBlockData = StateCondition(42);
// Second-version interfaces follow the earlier rows, so related ids lie far apart: IDtmInformation
// is 20 and IDtmInformation2 is 45. A change to one row does not carry over to the other.
inline constexpr StateCondition StateCondition_IDtm2Environment2 = StateCondition(43);
inline constexpr StateCondition StateCondition_IDtm2SetSystemGuiLabel = StateCondition(44);
inline constexpr StateCondition StateCondition_IDtmInformation2 = StateCondition(45);
inline constexpr StateCondition StateCondition_IDtmHardwareIdentification = StateCondition(46);
inline constexpr StateCondition StateCondition_IFdtCommunicationEvents2 = StateCondition(47);
inline constexpr StateCondition StateCondition_SubTopology2SetChildrenAddresses = StateCondition(48);
inline constexpr StateCondition StateCondition_ChannelScanScanRequest = StateCondition(49);
inline constexpr StateCondition StateCondition_ChannelScanCancelAction = StateCondition(50);
inline constexpr StateCondition StateCondition_SingleInstanceGetItemList = StateCondition(51);
inline constexpr StateCondition StateCondition_SingleInstanceRead = StateCondition(52);
inline constexpr StateCondition StateCondition_SingleInstanceWrite = StateCondition(53);
inline constexpr StateCondition StateCondition_SingleDeviceCancelRequest = StateCondition(54);
// The result of this request returns through FrameCallback_OnItemListResponse (25), as reads use
// 27 and writes 28. Allowing the request here therefore does not settle whether its answer may be
// sent.
inline constexpr StateCondition StateCondition_SingleDeviceItemListRequest = StateCondition(55);
inline constexpr StateCondition StateCondition_SingleDeviceReadRequest = StateCondition(56);
// Highest condition id; a further one would be 58 and needs StateConditionCount raised to 59
// together with a new row in the condition table.
inline constexpr StateCondition StateCondition_SingleDeviceWriteRequest = StateCondition(57);
