// What a frame left running keeps of the documents it was sent: the newest entries only, at most
// a number of them and a number of bytes of their texts, the oldest going first, so that hours of
// a DTM's calls and responses do not pile up in memory. Its owner locks it.
#pragma once
#include <cstddef>
#include <deque>
#include <utility>

// `Size(entry)` is what an entry's texts take, in bytes.
template <class Entry, std::size_t (*Size)(const Entry&)>
class CRecentRecord {
public:
    CRecentRecord(std::size_t maxEntries, std::size_t maxBytes) : m_maxEntries(maxEntries), m_maxBytes(maxBytes) {}

    // Keeps `entry` as the newest; the newest one stays even when it alone is over the bytes.
    Entry& Add(Entry entry)
    {
        m_bytes += Size(entry);
        m_entries.push_back(std::move(entry));
        while (m_entries.size() > 1 && (m_entries.size() > m_maxEntries || m_bytes > m_maxBytes)) {
            m_bytes -= Size(m_entries.front());
            m_entries.pop_front();
        }
        return m_entries.back();
    }
    void Clear()
    {
        m_entries.clear();
        m_bytes = 0;
    }
    // Oldest first.
    std::deque<Entry>& Entries() { return m_entries; }
    const std::deque<Entry>& Entries() const { return m_entries; }
    std::size_t Bytes() const { return m_bytes; }

private:
    std::size_t m_maxEntries;
    std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    std::deque<Entry> m_entries;
};
