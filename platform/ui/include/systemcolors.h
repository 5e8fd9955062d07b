// Colours of controls: an RGB value (0x00bbggrr), or a system colour, which has the high bit set
// and the system colour's index below it, so that it never equals an RGB value. A control keeps
// the colour as it was set; whoever draws it resolves system colours with GetSysColor.
#pragma once
#include "commctrl.h"

namespace plat::ui {

using OLE_COLOR = DWORD;

inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INFOBK = 24;

constexpr OLE_COLOR SystemColor(int index) { return 0x80000000u | static_cast<OLE_COLOR>(index); }
constexpr bool IsSystemColor(OLE_COLOR color) { return (color & 0x80000000u) != 0; }

inline constexpr OLE_COLOR kSystemWindowBackground = SystemColor(COLOR_WINDOW);
inline constexpr OLE_COLOR kSystemWindowText = SystemColor(COLOR_WINDOWTEXT);
inline constexpr OLE_COLOR kSystemButtonFace = SystemColor(COLOR_BTNFACE);
inline constexpr OLE_COLOR kSystemButtonText = SystemColor(COLOR_BTNTEXT);
inline constexpr OLE_COLOR kSystemHighlight = SystemColor(COLOR_HIGHLIGHT);
inline constexpr OLE_COLOR kSystemHighlightText = SystemColor(COLOR_HIGHLIGHTTEXT);

// The RGB value of a system colour in the layer's fixed scheme; 0 for an unknown index.
COLORREF GetSysColor(int index);
// An RGB colour as it is; a system colour as GetSysColor gives it.
COLORREF ResolveColor(OLE_COLOR color);

} // namespace plat::ui
