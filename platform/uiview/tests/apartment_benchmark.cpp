// How fast the apartment answers: a message posted from another thread, from the post to its
// window procedure, when Qt's loop serves the queue (ServeApartment) and, as the peer, when the
// threads layer's own GetMessage loop serves it on a thread of its own. Both in one run, blocks
// alternating; counters qt_us and layer_us (medians) and their ratio. A second benchmark measures
// how long showing a page's worth of model changes takes (FlushViews over labels and text boxes).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <QApplication>
#include <QEventLoop>
#include <QWidget>
#include "label.h"
#include "textbox.h"
#include "uiview.h"
#include "usercontrol.h"
#include "winmsg.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr UINT kPing = WM_APP + 11;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The post's time travels with the message; the window procedure notes the latency.
struct Stamp {
    Clock::time_point posted;
};

// Qt's loop serves this thread's queue; another thread posts.
double QtServedLatency(HWND window, double& latency, QEventLoop& loop)
{
    Stamp stamp{};
    std::thread poster([&] {
        stamp.posted = Clock::now();
        PostMessageW(window, kPing, 0, reinterpret_cast<LPARAM>(&stamp));
    });
    loop.exec();
    poster.join();
    return latency;
}

// The peer: a thread of the layer's own that waits in GetMessage; this thread posts.
class LayerApartment {
public:
    LayerApartment()
        : m_thread([this] {
              m_window = plat::CreateMessageWindow([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                  if (message != kPing) return DefWindowProcW(hwnd, message, wParam, lParam);
                  const double latency = Microseconds(Clock::now() - reinterpret_cast<Stamp*>(lParam)->posted);
                  std::lock_guard lock(m_mutex);
                  m_latency = latency;
                  m_done = true;
                  m_cv.notify_one();
                  return 0;
              });
              {
                  std::lock_guard lock(m_mutex);
                  m_ready = true;
              }
              m_cv.notify_one();
              MSG msg;
              while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
              DestroyWindow(m_window);
          })
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_ready; });
        m_threadId = GetWindowThreadProcessId(m_window, nullptr);
    }
    ~LayerApartment()
    {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    double Latency()
    {
        Stamp stamp{Clock::now()};
        {
            std::lock_guard lock(m_mutex);
            m_done = false;
        }
        PostMessageW(m_window, kPing, 0, reinterpret_cast<LPARAM>(&stamp));
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_done; });
        return m_latency;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ready = false;
    bool m_done = false;
    double m_latency = 0;
    HWND m_window = nullptr;
    DWORD m_threadId = 0;
    std::thread m_thread;
};

void PostedMessageLatency(benchmark::State& state)
{
    QEventLoop loop;
    double latency = 0;
    const HWND window = plat::CreateMessageWindow([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != kPing) return DefWindowProcW(hwnd, message, wParam, lParam);
        latency = Microseconds(Clock::now() - reinterpret_cast<Stamp*>(lParam)->posted);
        loop.quit();
        return 0;
    });
    LayerApartment peer;
    std::vector<double> qt;
    std::vector<double> layer;
    constexpr int kBlock = 50;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) qt.push_back(QtServedLatency(window, latency, loop));
        for (int i = 0; i < kBlock; ++i) layer.push_back(peer.Latency());
    }
    DestroyWindow(window);
    const double qtUs = Median(qt);
    const double layerUs = Median(layer);
    state.counters["qt_us"] = qtUs;
    state.counters["layer_us"] = layerUs;
    state.counters["ratio"] = layerUs > 0 ? qtUs / layerUs : 0;
}
BENCHMARK(PostedMessageLatency)->Iterations(40)->Unit(benchmark::kMillisecond);

// A page of 40 labels and 40 text boxes whose every caption and text changes, then shows.
struct Page : plat::ui::UserControl {
    Page() : UserControl(nullptr, u"Page")
    {
        Move(0, 0, 9000, 9000);
        for (int i = 0; i < 40; ++i) {
            labels.push_back(std::make_unique<plat::ui::Label>(this, u"Label", i));
            labels.back()->Move(120, 120 + 200 * i, 2400, 195);
            texts.push_back(std::make_unique<plat::ui::TextBox>(this, u"Text", i));
            texts.back()->Move(2640, 120 + 200 * i, 2400, 195);
        }
    }
    std::vector<std::unique_ptr<plat::ui::Label>> labels;
    std::vector<std::unique_ptr<plat::ui::TextBox>> texts;
};

void ShowAPageOfChanges(benchmark::State& state)
{
    auto page = plat::ui::CreateUserControl<Page>();
    page->SetVisible(true);
    QWidget host;
    plat::uiview::CreateView(*page, &host);
    host.show();
    int round = 0;
    for (auto _ : state) {
        const std::u16string value = u"value " + std::u16string(1, static_cast<char16_t>(u'0' + round++ % 10));
        for (auto& label : page->labels) label->SetCaption(value);
        for (auto& text : page->texts) text->SetText(value);
        plat::uiview::FlushViews();
    }
}
BENCHMARK(ShowAPageOfChanges)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // A benchmark needs no screen: without one it draws off screen.
    if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    plat::uiview::ServeApartment();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
