// Picks the driver-package installer that matches the processor architecture and runs it.
#pragma once
#include <string>
#include <vector>

namespace setuplauncher {

// The installer's path: the directory of the launcher's own path (up to and including the last
// separator, nothing when there is none) + "dpinst" + "_amd64.exe" or "_x86.exe".
std::string InstallerPath(const std::string& launcherPath);

// The installer's argument vector: its own path as argument 0, then the launcher's arguments
// 1 to 4 whole (a fifth and further ones are dropped).
std::vector<std::string> InstallerArguments(const std::string& installerPath, int argc, const char* const* argv);

// The whole program: starts the installer, waits for it, and always answers 0.
int Run(int argc, const char* const* argv);

} // namespace setuplauncher
