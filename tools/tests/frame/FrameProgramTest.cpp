// The programs as a person runs them from a shell: what they print, where, and their exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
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
    // `environment` is a prefix such as "env LANG=de_DE.UTF-8".
    Outcome Run(const std::string& program, const std::string& arguments, const std::string& environment = "")
    {
        const std::string command = "cd '" + m_scratch.Path().string() + "' && TMPDIR='" + m_temp.string() +
                                    "' IOLINK_SYSFS_ROOT='" + (m_scratch / "sys").string() + "' IOLINK_COM_PORTS='" +
                                    (m_scratch / "com").string() + "' " + environment + " '" + program + "' " + arguments +
                                    " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        Outcome outcome;
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = Slurp(m_scratch / "out.txt");
        outcome.err = Slurp(m_scratch / "err.txt");
        return outcome;
    }
    bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    // Starts the program as Run does, but without waiting for it: its process id.
    pid_t Launch(const std::string& program, const std::string& arguments, const std::string& environment = "")
    {
        const std::string command = "cd '" + m_scratch.Path().string() + "' && exec env TMPDIR='" + m_temp.string() +
                                    "' IOLINK_SYSFS_ROOT='" + (m_scratch / "sys").string() + "' IOLINK_COM_PORTS='" +
                                    (m_scratch / "com").string() + "' " + environment + " '" + program + "' " +
                                    arguments + " >out.txt 2>err.txt";
        // What an earlier run wrote must not read as this one's.
        fs::remove(m_scratch / "out.txt");
        fs::remove(m_scratch / "err.txt");
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return child;
    }

    // Waits, on the real clock since another process works, until its standard output holds
    // `part`; false when the process ended or a minute went by first.
    bool OutputShows(pid_t child, const std::string& part)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!Has(Slurp(m_scratch / "out.txt"), part)) {
            if (std::chrono::steady_clock::now() > end || waitpid(child, nullptr, WNOHANG) != 0) return false;
            usleep(5000);
        }
        return true;
    }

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
        const char* program = FRAME_PROGRAM;
    } cases[] = {
        {"--help", 0, "usage: iolink_frame [--master [COM<n>]]", ""},
        {"-h", 0, "--master COM<n>", ""},
        // A plugged master's device is taken as it is: the help says so, since no refusal will.
        {"--help", 0, "With --master the device DTM below the channel claims no device identity", ""},
        {"--bogus", 2, "", "iolink_frame: unknown argument --bogus"},
        {"--master NOPE", 2, "", "a master is named COM<n>"},
        {"--wrong-device", 2, "", "--wrong-device belong to --ui"},
        {"--ui --master COM7 --wrong-device", 2, "", "--wrong-device is the simulated master's"},
        {"--help", 0, "  --ds-bytes N      data-storage content", "", SIMMASTER_PROGRAM},
        {"--help", 0, "  --ds-chunk N      the longest data-storage chunk", "", SIMMASTER_PROGRAM},
        {"--help", 0, "  --ds-chunk-pause MS  milliseconds between an upload's chunks", "", SIMMASTER_PROGRAM},
        {"--ds-chunk 0", 2, "", "usage: simmaster", SIMMASTER_PROGRAM},
        {"--ds-chunk 378", 2, "", "usage: simmaster", SIMMASTER_PROGRAM},
        {"--ds-chunk-pause soon", 2, "", "usage: simmaster", SIMMASTER_PROGRAM},
        {"--com COM9 -h", 0, "usage: simmaster [--sysfs DIR]", "", SIMMASTER_PROGRAM},
        {"--bogus 1", 2, "", "usage: simmaster [--sysfs DIR]", SIMMASTER_PROGRAM},
        {"--master USB2", 2, "", "  --master MODEL", SIMMASTER_PROGRAM},
        {"--com", 2, "", "usage: simmaster", SIMMASTER_PROGRAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Outcome run = Run(c.program, c.arguments);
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

// The user's language comes from the locale's variables in the order the C library and Qt's
// dialogs read them, unless the command line names it; the window's dialogs take the same (see
// FrameWindowInLanguage). The road stops at once here, on a DTM that is not there.
TEST_F(FrameProgramTest, TheLanguageFollowsTheLocaleAsTheDialogsDo)
{
    struct Case {
        const char* environment;
        const char* arguments;
        const char* language;
    } cases[] = {
        {"LC_ALL=de_DE.UTF-8 LANG=C.UTF-8", "", "de"},
        {"LC_MESSAGES=de_AT.UTF-8", "", "de"},
        {"LC_MESSAGES=de_DE.UTF-8 LANG=en_GB.UTF-8", "", "de"},
        {"LANG=de_DE.UTF-8", "", "de"},
        {"LC_ALL= LANG=de_DE@euro", "", "de"},
        {"LC_ALL=C LANG=de_DE.UTF-8", "", "en"},
        {"LC_ALL=fr_FR.UTF-8 LANG=de_DE.UTF-8", "", "en"},
        {"", "", "en"},
        {"LC_ALL=de_DE.UTF-8", "--language en", "en"},
        {"", "--language de", "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.environment) + " " + c.arguments);
        const Outcome run = Run(FRAME_PROGRAM, std::string("--quiet --dtm /nonexistent/libvarnex.so ") + c.arguments,
                                std::string("env -u LC_ALL -u LC_MESSAGES -u LANG ") + c.environment);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(Has(run.out, std::string("\nLanguage: ") + c.language + "\n")) << run.out;
    }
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

// Wherever a stop signal finds the program, it ends with 128 + the signal's number and leaves
// nothing in the temporary folder. The program waits at the named stage until the signal has come
// and then goes on beside the stop, so the stop meets whatever that stage writes.
TEST_F(FrameProgramTest, AStopSignalEndsTheFrameAndRemovesItsWorkFolder)
{
    struct Case {
        const char* stage;
        const char* arguments;
        int signal;
        const char* environment = "";
    } cases[] = {
        {"work-folder", "--quiet", SIGTERM},
        {"simulated-master", "--quiet", SIGTERM},
        {"registry", "--quiet", SIGTERM},
        {"registry", "--quiet", SIGINT},
        {"dtm", "--quiet", SIGTERM},
        {"running", "--quiet", SIGTERM},
        {"running", "--quiet", SIGINT},
        {"shutting-down", "--quiet", SIGTERM},
        {"registry", "--ui", SIGTERM, "QT_QPA_PLATFORM=offscreen"},
        {"window", "--ui", SIGINT, "QT_QPA_PLATFORM=offscreen"},
        {"window", "--ui", SIGTERM, "QT_QPA_PLATFORM=offscreen"},
    };
    // Qt keeps its runtime folder there, not in the temporary folder whose emptiness is checked.
    const fs::path runtime = m_scratch / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + c.arguments + (c.signal == SIGINT ? " SIGINT" : " SIGTERM"));
        const pid_t child = Launch(FRAME_PROGRAM, c.arguments,
                                   "XDG_RUNTIME_DIR='" + runtime.string() + "' IOLINK_FRAME_HOLD_AT=" + c.stage + " " +
                                       c.environment);
        ASSERT_GT(child, 0);
        const bool held = OutputShows(child, std::string("Holding at ") + c.stage + "\n");
        // The stage has its work folder, and nothing else is there.
        const auto made = std::distance(fs::directory_iterator(m_temp), fs::directory_iterator());
        kill(child, held ? c.signal : SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string out = Slurp(m_scratch / "out.txt");
        const std::string err = Slurp(m_scratch / "err.txt");
        if (Has(err, "this build has no window")) continue;
        ASSERT_TRUE(held) << out << err;
        EXPECT_EQ(made, 1) << "the work folder at the stop";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, with nothing cleaned up: " << out << err;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << out << err;
        EXPECT_TRUE(Has(err, c.signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM")) << err;
        EXPECT_TRUE(fs::is_empty(m_temp)) << "the work folder or something else stayed behind in " << m_temp;
        std::error_code ignored;
        for (const auto& left : fs::directory_iterator(m_temp, ignored)) fs::remove_all(left.path(), ignored);
    }
}

// A simulated master killed outright cannot take its port-map entry along. A program still pointed
// at it (a frame left running, say) must then find no line there, never the pseudo-terminal the
// system numbers alike next, another program's line, which it would take exclusively and write
// its requests on. Here that next pseudo-terminal is this test's own whenever nobody else is
// quicker.
TEST_F(FrameProgramTest, AKilledSimulatedMasterLeadsItsComNameToNoOtherLine)
{
    const pid_t sim = Launch(SIMMASTER_PROGRAM, "");
    ASSERT_GT(sim, 0);
    ASSERT_TRUE(OutputShows(sim, "\n")) << Slurp(m_scratch / "err.txt");
    const std::string line = Slurp(m_scratch / "out.txt");
    const std::string com = line.substr(0, line.find(' '));
    const std::string pts = line.substr(line.find(' ') + 1, line.find('\n') - line.find(' ') - 1);
    ASSERT_EQ(pts.rfind("/dev/pts/", 0), 0u) << line;
    const fs::path entry = m_scratch / "com" / com;
    const auto opens = [&] {
        const int fd = ::open(entry.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    EXPECT_TRUE(opens()) << "while it runs its COM name opens its line";

    ASSERT_EQ(kill(sim, SIGKILL), 0);
    ASSERT_EQ(waitpid(sim, nullptr, 0), sim);
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(entry))) << "the entry stays behind";
    // The lowest free number goes to the next pseudo-terminal opened: this test's, unless another
    // program took the number first (then that one's line is the one at stake).
    const int number = std::stoi(pts.substr(std::string("/dev/pts/").size()));
    std::vector<int> ours;
    for (int i = 0; i < 64; ++i) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) break;
        ours.push_back(master);
        char name[64] = {};
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) break;
        const int got = std::stoi(std::string(name).substr(std::string("/dev/pts/").size()));
        if (got >= number) break;
    }
    EXPECT_TRUE(fs::exists(pts)) << "the number is in use again";
    EXPECT_FALSE(opens()) << com << " of the killed master opened " << pts << ", another line now";
    for (int fd : ours) ::close(fd);
}

} // namespace
