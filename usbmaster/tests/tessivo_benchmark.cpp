// One request's round trip through the library, over a pseudo-terminal, against the simulated
// master: what a caller waits for each master-information or ISDU request.
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <stdexcept>
#include "ConnectionTable.h"
#include "ScratchDirectory.h"
#include "sim_bench.h"

namespace {

struct Setup {
    Setup()
    {
        handle = IOL_Create(bench.sim->ComName().c_str());
        if (handle < 1 || tessivotest::BringToOperate(handle, *bench.sim) != 0)
            throw std::runtime_error("the simulated master did not open");
    }
    ~Setup() { IOL_Destroy(handle); }
    tessivotest::Bench bench;
    int handle = 0;
};

Setup& Master()
{
    static Setup setup;
    return setup;
}

void BM_MasterInfoRoundTrip(benchmark::State& state)
{
    const int h = Master().handle;
    MasterInfo info{};
    for (auto _ : state) {
        if (IOL_GetMasterInfo(h, &info) != 0) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_MasterInfoRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_IsduReadRoundTrip(benchmark::State& state)
{
    const int h = Master().handle;
    IsduRequest request{};
    for (auto _ : state) {
        request.index = 0x12; // product name
        request.subindex = 0;
        if (IOL_ReadReq(h, 0, &request) != 0) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_IsduReadRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// An open master with nothing to say, for one second of real time: the processor time its
// receiver thread and the whole process (the simulated master's threads included) use meanwhile.
void BM_IdleMasterCpu(benchmark::State& state)
{
    Setup& m = Master();
    tessivo::ConnectionPtr c;
    clockid_t receiverClock{};
    if (tessivo::ConnectionTable::CheckHandle(m.handle, c) != 0 ||
        pthread_getcpuclockid(c->ReceiverThread(), &receiverClock) != 0) {
        state.SkipWithError("no receiver thread");
        return;
    }
    const auto cpuUs = [](clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the port's start-up traffic passes
    double receiver = 0, process = 0;
    for (auto _ : state) {
        const double receiverBefore = cpuUs(receiverClock), processBefore = cpuUs(CLOCK_PROCESS_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        receiver += cpuUs(receiverClock) - receiverBefore;
        process += cpuUs(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    }
    const double seconds = static_cast<double>(state.iterations());
    state.counters["receiver_cpu_us_per_s"] = receiver / seconds;
    state.counters["process_cpu_us_per_s"] = process / seconds;
}
BENCHMARK(BM_IdleMasterCpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Process-data logging at 1000 samples per second for 10 seconds: every sample the master sent
// must have its row. Reported as counters: samples sent, rows written, rows lost.
void BM_LoggingKeepsPace(benchmark::State& state)
{
    Setup& m = Master();
    const testsupport::ScratchDirectory scratch("tessivo-logging-benchmark-");
    const std::string path = (scratch / "log.csv").string();
    for (auto _ : state) {
        std::uint32_t interval = 1;
        if (IOL_StartDataLogging(m.handle, 0, path.c_str(), &interval) != 0 || interval != 1) {
            state.SkipWithError("logging did not start at 1 ms");
            break;
        }
        const std::uint64_t before = m.bench.sim->LogSamplesSent();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const std::uint64_t sent = m.bench.sim->LogSamplesSent() - before;
        // Every sample counted so far precedes the answer to this request on the line.
        MasterInfo info;
        IOL_GetMasterInfo(m.handle, &info);
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::uint64_t rows = 0;
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++rows;
        rows -= 1; // the header
        IOL_StopDataLogging(m.handle);
        state.counters["samples"] = static_cast<double>(sent);
        state.counters["rows"] = static_cast<double>(rows);
        state.counters["lost"] = static_cast<double>(sent > rows ? sent - rows : 0);
        state.counters["samples_per_s"] = static_cast<double>(sent) / 10.0;
    }
}
BENCHMARK(BM_LoggingKeepsPace)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
