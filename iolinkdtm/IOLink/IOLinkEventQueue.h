// The IO-Link events that one client of the driver has not fetched yet, oldest first. When it is
// full the oldest record gives way, so a client that stops reading loses old events, never new
// ones. Not locked: the driver guards it with its own lock.
#pragma once
#include <array>
#include "tessivo.h"

class IOLinkEventQueue {
public:
    static constexpr int kCapacity = 50;

    void Push(const EventRecord& record);
    // Takes the oldest record; false (and `record` untouched) when empty.
    bool Pop(EventRecord& record);
    void Clear() noexcept { m_count = 0; }
    int Count() const noexcept { return m_count; }

private:
    int m_count = 0;
    std::array<EventRecord, kCapacity> m_records{};
};
