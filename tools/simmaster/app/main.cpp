// simmaster: runs a simulated USB IO-Link master until SIGINT or SIGTERM.
//
//   simmaster [--sysfs DIR] [--com-ports DIR] [--com COMn] [--master MODEL] [--vid HEX] [--pid HEX]
//             [--serial TEXT] [--product TEXT] [--ds-bytes N] [--wrong-device]
//
// MODEL is a master name of the product line (USB200201 ...), "bridge" for a bridge-era master or
// "unsupported" for a product id the line does not hold; the default is the line's first master.
// --wrong-device plugs the sample sensor under another device id: a wrong device for a device DTM
// that expects the sample sensor.
//
// DIR default to $IOLINK_SYSFS_ROOT and $IOLINK_COM_PORTS, the places the library looks in.
// Prints one line "<COM name> <pty path>" once the master is up.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "process.h"
#include "simmaster.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: simmaster [--sysfs DIR] [--com-ports DIR] [--com COMn] [--master MODEL] [--vid HEX] [--pid HEX]\n"
                 "                 [--serial TEXT] [--product TEXT] [--ds-bytes N] [--wrong-device]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    simmaster::Options options;
    // The device is a distance sensor whose reading moves, as a person trying a master sees one.
    options.device.distance.moving = true;
    options.sysfsRoot = plat::GetEnv("IOLINK_SYSFS_ROOT").value_or("");
    options.portMapDir = plat::GetEnv("IOLINK_COM_PORTS").value_or("");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--wrong-device") {
            options.device = simmaster::WrongDeviceOptions(options.device);
            continue;
        }
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--sysfs") options.sysfsRoot = value;
        else if (arg == "--com-ports") options.portMapDir = value;
        else if (arg == "--com") options.comName = value;
        else if (arg == "--master") {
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
            for (unsigned long k = 0; k < n && k < options.dsCapacity; ++k) options.dsContent.push_back(static_cast<std::uint8_t>(k * 7 + 1));
        } else return Usage();
    }
    if (options.sysfsRoot.empty() || options.portMapDir.empty()) {
        std::fprintf(stderr, "simmaster: give --sysfs and --com-ports (or set IOLINK_SYSFS_ROOT and IOLINK_COM_PORTS)\n");
        return 2;
    }

    // Block the stop signals before the master's thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        simmaster::SimMaster master(options);
        std::printf("%s %s\n", master.ComName().c_str(), master.SlavePath().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        master.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simmaster: %s\n", e.what());
        return 1;
    }
    return 0;
}
