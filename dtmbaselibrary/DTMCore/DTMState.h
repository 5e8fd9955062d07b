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

// Data-set state of the DTM's data set.
enum DataSetStateValue : std::int32_t {
    DataSetState_Default = 0,
    DataSetState_ValidModified = 1,
    DataSetState_InvalidModified = 2,
    DataSetState_AllDataLoaded = 3,
};
