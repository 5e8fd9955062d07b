// An observer that records the transitions it is told of (from any thread) and can be made to
// throw.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "DTMCore/IStateObserver.h"

namespace testsupport {

struct Transition {
    DTMState previous;
    DTMState next;
    std::u16string reason;
    bool operator==(const Transition&) const = default;
};

class RecordingObserver : public IStateObserver {
public:
    void OnTransition(DTMState previousState, DTMState newState, const std::u16string& reason) override
    {
        {
            std::lock_guard guard(m_lock);
            m_seen.push_back({previousState, newState, reason});
        }
        if (m_onCall)
            m_onCall();
    }
    std::vector<Transition> Seen()
    {
        std::lock_guard guard(m_lock);
        return m_seen;
    }
    // Runs after the transition was recorded (to throw, to remove triggers, ...).
    void SetOnCall(std::function<void()> onCall) { m_onCall = std::move(onCall); }

private:
    std::mutex m_lock;
    std::vector<Transition> m_seen;
    std::function<void()> m_onCall;
};

} // namespace testsupport
