/*
 * Holds the oldest record at position 0; both calls shift the rest down instead of moving a head
 * index.
 */
#include "IOLink/IOLinkEventQueue.h"
#include <algorithm>

void IOLinkEventQueue::Push(const EventRecord& record)
{
    if (m_count == kCapacity) {
        // Records 1 to 49 move to 0 to 48, freeing 49.
        std::move(m_records.begin() + 1, m_records.end(), m_records.begin());
        --m_count;
    }
    m_records[static_cast<std::size_t>(m_count++)] = record;
}

bool IOLinkEventQueue::Pop(EventRecord& record)
{
    if (m_count == 0) return false;
    record = m_records[0];
    std::move(m_records.begin() + 1, m_records.begin() + m_count, m_records.begin());
    --m_count;
    return true;
}
