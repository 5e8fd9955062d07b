// The DTM's watch over its master while a device DTM holds the port. With no control open nothing
// else may ask the master anything for a long while (a device DTM that only exchanges now and
// then), and a master that went silent would go unnoticed: the frame would keep showing it online.
//
// While the device DTM is connected, the watch looks every kLookMs of the layer's clock at what
// the master library records of the master: a master that has owed an answer for the patience
// and sent nothing (a request of anyone's under way, a transfer's chunks among them) does not
// answer; one that sent anything within the patience answers. Only when the master has been
// neither heard nor asked for the patience (or while it is said not to answer) does the watch
// ask it the cheapest question there is (the port's mode), on a thread of its own and only when
// no request holds the driver, so it never stands in a request's way. Each change is reported
// once, on the watch's thread. Nothing runs while the device DTM is offline: the watch's threads
// end then, and a connect wakes them again.
//
// Stop (or the end of the object) never waits for the watch: a question under way ends within
// the master library's bound on its own thread, which keeps what it needs and the module loaded,
// and nothing is reported after Stop has returned.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CSimpleIOLinkDriver;

class CMasterWatch {
public:
    // How often the watch looks at the master.
    static constexpr std::uint64_t kLookMs = 500;
    // `answering`: false once the master has not answered for the patience, true when it answers
    // again.
    using Report = std::function<void(bool answering)>;

    CMasterWatch(std::shared_ptr<CSimpleIOLinkDriver> driver, std::uint64_t patienceMs, Report report);
    ~CMasterWatch();
    CMasterWatch(const CMasterWatch&) = delete;
    CMasterWatch& operator=(const CMasterWatch&) = delete;

    // The device DTM's connection may have changed: the watch starts (or ends) accordingly.
    void Wake();
    // Nothing is reported from now on, and the watch ends without being waited for.
    void Stop();
    // Whether the watch said last that the master does not answer.
    bool SaysSilent() const;
    // How many questions the watch has asked the master (tests).
    int Questions() const;
    // How many watch threads of all watches still run, also of watches gone (tests).
    static int RunningThreads();

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::shared_ptr<CSimpleIOLinkDriver> driver;
        std::uint64_t patienceMs = 0;
        Report report;
        bool stopping = false;
        bool running = false;     // the looking thread runs
        bool asking = false;      // the asking thread runs
        bool askWanted = false;   // the looking thread wants a question asked
        bool silent = false;      // what was reported last
        int questions = 0;
    };
    static void Look(const std::shared_ptr<State>& state);
    static void Ask(const std::shared_ptr<State>& state);
    // Under the state's lock: starts the looking thread when the device DTM is connected.
    static void StartLocked(const std::shared_ptr<State>& state);

    const std::shared_ptr<State> state;
};
