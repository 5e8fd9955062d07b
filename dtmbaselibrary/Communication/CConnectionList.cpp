/*
 * Keeps reference-counted connections in a map and settles at each exit who owns the reference.
 * AddConnection takes one for the entry, Find adds one for its caller, and RemoveConnection passes
 * the entry's own reference on without touching the count. Whatever is left is released by the
 * destructor or handed to another list by MoveAllTo.
 */
#include "Communication/CConnectionList.h"
#include "Communication/IConnection.h"
#include "Exceptions/CBaseException.h"
#include "Threading/CAutoLock.h"
#include "Utilities/CStringUtilities.h"

CConnectionList::CConnectionList() = default;

CConnectionList::~CConnectionList()
{
    CAutoLock lock(m_lock);
    for (auto& entry : m_connections)
        entry.second->Release();
    m_connections.clear();
}

std::u16string CConnectionList::Key(const std::u16string& id) { return CStringUtilities::ToLower(id); }

ULONG CConnectionList::GetCount()
{
    CAutoLock lock(m_lock);
    return static_cast<ULONG>(m_connections.size());
}

bool CConnectionList::Contains(const std::u16string& id)
{
    CAutoLock lock(m_lock);
    return m_connections.count(Key(id)) != 0;
}

void CConnectionList::AddConnection(IConnection* connection)
{
    if (connection == nullptr)
        throw CBaseException(FormatSourceLocation(u"CConnectionList::AddConnection"), ErrorCode::InvalidArgument,
                             u"");
    CAutoLock lock(m_lock);
    const std::u16string id = connection->GetId();
    // emplace leaves an existing entry untouched, so one lookup both inserts and detects a
    // duplicate. The ids "A1" and "a1" share one key: the second call returns quietly for the same
    // object and throws for a different one.
    auto [it, inserted] = m_connections.emplace(Key(id), connection);
    if (inserted) {
        connection->AddRef();
        return;
    }
    if (it->second != connection)
        throw CBaseException(FormatSourceLocation(u"CConnectionList::AddConnection"), ErrorCode::InvalidArgument,
                             u"A connection with the id " + id + u" is already open");
}

IConnection* CConnectionList::RemoveConnection(const std::u16string& id)
{
    CAutoLock lock(m_lock);
    // An empty id takes the first entry in key order, which lets a caller drain the list by
    // repeated calls until null comes back.
    auto it = id.empty() ? m_connections.begin() : m_connections.find(Key(id));
    if (it == m_connections.end())
        return nullptr;
    IConnection* connection = it->second;
    m_connections.erase(it);
    return connection;
}

IConnection* CConnectionList::Find(const std::u16string& id)
{
    CAutoLock lock(m_lock);
    auto it = m_connections.find(Key(id));
    if (it == m_connections.end())
        return nullptr;
    // The reference is added while the lock is held; otherwise another thread could remove and
    // release the connection before the caller has its own.
    it->second->AddRef();
    return it->second;
}

void CConnectionList::GetIds(std::vector<std::u16string>& ids)
{
    CAutoLock lock(m_lock);
    ids.clear();
    for (auto& entry : m_connections)
        ids.push_back(entry.second->GetId());
}

void CConnectionList::MoveAllTo(IConnectionList& target)
{
    if (&target == this)
        return;
    CAutoLock lock(m_lock);
    while (!m_connections.empty()) {
        auto first = m_connections.begin();
        // The target takes its reference before this list gives up its own, so the count cannot
        // reach zero in between.
        target.AddConnection(first->second);
        first->second->Release();
        m_connections.erase(first);
    }
}
