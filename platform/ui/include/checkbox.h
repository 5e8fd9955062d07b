// A check box. Value is 0 (unchecked), 1 (checked) or 2 (grayed). Changing Value, by the user or
// by code, raises Click before the change returns, as a click by the user would; setting the value
// it already has raises nothing.
#pragma once
#include "captioncontrol.h"

namespace plat::ui {

inline constexpr int vbUnchecked = 0;
inline constexpr int vbChecked = 1;
inline constexpr int vbGrayed = 2;

class CheckBox : public CaptionControl {
public:
    using CaptionControl::CaptionControl;
    int Value() const noexcept { return m_value; }
    // A value other than 0, 1 or 2 raises the invalid-property error.
    void SetValue(int value);
    // The user clicks: checked becomes unchecked, anything else checked.
    bool ClickByUser();

    Event<> Click;

private:
    int m_value = vbUnchecked;
};

} // namespace plat::ui
