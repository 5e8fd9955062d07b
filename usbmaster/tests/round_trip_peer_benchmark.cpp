// The library's request round trip beside a peer serial-protocol library's, in one run.
//
// Both sides move a short request and a short reply over a pseudo-terminal to a responder that
// answers at once, so what is measured is the libraries' own path: libtessivo.so against a
// minimal master (not the simulated one, whose own work would be counted too), and a Modbus RTU
// register read through libmodbus against its server on a thread. The two alternate in blocks of
// 50 requests, so the machine's load falls on both alike, and the process's processor time is
// read around each block. Each runs on 1, 2 and 4 processors (the argument `cpus`: the last ones
// the process may use, for every thread of the run). Reported as counters: the median latencies
// and the processor time per request of both, and their ratios (library / peer); the median of
// five repetitions is the figure.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "serial_test_support.h"
#include "tessivo.h"
#include "tessivo_products.h"
#ifdef IOLINK_HAVE_LIBMODBUS
#include <modbus.h>
#endif

namespace {

namespace products = tessivo::products;

constexpr char kProductName[] = "Minimal Device";

// The master's side of the line, doing nothing but answering: the identification that opening
// needs, an ISDU read with a fixed text, and a status 0 for anything else.
class MinimalMaster {
public:
    MinimalMaster()
    {
        char pid[5] = {};
        std::memcpy(pid, products::kProducts[0].pidText + 4, 4);
        char vid[5];
        std::snprintf(vid, sizeof vid, "%04x", products::kVendorMaster);
        sys_.AddUsbTty("ttySIM1", vid, pid, "00000001", "USB IO-Link Master", pty_.SlaveRdev());
        sys_.MapPort(kCom, pty_.SlavePath());
        stop_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }
    ~MinimalMaster()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
    }
    static constexpr const char* kCom = "COM3";

private:
    void Run()
    {
        std::vector<std::uint8_t> in;
        std::uint8_t chunk[1024];
        while (true) {
            pollfd p[2] = {{pty_.Master(), POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
            if (p[1].revents) return;
            const ssize_t n = ::read(pty_.Master(), chunk, sizeof chunk);
            if (n <= 0) {
                // The library closed its end: wait for it to open again, or for the stop.
                ::poll(&p[1], 1, 1);
                continue;
            }
            in.insert(in.end(), chunk, chunk + n);
            while (in.size() >= 5) {
                const std::size_t length = in[0] | (in[1] << 8);
                if (length < 5) {
                    in.clear();
                    break;
                }
                if (in.size() < length) break;
                Answer(in[3], in[4]);
                in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
            }
        }
    }

    void Answer(std::uint8_t command, std::uint8_t port)
    {
        std::vector<std::uint8_t> payload;
        std::uint8_t code = command;
        if (command == 103) {
            const std::uint16_t product = products::kAcceptanceTable.rows[0].row.productCode;
            const char* family = products::kAcceptedFamilies[0];
            payload = {'2', '1', '0', static_cast<std::uint8_t>(family[0]), static_cast<std::uint8_t>(family[1]), 0,
                       static_cast<std::uint8_t>(product >> 8), static_cast<std::uint8_t>(product & 0xFF), 0, 0, 0,
                       '1', '0', '3'};
        } else if (command == 2) {
            code = 9;
            payload.push_back(sizeof kProductName - 1);
            payload.insert(payload.end(), kProductName, kProductName + sizeof kProductName - 1);
        } else {
            payload = {0};
        }
        const std::size_t length = 5 + payload.size();
        std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(length & 0xFF),
                                           static_cast<std::uint8_t>(length >> 8), 0x02, code, port};
        frame.insert(frame.end(), payload.begin(), payload.end());
        [[maybe_unused]] ssize_t n = ::write(pty_.Master(), frame.data(), frame.size());
    }

    serialtest::FakeSysfs sys_;
    serialtest::Pty pty_;
    int stop_ = -1;
    std::thread thread_;
};

struct Library {
    Library()
    {
        handle = IOL_Create(MinimalMaster::kCom);
        if (handle < 1) throw std::runtime_error("the minimal master did not open: " + std::to_string(handle));
    }
    ~Library() { IOL_Destroy(handle); }
    MinimalMaster master;
    int handle = 0;
};

#ifdef IOLINK_HAVE_LIBMODBUS
// A Modbus RTU server on the controlling side of a pseudo-terminal, served on a thread, and a
// client on the terminal side.
struct Peer {
    Peer()
    {
        server = modbus_new_rtu("/dev/null", 921600, 'N', 8, 1);
        mapping = modbus_mapping_new(0, 0, 16, 0);
        if (!server || !mapping) throw std::runtime_error("libmodbus: no context");
        mapping->tab_registers[0] = 0x1234;
        modbus_set_slave(server, 1);
        modbus_set_socket(server, pty.Master());
        client = modbus_new_rtu(pty.SlavePath().c_str(), 921600, 'N', 8, 1);
        if (!client || modbus_set_slave(client, 1) != 0 || modbus_connect(client) != 0)
            throw std::runtime_error("libmodbus: the client did not connect");
        thread = std::thread([this] { Serve(); });
    }
    ~Peer()
    {
        stopping = true;
        modbus_close(client); // the server's next read fails and it sees the stop
        modbus_free(client);
        thread.join();
        modbus_set_socket(server, -1);
        modbus_free(server);
        modbus_mapping_free(mapping);
    }
    void Serve()
    {
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stopping) {
            const int n = modbus_receive(server, query);
            if (n > 0) modbus_reply(server, query, n, mapping);
            else if (n < 0 && stopping) break;
        }
    }
    bool ReadRegister()
    {
        std::uint16_t value = 0;
        return modbus_read_registers(client, 0, 1, &value) == 1 && value == 0x1234;
    }

