// The frame program's work folder (class registry, data set, the simulated master's tree) is
// written by several threads, and a stop signal removes it from the signal watcher's thread while
// they run. Every write there goes through WriteInWorkFolder, and the stop closes the folder
// before it removes it: a write under way ends first, none begins afterwards, and the class
// registry no longer keeps its file there. So nothing comes back after the removal, whatever the
// program was doing when the signal came.
#pragma once
#include <functional>
#include <string_view>

namespace frame {

// Runs `write` unless the work folder was closed; answers whether it ran.
bool WriteInWorkFolder(const std::function<void()>& write);

// Closes the work folder for good (see above). Safe from any thread, and more than once.
void CloseWorkFolder();

// The stages of the program's life that a stop signal can find it in, for the tests that stop it
// there: with IOLINK_FRAME_HOLD_AT=<stage> in its environment the program prints "Holding at
// <stage>" when it reaches that stage and waits there until a stop signal has come; then it goes
// on with what it was doing, beside the stop. Without the variable this does nothing.
void ReachStage(std::string_view stage);

// Lets a stage held by ReachStage go on: the signal watcher's first act.
void ReleaseHeldStage();

} // namespace frame
