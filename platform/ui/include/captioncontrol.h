// A control with a caption (label, button, frame, check box, option button). The caption is kept
// as it was set; an "&" in it is the runtime's access-key marker, which the caller doubles when it
// means the character.
#pragma once
#include "control.h"

namespace plat::ui {

class CaptionControl : public Control {
public:
    using Control::Control;
    const std::u16string& Caption() const noexcept { return m_caption; }
    void SetCaption(std::u16string_view caption) { Assign(m_caption, std::u16string(caption), kChangeContent); }

private:
    std::u16string m_caption;
};

} // namespace plat::ui
