// Events of controls and user controls. Raising an event runs its handlers at once, in the order
// they were connected, on the raising thread, before Raise returns; a handler may change other
// controls and so raise further events, or raise this one again. Each handler runs through the
// event dispatch (eventdispatch.h), so an error that leaves it is shown and goes no further.
// Arguments declared as references reach the handlers by reference (the runtime's ByRef).
#pragma once
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>
#include "eventdispatch.h"

namespace plat::ui {

template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Returns an id for Disconnect.
    int Connect(Handler handler)
    {
        m_entries.push_back(std::make_shared<Entry>(Entry{++m_lastId, std::move(handler), true}));
        return m_lastId;
    }
    // A handler disconnected while the event is being raised is not called any more.
    void Disconnect(int id)
    {
        for (auto& entry : m_entries)
            if (entry->id == id) entry->connected = false;
        std::erase_if(m_entries, [id](const auto& entry) { return entry->id == id; });
    }
    bool HasHandlers() const noexcept { return !m_entries.empty(); }

    // Safe when a handler destroys the object that owns the event: only the handlers taken at
    // the start are touched.
    void Raise(Args... args) const
    {
        const auto entries = m_entries;
        for (const auto& entry : entries) {
            if (!entry->connected) continue;
            RunEventHandler([&] { entry->handler(args...); });
        }
    }

private:
    struct Entry {
        int id;
        Handler handler;
        bool connected;
    };
    std::vector<std::shared_ptr<Entry>> m_entries;
    int m_lastId = 0;
};

} // namespace plat::ui
