/*
 * Tracks, for each thread, how often COM was initialized and which apartment kind the first call
 * chose, and makes random GUIDs. CoInitializeEx and CoUninitialize work on the calling thread's
 * record alone, so they must be paired on the same thread. CurrentApartmentState gives other
 * sources a copy of that record.
 */
#include <random>
#include <utility>
#include "objbase.h"

namespace {

struct ThreadApartment {
    plat::Apartment kind = plat::Apartment::None;
    ULONG initCount = 0;
};

thread_local ThreadApartment t_apartment;

// COINIT_MULTITHREADED is zero, so it needs no entry here; it shows as the absence of the
// apartment flag.
constexpr DWORD kKnownFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

GUID RandomGuid()
{
    // Seeded once per thread from the system's entropy; the ids only need to be distinct.
    thread_local std::mt19937_64 engine{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    std::uint64_t hi = engine();
    std::uint64_t lo = engine();
    GUID g{};
    g.Data1 = static_cast<DWORD>(hi >> 32);
    g.Data2 = static_cast<WORD>(hi >> 16);
    // Keeps 12 random bits and sets the top digit to 4, the mark of a random GUID: low bits 0xABC
    // give 0x4ABC.
    g.Data3 = static_cast<WORD>((hi & 0x0FFFu) | 0x4000u);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(lo >> (56 - 8 * i));
    // Forces the top two bits to binary 10, the standard GUID variant: 0xFF becomes 0xBF.
    g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3Fu) | 0x80u);
    return g;
}

} // namespace

HRESULT CoInitializeEx(void* /*pvReserved*/, DWORD dwCoInit)
{
    if ((dwCoInit & ~kKnownFlags) != 0) return E_INVALIDARG;
    const plat::Apartment wanted = (dwCoInit & COINIT_APARTMENTTHREADED) != 0 ? plat::Apartment::SingleThreaded
                                                                              : plat::Apartment::MultiThreaded;
    ThreadApartment& a = t_apartment;
    if (a.initCount == 0) {
        a.kind = wanted;
        a.initCount = 1;
        return S_OK;
    }
    // The count is left alone, so a call refused here must not be matched by CoUninitialize.
    if (a.kind != wanted) return RPC_E_CHANGED_MODE;
    ++a.initCount;
    // S_FALSE is a success code: this call was counted and needs its own CoUninitialize.
    return S_FALSE;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    ThreadApartment& a = t_apartment;
    // A surplus call is ignored; decrementing the unsigned zero would wrap round.
    if (a.initCount == 0) return;
    if (--a.initCount == 0) a.kind = plat::Apartment::None;
}

HRESULT CoGetApartmentType(APTTYPE* pAptType, APTTYPEQUALIFIER* pAptQualifier)
{
    if (pAptType == nullptr || pAptQualifier == nullptr) return E_INVALIDARG;
    *pAptQualifier = APTTYPEQUALIFIER_NONE;
    switch (t_apartment.kind) {
    case plat::Apartment::SingleThreaded: *pAptType = APTTYPE_STA; return S_OK;
    case plat::Apartment::MultiThreaded: *pAptType = APTTYPE_MTA; return S_OK;
    case plat::Apartment::None: break;
    }
    *pAptType = APTTYPE_CURRENT;
    return CO_E_NOTINITIALIZED;
}

// The logical thread the calling thread works for: its own id, generated on first use, unless a
// call it carries out for another thread has lent it that thread's id.
static GUID& CurrentLogicalThread()
{
    thread_local GUID id = RandomGuid();
    return id;
}

HRESULT CoGetCurrentLogicalThreadId(GUID* pguid)
{
    if (pguid == nullptr) return E_INVALIDARG;
    *pguid = CurrentLogicalThread();
    return S_OK;
}

HRESULT CoCreateGuid(GUID* pguid)
{
    if (pguid == nullptr) return E_INVALIDARG;
    *pguid = RandomGuid();
    return S_OK;
}

namespace plat {
ApartmentState CurrentApartmentState() { return {t_apartment.kind, t_apartment.initCount}; }

// Returns the id that was in force, so the caller can put it back afterwards.
GUID ExchangeLogicalThreadId(const GUID& id) { return std::exchange(CurrentLogicalThread(), id); }
} // namespace plat
