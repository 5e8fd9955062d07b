// The registry as the system sees it: an in-memory tree of keys and values with the
// predefined roots. A configured file (SetRegistryFile or the environment variable
// IOLINK_COM_REGISTRY) is read when the registry is first used and rewritten after every change.
#pragma once
#include <string>
#include "comexport.h"
#include "hresult.h"
#include "wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Key names are matched without regard to case and keep the case they were created with.
// Paths separate keys with "\\". Results are Win32 error numbers (ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA, ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED...).
PLATCOM_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
PLATCOM_API LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
PLATCOM_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                    REGSAM samDesired, void* lpSecurityAttributes, PHKEY phkResult,
                                    DWORD* lpdwDisposition);
PLATCOM_API LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                    REGSAM samDesired, void* lpSecurityAttributes, PHKEY phkResult,
                                    DWORD* lpdwDisposition);
PLATCOM_API LSTATUS RegCloseKey(HKEY hKey);
// Text values come back with their terminator; a buffer that is too small gives ERROR_MORE_DATA
// with the size needed.
PLATCOM_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                                     DWORD* lpcbData);
PLATCOM_API LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                                     DWORD* lpcbData);
// The default value of a subkey (lpSubKey may be null or empty for hKey itself).
PLATCOM_API LSTATUS RegQueryValueW(HKEY hKey, LPCWSTR lpSubKey, LPWSTR lpData, LONG* lpcbData);
PLATCOM_API LSTATUS RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, LONG* lpcbData);
PLATCOM_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                   DWORD cbData);
PLATCOM_API LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                   DWORD cbData);
PLATCOM_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Refuses a key that still has subkeys (ERROR_ACCESS_DENIED); RegDeleteTreeW removes a whole branch.
PLATCOM_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
PLATCOM_API LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
PLATCOM_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
PLATCOM_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD* lpReserved,
                                  LPWSTR lpClass, DWORD* lpcchClass, void* lpftLastWriteTime);

namespace plat {
// Uses the file as the registry's backing store: its content (when it exists) replaces the
// tree now, and every change is written back. An empty path keeps the registry in memory only.
// Answers false when an existing file cannot be read.
PLATCOM_API bool SetRegistryFile(const std::string& path);
PLATCOM_API bool SaveRegistry(const std::string& path);
// Empties every root (tests); the configured file, if any, is rewritten empty.
PLATCOM_API void ClearRegistry();
// Reads a text value (REG_SZ or REG_EXPAND_SZ); nothing when the key or value is absent.
PLATCOM_API bool ReadRegistryText(HKEY root, const std::u16string& keyPath, const std::u16string& valueName,
                                  std::u16string* out);
} // namespace plat
