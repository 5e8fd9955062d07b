/*
 * Runs functions on one COM apartment thread, either a thread started here or the one that
 * constructs the object. Call posts the work as a message to a window of that thread, so it takes
 * its turn in the message loop, and blocks on a future until it has run. Pump and the shutdown of
 * a started thread go through Call as well.
 */
#include "CApartmentThread.h"

#include <exception>
#include <future>
#include "objbase.h"
#include "winmsg.h"

namespace {

constexpr UINT kRunTask = WM_APP + 17;

// Lives on the stack of Call, and the message carries only its address. That holds because Call
// does not return before `done` is set.
struct Task {
    const std::function<void()>* work;
    std::promise<void> done;
};

} // namespace

HWND CApartmentThread::CreateTaskWindow()
{
    return plat::CreateMessageWindow([](HWND h, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message != kRunTask) return DefWindowProcW(h, message, w, l);
        Task* task = reinterpret_cast<Task*>(l);
        try {
            (*task->work)();
            task->done.set_value();
        } catch (...) {
            // An exception is kept from leaving the window procedure; `done.get()` in Call throws
            // it again on the calling thread.
            task->done.set_exception(std::current_exception());
        }
        return 0;
    });
}

CApartmentThread::CApartmentThread()
{
    std::promise<HWND> ready;
    std::future<HWND> window = ready.get_future();
    m_thread = std::thread([this, &ready] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        HWND hwnd = CreateTaskWindow();
        ready.set_value(hwnd);
        Run();
        if (hwnd != nullptr) DestroyWindow(hwnd);
        // The DTM may have posted to its own window after the last call; let it finish.
        plat::PumpUntilIdle();
        CoUninitialize();
    });
    m_id = m_thread.get_id();
    m_window = window.get();
}

CApartmentThread::CApartmentThread(OnCallingThread) : m_id(std::this_thread::get_id())
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_window = CreateTaskWindow();
}

CApartmentThread::~CApartmentThread()
{
    if (!m_thread.joinable()) {
        if (m_window != nullptr) DestroyWindow(m_window);
        plat::PumpUntilIdle();
        CoUninitialize();
        return;
    }
    // PostQuitMessage reaches only the queue of the thread that calls it, so it has to run inside
    // the apartment.
    Call([] { PostQuitMessage(0); });
    m_thread.join();
}

void CApartmentThread::Run()
{
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void CApartmentThread::Call(const std::function<void()>& task)
{
    // Posted from the apartment itself, the task would wait for the very thread that has to
    // dispatch it.
    if (IsCurrent()) {
        task();
        return;
    }
    Task posted{&task, {}};
    std::future<void> done = posted.done.get_future();
    PostMessageW(m_window, kRunTask, 0, reinterpret_cast<LPARAM>(&posted));
    done.get();
}

void CApartmentThread::Pump()
{
    Call([] { plat::PumpUntilIdle(); });
}
