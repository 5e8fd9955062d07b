// A picture box, used as a plain container: option buttons inside it form one exclusive group.
#pragma once
#include "control.h"

namespace plat::ui {

class PictureBox : public Control {
public:
    using Control::Control;
};

} // namespace plat::ui
