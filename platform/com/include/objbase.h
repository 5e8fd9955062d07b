// Apartments, the logical thread id and (later in this header) class creation.
#pragma once
#include "comexport.h"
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

// One id per thread, generated on first use and stable for the thread's life.
PLATCOM_API HRESULT CoGetCurrentLogicalThreadId(GUID* pguid);
// A fresh random (version 4) GUID.
PLATCOM_API HRESULT CoCreateGuid(GUID* pguid);

namespace plat {

enum class Apartment { None, SingleThreaded, MultiThreaded };

struct ApartmentState {
    Apartment kind = Apartment::None;
    ULONG initCount = 0; // successful CoInitialize(Ex) calls not yet undone
};

// The calling thread's apartment, for tests and for code that must check before it creates.
PLATCOM_API ApartmentState CurrentApartmentState();

} // namespace plat
