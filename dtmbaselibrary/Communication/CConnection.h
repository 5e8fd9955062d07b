// A connection keeps the requester's callback only as a cookie of the global interface table, so
// that every thread that answers the requester fetches its own usable copy. Its id is a new GUID
// text made at initialisation.
#pragma once
#include <atomic>
#include <map>
#include <string>
#include "Communication/IConnection.h"

class CConnection : public IConnection {
public:
    CConnection();
    ~CConnection() override;
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // Registers the callback in the global interface table and gives the connection a new id.
    // Consumes the reference that came with `callback`, also on failure. A refused registration
    // (a null callback included) throws CBaseException 548 and leaves no cookie and an empty id.
    // Runs on the requester's thread, where the callback is valid.
    void Initialize(IFdtCommunicationEvents* callback);

    LONG AddRef() override;
    LONG Release() override;

    // Keeps the calling thread's copy of the callback until Deoptimize.
    void Optimize() override;
    // Gives the kept copy back; meant for the thread that called Optimize.
    void Deoptimize() override;

    void GetCommunication(IFdtCommunicationEvents** communication) override;
    std::u16string GetId() override;
    void SetProperty(const std::u16string& key, const std::u16string& value) override;
    std::u16string GetProperty(const std::u16string& key) override;

private:
    // Revokes the cookie, forgets the properties and gives the kept copy back.
    void Reset();

    DWORD m_cookie = 0;
    std::u16string m_id;
    std::map<std::u16string, std::u16string> m_properties;
    IFdtCommunicationEvents* m_cachedCommunication = nullptr;
    DWORD m_cachedThread = 0;
    std::atomic<LONG> m_referenceCount{1};
};
