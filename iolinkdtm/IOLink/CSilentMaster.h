// A master that stops answering: a hung adapter whose port stays there while nothing comes back.
// Every call on it would wait out the master library's whole bound (-6 after 10 s per reply), and
// the next one again, so the DTM's requests would queue behind each other for as long as it stays
// silent. One request left unanswered costs that request only: the driver drops the connection
// and opens the master again. A master that leaves that open unanswered too is silent; from then on
// the driver neither opens it nor waits for it (each request answers at once as for a master that
// cannot be opened), and a probe thread of this object tries to open the master every period of
// the layer's clock, apart from every client. The mark ends when the master answers an open (the
// probe lets go of that connection at once, so the next request opens it as usual) or when the
// open fails otherwise (the master is gone: opening it fails at once, as for any master that
// cannot be opened).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class CSilentMaster {
public:
    // How long the probe waits between two opens.
    static constexpr std::uint64_t kProbePeriodMs = 1000;
    // The master library's bound for a reply. An open fails alike whether the master did not
    // identify itself or is no longer there; one that failed only after waiting this long was
    // left unanswered.
    static constexpr std::uint64_t kReplyBoundMs = 10000;

    // IOL_CreateEx, telling whether the master left it unanswered.
    static int Open(const std::string& comName, char* product, bool& unanswered);

    CSilentMaster();
    // Stops the probe without waiting for it: an open under way ends within the master library's
    // bounds on the probe's own thread, which holds what it needs and keeps the module loaded.
    ~CSilentMaster();
    CSilentMaster(const CSilentMaster&) = delete;
    CSilentMaster& operator=(const CSilentMaster&) = delete;

    // The master the driver opens now (its COM name); silence is asked about that one.
    void SetMasterInUse(std::u16string_view name);
    // An open of master `name`: one left unanswered marks the master silent and starts the probe;
    // one answered ends its mark.
    void NoteOpen(std::u16string_view name, bool unanswered);
    // The master in use is marked silent.
    bool InUseIsSilent() const;
    bool IsSilent(std::u16string_view name) const;
    // How many opens the probe has made (tests).
    int ProbeCount() const;
    // How many probes of all objects still run, also of objects gone (tests).
    static int RunningProbes();

private:
    // What the object and its probe share; the probe holds it for as long as it runs.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::u16string inUse;
        std::u16string silentName; // empty: no master is silent
        bool stopping = false;
        bool probing = false;
        int probes = 0;
    };
    static void Probe(const std::shared_ptr<State>& state);
    // Waits one period of the layer's clock and answers the master marked silent then; empty (and
    // the probe ends) when none is, or the object is being destroyed.
    static std::u16string WaitPeriod(State& state);

    std::shared_ptr<State> state;
};
