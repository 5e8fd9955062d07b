/*
 * A check box whose SetValue serves both code and user, redrawing and raising Click only when the
 * value really differs.
 */
#include "checkbox.h"

namespace plat::ui {

void CheckBox::SetValue(int value)
{
    if (value < vbUnchecked || value > vbGrayed) throw UiError::Runtime(UiError::kInvalidPropertyValue, Name());
    if (value == m_value) return;
    m_value = value;
    NotifyChanged(kChangeContent);
    Click.Raise();
}

bool CheckBox::ClickByUser()
{
    if (!AcceptsInput()) return false;
    // A click on a grayed box checks it.
    SetValue(m_value == vbChecked ? vbUnchecked : vbChecked);
    return true;
}

} // namespace plat::ui
