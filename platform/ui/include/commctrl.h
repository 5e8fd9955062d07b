// Colours, window styles and the tree-view messages that the controls understand.
#pragma once
#include "wintypes.h"

// 0x00bbggrr.
using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

// What a window is told after SetWindowLongW changed its style (lParam points at a STYLESTRUCT).
inline constexpr UINT WM_STYLECHANGED = 0x007D;
struct STYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
};

inline constexpr int GWL_STYLE = -16;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;

// The style of a control window. Windows that are not controls of this layer have no style here:
// GetWindowLongW answers 0 and SetWindowLongW changes nothing (ERROR_INVALID_WINDOW_HANDLE). Other
// indices fail with ERROR_INVALID_INDEX. SetWindowLongW answers the previous value and sends
// WM_STYLECHANGED when the value changed. Owner thread only.
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
LONG GetWindowLong(HWND hwnd, int index);
LONG SetWindowLong(HWND hwnd, int index, LONG value);

// Tree view.
inline constexpr DWORD TVS_HASLINES = 0x0002;
inline constexpr UINT TV_FIRST = 0x1100;
// lParam: the new background colour, or -1 for the system colour. Answers the previous one in the
// same form.
inline constexpr UINT TVM_SETBKCOLOR = TV_FIRST + 29;
inline constexpr UINT TVM_GETBKCOLOR = TV_FIRST + 31;
