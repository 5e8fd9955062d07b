// A status bar of panels, numbered from 1, each with a text and a picture of an image list (picture
// 0: none). A panel number outside the bar raises the index-out-of-bounds error.
#pragma once
#include <vector>
#include "control.h"

namespace plat::ui {

class ImageList;

struct StatusPanel {
    std::u16string text;
    // The picture's number in the image list; 0 for none.
    int picture = 0;
    int width = 1440;
};

class StatusBar : public Control {
public:
    explicit StatusBar(Control* container = nullptr, std::u16string_view name = {}, int panels = 1)
        : Control(container, name), m_panels(static_cast<std::size_t>(panels < 1 ? 1 : panels))
    {
        SetHeight(255);
    }
    int PanelCount() const noexcept { return static_cast<int>(m_panels.size()); }
    StatusPanel& AddPanel()
    {
        NotifyChanged(kChangeContent);
        return m_panels.emplace_back();
    }
    // The panel is changed through the reference: the bar tells its observer up front.
    StatusPanel& Panel(int number)
    {
        if (number < 1 || number > PanelCount()) throw UiError::Runtime(UiError::kIndexOutOfBounds, Name());
        NotifyChanged(kChangeContent);
        return m_panels[static_cast<std::size_t>(number) - 1];
    }
    const StatusPanel& Panel(int number) const
    {
        if (number < 1 || number > PanelCount()) throw UiError::Runtime(UiError::kIndexOutOfBounds, Name());
        return m_panels[static_cast<std::size_t>(number) - 1];
    }

private:
    std::vector<StatusPanel> m_panels;
};

} // namespace plat::ui
