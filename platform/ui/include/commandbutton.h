// A command button. Click runs the handlers before ClickByUser returns; a user cannot click a
// button that is hidden or disabled (itself or a container).
#pragma once
#include "captioncontrol.h"

namespace plat::ui {

class CommandButton : public CaptionControl {
public:
    using CaptionControl::CaptionControl;
    // The user clicks the button: false when it could not be clicked.
    bool ClickByUser()
    {
        if (!AcceptsInput()) return false;
        Click.Raise();
        return true;
    }
    Event<> Click;
};

} // namespace plat::ui
