// A line between two points of its container, in twips. A line whose points were never set runs
// along its box: across it when the box is wider than high, down it otherwise.
#pragma once
#include "control.h"

namespace plat::ui {

class Line : public Control {
public:
    using Control::Control;
    void SetPoints(int x1, int y1, int x2, int y2) noexcept
    {
        m_x1 = x1;
        m_y1 = y1;
        m_x2 = x2;
        m_y2 = y2;
        NotifyChanged(kChangeContent);
    }
    int X1() const noexcept { return m_x1; }
    int Y1() const noexcept { return m_y1; }
    int X2() const noexcept { return m_x2; }
    int Y2() const noexcept { return m_y2; }
    OLE_COLOR BorderColor() const noexcept { return m_borderColor; }
    void SetBorderColor(OLE_COLOR color) noexcept { Assign(m_borderColor, color, kChangeColors); }

private:
    int m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;
    OLE_COLOR m_borderColor = kSystemWindowText;
};

} // namespace plat::ui
