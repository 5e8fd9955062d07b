// A user control: a control made of other controls (a page, a host of pages, the main control).
// Its own events are its procedures below, which a derived control overrides; they run through
// the event dispatch, so an error that leaves one is shown and goes no further:
// - Initialize once after construction and Terminate once before destruction (CreateUserControl
//   arranges both);
// - Show each time it becomes shown (its own Visible, or a container's, turns it visible while
//   everything above is visible) and Hide each time it stops being shown; a user control inside
//   another one hears Show after its container and Hide before it;
// - Resize when its width or height changes, but not again for changes made while Resize runs
//   (the running procedure already sees them).
// A user control without a container starts invisible: its host shows it.
#pragma once
#include <memory>
#include <string_view>
#include <utility>
#include "control.h"

namespace plat::ui {

class UserControl : public Control {
public:
    explicit UserControl(Control* container = nullptr, std::u16string_view name = {}, int index = -1);

    // The client area in twips; the user control has no border, so it is the control's size.
    int ScaleWidth() const noexcept { return Width(); }
    int ScaleHeight() const noexcept { return Height(); }

    // A control inside this one (at any depth) by name, compared without regard to letter case,
    // and by index for an element of a control array; null when there is none.
    Control* FindByName(std::u16string_view name, int index = -1) const;

    void Initialize();
    void Terminate();

protected:
    virtual void UserControl_Initialize() {}
    virtual void UserControl_Show() {}
    virtual void UserControl_Hide() {}
    virtual void UserControl_Resize() {}
    virtual void UserControl_Terminate() {}

    void OnResized() override;
    void OnShownChanged(bool shown) override;

private:
    bool m_initialized = false;
    bool m_terminated = false;
    bool m_resizing = false;
};

// Terminates a user control, then deletes it.
struct TerminateAndDelete {
    void operator()(UserControl* control) const
    {
        control->Terminate();
        delete control;
    }
};
template <class T>
using UserControlPtr = std::unique_ptr<T, TerminateAndDelete>;

// Builds a user control and runs its Initialize.
template <class T, class... Args>
UserControlPtr<T> CreateUserControl(Args&&... args)
{
    UserControlPtr<T> control(new T(std::forward<Args>(args)...));
    control->Initialize();
    return control;
}

} // namespace plat::ui
