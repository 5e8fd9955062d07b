#include "SimpleDOMParser/SimpleElement.h"

namespace orvandi {

SimpleElement::~SimpleElement()
{
    // Children that nobody else holds hand their own children to this list before they go, so
    // each release below frees one element with an empty child list.
    std::vector<std::shared_ptr<SimpleElement>> pending = std::move(m_children.m_elements);
    while (!pending.empty()) {
        std::shared_ptr<SimpleElement> element = std::move(pending.back());
        pending.pop_back();
        if (element && element.use_count() == 1) {
            auto& grandchildren = element->m_children.m_elements;
            pending.insert(pending.end(), std::make_move_iterator(grandchildren.begin()),
                           std::make_move_iterator(grandchildren.end()));
            grandchildren.clear();
        }
    }
}

} // namespace orvandi
