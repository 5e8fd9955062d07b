// How a page's controls follow the size their page is given. Each control added keeps its designed
// place and takes a share of what its container gained over its own designed size: a share of the
// gain moves the control right (or down), a share widens (or heightens) it. A control that takes
// the whole gain in width stretches with its container, one that moves by the whole gain keeps its
// distance to the right edge, and two neighbours that take half each share the room. Below its
// designed size a container keeps the designed places, and what lies beyond its edge is cut.
#pragma once
#include <vector>
#include "control.h"

namespace orvandi {

class PageLayout {
public:
    // The place the main control gives a page at its own design size (its work frame less the
    // margins): what the pages are designed for.
    static constexpr int kPageWidth = 8265;
    static constexpr int kPageHeight = 6555;

    // Percent of the container's gain along one direction.
    struct Share {
        int move = 0;
        int grow = 0;
    };
    static constexpr Share kStay{0, 0};
    static constexpr Share kGrow{0, 100};
    static constexpr Share kFollow{100, 0};
    static constexpr Share kFirstHalf{0, 50};
    static constexpr Share kSecondHalf{50, 50};
    static constexpr Share kFollowHalf{50, 0};

    // Takes the control's place now as its designed place, against its container's size now.
    void Add(plat::ui::Control& control, Share across, Share down = kStay);
    // Places every control added for its container's size now, in the order they were added: add a
    // container before what lies in it.
    void Apply() const;

private:
    struct Entry {
        plat::ui::Control* control;
        Share across;
        Share down;
        int left, top, width, height;
        int containerWidth, containerHeight;
    };
    std::vector<Entry> m_entries;
};

} // namespace orvandi
