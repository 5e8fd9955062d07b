/*
 * Maps system color indexes to fixed RGB values, with black for an unlisted index, and resolves a
 * control's color to RGB.
 */
#include "systemcolors.h"

namespace plat::ui {

COLORREF GetSysColor(int index)
{
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_INFOBK: return RGB(255, 255, 225);
    default: return 0;
    }
}

COLORREF ResolveColor(OLE_COLOR color)
{
    // The low byte is the index: 0x80000005 gives 5, COLOR_WINDOW, so white.
    return IsSystemColor(color) ? GetSysColor(static_cast<int>(color & 0xFFu)) : (color & 0xFFFFFFu);
}

} // namespace plat::ui
