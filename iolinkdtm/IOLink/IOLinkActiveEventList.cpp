/*
 * Keeps the live records packed in the first m_count places of a fixed array, which Update alone
 * fills and thins out, using Find.
 */
#include "IOLink/IOLinkActiveEventList.h"
#include <algorithm>
#include <cstdint>

namespace {
constexpr int kPortStatusCode = 16;
constexpr std::uint8_t kComing = 0xC0;
constexpr std::uint8_t kGoing = 0x80;
} // namespace

void IOLinkActiveEventList::Clear() noexcept
{
    m_count = 0;
    m_processDataValid = 1;
}

int IOLinkActiveEventList::Find(int eventCode) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_records[static_cast<std::size_t>(i)].code == eventCode) return i;
    return -1;
}

void IOLinkActiveEventList::Update(const EventRecord& record)
{
    // The port's status coming means that whatever was active before is over.
    if (record.code == kPortStatusCode && record.qualifier == kComing) Clear();
    // Follows each record, even a repeated or dropped one, and overrides the 1 that Clear has just
    // set.
    m_processDataValid = record.pdFlag == 0 ? 1 : 0;
    if (record.qualifier == kComing) {
        // A repeated code keeps its first record; with 50 held, a new code is dropped.
        if (Find(record.code) < 0 && m_count < kCapacity) m_records[static_cast<std::size_t>(m_count++)] = record;
    } else if (record.qualifier == kGoing) {
        const int at = Find(record.code);
        if (at >= 0) {
            // Closes the gap: removing position 1 of 3 moves position 2 down.
            std::move(m_records.begin() + at + 1, m_records.begin() + m_count, m_records.begin() + at);
            --m_count;
        }
    }
}
