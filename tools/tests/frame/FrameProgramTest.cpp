// The programs as a person runs them from a shell: what they print, where, and their exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include "ScratchDirectory.h"
#include "simmaster.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out, err;
};

std::string Slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FrameProgramTest : public ::testing::Test {
protected:
    // Runs the program with the arguments through the shell, with TMPDIR and the device discovery
    // pointed into this test's folder.
    Outcome Run(const std::string& program, const std::string& arguments)
    {
        const std::string command = "cd '" + m_scratch.Path().string() + "' && TMPDIR='" + m_temp.string() +
                                    "' IOLINK_SYSFS_ROOT='" + (m_scratch / "sys").string() + "' IOLINK_COM_PORTS='" +
                                    (m_scratch / "com").string() + "' '" + program + "' " + arguments + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        Outcome outcome;
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = Slurp(m_scratch / "out.txt");
        outcome.err = Slurp(m_scratch / "err.txt");
        return outcome;
    }
    bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    testsupport::ScratchDirectory m_scratch{"frame-program-"};
    const fs::path m_temp = (fs::create_directories(m_scratch / "tmp"), m_scratch / "tmp");
};

TEST_F(FrameProgramTest, CommandLineAnswersOnTheRightStreamWithTheRightCode)
{
    struct Case {
        const char* arguments;
        int code;
        const char* out; // part of standard output
        const char* err; // part of standard error ("" : nothing there)
    } cases[] = {
        {"--help", 0, "usage: iolink_frame [--master [COM<n>]]", ""},
        {"-h", 0, "--master COM<n>", ""},
        {"--bogus", 2, "", "iolink_frame: unknown argument --bogus"},
        {"--master NOPE", 2, "", "a master is named COM<n>"},
    };
    for (const Case& c : cases) {
        const Outcome run = Run(FRAME_PROGRAM, c.arguments);
        EXPECT_EQ(run.code, c.code) << c.arguments;
        EXPECT_TRUE(Has(run.out, c.out)) << c.arguments << ": " << run.out;
        if (*c.err == '\0') EXPECT_EQ(run.err, "") << c.arguments;
        else EXPECT_TRUE(Has(run.err, c.err)) << c.arguments << ": " << run.err;
    }
}

TEST_F(FrameProgramTest, WithoutASupportedMasterSaysSoAndListsWhatDiscoverySaw)
{
    Outcome run = Run(FRAME_PROGRAM, "--master");
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(Has(run.out, "no supported master found\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "Discovery saw no USB serial device (sysfs under " + (m_scratch / "sys").string()))
        << run.out;

    // A USB serial device of a product the line does not hold is listed, and still no master.
    simmaster::SimMaster sim(
        simmaster::UnsupportedProductOptions(simmaster::PublishedUnder(m_scratch.Path().string())));
    for (const std::string arguments : {"--master", "--master COM99"}) {
        run = Run(FRAME_PROGRAM, arguments);
        EXPECT_EQ(run.code, 1) << arguments;
        EXPECT_TRUE(Has(run.out, "no supported master found")) << run.out;
        EXPECT_TRUE(Has(run.out, "(" + sim.ComName() + ")  " + sim.InstanceId())) << run.out;
        EXPECT_TRUE(Has(run.out, "The master library finds USB200207 on " + sim.ComName())) << run.out;
        EXPECT_FALSE(Has(run.out, "== 1.")) << "the road does not start: " << run.out;
    }
    EXPECT_TRUE(Has(run.out, "no supported master found at COM99")) << run.out;
    sim.Stop();
}

TEST_F(FrameProgramTest, AFailedRoadNamesTheWorkFolderItKept)
{
    const Outcome run = Run(FRAME_PROGRAM, "--quiet --dtm /nonexistent/libvarnex.so");
    EXPECT_EQ(run.code, 1);
    const std::string kept = "The work folder is kept for a look: ";
    const std::size_t at = run.out.find(kept);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string folder = run.out.substr(at + kept.size(), run.out.find('\n', at) - at - kept.size());
    EXPECT_EQ(fs::path(folder).parent_path(), m_temp) << folder;
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(Has(run.out, "Work directory: " + folder + "\n")) << run.out;
}

TEST_F(FrameProgramTest, TheLibraryDemoKeepsItsLogInAWorkFolderOfItsOwn)
{
    const Outcome run = Run(DEMO_PROGRAM, "");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const std::string named = "The process-data log is ";
    const std::size_t at = run.out.find(named);
    ASSERT_NE(at, std::string::npos) << run.out;
    const fs::path log = run.out.substr(at + named.size(), run.out.find('\n', at) - at - named.size());
    EXPECT_EQ(log.filename(), "pd_log.csv");
    EXPECT_EQ(log.parent_path().parent_path(), m_temp);
    EXPECT_TRUE(Has(run.out, "Work folder: " + log.parent_path().string() + "\n")) << run.out;
    EXPECT_GT(fs::file_size(log), 0u);
    EXPECT_FALSE(fs::exists(m_scratch / "pd_log.csv")) << "nothing is written to the current folder";
    EXPECT_EQ(std::distance(fs::directory_iterator(log.parent_path()), fs::directory_iterator()), 1)
        << "the simulated master's tree went with it";
}

} // namespace
