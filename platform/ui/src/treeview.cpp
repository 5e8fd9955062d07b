#include "treeview.h"
#include <utility>

namespace plat::ui {

LRESULT TreeView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TVM_SETBKCOLOR:
        return std::exchange(m_background, lParam == -1 ? -1 : static_cast<LRESULT>(static_cast<COLORREF>(lParam)));
    case TVM_GETBKCOLOR:
        return m_background;
    case WM_STYLECHANGED:
        if (static_cast<int>(static_cast<LONG_PTR>(wParam)) == GWL_STYLE) ++m_repaints;
        return 0;
    default:
        return Control::WindowProc(message, wParam, lParam);
    }
}

} // namespace plat::ui
