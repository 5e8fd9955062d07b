// The frame's own thread: a single-threaded apartment that pumps its message queue between the
// calls it is given, the way a frame's user-interface thread does. Every call into the DTM object
// runs here, and so does every message the DTM posts to its window (its close message among them).
#pragma once
#include <functional>
#include <thread>
#include "wintypes.h"

class CApartmentThread {
public:
    // A thread of its own that pumps its queue.
    CApartmentThread();
    // The calling thread becomes the apartment; whoever runs that thread's loop serves its queue
    // (a window's event loop), and it must outlive this object.
    struct OnCallingThread {};
    explicit CApartmentThread(OnCallingThread);
    ~CApartmentThread();
    CApartmentThread(const CApartmentThread&) = delete;
    CApartmentThread& operator=(const CApartmentThread&) = delete;

    // Runs the task on the apartment thread and waits for it; an exception it throws is thrown here.
    void Call(const std::function<void()>& task);
    // Lets the thread dispatch what its queue holds now, and returns when it has.
    void Pump();
    bool IsCurrent() const { return std::this_thread::get_id() == m_id; }

private:
    void Run();
    static HWND CreateTaskWindow();

    std::thread m_thread;
    std::thread::id m_id;
    HWND m_window = nullptr;
};
