// iolink_demo: drives a simulated USB IO-Link master through the Tessivo library the way the
// communication DTM does, and tells a person what happens at each step.
//
//   iolink_demo [CSV file]      (default: pd_log.csv in a new work folder under the temporary
//                                directory, which is kept for the log and named at the start and end)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "clock.h"
#include "paths.h"
#include "simmaster.h"
#include "tessivo.h"

namespace fs = std::filesystem;

namespace {

// Counts failed Check calls. Run turns it into the closing line and the exit code, so a failed
// step need not stop the later ones.
int g_failures = 0;

// Result 0 is success; anything else is printed and counted. The returned bool lets the caller
// skip output that depends on the call.
bool Check(const char* what, int result)
{
    if (result == 0) return true;
    std::printf("  %s failed: %d\n", what, result);
    ++g_failures;
    return false;
}

std::string Hex(const std::uint8_t* data, int length)
{
    std::string s;
    char b[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    return s.empty() ? "(none)" : s;
}

std::string StatusText(int status)
{
    std::string s;
    if (!(status & IOL_STATUS_KNOWN)) return "state unknown";
    // The states are tested in this order and the first set bit wins. Process data and events are
    // then appended independently, e.g. "operate, process data valid".
    if (status & IOL_STATUS_STATE2) s = "operate";
    else if (status & IOL_STATUS_STATE3) s = "preoperate";
    else if (status & IOL_STATUS_STATE4) s = "fault";
    else s = "no device";
    if (status & IOL_STATUS_PD_VALID) s += ", process data valid";
    if (status & IOL_STATUS_EVENT) s += ", events waiting";
    return s;
}

// Reads subindex 0 as text. A failure also comes back as text and is not counted in g_failures, so
// callers print the result as it is. The string is built from the reported length, not up to a
// terminating null.
std::string ReadText(int handle, int port, std::uint16_t index)
{
    IsduRequest req{};
    req.index = index;
    req.subindex = 0;
    const int r = IOL_ReadReq(handle, port, &req);
    if (r != 0) return "(read failed: " + std::to_string(r) + ")";
    return std::string(reinterpret_cast<const char*>(req.data), req.length);
}

int Run(const char* csvArgument)
{
    // The simulated master's sysfs tree and port map go below the work folder and go with it; the
    // log stays for a look.
    const fs::path work = plat::MakeTempDirectory("iolink-demo-");
    const fs::path simulated = work / "simulated-master";
    const std::string csvPath = csvArgument != nullptr ? csvArgument : (work / "pd_log.csv").string();
    std::printf("Work folder: %s\n", work.string().c_str());
    simmaster::Options options = simmaster::PublishedUnder(simulated.string());
    // 300 bytes in a recognisable pattern, cut to eight bits: 1, 8, 15 and so on, until at i = 37
    // the value 260 becomes 4.
    for (int i = 0; i < 300; ++i) options.dsContent.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    simmaster::SimMaster sim(options);
    std::printf("Simulated master on %s (%s), USB id %s\n\n", sim.ComName().c_str(), sim.SlavePath().c_str(),
                sim.InstanceId().c_str());

    std::printf("1. Masters found:\n");
    DeviceEntry list[8]{};
    const int found = IOL_GetUSBDevices(list, 8);
    for (int i = 0; i < found; ++i) std::printf("  %-6s %-10s %s\n", list[i].comName, list[i].masterName, list[i].friendlyName);
    if (found <= 0) {
        std::printf("  none: discovery does not see the simulated master\n");
        return 1;
    }

    std::printf("\n2. Opening %s\n", sim.ComName().c_str());
    char masterName[16]{};
    const int handle = IOL_CreateEx(sim.ComName().c_str(), masterName);
    if (handle <= 0) {
        std::printf("  IOL_CreateEx failed: %d\n", handle);
        return 1;
    }
    std::printf("  handle %d, master name \"%s\"\n", handle, masterName);

    MasterInfo info{};
    if (Check("IOL_GetMasterInfo", IOL_GetMasterInfo(handle, &info)))
        std::printf("  firmware/hardware versions %s\n", info.version);
    DllInfo dll{};
    IOL_GetDLLInfo(&dll);
    std::printf("  library %s, build %s of %s\n", dll.version, dll.build, dll.date);

    const int port = 0;
    std::printf("\n3. Configuring IO-Link port %d for operate\n", port);
    PortConfig cfg{};
    cfg.cycleTime = 0x20;
    cfg.portMode = 11;
    cfg.revision = 0x11;
    cfg.inputLength = 32;
    cfg.outputLength = 32;
    Check("IOL_SetPortConfig", IOL_SetPortConfig(handle, port, &cfg));
    ModeInfoEx mode{};
    int status = 0;
    // Waits for operate for up to 100 polls 20 ms apart, about two seconds, and gives up early
    // when a call fails.
    for (int i = 0; i < 100; ++i) {
        if (IOL_GetModeEx(handle, port, &mode, 1) != 0) break;
        status = mode.portStatus;
        // The bits under the mask must be exactly these two; the operate bit alone does not end
        // the wait.
        if ((status & 0x93) == (IOL_STATUS_KNOWN | IOL_STATUS_STATE2)) break;
        Sleep(20);
    }
    std::printf("  port mode %u, status 0x%02X: %s\n", mode.portMode, status, StatusText(status).c_str());
    if (Check("IOL_GetModeEx", IOL_GetModeEx(handle, port, &mode, 0))) {
        const std::uint8_t* pg = mode.directPage;
        // The ids stand high byte first in the direct page: bytes 7 and 8 for the vendor, 9 to 11
        // for the device. Byte 4 holds the revision as two nibbles, so 0x11 prints as 1.1.
        std::printf("  device: vendor id 0x%02X%02X, device id 0x%02X%02X%02X, IO-Link revision %u.%u, %s baud\n", pg[7], pg[8],
                    pg[9], pg[10], pg[11], pg[4] >> 4, pg[4] & 0x0F,
                    mode.baudRate == 2 ? "230400" : mode.baudRate == 1 ? "38400" : "4800");
    }

    std::printf("\n4. Device identification\n");
    std::printf("  vendor:  %s\n", ReadText(handle, port, 0x10).c_str());
    std::printf("  product: %s\n", ReadText(handle, port, 0x12).c_str());

    std::printf("\n5. Writing parameter 0x40 (switch point) = 600 and reading it back\n");
    IsduRequest req{};
    req.index = 0x40;
    req.length = 2;
    // 600 is 0x0258, sent high byte first: 0x02 * 256 + 0x58 = 512 + 88. The read-back below joins
    // the bytes in the same order.
    req.data[0] = 0x02;
    req.data[1] = 0x58;
    if (Check("IOL_WriteReq", IOL_WriteReq(handle, port, &req))) {
        IsduRequest back{};
        back.index = 0x40;
        if (Check("IOL_ReadReq", IOL_ReadReq(handle, port, &back)))
            std::printf("  read back: %s = %d\n", Hex(back.data, back.length).c_str(), back.data[0] << 8 | back.data[1]);
    }
    IsduRequest unknown{};
    unknown.index = 0x1234;
    // An error is the expected outcome here, so the call bypasses Check and does not count as a
    // failure.
    std::printf("  an unknown index answers ISDU error 0x%04X\n", IOL_ReadReq(handle, port, &unknown));

    std::printf("\n6. Process data\n");
    const std::uint8_t outputs[2] = {0x12, 0x34};
    std::uint8_t inputs[64]{};
    int inLength = 0;
    if (Check("IOL_TransferProcessData", IOL_TransferProcessData(handle, port, outputs, 2, inputs, &inLength, &status)))
        std::printf("  sent %s, received %s (%s)\n", Hex(outputs, 2).c_str(), Hex(inputs, inLength).c_str(), StatusText(status).c_str());
    std::uint8_t echoed[64]{};
    int outLength = 0;
    if (Check("IOL_ReadOutputs", IOL_ReadOutputs(handle, port, echoed, &outLength, &status)))
        std::printf("  the master holds outputs %s\n", Hex(echoed, outLength).c_str());

    std::printf("\n7. Events from the master\n");
    sim.SendEvent({port, 0x8CA0, 0xC0, 4, 0x30, 0, 0});
    // Gives the event time to arrive. The loop below ends at the first nonzero result, so an event
    // that comes later would not be listed.
    Sleep(50);
    EventRecord ev{};
    int events = 0;
    while (IOL_ReadEvent(handle, &ev, &status) == 0) {
        ++events;
        std::printf("  #%u port %u code 0x%04X qualifier 0x%02X type 0x%02X%s\n", ev.number, ev.port, ev.code, ev.qualifier,
                    ev.type, ev.source ? " (from the master)" : "");
    }
    if (events == 0) std::printf("  none\n");

    std::printf("\n8. Data-storage upload\n  ");
    // The heading ends without a newline, so it could stay in the buffer for as long as the upload
    // runs.
    std::fflush(stdout);
    static std::uint8_t content[IOL_DS_CONTENT_MAX];
    int dsLength = 0;
    // The result is kept so that the line can be ended before Check prints a failure.
    const int dsResult = IOL_DS_ContentGet(handle, port, content, &dsLength);
    std::printf("\n");
    if (Check("IOL_DS_ContentGet", dsResult))
        std::printf("  %d bytes, starting %s\n", dsLength, Hex(content, dsLength < 8 ? dsLength : 8).c_str());

    std::printf("\n9. Logging process data for two seconds to %s\n", csvPath.c_str());
    // Passed by address: 100 goes in, and the value printed afterwards is whatever the call left
    // there.
    std::uint32_t interval = 100;
    if (Check("IOL_StartDataLogging", IOL_StartDataLogging(handle, port, csvPath.c_str(), &interval))) {
        std::printf("  the master samples every %u ms\n", interval);
        Sleep(2000);
        Check("IOL_StopDataLogging", IOL_StopDataLogging(handle));
        std::ifstream csv(csvPath);
        std::string line;
        // Starts at -1 so that the header line brings it to 0, and the line read at 0 is the first
        // data row. Three lines give 2 rows; an empty or unreadable file leaves -1, shown as 0.
        int rows = -1;
        std::string first;
        while (std::getline(csv, line)) {
            // getline removes only the line feed, so a CR LF ending would leave a carriage return
            // in the printed row.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (rows == 0) first = line;
            ++rows;
        }
        std::printf("  %d rows; the first: %s\n", rows < 0 ? 0 : rows, first.c_str());
    }

    std::printf("\n10. Closing\n");
    // The handle is closed while the simulated master still runs; only then is the master stopped
    // and its tree removed.
    Check("IOL_Destroy", IOL_Destroy(handle));
    sim.Stop();
    std::error_code ec;
    fs::remove_all(simulated, ec);
    // The folder is empty when no log was written here, for instance because the CSV argument
    // named another place. The error_code overloads keep a failed clean-up from throwing.
    if (fs::is_empty(work, ec)) fs::remove(work, ec);
    else std::printf("\nThe process-data log is %s\n", csvPath.c_str());
    std::printf("\n%s\n", g_failures == 0 ? "Done: every step worked." : "Done, with failures (see above).");
    return g_failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // An exception from Run, such as a work folder that cannot be made, ends with a message on
    // stderr and the same exit code 1 as a failed step.
    try {
        if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
            std::printf("usage: iolink_demo [CSV file]\n"
                        "Drives a simulated master through the master library step by step. The process-data\n"
                        "log goes to the CSV file, by default pd_log.csv in a new work folder under the\n"
                        "temporary directory; the demo names it.\n");
            return 0;
        }
        return Run(argc > 1 ? argv[1] : nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "iolink_demo: %s\n", e.what());
        return 1;
    }
}
