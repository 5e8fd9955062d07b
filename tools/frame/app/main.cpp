// iolink_frame: a small FDT frame application. It loads the IO-Link communication DTM the way a
// frame does and drives it through the whole road, printing every step.
//
//   iolink_frame                      on the built-in simulated master
//   iolink_frame --master [COM<n>]    on a plugged master (without a name: the first the DTM finds)
//   iolink_frame --ui [--master [COM<n>]]   the frame as a window, with the DTM's functions
//   iolink_frame --ui --screenshot <file.png> [--function <name>] [--page <name>]
//   iolink_frame --ui --wrong-device  the simulated master's device is not the one expected
//   options: --dtm <libvarnex.so>  --work <directory>  --quiet  --help
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "CFrameRoad.h"
#include "WorkFolder.h"
#include "InstalledModule.h"
#include "comnames.h"
#include "paths.h"
#include "process.h"
#include "setupapi.h"
#include "simmaster.h"
#include "tessivo.h"
#include "tessivo_products.h"
#ifdef FRAME_HAS_WINDOW
#include "FrameWindowApp.h"
#endif

namespace fs = std::filesystem;

namespace {

bool IsComName(const std::string& name)
{
    if (name.size() < 4 || name.size() > 7 || name.compare(0, 3, "COM") != 0) return false;
    for (std::size_t i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

constexpr const char* kUsage =
    "usage: iolink_frame [--master [COM<n>]] [--dtm <libvarnex.so>] [--work <directory>] [--quiet]\n"
    "       iolink_frame --ui [--master [COM<n>] | --wrong-device] [--language de|en] [--function <name>]\n"
    "                    [--screenshot <file.png> [--page <name>]]\n"
    "\n"
    "Loads the IO-Link DTM the way an FDT frame does and drives it through its whole road: start-up,\n"
    "communication, a device DTM's connect, ISDU read and write, process data, events, the port scan,\n"
    "the user interface's text commands, shut down, and its data set stored and loaded again.\n"
    "\n"
    "  (no --master)     on a simulated master on a pseudo-terminal, found like a plugged one\n"
    "  --master COM<n>   on the plugged master of that name (/dev/ttyUSB0 is COM100, /dev/ttyACM0 COM500)\n"
    "  --master          on the first supported master that discovery finds\n"
    "                    With --master the device DTM below the channel claims no device identity, so\n"
    "                    the master takes whatever device is plugged: a different device (such as\n"
    "                    simmaster --wrong-device) goes online there and is not refused as \"Wrong device\"\n"
    "  --dtm FILE        the DTM module (default: the build's, or the installed one)\n"
    "  --work DIR        the folder for the class registry and the data set (default: a new one\n"
    "                    under the temporary directory, removed when every step passed)\n"
    "  --quiet           no documents: step titles, a few facts and failures\n"
    "  --language de|en  the user's language, for the DTM's pages and the window's dialogs (default:\n"
    "                    German when the locale that messages follow, LC_ALL, LC_MESSAGES or LANG,\n"
    "                    is a German one, else English)\n"
    "  --ui              the frame as a window instead of the road\n"
    "  --screenshot FILE with --ui: writes the window's picture once the pages have settled, and ends\n"
    "  --function NAME   with --ui: the DTM function to open at once (the one --screenshot shows)\n"
    "  --page NAME       with --screenshot: the page of the function's control to show\n"
    "  --wrong-device    with --ui, on the built-in simulated master: a wrong device is plugged, the\n"
    "                    sample sensor under another device id, which the device DTM does not expect\n"
    "  --help            this text\n"
    "\n"
    "Ctrl+C or SIGTERM ends it as closing it does (the window releases the DTM first; a second\n"
    "signal does not wait for that) and removes a work folder of its own.\n"
    "\n"
    "Exit code 0 when every step passed, 1 when one failed, 2 for a wrong command line, 128 + the\n"
    "signal's number when a signal ended it.\n";

int Usage(const std::string& message)
{
    std::fprintf(stderr, "iolink_frame: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Every serial device that the platform's device list presents, as discovery sees it.
std::vector<std::string> SeenDevices()
{
    std::vector<std::string> seen;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return seen;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiEnumDeviceInfo(set, i, &info)) break;
        char friendly[256] = {}, id[256] = {};
        SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                          sizeof friendly, nullptr);
        SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr);
        seen.push_back(std::string(friendly) + "  " + id);
    }
    SetupDiDestroyDeviceInfoList(set);
    return seen;
}

// Before the road runs on a plugged master: is there one to run on? A master named on the command
// line must be one the master library finds; without a name, the DTM searches the product line's
// masters, so one of those must be there. When not, says so with everything discovery saw, and
// answers false.
bool SupportedMasterPresent(const std::string& name)
{
    DeviceEntry masters[32] = {};
    const int found = IOL_GetUSBDevices(masters, 32);
    for (int i = 0; i < found; ++i) {
        if (!name.empty() ? name == masters[i].comName : tessivo::products::FindProduct(masters[i].masterName) != nullptr)
            return true;
    }

    std::printf("no supported master found%s\n", name.empty() ? "" : (" at " + name).c_str());
    const std::string where = "sysfs under " + plat::SysfsRoot() +
                              (plat::PortMapDirectory() ? ", port map " + *plat::PortMapDirectory() : std::string());
    const std::vector<std::string> seen = SeenDevices();
    if (seen.empty()) {
        std::printf("Discovery saw no USB serial device (%s).\n", where.c_str());
    } else {
        std::printf("Discovery saw (%s):\n", where.c_str());
        for (const std::string& device : seen) std::printf("  %s\n", device.c_str());
    }
    for (int i = 0; i < found; ++i)
        std::printf("The master library finds %s on %s\n", masters[i].masterName, masters[i].comName);
    return false;
}

// Ctrl+C and SIGTERM. Their handler only passes the signal's number through a pipe to a watcher
// thread, which does what they mean: nothing of that needs the care of running inside a signal
// handler, whichever thread the signal interrupted.
int g_signalPipe[2] = {-1, -1};

extern "C" void PassSignalOn(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &number, 1);
    errno = saved;
}

