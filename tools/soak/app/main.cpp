// iolink_soak: a long run of a frame's everyday traffic through the whole DTM on simulated
// masters, with faults injected if asked, ending with a table of samples and a verdict.
//
//   iolink_soak --requests N [--faults N --seed S] [--fault-kinds unplug,drop,...] [--masters 2]
//               [--samples N] [--clock-speed X]
//               [--dtm <libvarnex.so>] [--work <directory>] [--verbose]
//
// Exit status 0 only when every check held.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include "InstalledModule.h"
#include "paths.h"
#include "Soak.h"


namespace {

int Usage(const std::string& message)
{
    if (!message.empty()) std::fprintf(stderr, "iolink_soak: %s\n", message.c_str());
    std::fprintf(stderr,
                 "usage: iolink_soak --requests N [--faults N --seed S] [--masters 1|2] [--samples N]\n"
                 "                   [--fault-kinds %s]\n"
                 "                   [--clock-speed X] [--dtm <libvarnex.so>] [--work <directory>] [--verbose]\n"
                 "  N requests per master through the DTM on simulated masters; with --faults, N faults per\n"
                 "  master at random requests (the seed makes a run repeatable); exit 0 only when every check held\n",
                 FaultKindNames());
    return 2;
}

bool Number(const char* text, long long& value)
{
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    SoakOptions options;
    options.dtmModule = LocateModule(SOAK_DTM_MODULE, SOAK_INSTALLED_MODULES, "libvarnex.so");
    options.satelliteModule = LocateModule(SOAK_SATELLITE_MODULE, SOAK_INSTALLED_MODULES, "Brevantis_01.so");
    options.seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000;
    bool requestsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        if (argument == "--help" || argument == "-h") return Usage("");
        if (argument == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (!hasValue) return Usage("unknown argument or missing value: " + argument);
        const char* text = argv[++i];
        if (argument == "--dtm") {
            options.dtmModule = text;
        } else if (argument == "--fault-kinds") {
            options.faultKinds = text;
        } else if (argument == "--work") {
            options.workDirectory = text;
        } else if (argument == "--clock-speed") {
            options.clockSpeed = std::atof(text);
            if (options.clockSpeed < 1) return Usage("--clock-speed is at least 1");
        } else if (!Number(text, value)) {
            return Usage(argument + " takes a number");
        } else if (argument == "--requests") {
            options.requests = static_cast<long>(value);
            requestsGiven = true;
        } else if (argument == "--faults") {
            options.faults = static_cast<int>(value);
        } else if (argument == "--seed") {
            options.seed = static_cast<std::uint64_t>(value);
        } else if (argument == "--masters") {
            options.masters = static_cast<int>(value);
        } else if (argument == "--samples") {
            options.samples = static_cast<int>(value);
        } else {
            return Usage("unknown argument " + argument);
        }
    }
    if (!requestsGiven || options.requests < 1) return Usage("--requests N is needed");
    if (options.masters < 1 || options.masters > 2) return Usage("--masters is 1 or 2");
    // A folder of its own, so that runs side by side never share a port map or registry file.
    if (options.workDirectory.empty()) options.workDirectory = plat::MakeTempDirectory("iolink-soak-");
    return RunSoak(options, std::cout);
}
