#include "InstalledModule.h"

#include <filesystem>

namespace fs = std::filesystem;

std::string LocateModule(const std::string& built, const std::string& installedName)
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const char* lib : {"lib", "lib64", "lib/x86_64-linux-gnu"}) {
            const fs::path candidate = self.parent_path().parent_path() / lib / installedName;
            if (fs::exists(candidate)) return candidate.string();
        }
    }
    return built.empty() ? installedName : built;
}
