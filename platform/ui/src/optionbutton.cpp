#include "optionbutton.h"

namespace plat::ui {

void OptionButton::Select()
{
    if (Container() != nullptr)
        for (Control* sibling : Container()->Children())
            if (auto* option = dynamic_cast<OptionButton*>(sibling); option != nullptr && option != this)
                option->m_value = false;
    m_value = true;
}

void OptionButton::SetValue(bool value)
{
    if (!value) {
        m_value = false;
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
