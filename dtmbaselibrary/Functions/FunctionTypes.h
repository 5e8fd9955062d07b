// The numbers by which the frame and the DTM name operation phases, application ids and the
// states in which a function can be used. All are plain 32-bit numbers on every interface; the
// texts that the FDT documents use for them are those of Enumerations/EnumerationTexts.h.
#pragma once
#include <cstdint>

// The FDT operation phase that the frame names in its requests.
enum OperationPhase : std::int32_t {
    OperationPhase_NotSupported = 0,
    OperationPhase_Engineering = 1,
    OperationPhase_Commissioning = 2,
    OperationPhase_Runtime = 3,
    OperationPhase_Service = 4,
};

// In which DTM states a function entry can be enabled. Any other value counts as
// OnlineAndOffline.
enum FunctionOnlineMode : std::int32_t {
    OnlineOnly = 0,
    OfflineOnly = 1,
    OnlineAndOffline = 2,
};

// The FDT application id of a standard function. Values outside 1 to 16 have no application id
// text.
enum FdtApplicationId : std::int32_t {
    fdtNotSupported = 0,
    fdtAdjustSetValue = 1,
    fdtAssetManagement = 2,
    fdtAuditTrail = 3,
    fdtConfiguration = 4,
    fdtDiagnosis = 5,
    fdtForce = 6,
    fdtManagement = 7,
    fdtObserve = 8,
    fdtOfflineCompare = 9,
    fdtOfflineParameterize = 10,
    fdtOnlineCompare = 11,
    fdtOnlineParameterize = 12,
    fdtIdentify = 13,
    fdtCalibration = 14,
    fdtMainOperation = 15,
    fdtNetworkManagement = 16,
};
