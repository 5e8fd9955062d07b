// An option button. The option buttons directly inside one container (a frame, a picture box, a
// user control) form one exclusive group: selecting one deselects the others of that container
// only. Selecting, by the user or by code, raises Click with the button's index (-1 outside a
// control array) before the selection returns; selecting the selected button again by code raises
// nothing, clearing raises nothing. A group may have none selected.
#pragma once
#include "captioncontrol.h"

namespace plat::ui {

class OptionButton : public CaptionControl {
public:
    using CaptionControl::CaptionControl;
    bool Value() const noexcept { return m_value; }
    void SetValue(bool value);
    // The user clicks the button: it is selected and Click runs, also when it was selected.
    bool ClickByUser();

    Event<int> Click;

private:
    void Select();

    bool m_value = false;
};

} // namespace plat::ui
