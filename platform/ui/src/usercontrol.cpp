/*
 * Gives a user control its named-child lookup and turns life-cycle, size and visibility changes
 * into calls of its UserControl_ handlers, each run through RunEventHandler.
 */
#include "usercontrol.h"
#include "wtext.h"

namespace plat::ui {
namespace {

// Searches depth first: a child's whole subtree comes before its next sibling, and the starting
// control itself is not tested.
Control* FindBelow(const Control& control, std::u16string_view name, int index)
{
    for (Control* child : control.Children()) {
        if (child->Index() == index && EqualsIgnoreCaseW(child->Name(), name)) return child;
        if (Control* found = FindBelow(*child, name, index)) return found;
    }
    return nullptr;
}

} // namespace

UserControl::UserControl(Control* container, std::u16string_view name, int index) : Control(container, name, index)
{
    if (container == nullptr) SetInitiallyHidden();
}

Control* UserControl::FindByName(std::u16string_view name, int index) const { return FindBelow(*this, name, index); }

void UserControl::Initialize()
{
    // The flag is set before the handler runs, so a nested call returns at once.
    if (std::exchange(m_initialized, true)) return;
    RunEventHandler([this] { UserControl_Initialize(); });
}

void UserControl::Terminate()
{
    if (std::exchange(m_terminated, true)) return;
    RunEventHandler([this] { UserControl_Terminate(); });
}

void UserControl::OnResized()
{
    // A handler that resizes its own control comes back here; that inner call is dropped instead
    // of recursing.
    if (m_resizing) return;
    m_resizing = true;
    RunEventHandler([this] { UserControl_Resize(); });
    m_resizing = false;
}

void UserControl::OnShownChanged(bool shown)
{
    RunEventHandler([this, shown] {
        if (shown)
            UserControl_Show();
        else
            UserControl_Hide();
    });
}

} // namespace plat::ui