class StopSignals {
public:
    // `stop` runs on the watcher thread, once per signal, with the signal's number and how many
    // came before it.
    static void Watch(std::function<void(int signal, int before)> stop)
    {
        if (pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
        struct sigaction action {};
        action.sa_handler = PassSignalOn;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        std::thread([stop = std::move(stop)] {
            for (int before = 0;; ++before) {
                unsigned char number = 0;
                const ssize_t got = read(g_signalPipe[0], &number, 1);
                if (got < 0 && errno == EINTR) {
                    --before;
                    continue;
                }
                if (got != 1) return;
                stop(number, before);
            }
        }).detach();
    }
};

// Held by whoever ends the program: main once the road or the window is over (it sets g_over), or
// the watcher of the stop signals when it ends the program itself.
std::mutex g_ending;
bool g_over = false;
int g_stoppedBy = 0;

} // namespace

int main(int argc, char** argv)
{
    FrameOptions options;
    options.dtmModule = LocateModule(FRAME_DTM_MODULE, FRAME_INSTALLED_MODULES, "libvarnex.so");
    options.satelliteModule = LocateModule(FRAME_SATELLITE_MODULE, FRAME_INSTALLED_MODULES, "Brevantis_01.so");
    options.language = LanguageOfLocale();
    bool plugged = false;
    bool ownWork = true;
    bool window = false;
    std::string screenshot;
    std::string function;
    std::string page;
    bool wrongDevice = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--master") {
            plugged = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                options.master = argv[++i];
                if (!IsComName(options.master)) return Usage("a master is named COM<n>, e.g. COM100");
            }
        } else if (argument == "--dtm" && i + 1 < argc) {
            options.dtmModule = argv[++i];
        } else if (argument == "--work" && i + 1 < argc) {
            options.workDirectory = argv[++i];
            ownWork = false;
        } else if (argument == "--ui") {
            window = true;
        } else if (argument == "--screenshot" && i + 1 < argc) {
            screenshot = argv[++i];
        } else if (argument == "--function" && i + 1 < argc) {
            function = argv[++i];
        } else if (argument == "--page" && i + 1 < argc) {
            page = argv[++i];
        } else if (argument == "--language" && i + 1 < argc) {
            const std::string language = argv[++i];
            if (language == "de")
                options.language = kLanguageGerman;
            else if (language == "en")
                options.language = kLanguageEnglish;
            else
                return Usage("the language is de or en");
        } else if (argument == "--wrong-device") {
            wrongDevice = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return Usage("unknown argument " + argument);
        }
    }
    if (!window && (!screenshot.empty() || !function.empty() || !page.empty() || wrongDevice))
        return Usage("--screenshot, --function, --page and --wrong-device belong to --ui");
    if (plugged && wrongDevice) return Usage("--wrong-device is the simulated master's: not with --master");
#ifndef FRAME_HAS_WINDOW
    if (window) return Usage("this build has no window: it was built without Qt 6");
