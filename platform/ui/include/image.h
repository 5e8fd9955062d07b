// An image: a picture named by the resource that holds it ("" for none), shown at its place.
#pragma once
#include "control.h"

namespace plat::ui {

class Image : public Control {
public:
    using Control::Control;
    const std::u16string& Picture() const noexcept { return m_picture; }
    void SetPicture(std::u16string_view picture) { Assign(m_picture, std::u16string(picture), kChangeContent); }
    bool Stretch() const noexcept { return m_stretch; }
    void SetStretch(bool stretch) noexcept { Assign(m_stretch, stretch, kChangeContent); }

private:
    std::u16string m_picture;
    bool m_stretch = false;
};

} // namespace plat::ui
