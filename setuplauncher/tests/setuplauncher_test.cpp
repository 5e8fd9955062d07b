// Runs the built launcher as a user would, with recording installers beside a chosen launcher path.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>
#include "ScratchDirectory.h"
#include "SetupLauncher.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

// Each test works in its own scratch directory and steers the launcher through two environment
// variables, which the launcher process inherits from this one.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset variable is held as nullopt, so TearDown hands back "unset" rather than an
        // empty value.
        savedArch_ = plat::GetEnv("PROCESSOR_ARCHITECTURE");
        savedWow_ = plat::GetEnv("PROCESSOR_ARCHITEW6432");
    }
    void TearDown() override
    {
        plat::SetEnv("PROCESSOR_ARCHITECTURE", savedArch_);
        plat::SetEnv("PROCESSOR_ARCHITEW6432", savedWow_);
    }

    // An installer that writes its argument 0 and each argument on a line of "<name>.log".
    void AddRecordingInstaller(const std::string& name, int exitCode = 0)
    {
        const fs::path path = dir_ / name;
        std::ofstream s(path);
        // The script logs beside its own $0, so a relative start logs into the current directory.
        // The brackets make an empty argument visible as [] and set the arguments apart from
        // argument 0.
        s << "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$0.log\"\nexit "
          << exitCode << "\n";
        // Closed before anything runs it: the text must be flushed, and Linux refuses to execute a
        // file that is still open for writing.
        s.close();
        fs::permissions(path, fs::perms::owner_all);
    }

    // Starts the launcher with `argv0` as its own path; answers its exit code.
    int RunLauncher(const std::string& argv0, std::vector<std::string> args)
    {
        // The binary started is SETUPLAUNCHER_PATH, but it sees argv0 as its own path. It derives
        // the installer's directory from that, so it finds the recording installers in dir_
        // without being copied there.
        args.insert(args.begin(), argv0);
        const auto r = plat::RunProcessAndWait(SETUPLAUNCHER_PATH, args);
        EXPECT_TRUE(r.started);
        return r.exitCode;
    }

    std::optional<std::string> Log(const std::string& installer)
    {
        std::ifstream in(dir_ / (installer + ".log"));
        // nullopt means the installer never ran, which differs from a log without arguments.
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    void SetArch(std::optional<std::string> arch, std::optional<std::string> wow)
    {
        plat::SetEnv("PROCESSOR_ARCHITECTURE", arch);
        plat::SetEnv("PROCESSOR_ARCHITEW6432", wow);
    }

    const testsupport::ScratchDirectory scratch_{"setuplauncher-"};
    // Initialised from scratch_, so it has to stay declared after it.
    const fs::path dir_ = scratch_.Path();
    std::optional<std::string> savedArch_, savedWow_;
};

TEST_F(LauncherTest, PicksTheInstallerByArchitecture)
{
    struct Case {
        std::optional<std::string> arch, wow;
        const char* expected;
    } cases[] = {
        {"AMD64", std::nullopt, "dpinst_amd64.exe"}, {"amd64", std::nullopt, "dpinst_amd64.exe"},
        {"x86", "AMD64", "dpinst_amd64.exe"},         {"x86", std::nullopt, "dpinst_x86.exe"},
        {std::nullopt, std::nullopt, "dpinst_x86.exe"}, {std::nullopt, "aMd64", "dpinst_amd64.exe"},
        {"IA64", std::nullopt, "dpinst_x86.exe"},
    };
    for (const auto& c : cases) {
        // Both are in place, so a wrong choice leaves a log of its own instead of just a failed
        // start.
        AddRecordingInstaller("dpinst_amd64.exe");
        AddRecordingInstaller("dpinst_x86.exe");
        SetArch(c.arch, c.wow);
        EXPECT_EQ(RunLauncher((dir_ / "setuplauncher").string(), {"/q"}), 0);
        const std::string other = std::string(c.expected) == "dpinst_x86.exe" ? "dpinst_amd64.exe" : "dpinst_x86.exe";
        EXPECT_EQ(Log(c.expected), (dir_ / c.expected).string() + "\n[/q]\n") << c.arch.value_or("-") << "/" << c.wow.value_or("-");
        EXPECT_FALSE(Log(other)) << c.arch.value_or("-") << "/" << c.wow.value_or("-");
        // A leftover log would falsify the next case. Removing one that does not exist is no
        // error.
        fs::remove(dir_ / "dpinst_amd64.exe.log");
        fs::remove(dir_ / "dpinst_x86.exe.log");
    }
}

TEST_F(LauncherTest, PassesFourArgumentsWholeAndDropsTheRest)
{
    SetArch("AMD64", std::nullopt);
    AddRecordingInstaller("dpinst_amd64.exe");
    // Of six arguments the first four arrive: the empty third still counts as one, and "fifth" is
    // past the limit.
    EXPECT_EQ(RunLauncher((dir_ / "setuplauncher").string(), {"/sw", "C:\\Program Files\\drv", "", "/lm", "fifth", "sixth"}), 0);
    EXPECT_EQ(Log("dpinst_amd64.exe"), (dir_ / "dpinst_amd64.exe").string() + "\n[/sw]\n[C:\\Program Files\\drv]\n[]\n[/lm]\n");
}

TEST_F(LauncherTest, NoArgumentsGivesAnInstallerWithOnlyItsOwnPath)
{
    SetArch(std::nullopt, std::nullopt);
    AddRecordingInstaller("dpinst_x86.exe");
    EXPECT_EQ(RunLauncher((dir_ / "setuplauncher").string(), {}), 0);
    EXPECT_EQ(Log("dpinst_x86.exe"), (dir_ / "dpinst_x86.exe").string() + "\n");
}

TEST_F(LauncherTest, EndsWithZeroWhateverTheInstallerDoes)
{
    SetArch(std::nullopt, std::nullopt);
    EXPECT_EQ(RunLauncher((dir_ / "setuplauncher").string(), {"/q"}), 0); // no installer at all
    AddRecordingInstaller("dpinst_x86.exe", 7);
    EXPECT_EQ(RunLauncher((dir_ / "setuplauncher").string(), {"/q"}), 0); // installer fails
    EXPECT_TRUE(Log("dpinst_x86.exe"));
}

TEST_F(LauncherTest, WithoutADirectoryTheInstallerIsLookedUpInTheCurrentDirectory)
{
    SetArch(std::nullopt, std::nullopt);
    AddRecordingInstaller("dpinst_x86.exe");
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    // A bare name has no directory part, so the installer path is just dpinst_x86.exe, resolved
    // against the current directory, and argument 0 in the log is equally bare.
    EXPECT_EQ(RunLauncher("setuplauncher", {"a"}), 0);
    fs::current_path(before);
    EXPECT_EQ(Log("dpinst_x86.exe"), "dpinst_x86.exe\n[a]\n");
}

TEST_F(LauncherTest, NothingStartsWithoutAnArgumentVector)
{
    // Linux never starts a program with argc 0, so the rule is checked on the launcher's entry itself.
    AddRecordingInstaller("dpinst_x86.exe");
    SetArch(std::nullopt, std::nullopt);
    const fs::path before = fs::current_path();
    // An installer started by its bare name would be found here and leave a log, so the missing
    // log shows that nothing started.
    fs::current_path(dir_);
    EXPECT_EQ(setuplauncher::Run(0, nullptr), 0);
    const char* const noArgs[] = {nullptr};
    EXPECT_EQ(setuplauncher::Run(-1, noArgs), 0);
    fs::current_path(before);
    EXPECT_FALSE(Log("dpinst_x86.exe"));
}

} // namespace
