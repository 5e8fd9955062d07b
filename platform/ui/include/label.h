// A label: a caption that the user reads. The caption is kept as it was set; an "&" in it is the
// runtime's access-key marker, which the caller doubles when it means the character.
#pragma once
#include "captioncontrol.h"

namespace plat::ui {

class Label : public CaptionControl {
public:
    using CaptionControl::CaptionControl;
    // The user clicks the label: false when it could not be clicked (hidden or disabled).
    bool ClickByUser()
    {
        if (!AcceptsInput()) return false;
        Click.Raise();
        return true;
    }
    Event<> Click;
};

} // namespace plat::ui
