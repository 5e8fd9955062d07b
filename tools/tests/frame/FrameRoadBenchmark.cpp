// The full road of one ISDU read - a device DTM's TransactionRequest on the frame's thread to its
// OnTransactionResponse on the DTM's result thread - beside the master library's own round trip,
// measured in the same run on two simulated masters of the same kind.
//
// Counters (microseconds): frame_us, the road's median, from the call of TransactionRequest to the
// arrival of OnTransactionResponse in the device DTM; library_us, the median of one IOL_ReadReq;
// pair_us, the median of the two library calls the DTM's read makes (IOL_GetModeEx for the port's
// state, then IOL_ReadReq); ratio and ratio_pair, the road against each. frame_cpu_us,
// library_cpu_us and pair_cpu_us are the CPU time the process spends per request on each (all its
// threads: frame, DTM, library receiver), less the simulated masters' own threads.
//
// The road wakes two more threads than the pair does: the job queue's worker, then the result
// queue's. handover_us is the median time one such wake-up takes on this machine (a thread asleep
// on a condition variable, woken by another), taken between the same requests; dtm_us is the
// road's own share (frame_us less pair_us), and floor_us the least the road can take with those
// two wake-ups (pair_us plus twice handover_us).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include "BuiltFrame.h"
#include "CFrameRoad.h"
#include "paths.h"
#include "sim_bench.h"
#include "simmaster.h"
#include "tessivo.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MedianUs(std::vector<double> samples)
{
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2] / 1000.0;
}

double Ns(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::nano>(to - from).count(); }

