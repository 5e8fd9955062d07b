// The full road of one ISDU read - a device DTM's TransactionRequest on the frame's thread to its
// OnTransactionResponse on the DTM's result thread - beside the master library's own round trip,
// measured in the same run on two simulated masters of the same kind. The figures are medians in
// microseconds (counters frame_us, library_us) and their ratio.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <unistd.h>
#include "CFrameRoad.h"
#include "sim_bench.h"
#include "simmaster.h"
#include "tessivo.h"

namespace {

namespace fs = std::filesystem;

double MedianUs(std::vector<double> samples)
{
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2] / 1000.0;
}

void BM_IsduReadThroughTheDtm(benchmark::State& state)
{
    const fs::path work = fs::temp_directory_path() / ("frame-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const simmaster::Options options = simmaster::PublishedUnder(work.string());
    simmaster::SimMaster forDtm(options);
    simmaster::SimMaster forLibrary(options);

    FrameOptions frame;
    frame.dtmModule = FRAME_DTM_MODULE;
    frame.satelliteModule = FRAME_SATELLITE_MODULE;
    frame.workDirectory = (work / "frame").string();
    frame.master = forDtm.ComName();
    frame.responseLimit = std::chrono::seconds(30);
    frame.quiet = true;
    std::ostringstream out;
    {
        CFrameRoad road(frame, out);
        try {
            for (auto step : {&CFrameRoad::RegisterDtm, &CFrameRoad::CreateDtm, &CFrameRoad::StartUp,
                              &CFrameRoad::PlaceDeviceBelowChannel, &CFrameRoad::SetCommunication, &CFrameRoad::Connect})
                (road.*step)();
        } catch (const StepFailure& failure) {
            state.SkipWithError(failure.what());
        }
        char masterName[16]{};
        const int handle = IOL_CreateEx(forLibrary.ComName().c_str(), masterName);
        if (handle <= 0 || tessivotest::BringToOperate(handle, forLibrary) != 0)
            state.SkipWithError("the library cannot bring its simulated master's port to operate");

        std::vector<double> frameNs, libraryNs;
        const std::u16string request = CDeviceDtm::ReadRequest(road.CommunicationReference(), 0x12, 0);
        for (auto _ : state) {
            if (handle <= 0 || !road.Dtm()) break;
            const auto t0 = std::chrono::steady_clock::now();
            const std::u16string id = road.NewInvokeId();
            if (!road.SendTransaction(id, request) || !road.Device().WaitFor(id, std::chrono::seconds(30))) {
                state.SkipWithError("the DTM did not answer the read");
                break;
            }
            const auto t1 = std::chrono::steady_clock::now();
            IsduRequest direct{};
            direct.index = 0x12;
            if (IOL_ReadReq(handle, 0, &direct) != 0) {
                state.SkipWithError("the library's read failed");
                break;
            }
            const auto t2 = std::chrono::steady_clock::now();
            frameNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            libraryNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        }
        if (handle > 0) IOL_Destroy(handle);
        const double frameUs = MedianUs(frameNs);
        const double libraryUs = MedianUs(libraryNs);
        state.counters["frame_us"] = frameUs;
        state.counters["library_us"] = libraryUs;
        state.counters["ratio"] = libraryUs > 0 ? frameUs / libraryUs : 0;
    }
    forDtm.Stop();
    forLibrary.Stop();
    fs::remove_all(work);
}
BENCHMARK(BM_IsduReadThroughTheDtm)->Iterations(500)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
