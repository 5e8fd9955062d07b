/*
 * Add records each control's designed place, and Apply works out the new place from that record,
 * not from the last one, so repeated resizing adds up no rounding errors.
 */
#include "PageLayout/PageLayout.h"
#include <algorithm>

namespace orvandi {

void PageLayout::Add(plat::ui::Control& control, Share across, Share down)
{
    const plat::ui::Control* container = control.Container();
    // Only the pointer is kept: the control must live as long as Apply may run.
    m_entries.push_back({&control, across, down, control.Left(), control.Top(), control.Width(), control.Height(),
                         container != nullptr ? container->Width() : 0, container != nullptr ? container->Height() : 0});
}

void PageLayout::Apply() const
{
    for (const Entry& e : m_entries) {
        const plat::ui::Control* container = e.control->Container();
        if (container == nullptr) continue;
        // A container grown from 8265 to 8465 gains 200: kSecondHalf moves its control by 100 and
        // widens it by 100.
        const int gainX = std::max(0, container->Width() - e.containerWidth);
        const int gainY = std::max(0, container->Height() - e.containerHeight);
        e.control->Move(e.left + gainX * e.across.move / 100, e.top + gainY * e.down.move / 100,
                        e.width + gainX * e.across.grow / 100, e.height + gainY * e.down.grow / 100);
    }
}

} // namespace orvandi
