// The open connections by id. The key is the lower-cased id, so a requester may send the
// communication reference back in any case; keys are ordered by their UTF-16 code units. Each
// entry holds one reference; every operation runs under the list's lock.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "Communication/IConnectionList.h"
#include "Threading/CCriticalSection.h"

class CConnectionList : public IConnectionList {
public:
    CConnectionList();
    // Releases the connections still in the list.
    ~CConnectionList() override;
    CConnectionList(const CConnectionList&) = delete;
    CConnectionList& operator=(const CConnectionList&) = delete;

    ULONG GetCount() override;
    bool Contains(const std::u16string& id) override;
    // A null connection throws CBaseException 551. A connection already in the list changes
    // nothing; another connection with the same id (ignoring case) is refused with 551, so that
    // neither is lost.
    void AddConnection(IConnection* connection) override;
    IConnection* RemoveConnection(const std::u16string& id) override;
    IConnection* Find(const std::u16string& id) override;
    void GetIds(std::vector<std::u16string>& ids) override;

    // Hands every connection over to `target`, first key first; this list is empty afterwards. A
    // connection the target refuses stays here, and so do the ones after it.
    void MoveAllTo(IConnectionList& target);

private:
    static std::u16string Key(const std::u16string& id);

    Threading::CCriticalSection m_lock;
    std::map<std::u16string, IConnection*> m_connections;
};
