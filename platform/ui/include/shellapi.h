// Opening a document with the program the system associates with it. There is no shell: the
// installed document opener (documentopener.h) answers.
#pragma once
#include "wintypes.h"

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;

// Results of 32 or less are failures.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_NOASSOC = 31;

// The result is a number carried in a handle, as the platform answers: above 32 the document was
// handed to its program, 32 or less names the failure.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand);
