// One request's round trip through the library, over a pseudo-terminal, against the simulated
// master: what a caller waits for each master-information or ISDU request.
#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>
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

} // namespace

BENCHMARK_MAIN();
