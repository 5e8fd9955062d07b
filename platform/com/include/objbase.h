// Apartments, the logical thread id, class creation, streams and the marshalling the system uses.
#pragma once
#include <string>
#include "comexport.h"
#include "objidl.h"
#include "oleauto.h"
#include "unknwn.h"

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum APTTYPE : INT {
    APTTYPE_CURRENT = -1,
    APTTYPE_STA = 0,
    APTTYPE_MTA = 1,
    APTTYPE_NA = 2,
    APTTYPE_MAINSTA = 3,
};
enum APTTYPEQUALIFIER : INT {
    APTTYPEQUALIFIER_NONE = 0,
};

// Enters the calling thread into an apartment. The first call on a thread answers S_OK, a repeat
// of the same kind S_FALSE (and must be balanced by CoUninitialize as well), a different kind
// RPC_E_CHANGED_MODE without changing anything.
PLATCOM_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
PLATCOM_API HRESULT CoInitialize(void* pvReserved);
// Undoes one successful CoInitialize(Ex); the last one leaves the apartment. Extra calls do nothing.
PLATCOM_API void CoUninitialize();
// CO_E_NOTINITIALIZED on a thread outside any apartment.
PLATCOM_API HRESULT CoGetApartmentType(APTTYPE* pAptType, APTTYPEQUALIFIER* pAptQualifier);

// One id per thread, generated on first use and stable for the thread's life, except while the
// thread carries out a call for another thread (plat::ScopedLogicalThreadId).
PLATCOM_API HRESULT CoGetCurrentLogicalThreadId(GUID* pguid);
// A fresh random (version 4) GUID.
PLATCOM_API HRESULT CoCreateGuid(GUID* pguid);

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
};

// Classes are served in-process only. Creation asks, in this order: a failure injected for the
// class, the built-in global interface table, class objects registered by CoRegisterClassObject,
// and the class registry (CLSID\{...}\InprocServer32), whose module is loaded with dlopen and
// asked through its DllGetClassObject. The calling thread must be in an apartment.
PLATCOM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
PLATCOM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
PLATCOM_API HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                          DWORD* lpdwRegister);
PLATCOM_API HRESULT CoRevokeClassObject(DWORD dwRegister);
// Unloads each loaded module whose DllCanUnloadNow answers S_OK.
PLATCOM_API void CoFreeUnusedLibraries();
// In-process objects are always running.
PLATCOM_API HRESULT OleRun(IUnknown* pUnknown);

PLATCOM_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
PLATCOM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// Braced upper-case text, allocated with CoTaskMemAlloc.
PLATCOM_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
PLATCOM_API HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Writes the braced text with its terminator; answers the characters written, 0 when cchMax is too small.
PLATCOM_API INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax);
// Braced GUID text, or else a ProgID.
PLATCOM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
PLATCOM_API HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);

PLATCOM_API void* CoTaskMemAlloc(std::size_t cb);
PLATCOM_API void* CoTaskMemRealloc(void* pv, std::size_t cb);
PLATCOM_API void CoTaskMemFree(void* pv);

using HGLOBAL = void*;
// Only a new growable stream (hGlobal null) can be created; Read past the end answers S_FALSE.
PLATCOM_API HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

// There are no proxies: the stream holds a counted reference to the interface, and
// CoGetInterfaceAndReleaseStream takes it out once (answering QueryInterface on it) and releases
// the stream.
PLATCOM_API HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* pUnk, LPSTREAM* ppStm);
PLATCOM_API HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, void** ppv);
// Drops the reference a marshalling stream carries without handing it out; the stream itself is
// still the caller's to release (releasing it alone drops the reference too).
PLATCOM_API HRESULT CoReleaseMarshalData(LPSTREAM pStm);

namespace plat {

enum class Apartment { None, SingleThreaded, MultiThreaded };

struct ApartmentState {
    Apartment kind = Apartment::None;
    ULONG initCount = 0; // successful CoInitialize(Ex) calls not yet undone
};

// The calling thread's apartment, for tests and for code that must check before it creates.
PLATCOM_API ApartmentState CurrentApartmentState();

// Makes the calling thread work for the logical thread `id` (what CoGetCurrentLogicalThreadId
// answers from now on) and answers the id it worked for until now. Meant for ScopedLogicalThreadId.
PLATCOM_API GUID ExchangeLogicalThreadId(const GUID& id);

// Carries a call made for another thread under that thread's logical id: a call forwarded to a
// worker, or dispatched on behalf of a caller that waits for it, counts as nested in the caller's
// call, so that whatever is re-entrant per logical thread lets it through. The thread's own id
// comes back at the end of the scope; scopes nest.
class ScopedLogicalThreadId {
public:
    explicit ScopedLogicalThreadId(const GUID& callerId) : m_previous(ExchangeLogicalThreadId(callerId)) {}
    ~ScopedLogicalThreadId() { ExchangeLogicalThreadId(m_previous); }
    ScopedLogicalThreadId(const ScopedLogicalThreadId&) = delete;
    ScopedLogicalThreadId& operator=(const ScopedLogicalThreadId&) = delete;

private:
    GUID m_previous;
};

// Settings of a memory stream that fails on purpose.
struct StreamFaults {
    static constexpr ULONGLONG kUnlimited = ~0ull;
    HRESULT readResult = S_OK;  // a failure here fails every Read
    HRESULT writeResult = S_OK; // a failure here fails every Write and SetSize
    ULONGLONG capacity = kUnlimited; // writes beyond it are cut short with STG_E_MEDIUMFULL
    HRESULT seekResult = S_OK;  // a failure here fails every Seek
    // A read cut short at the end answers S_OK instead of S_FALSE, as streams elsewhere may:
    // only the count tells the caller that bytes are missing.
    bool shortReadsAnswerOk = false;
};
PLATCOM_API HRESULT CreateMemoryStream(const StreamFaults& faults, IStream** ppstm);

// Registrations held by the global interface table and not yet revoked.
PLATCOM_API std::size_t GlobalInterfaceTableRegistrations();

// Makes creation of a class answer the given failure until cleared (S_OK clears one class).
PLATCOM_API void InjectCreationFailure(REFCLSID clsid, HRESULT hr);
PLATCOM_API void ClearCreationFailures();

// Modules loaded for class creation and still in memory, by the path they were loaded from.
PLATCOM_API std::size_t LoadedModuleCount();
PLATCOM_API bool IsModuleLoaded(const std::string& path);


} // namespace plat
