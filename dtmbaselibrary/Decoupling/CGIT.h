// The library's access to the global interface table: interfaces handed over by the frame or
// a peer are kept only as cookies, so that any thread can get them back for its own use.
#pragma once
#include <atomic>
#include "objbase.h"

class CGIT {
public:
    // The library-wide instance.
    static CGIT& Instance();

    // Tries to create the table; without COM on this thread it is created on first use.
    CGIT();
    CGIT(const CGIT&) = delete;
    CGIT& operator=(const CGIT&) = delete;
    virtual ~CGIT();

    // The cookie of the registration; CBaseException 548 when the table refuses it, the COM error
    // E_POINTER when there is no table.
    DWORD RegisterInterface(IUnknown* pInterface, REFIID iid);
    // A counted pointer that the caller releases, or null (cookie 0, a revoked cookie, a refusal).
    IUnknown* GetInterface(DWORD cookie, REFIID iid);
    // Ignores a cookie of 0 and any failure of the table.
    void RevokeInterface(DWORD cookie);

private:
    // The table, created when missing; the COM error E_POINTER when it cannot be.
    IGlobalInterfaceTable* Table();
    static IGlobalInterfaceTable* CreateTable() noexcept;

    std::atomic<IGlobalInterfaceTable*> m_table{nullptr};
};
