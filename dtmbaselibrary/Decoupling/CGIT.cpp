/*
 * Keeps one global interface table pointer in an atomic and uses it to turn interfaces into
 * cookies and back. Registering and looking up go through Table(), which makes the table on
 * demand, while revoking works only with a table that already exists. A refused registration
 * throws and a refused lookup gives null, but both pass on the COM error when no table can be
 * made.
 */
#include "Decoupling/CGIT.h"
#include "Exceptions/CBaseException.h"
#include "comdef.h"

CGIT& CGIT::Instance()
{
    static CGIT instance;
    return instance;
}

CGIT::CGIT() : m_table(CreateTable()) {}

CGIT::~CGIT()
{
    if (IGlobalInterfaceTable* table = m_table.exchange(nullptr))
        table->Release();
}

IGlobalInterfaceTable* CGIT::CreateTable() noexcept
{
    IUnknown* unknown = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                  IID_IUnknown, reinterpret_cast<void**>(&unknown))) ||
        unknown == nullptr)
        return nullptr;
    IGlobalInterfaceTable* table = nullptr;
    if (FAILED(::OleRun(unknown)) ||
        FAILED(unknown->QueryInterface(IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table))))
        table = nullptr;
    // This reference goes on both paths; on success the table lives on through the one
    // QueryInterface added.
    unknown->Release();
    return table;
}

IGlobalInterfaceTable* CGIT::Table()
{
    IGlobalInterfaceTable* table = m_table.load();
    if (table != nullptr)
        return table;
    table = CreateTable();
    if (table == nullptr)
        _com_issue_error(E_POINTER);
    // Threads that create it at the same moment keep the first one.
    IGlobalInterfaceTable* expected = nullptr;
    // When another thread was first, the failed exchange writes that thread's pointer into
    // expected, so the surplus table is released and the shared one returned.
    if (!m_table.compare_exchange_strong(expected, table)) {
        table->Release();
        table = expected;
    }
    return table;
}

DWORD CGIT::RegisterInterface(IUnknown* pInterface, REFIID iid)
{
    DWORD cookie = 0;
    if (FAILED(Table()->RegisterInterfaceInGlobal(pInterface, iid, &cookie)))
        throw CBaseException(FormatSourceLocation(u"CGIT::RegisterInterface"), ErrorCode::GitRegistration, u"");
    return cookie;
}

IUnknown* CGIT::GetInterface(DWORD cookie, REFIID iid)
{
    if (cookie == 0)
        return nullptr;
    IUnknown* result = nullptr;
    if (FAILED(Table()->GetInterfaceFromGlobal(cookie, iid, reinterpret_cast<void**>(&result)))) {
        // The cookie was revoked or the object refuses the interface: the peer is gone.
        return nullptr;
    }
    return result;
}

void CGIT::RevokeInterface(DWORD cookie)
{
    IGlobalInterfaceTable* table = m_table.load();
    if (table == nullptr || cookie == 0)
        return;
    table->RevokeInterfaceFromGlobal(cookie);
}
