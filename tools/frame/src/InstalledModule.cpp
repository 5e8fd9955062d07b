/*
 * Finds a module relative to the running executable: /opt/a/bin/x with "../lib" and "m.so" gives
 * /opt/a/lib/m.so if that exists, else the built path, else the bare name.
 */
#include "InstalledModule.h"

#include <filesystem>

namespace fs = std::filesystem;

std::string LocateModule(const std::string& built, const std::string& installedFolder, const std::string& installedName)
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path candidate = self.parent_path() / installedFolder / installedName;
        if (fs::exists(candidate, ec)) return candidate.lexically_normal().string();
    }
    return built.empty() ? installedName : built;
}
