// The Open and Save file dialogs, in their 8-bit form, whose texts are in the system code page
// (Windows-1252, see wtext.h), and in their wide form (UTF-16), which carries every name. There is
// no screen: the dialogs are answered by the installed file dialog provider
// (filedialogprovider.h), which a test scripts or a host supplies.
#pragma once
#include "wintypes.h"

inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    // Pairs of description and pattern, each ended by a NUL, the list ended by one more NUL.
    LPCSTR lpstrFilter;
    // 1-based index of the filter shown first.
    DWORD nFilterIndex;
    // In: the proposed file name, NUL-terminated. Out: the chosen path, NUL-terminated.
    LPSTR lpstrFile;
    // Size of lpstrFile in characters, the terminating NUL included.
    DWORD nMaxFile;
    DWORD Flags;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

// TRUE when the user confirmed a path, which then stands in lpstrFile. FALSE when the user
// cancelled or the dialog could not be shown: no provider, a malformed structure, a path that does
// not fit nMaxFile, or a path that the system code page cannot write (it would name another file).
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);

// The same in UTF-16: every path the provider answers fits, as long as the buffer holds it.
struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    LPCWSTR lpstrFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    DWORD Flags;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

// TRUE when the user confirmed a path, which then stands in lpstrFile. FALSE when the user
// cancelled or the dialog could not be shown: no provider, a malformed structure, or a path that
// does not fit nMaxFile.
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn);
