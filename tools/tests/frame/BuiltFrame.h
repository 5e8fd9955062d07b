// The frame's options for the modules this build made (their texts, schemas and pictures beside
// them), keeping the frame's files in the folder "frame" below `work`. What a suite needs besides
// (the master's name, the device's identity, a quiet log) it sets itself.
#pragma once
#include <chrono>
#include <filesystem>
#include "CFrameRoad.h"

inline FrameOptions BuiltFrameOptions(const std::filesystem::path& work,
                                      std::chrono::seconds responseLimit = std::chrono::seconds(120))
{
    FrameOptions frame;
    frame.dtmModule = FRAME_DTM_MODULE;
    frame.satelliteModule = FRAME_SATELLITE_MODULE;
#ifdef FRAME_CONTROL_MODULE
    frame.controlModule = FRAME_CONTROL_MODULE;
#endif
    frame.workDirectory = (work / "frame").string();
    frame.responseLimit = responseLimit;
    return frame;
}