// CPU time of the process, less the simulated masters' threads.
class ClientCpu {
public:
    ClientCpu(const simmaster::SimMaster& first, const simmaster::SimMaster& second) : m_first(first), m_second(second) {}
    double NowNs() const
    {
        timespec process{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
        const double total = static_cast<double>(process.tv_sec) * 1e9 + static_cast<double>(process.tv_nsec);
        return total - static_cast<double>((m_first.CpuTime() + m_second.CpuTime()).count());
    }

private:
    const simmaster::SimMaster& m_first;
    const simmaster::SimMaster& m_second;
};

// A quiet frame on the given simulated master, keeping its files below `work`.
FrameOptions FrameOn(const simmaster::SimMaster& master, const fs::path& work)
{
    FrameOptions frame = BuiltFrameOptions(work, std::chrono::seconds(30));
    frame.master = master.ComName();
    frame.quiet = true;
    return frame;
}

// Runs the road up to a connected device DTM, then `then`; the failure's sentence, or empty.
std::string UpToConnected(CFrameRoad& road, const std::function<void(CFrameRoad&)>& then = {})
{
    try {
        for (auto step : {&CFrameRoad::RegisterDtm, &CFrameRoad::CreateDtm, &CFrameRoad::StartUp,
                          &CFrameRoad::PlaceDeviceBelowChannel, &CFrameRoad::SetCommunication, &CFrameRoad::Connect})
            (road.*step)();
        if (then) then(road);
    } catch (const StepFailure& failure) {
        return failure.what();
    }
    return {};
}

// A thread that sleeps until it is woken and notes how long the wake-up took.
class Sleeper {
public:
    Sleeper()
        : m_thread([this] {
              std::unique_lock guard(m_mutex);
              while (true) {
                  m_cv.wait(guard, [this] { return m_woken || m_stop; });
                  if (m_stop) return;
                  m_tookNs = Ns(m_wokenAt, Clock::now());
                  m_woken = false;
                  m_done = true;
                  m_cv.notify_all();
              }
          })
    {
    }
    ~Sleeper()
    {
        {
            std::lock_guard guard(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // Wakes the sleeper once; the nanoseconds until it ran.
    double WakeOnce()
    {
        {
            std::lock_guard guard(m_mutex);
            m_done = false;
            m_woken = true;
            m_wokenAt = Clock::now();
        }
        m_cv.notify_all();
        std::unique_lock guard(m_mutex);
        m_cv.wait(guard, [this] { return m_done; });
        return m_tookNs;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken = false, m_done = false, m_stop = false;
    Clock::time_point m_wokenAt;
    double m_tookNs = 0;
    std::thread m_thread;
};

struct Series {
    std::vector<double> ns;
    double cpuNs = 0;
    void Add(double elapsedNs, double cpu)
    {
        ns.push_back(elapsedNs);
        cpuNs += cpu;
    }
    double CpuUsPerRequest() const { return ns.empty() ? 0 : cpuNs / static_cast<double>(ns.size()) / 1000.0; }
};

void BM_IsduReadThroughTheDtm(benchmark::State& state)
{
    const fs::path work = plat::MakeTempDirectory("frame-bench-");
    const simmaster::Options options = simmaster::PublishedUnder(work.string());
    simmaster::SimMaster forDtm(options);
    simmaster::SimMaster forLibrary(options);
    const ClientCpu cpu(forDtm, forLibrary);

    std::ostringstream out;
    {
        CFrameRoad road(FrameOn(forDtm, work), out);
        if (const std::string failure = UpToConnected(road); !failure.empty()) state.SkipWithError(failure.c_str());
        char masterName[16]{};
        const int handle = IOL_CreateEx(forLibrary.ComName().c_str(), masterName);
        if (handle <= 0 || tessivotest::BringToOperate(handle, forLibrary) != 0)
            state.SkipWithError("the library cannot bring its simulated master's port to operate");

        // The response's arrival, taken in the device DTM's callback on the DTM's result thread.
        std::atomic<Clock::rep> answeredAt{0};
        road.Device().SetListener([&answeredAt](const DeviceResponse&) {
            answeredAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        });

        Series road_, library, pair;
        Sleeper sleeper;
        std::vector<double> handOvers;
        const _bstr_t request(CDeviceDtm::ReadRequest(road.CommunicationReference(), 0x12, 0).c_str());
        for (auto _ : state) {
            if (handle <= 0 || !road.Dtm()) break;
            const double cpu0 = cpu.NowNs();
            const _bstr_t id(road.NewInvokeId().c_str());
            Clock::time_point sentAt;
            bool accepted = false;
            road.Apartment().Call([&] {
                VARIANT_BOOL result = VARIANT_FALSE;
                sentAt = Clock::now();
                const HRESULT hr = road.Channel()->TransactionRequest(id.GetBSTR(), request.GetBSTR(), &result);
                accepted = SUCCEEDED(hr) && result != VARIANT_FALSE;
            });
            if (!accepted || !road.Device().WaitFor(id.str(), std::chrono::seconds(30))) {
                state.SkipWithError("the DTM did not answer the read");
                break;
            }
            const Clock::time_point answered{Clock::duration(answeredAt.load(std::memory_order_acquire))};
            const double cpu1 = cpu.NowNs();
            road_.Add(Ns(sentAt, answered), cpu1 - cpu0);

            IsduRequest direct{};
            direct.index = 0x12;
            const Clock::time_point t0 = Clock::now();
            const int read = IOL_ReadReq(handle, 0, &direct);
            const Clock::time_point t1 = Clock::now();
            const double cpu2 = cpu.NowNs();
            library.Add(Ns(t0, t1), cpu2 - cpu1);

            ModeInfoEx mode{};
            IsduRequest again{};
            again.index = 0x12;
            const Clock::time_point t2 = Clock::now();
            const int modeResult = IOL_GetModeEx(handle, 0, &mode, 1);
            const int readAgain = IOL_ReadReq(handle, 0, &again);
            const Clock::time_point t3 = Clock::now();
            pair.Add(Ns(t2, t3), cpu.NowNs() - cpu2);
            handOvers.push_back(sleeper.WakeOnce());
            if (read != 0 || modeResult != 0 || readAgain != 0) {
                state.SkipWithError("the library's read failed");
                break;
            }
        }
        road.Device().SetListener(nullptr);
        if (handle > 0) IOL_Destroy(handle);
        const double frameUs = MedianUs(road_.ns);
        const double libraryUs = MedianUs(library.ns);
        const double pairUs = MedianUs(pair.ns);
        state.counters["frame_us"] = frameUs;
        state.counters["library_us"] = libraryUs;
        state.counters["pair_us"] = pairUs;
        state.counters["ratio"] = libraryUs > 0 ? frameUs / libraryUs : 0;
        state.counters["ratio_pair"] = pairUs > 0 ? frameUs / pairUs : 0;
        const double handOverUs = MedianUs(handOvers);
        state.counters["handover_us"] = handOverUs;
        state.counters["dtm_us"] = frameUs - pairUs;
        state.counters["floor_us"] = pairUs + 2 * handOverUs;
        state.counters["frame_cpu_us"] = road_.CpuUsPerRequest();
        state.counters["library_cpu_us"] = library.CpuUsPerRequest();
        state.counters["pair_cpu_us"] = pair.CpuUsPerRequest();
    }
    forDtm.Stop();
    forLibrary.Stop();
    fs::remove_all(work);
}
BENCHMARK(BM_IsduReadThroughTheDtm)->Iterations(500)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

// A DTM online with nothing to do: a device DTM connected, its event subscription armed, so that
// the driver's event thread queues its event job every 500 ms. Each iteration idles one second of
// real time; the counter cpu_ms is the CPU time the process spent in it (all threads: the DTM's
// queues and event thread, the library's receiver, the frame), less the simulated master's thread.
void BM_IdleOnlineDtm(benchmark::State& state)
{
    const fs::path work = plat::MakeTempDirectory("frame-idle-");
    simmaster::SimMaster master(simmaster::PublishedUnder(work.string()));
    simmaster::SimMaster none(simmaster::PublishedUnder(work.string()));
    const ClientCpu cpu(master, none);

    std::ostringstream out;
    {
        CFrameRoad road(FrameOn(master, work), out);
        const std::string failure = UpToConnected(road, [](CFrameRoad& r) {
            r.Transaction("SubscribeRequest", CDeviceDtm::SubscribeRequest(r.CommunicationReference()));
            r.Transaction("AppearedEventsRequest", CDeviceDtm::AppearedEventsRequest(r.CommunicationReference()));
        });
        if (!failure.empty()) state.SkipWithError(failure.c_str());
        // The answers of the set-up settle first (result thread, state notes to the frame).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double idleCpuNs = 0;
        for (auto _ : state) {
            if (!road.Dtm()) break;
            const double before = cpu.NowNs();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            idleCpuNs += cpu.NowNs() - before;
        }
        state.counters["cpu_ms"] = benchmark::Counter(idleCpuNs / 1e6, benchmark::Counter::kAvgIterations);
    }
    master.Stop();
    none.Stop();
    fs::remove_all(work);
}
BENCHMARK(BM_IdleOnlineDtm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
