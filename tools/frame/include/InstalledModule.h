// Where a program of the tools finds a module it loads (the DTM, the satellite): installed, in the
// library directory beside the program's bin directory; else where the build tree put it.
#pragma once
#include <string>

std::string LocateModule(const std::string& built, const std::string& installedName);
