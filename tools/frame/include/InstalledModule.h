// Where a program of the tools finds a module it loads (the DTM, the satellite): installed, in the
// modules' folder, found from the program's own place (so that a moved or copied prefix serves);
// else where the build put it.
#pragma once
#include <string>

// `installedFolder`: the modules' folder relative to the program's bin directory.
std::string LocateModule(const std::string& built, const std::string& installedFolder, const std::string& installedName);
