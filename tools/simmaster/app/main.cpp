// simmaster: runs a simulated USB IO-Link master until SIGINT or SIGTERM.
//
// The options are in kUsage below (simmaster --help). The directories default to
// $IOLINK_SYSFS_ROOT and $IOLINK_COM_PORTS, the places the library looks in.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "process.h"
#include "simmaster.h"

namespace {

// Builds one set of master options from the environment and the command line, runs a single
// simulated master with it and takes it down again on a stop signal. The environment is read first
// and the arguments then act from left to right, so an option overrides its variable and a later
// option can override an earlier one. Once the master is constructed it works on its own thread,
// while the main thread only sleeps in sigwait. The stop signals must therefore be blocked before
// construction, because a new thread inherits the signal mask of its creator.
constexpr const char* kUsage =
    "usage: simmaster [--sysfs DIR] [--com-ports DIR] [--com COMn] [--master MODEL] [--vid HEX] [--pid HEX]\n"
    "                 [--serial TEXT] [--product TEXT] [--ds-bytes N] [--ds-chunk N] [--ds-chunk-pause MS]\n"
    "                 [--wrong-device]\n"
    "\n"
    "Runs a simulated USB IO-Link master on a pseudo-terminal, presented like a plugged one, with a\n"
    "distance sensor on its first port, until Ctrl+C or SIGTERM. Prints \"<COM name> <pty path>\" once\n"
    "it is up.\n"
    "\n"
    "  --sysfs DIR       the fake sysfs tree it publishes itself in (default: $IOLINK_SYSFS_ROOT)\n"
    "  --com-ports DIR   the port map it adds its COM name to (default: $IOLINK_COM_PORTS)\n"
    "  --com COMn        its COM name (default: the first free one from COM3 on)\n"
    "  --master MODEL    a master name of the product line (USB200201 ...), \"bridge\" for a\n"
    "                    bridge-era master or \"unsupported\" for a product id the line does not hold\n"
    "                    (default: the line's first master)\n"
    "  --vid HEX         its USB vendor id\n"
    "  --pid HEX         its USB product id\n"
    "  --serial TEXT     its USB serial number\n"
    "  --product TEXT    its USB product name\n"
    "  --ds-bytes N      data-storage content it holds from the start: N bytes of a pattern (not\n"
    "                    the form a download must bring)\n"
    "  --ds-chunk N      the longest data-storage chunk: what its answer to a download's opening\n"
    "                    announces, and the length of an upload's chunks (1 to 377; default 128)\n"
    "  --ds-chunk-pause MS  milliseconds between an upload's chunks, as a master that reads its\n"
    "                    content from the device as it goes; other answers go out meanwhile\n"
    "                    (default 0: all at once)\n"
    "  --wrong-device    plugs the sample sensor under another device id: a wrong device for a\n"
    "                    device DTM that expects the sample sensor\n"
    "  --help            this text\n"
    "\n"
    "Exit code 0 when stopped by a signal or after --help, 1 when it could not start, 2 for a wrong\n"
    "command line.\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    simmaster::Options options;
    // The device is a distance sensor whose reading moves, as a person trying a master sees one.
    options.device.distance.moving = true;
    // An unset variable becomes an empty string, which is refused only after the arguments had
    // their chance to fill it.
    options.sysfsRoot = plat::GetEnv("IOLINK_SYSFS_ROOT").value_or("");
    options.portMapDir = plat::GetEnv("IOLINK_COM_PORTS").value_or("");
    // A program left running against a master that was killed must not reach another's line.
    options.linkThroughProcess = true;
    // Nobody reads the record of what it received, which would grow for as long as it runs.
    options.keepRequests = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--wrong-device") {
            options.device = simmaster::WrongDeviceOptions(options.device);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // From here on an option needs a value, so one that stands last on the line ends in the
        // usage text. The word that follows is taken as the value whatever it looks like.
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--sysfs") options.sysfsRoot = value;
        else if (arg == "--com-ports") options.portMapDir = value;
        else if (arg == "--com") options.comName = value;
        else if (arg == "--master") {
            // Each preset starts from the options gathered so far and sets the USB identity and
            // identification on top. Order matters: "--master bridge --vid 1234" keeps vendor
            // 0x1234, while the reverse order ends with the preset's vendor. The length test
            // admits only full nine-character names such as USB200201.
            if (value == "bridge") options = simmaster::BridgeMasterOptions(options);
            else if (value == "unsupported") options = simmaster::UnsupportedProductOptions(options);
            else if (const auto* product = tessivo::products::FindProduct(value); product && value.size() == 9)
                options = simmaster::ProductOptions(*product, 0, options);
            else return Usage();
        } else if (arg == "--vid") options.usbVendorId = static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 16));
        else if (arg == "--pid") options.usbProductId = static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 16));
        else if (arg == "--serial") options.usbSerial = value;
        else if (arg == "--product") options.usbProduct = value;
        else if (arg == "--ds-bytes") {
            const unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
            options.dsContent.clear();
            // The pattern is 1, 8, 15 and so on, wrapping at a byte: k = 36 gives 253 and k = 37
            // gives 260, stored as 4. The content stops at dsCapacity however large N is.
            for (unsigned long k = 0; k < n && k < options.dsCapacity; ++k) options.dsContent.push_back(static_cast<std::uint8_t>(k * 7 + 1));
        } else if (arg == "--ds-chunk") {
            const unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
            // Text without digits converts to 0, so the lower bound refuses it too.
            if (n < 1 || n > 377) return Usage();
            options.dsMaxChunk = static_cast<std::uint16_t>(n);
        } else if (arg == "--ds-chunk-pause") {
            char* end = nullptr;
            const unsigned long ms = std::strtoul(value.c_str(), &end, 10);
            // Zero is a valid pause, so the end pointer has to tell "0" from text that is no
            // number; "5x" stops at the x and is refused. An empty value would also leave the end
            // pointer on the terminator, hence its own test.
            if (value.empty() || *end != '\0' || ms > 60'000) return Usage();
            options.dsChunkPauseMs = static_cast<std::uint32_t>(ms);
        } else return Usage();
    }
    // The simulator would accept an empty directory and skip publishing that part, but clients
    // find this master through both.
    if (options.sysfsRoot.empty() || options.portMapDir.empty()) {
        std::fprintf(stderr, "simmaster: give --sysfs and --com-ports (or set IOLINK_SYSFS_ROOT and IOLINK_COM_PORTS)\n");
        return 2;
    }

    // Block the stop signals before the master's thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A signal that arrives while the master is still starting stays pending, and sigwait then
    // returns at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        simmaster::SimMaster master(options);
        std::printf("%s %s\n", master.ComName().c_str(), master.SlavePath().c_str());
        // Standard output into a pipe is buffered in full, so without the flush a waiting script
        // would not see the line while this thread sleeps.
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Removes the published entries; the destructor's second Stop does nothing more.
        master.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simmaster: %s\n", e.what());
        return 1;
    }
    return 0;
}