    serialtest::Pty pty;
    modbus_t* server = nullptr;
    modbus_t* client = nullptr;
    modbus_mapping_t* mapping = nullptr;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
#endif

double MedianUs(std::vector<double>& ns)
{
    if (ns.empty()) return 0;
    std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(ns.size() / 2), ns.end());
    return ns[ns.size() / 2] / 1000.0;
}

template <class F>
double TimeNs(F&& f, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double ProcessCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Keeps the calling thread, and every thread it starts meanwhile, on the last `count` processors
// it may use; false when it may use fewer.
class ProcessorSet {
public:
    explicit ProcessorSet(int count)
    {
        sched_getaffinity(0, sizeof previous_, &previous_);
        cpu_set_t set;
        CPU_ZERO(&set);
        int taken = 0;
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < count; --cpu)
            if (CPU_ISSET(cpu, &previous_)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        ok_ = taken == count && sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~ProcessorSet() { sched_setaffinity(0, sizeof previous_, &previous_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t previous_{};
    bool ok_ = false;
};

constexpr int kWarmUp = 50;
constexpr int kBlock = 50; // requests of one side in a row, between two readings of the process's time

// Per iteration a block of library requests and a block of peer requests, on as many processors
// as the benchmark's argument says. Each block's processor time is the whole process's: the
// caller, the responder and, for the library, its receiver thread.
void RunAgainstPeer(benchmark::State& state, const std::function<bool(int)>& request)
{
    ProcessorSet processors(static_cast<int>(state.range(0)));
    if (!processors.ok()) {
        state.SkipWithError("not that many processors");
        return;
    }
    std::unique_ptr<Library> ownLibrary;
#ifdef IOLINK_HAVE_LIBMODBUS
    std::unique_ptr<Peer> ownPeer;
#endif
    try {
        ownLibrary = std::make_unique<Library>();
#ifdef IOLINK_HAVE_LIBMODBUS
        ownPeer = std::make_unique<Peer>();
#endif
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Library& library = *ownLibrary;
    const auto ours = [&] { return request(library.handle); };
#ifdef IOLINK_HAVE_LIBMODBUS
    Peer& peer = *ownPeer;
    const auto theirs = [&] { return peer.ReadRegister(); };
#endif
    // One side's block: its latencies and its processor time.
    const auto block = [&](auto&& call, int count, std::vector<double>* ns, double& cpuNs) {
        const double cpuBefore = ProcessCpuNs();
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            const double t = TimeNs(call, ok);
            if (ns) ns->push_back(t);
        }
        cpuNs += ProcessCpuNs() - cpuBefore;
        return ok;
    };
    double ourCpu = 0, theirCpu = 0, ignored = 0;
    std::vector<double> ourNs, theirNs;
    ourNs.reserve(static_cast<std::size_t>(state.max_iterations * kBlock));
    theirNs.reserve(static_cast<std::size_t>(state.max_iterations * kBlock));
    if (!block(ours, kWarmUp, nullptr, ignored)) state.SkipWithError("the library's request failed");
#ifdef IOLINK_HAVE_LIBMODBUS
    if (!block(theirs, kWarmUp, nullptr, ignored)) state.SkipWithError("the peer's request failed");
#endif
    for (auto _ : state) {
        if (!block(ours, kBlock, &ourNs, ourCpu)) {
            state.SkipWithError("the library's request failed");
            break;
        }
#ifdef IOLINK_HAVE_LIBMODBUS
        if (!block(theirs, kBlock, &theirNs, theirCpu)) {
            state.SkipWithError("the peer's request failed");
            break;
        }
#endif
    }
    const double library_us = MedianUs(ourNs);
    const double library_cpu_us = ourNs.empty() ? 0 : ourCpu / 1000.0 / static_cast<double>(ourNs.size());
    state.counters["library_us"] = library_us;
    state.counters["library_cpu_us"] = library_cpu_us;
#ifdef IOLINK_HAVE_LIBMODBUS
    const double peer_us = MedianUs(theirNs);
    const double peer_cpu_us = theirNs.empty() ? 0 : theirCpu / 1000.0 / static_cast<double>(theirNs.size());
    state.counters["peer_us"] = peer_us;
    state.counters["peer_cpu_us"] = peer_cpu_us;
    state.counters["ratio"] = peer_us > 0 ? library_us / peer_us : 0;
    state.counters["cpu_ratio"] = peer_cpu_us > 0 ? library_cpu_us / peer_cpu_us : 0;
#else
    (void)theirCpu;
    state.SetLabel("libmodbus not found at configure time: the peer was skipped");
#endif
}

void BM_IsduReadAgainstPeer(benchmark::State& state)
{
    RunAgainstPeer(state, [](int handle) {
        IsduRequest request{};
        request.index = 0x12;
        return IOL_ReadReq(handle, 0, &request) == 0 && request.length == sizeof kProductName - 1;
    });
}
BENCHMARK(BM_IsduReadAgainstPeer)->ArgName("cpus")->Arg(1)->Arg(2)->Arg(4)->Iterations(2000 / kBlock)
    ->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MasterInfoAgainstPeer(benchmark::State& state)
{
    RunAgainstPeer(state, [](int handle) {
        MasterInfo info{};
        return IOL_GetMasterInfo(handle, &info) == 0;
    });
}
BENCHMARK(BM_MasterInfoAgainstPeer)->ArgName("cpus")->Arg(1)->Arg(2)->Arg(4)->Iterations(2000 / kBlock)
    ->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
