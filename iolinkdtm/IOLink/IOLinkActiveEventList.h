// The IO-Link events that are active now: come and not yet gone, one record per event code, in
// the order they came, and whether the last event seen left the process data valid. The port's
// status event (code 16) coming starts the list afresh. Not locked: the driver guards it with its
// own lock and hands out copies.
#pragma once
#include <array>
#include <span>
#include "tessivo.h"

class IOLinkActiveEventList {
public:
    static constexpr int kCapacity = 50;

    // Takes one event as it was read from the master.
    void Update(const EventRecord& record);
    // The position of the active event with this code, or -1.
    int Find(int eventCode) const;
    void Clear() noexcept;

    int Count() const noexcept { return m_count; }
    // 1 when the process data are valid by the last event seen (and after clearing), else 0.
    int ProcessDataValid() const noexcept { return m_processDataValid; }
    std::span<const EventRecord> Records() const noexcept
    {
        return {m_records.data(), static_cast<std::size_t>(m_count)};
    }

private:
    int m_count = 0;
    int m_processDataValid = 1;
    std::array<EventRecord, kCapacity> m_records{};
};
