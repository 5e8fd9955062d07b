#include <map>
#include <mutex>
#include "comruntime.h"

namespace {

// The process's one table. There are no apartments to cross, so a registration is a counted
// reference to the interface, and every fetch answers QueryInterface on it for the caller.
class GlobalInterfaceTable final : public IGlobalInterfaceTable {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
            *ppv = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override
    {
        if (pdwCookie == nullptr) return E_INVALIDARG;
        *pdwCookie = 0;
        if (pUnk == nullptr) return E_INVALIDARG;
        IUnknown* held = nullptr;
        const HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&held));
        if (FAILED(hr)) return hr;
        std::lock_guard lock(m_mutex);
        do {
            ++m_next;
        } while (m_next == 0 || m_entries.count(m_next) != 0);
        m_entries.emplace(m_next, Entry{held, riid});
        *pdwCookie = m_next;
        return S_OK;
    }

    HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) override
    {
        IUnknown* held = nullptr;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_entries.find(dwCookie);
            if (it == m_entries.end()) return E_INVALIDARG;
            held = it->second.object;
            m_entries.erase(it);
        }
        // Outside the lock: the release may run the object's destructor, which may use the table.
        held->Release();
        return S_OK;
    }

    HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_INVALIDARG;
        *ppv = nullptr;
        IUnknown* held = nullptr;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_entries.find(dwCookie);
            if (it == m_entries.end()) return E_INVALIDARG;
            held = it->second.object;
            held->AddRef();
        }
        const HRESULT hr = held->QueryInterface(riid, ppv);
        held->Release();
        return hr;
    }

    std::size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

private:
    struct Entry {
        IUnknown* object;
        IID iid;
    };
    std::mutex m_mutex;
    std::map<DWORD, Entry> m_entries;
    DWORD m_next = 0;
};

GlobalInterfaceTable& Table()
{
    static GlobalInterfaceTable* table = new GlobalInterfaceTable();
    return *table;
}

} // namespace

namespace plat::detail {
IGlobalInterfaceTable* TheGlobalInterfaceTable() { return &Table(); }
} // namespace plat::detail

namespace plat {
std::size_t GlobalInterfaceTableRegistrations() { return Table().Count(); }
} // namespace plat
