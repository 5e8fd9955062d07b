// A frame: a captioned container. Option buttons inside it form one exclusive group.
#pragma once
#include "captioncontrol.h"

namespace plat::ui {

class Frame : public CaptionControl {
public:
    using CaptionControl::CaptionControl;
};

} // namespace plat::ui
