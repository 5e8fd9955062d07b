#include "SetupLauncher.h"
#include "paths.h"
#include "process.h"
#include "wtext.h"

namespace setuplauncher {
namespace {

constexpr int kMaxPassedArguments = 4;

bool IsAmd64(const char* variable)
{
    const auto value = plat::GetEnv(variable);
    return value && plat::EqualsIgnoreCaseA(*value, "AMD64");
}

} // namespace

std::string InstallerPath(const std::string& launcherPath)
{
    // A 32-bit launcher on a 64-bit system sees the real architecture only in the second variable.
    const bool amd64 = IsAmd64("PROCESSOR_ARCHITECTURE") || IsAmd64("PROCESSOR_ARCHITEW6432");
    return plat::DirectoryPart(launcherPath) + "dpinst" + (amd64 ? "_amd64.exe" : "_x86.exe");
}

std::vector<std::string> InstallerArguments(const std::string& installerPath, int argc, const char* const* argv)
{
    std::vector<std::string> args{installerPath};
    for (int i = 1; i < argc && i <= kMaxPassedArguments; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

int Run(int argc, const char* const* argv)
{
    if (argc <= 0 || !argv || !argv[0]) return 0;
    const std::string installer = InstallerPath(argv[0]);
    // Whether the installer is missing, fails to start or fails, the launcher ends with 0.
    plat::RunProcessAndWait(installer, InstallerArguments(installer, argc, argv));
    return 0;
}

} // namespace setuplauncher
