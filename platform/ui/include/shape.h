// A shape (rectangle, circle, ...) with a border and a fill. Pages show states by its fill colour.
#pragma once
#include "control.h"

namespace plat::ui {

inline constexpr int vbShapeRectangle = 0;
inline constexpr int vbShapeSquare = 1;
inline constexpr int vbShapeOval = 2;
inline constexpr int vbShapeCircle = 3;
inline constexpr int vbFSSolid = 0;
inline constexpr int vbFSTransparent = 1;

// Setters hand Assign the kind of change along with the value: shape kind and fill style count as
// content, the two colours as colours.
class Shape : public Control {
public:
    using Control::Control;
    int Kind() const noexcept { return m_kind; }
    void SetKind(int kind) noexcept { Assign(m_kind, kind, kChangeContent); }
    OLE_COLOR FillColor() const noexcept { return m_fillColor; }
    // Leaves the fill style alone: a new shape is transparent, so a solid fill also needs
    // SetFillStyle(vbFSSolid).
    void SetFillColor(OLE_COLOR color) noexcept { Assign(m_fillColor, color, kChangeColors); }
    int FillStyle() const noexcept { return m_fillStyle; }
    void SetFillStyle(int style) noexcept { Assign(m_fillStyle, style, kChangeContent); }
    OLE_COLOR BorderColor() const noexcept { return m_borderColor; }
    void SetBorderColor(OLE_COLOR color) noexcept { Assign(m_borderColor, color, kChangeColors); }

private:
    int m_kind = vbShapeRectangle;
    OLE_COLOR m_fillColor = RGB(0, 0, 0);
    int m_fillStyle = vbFSTransparent;
    // Starts as 0x80000008, the high bit plus index 8, which is no RGB value; drawing code must
    // resolve it first.
    OLE_COLOR m_borderColor = kSystemWindowText;
};

} // namespace plat::ui
