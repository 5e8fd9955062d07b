// The open connections of the job handler, by id; ids are compared ignoring case.
#pragma once
#include <string>
#include <vector>
#include "wintypes.h"

class IConnection;

class IConnectionList {
public:
    virtual ~IConnectionList() = default;
    virtual ULONG GetCount() = 0;
    virtual bool Contains(const std::u16string& id) = 0;
    // The list takes its own reference.
    virtual void AddConnection(IConnection* connection) = 0;
    // Takes the connection out and hands the list's reference to the caller; an empty id takes
    // out the first connection. Null when there is none.
    virtual IConnection* RemoveConnection(const std::u16string& id) = 0;
    // The connection with a new reference, or null.
    virtual IConnection* Find(const std::u16string& id) = 0;
    // The ids as the connections report them, in the list's order.
    virtual void GetIds(std::vector<std::u16string>& ids) = 0;
};
