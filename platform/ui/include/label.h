// A label: a caption that the user reads. The caption is kept as it was set; an "&" in it is the
// runtime's access-key marker, which the caller doubles when it means the character.
#pragma once
#include "captioncontrol.h"

namespace plat::ui {

// Where a label's caption stands within its width.
inline constexpr int vbLeftJustify = 0;
inline constexpr int vbRightJustify = 1;
inline constexpr int vbCenter = 2;

class Label : public CaptionControl {
public:
    using CaptionControl::CaptionControl;
    int Alignment() const noexcept { return m_alignment; }
    // A value other than the three raises the invalid-property error.
    void SetAlignment(int alignment)
    {
        if (alignment < vbLeftJustify || alignment > vbCenter) throw UiError::Runtime(UiError::kInvalidPropertyValue, Name());
        Assign(m_alignment, alignment, kChangeContent);
    }
    // The user clicks the label: false when it could not be clicked (hidden or disabled).
    bool ClickByUser()
    {
        if (!AcceptsInput()) return false;
        Click.Raise();
        return true;
    }
    Event<> Click;

private:
    int m_alignment = vbLeftJustify;
};

} // namespace plat::ui
