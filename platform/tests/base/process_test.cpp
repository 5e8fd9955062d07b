/*
 * Checks environment access, the running of a program by its path, and the lookup of the own
 * executable. The run is made visible by a small script that writes its arguments to a file.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include "ScratchDirectory.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

TEST(Process, EnvironmentSetReadAndUnset)
{
    plat::SetEnv("IOLINK_TEST_VARIABLE", std::string("value with blank"));
    EXPECT_EQ(plat::GetEnv("IOLINK_TEST_VARIABLE"), "value with blank");
    plat::SetEnv("IOLINK_TEST_VARIABLE", std::nullopt);
    EXPECT_FALSE(plat::GetEnv("IOLINK_TEST_VARIABLE"));
}

TEST(Process, RunsByPathWithTheGivenArgvAndReportsTheExitCode)
{
    const testsupport::ScratchDirectory scratch("iolink-process-");
    const fs::path dir = scratch.Path();
    const fs::path script = dir / "prog";
    const fs::path out = dir / "out";
    {
        // The inner scope closes the script before it is run: its text must be on file, and Linux
        // refuses to execute a file still open for writing.
        std::ofstream s(script);
        // One line per argument makes the empty one visible as a blank line. The first argv entry
        // is the program's name and is not part of "$@".
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string() << "'\nexit 3\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    const auto r = plat::RunProcessAndWait(script.string(), {script.string(), "a b", "", "c"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    std::ifstream in(out);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "a b\n\nc\n");

    const auto missing = plat::RunProcessAndWait((dir / "nothing").string(), {"nothing"});
    EXPECT_FALSE(missing.started);
    // No search along PATH: a bare name that is not in the current directory does not start.
    EXPECT_FALSE(plat::RunProcessAndWait("true", {"true"}).started);
}

TEST(Process, KnowsItsOwnExecutable)
{
    EXPECT_NE(plat::CurrentExecutablePath().find("platform_base_tests"), std::string::npos);
}

} // namespace
