// iolink_frame: a small FDT frame application. It loads the IO-Link communication DTM the way a
// frame does and drives it through the whole road, printing every step.
//
//   iolink_frame                      on the built-in simulated master
//   iolink_frame --master [COM<n>]    on a plugged master (without a name: the first the DTM finds)
//   iolink_frame --ui [--master [COM<n>]]   the frame as a window, with the DTM's functions
//   iolink_frame --ui --screenshot <file.png> [--function <name>] [--page <name>]
//   options: --dtm <libvarnex.so>  --work <directory>  --quiet
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include "CFrameRoad.h"
#include "simmaster.h"
#ifdef FRAME_HAS_WINDOW
#include "FrameWindowApp.h"
#endif

namespace fs = std::filesystem;

namespace {

// Installed: in the modules' folder, found from the program's own place (so a moved or copied
// prefix serves); else where the build put it.
std::string Locate(const std::string& built, const std::string& installedName)
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path candidate = self.parent_path() / FRAME_INSTALLED_MODULES / installedName;
        if (fs::exists(candidate, ec)) return candidate.lexically_normal().string();
    }
    return built.empty() ? installedName : built;
}

bool IsComName(const std::string& name)
{
    if (name.size() < 4 || name.size() > 7 || name.compare(0, 3, "COM") != 0) return false;
    for (std::size_t i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

int Usage(const char* message)
{
    if (message != nullptr) std::fprintf(stderr, "iolink_frame: %s\n", message);
    std::fprintf(stderr,
                 "usage: iolink_frame [--master [COM<n>]] [--dtm <libvarnex.so>] [--work <directory>] [--quiet]\n"
                 "       iolink_frame --ui [--master [COM<n>]] [--screenshot <file.png> [--function <name>] [--page <name>]]\n"
                 "  without --master the road runs on a simulated master on a pseudo-terminal\n"
                 "  --ui opens the frame window; --screenshot writes its picture once the pages have settled\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    FrameOptions options;
    options.dtmModule = Locate(FRAME_DTM_MODULE, "libvarnex.so");
    options.satelliteModule = Locate(FRAME_SATELLITE_MODULE, "Brevantis_01.so");
    options.workDirectory = (fs::temp_directory_path() / ("iolink-frame-" + std::to_string(::getpid()))).string();
    bool plugged = false;
    bool ownWork = true;
    bool window = false;
    std::string screenshot;
    std::string function;
    std::string page;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--master") {
            plugged = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                options.master = argv[++i];
                if (!IsComName(options.master)) return Usage("a master is named COM<n>, e.g. COM3");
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
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--help" || argument == "-h") {
            return Usage(nullptr);
        } else {
            return Usage(("unknown argument " + argument).c_str());
        }
    }

    if (!window && (!screenshot.empty() || !function.empty() || !page.empty()))
        return Usage("--screenshot, --function and --page belong to --ui");
#ifndef FRAME_HAS_WINDOW
    if (window) return Usage("this build has no window: it was built without Qt 6");
#endif

    std::unique_ptr<simmaster::SimMaster> sim;
    if (!plugged) {
        fs::create_directories(options.workDirectory);
        const simmaster::Options simOptions = simmaster::PublishedUnder(options.workDirectory);
        sim = std::make_unique<simmaster::SimMaster>(simOptions);
        const auto& page = simOptions.device.directPage;
        options.vendorId = static_cast<std::uint32_t>(page[7] << 8 | page[8]);
        options.deviceId = static_cast<std::uint32_t>(page[9] << 16 | page[10] << 8 | page[11]);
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
    std::printf("DTM module: %s\nWork directory: %s\n", options.dtmModule.c_str(), options.workDirectory.c_str());

    int result;
#ifdef FRAME_HAS_WINDOW
    if (window) {
        options.controlModule = Locate(FRAME_CONTROL_MODULE, "liborvandi.so");
        result = RunFrameWindow(argc, argv, options, WindowOptions{screenshot, function, page});
    } else
#endif
    {
        CFrameRoad road(options, std::cout);
        result = road.Run();
    }
    if (sim) sim->Stop();
    // A work directory of its own is kept only when a failed road may need looking into.
    if (ownWork && result == 0) fs::remove_all(options.workDirectory);
    return result;
}
