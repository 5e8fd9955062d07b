// HRESULT values as the numbers the system reports (they appear in answers and, signed, in logs),
// and the thread's last Win32 error.
#pragma once
#include "wintypes.h"

// Builds 32-bit status codes at compile time and takes them apart again: severity in bit 31, the
// facility from bit 16 up, the code in the low 16 bits. MakeHr takes an unsigned literal because
// 0x80004005 does not fit a signed 32-bit value; the cast keeps the bits and makes the number
// negative. That sign is all SUCCEEDED and FAILED look at. Win32 errors are small positive
// numbers, which FAILED would take for success, so they go through HRESULT_FROM_WIN32 first.
constexpr HRESULT MakeHr(std::uint32_t v) { return static_cast<HRESULT>(v); }

inline constexpr HRESULT S_OK = 0;
// Counts as success, being positive, so a test for hr == S_OK and a test with SUCCEEDED part ways
// here.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHr(0x80004003u);
inline constexpr HRESULT E_ABORT = MakeHr(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeHr(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFFu);
// Facility 7 means the low word is a Win32 number: 0x80070005 holds 5, ERROR_ACCESS_DENIED.
inline constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005u);
inline constexpr HRESULT E_HANDLE = MakeHr(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154u);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHr(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHr(0x80040151u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHr(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHr(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHr(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHr(0x800401F9u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHr(0x80010106u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005u);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHr(0x8002000Au);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHr(0x80020008u);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHr(0x80030001u);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHr(0x80030070u);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHr(0x8003001Du);
inline constexpr HRESULT STG_E_READFAULT = MakeHr(0x8003001Eu);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHr(0x80030009u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr std::uint32_t SEVERITY_SUCCESS = 0;
inline constexpr std::uint32_t SEVERITY_ERROR = 1;
inline constexpr std::uint32_t FACILITY_ITF = 4;
inline constexpr std::uint32_t FACILITY_WIN32 = 7;

// Only the code is cut to its field: severity must be 0 or 1, and a facility above 0x1FFF would
// not come back whole from HRESULT_FACILITY. Severity 1, facility 4 and code 0x154 give
// 0x80040154, REGDB_E_CLASSNOTREG.
constexpr HRESULT MAKE_HRESULT(std::uint32_t severity, std::uint32_t facility, std::uint32_t code)
{
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | (code & 0xFFFFu));
}
constexpr std::uint32_t HRESULT_CODE(HRESULT hr) { return static_cast<std::uint32_t>(hr) & 0xFFFFu; }
// The cast to unsigned keeps the shift from dragging in sign bits, and the mask drops the
// severity: 0x80070057 gives 0x8007, then 7.
constexpr std::uint32_t HRESULT_FACILITY(HRESULT hr) { return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFFu; }

// Win32 error numbers the layer reports through GetLastError.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_BAD_COMMAND = 22;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD err)
{
    // Zero stays S_OK, and a value with bit 31 set is taken as an HRESULT already, so converting
    // twice changes nothing. 87 becomes 0x80070057, E_INVALIDARG, but ERROR_NOT_ENOUGH_MEMORY (8)
    // becomes 0x80070008, which is not E_OUTOFMEMORY.
    return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                          : MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, err);
}

// The calling thread's last error, as the platform keeps it.
DWORD GetLastError();
void SetLastError(DWORD error);

namespace plat {
// Maps an errno value to the Win32 error number the system expects.
DWORD Win32ErrorFromErrno(int err);
} // namespace plat