#endif
    if (plugged && !SupportedMasterPresent(options.master)) return 1;

    // A stop signal may come at any point from here on, from the folder's making to the end; the
    // watcher and main share what it needs under g_ending, so it finds either nothing made yet or
    // a work folder whose every writer it can close.
    std::unique_ptr<simmaster::SimMaster> sim;
    auto removeWork = [&] {
        frame::CloseWorkFolder();
        if (sim) sim->Stop();
        if (!ownWork || options.workDirectory.empty()) return;
        std::error_code failed;
        fs::remove_all(options.workDirectory, failed);
        if (failed) std::fprintf(stderr, "iolink_frame: %s stayed behind: %s\n", options.workDirectory.c_str(), failed.message().c_str());
    };
    auto stopped = [](int signal) {
        std::fprintf(stderr, "iolink_frame: stopped by %s\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
        std::fflush(nullptr);
        return 128 + signal;
    };
    StopSignals::Watch([&, window](int signal, int before) {
        frame::ReleaseHeldStage();
        std::unique_lock lock(g_ending);
        if (g_over) return;
        g_stoppedBy = signal;
        if (window && before == 0) {
#ifdef FRAME_HAS_WINDOW
            lock.unlock();
            CloseFrameWindowFromAnyThread();
            return;
#endif
        }
        // The road, or a window that did not close on the first signal: ended here and now, with
        // g_ending held to the end, so that main makes nothing more.
        removeWork();
        _exit(stopped(signal));
    });

    {
        std::lock_guard lock(g_ending);
        try {
            if (ownWork) options.workDirectory = plat::MakeTempDirectory("iolink-frame-");
        } catch (const std::exception& error) {
            std::fprintf(stderr, "iolink_frame: %s\n", error.what());
            g_over = true;
            return 1;
        }
    }
    frame::ReachStage("work-folder");
    if (!plugged) {
        simmaster::Options simOptions = simmaster::PublishedUnder(options.workDirectory);
        // The device a person tries the pages with: a distance sensor whose reading moves.
        simOptions.device.distance.moving = true;
        // The device DTM below the channel is made for the sample sensor, whatever is plugged.
        const auto& page = simOptions.device.directPage;
        options.vendorId = static_cast<std::uint32_t>(page[7] << 8 | page[8]);
        options.deviceId = static_cast<std::uint32_t>(page[9] << 16 | page[10] << 8 | page[11]);
        if (wrongDevice) simOptions.device = simmaster::WrongDeviceOptions(simOptions.device);
        {
            std::lock_guard lock(g_ending);
            fs::create_directories(options.workDirectory);
            sim = std::make_unique<simmaster::SimMaster>(simOptions);
        }
        frame::ReachStage("simulated-master");
        simmaster::SimMaster* master = sim.get();
        options.raiseEvent = [master] {
            simmaster::Event event;
            event.code = 0x8CA0;
            event.qualifier = simmaster::evt::kComing;
            master->SendEvent(event);
        };
        std::printf("Simulated master on %s (%s), USB id %s\n", sim->ComName().c_str(), sim->SlavePath().c_str(),
                    sim->InstanceId().c_str());
    } else {
        std::printf("Plugged master: %s\n", options.master.empty() ? "the first one the DTM finds" : options.master.c_str());
    }
    std::printf("DTM module: %s\nLanguage: %s\nWork directory: %s\n", options.dtmModule.c_str(),
                LocaleOfLanguage(*options.language).c_str(), options.workDirectory.c_str());
    // Seen at once by whoever follows the output, also when it goes to a file.
    std::fflush(stdout);

    int result;
#ifdef FRAME_HAS_WINDOW
    if (window) {
        options.controlModule = LocateModule(FRAME_CONTROL_MODULE, FRAME_INSTALLED_MODULES, "liborvandi.so");
        result = RunFrameWindow(argc, argv, options, WindowOptions{screenshot, function, page});
    } else
#endif
    {
        CFrameRoad road(options, std::cout);
        result = road.Run();
    }
    std::lock_guard lock(g_ending);
    g_over = true;
    if (g_stoppedBy != 0) {
        // Closed by a stop signal: nothing is kept, whatever the close found.
        removeWork();
        return stopped(g_stoppedBy);
    }
    if (sim) sim->Stop();
    // A work directory of its own is kept only when a failed road may need looking into.
    if (ownWork && result == 0) fs::remove_all(options.workDirectory);
    if (result != 0) std::printf("The work folder is kept for a look: %s\n", options.workDirectory.c_str());
    return result;
}
