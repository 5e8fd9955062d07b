/*
 * Setting one option button clears the others in its container. Code raises Click only when it
 * turns a button on, an accepted user click each time.
 */
#include "optionbutton.h"

namespace plat::ui {

void OptionButton::Select()
{
    // The siblings are cleared first, so two are not set at once.
    if (Container() != nullptr)
        for (Control* sibling : Container()->Children())
            if (auto* option = dynamic_cast<OptionButton*>(sibling); option != nullptr && option != this)
                option->Assign(option->m_value, false, kChangeContent);
    Assign(m_value, true, kChangeContent);
}

void OptionButton::SetValue(bool value)
{
    if (!value) {
        Assign(m_value, false, kChangeContent);
        return;
    }
    if (m_value) return;
    Select();
    Click.Raise(Index());
}

bool OptionButton::ClickByUser()
{
    if (!AcceptsInput()) return false;
    Select();
    Click.Raise(Index());
    return true;
}

} // namespace plat::ui
