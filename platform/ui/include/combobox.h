// A combo box in drop-down-list style: the user picks one of the listed texts and types none.
// ListIndex is the 0-based selected entry, -1 for none. Setting ListIndex by code raises Click
// exactly as a user's choice does, before the assignment returns; setting the index already
// selected raises nothing. Clear empties the list and leaves no selection, raising nothing.
#pragma once
#include <vector>
#include "control.h"

namespace plat::ui {

class ComboBox : public Control {
public:
    explicit ComboBox(Control* container = nullptr, std::u16string_view name = {}, int index = -1);

    void Clear();
    // At the end, or before the entry `position`; a position outside 0..ListCount raises the
    // invalid-call error. The selection stays on its entry.
    void AddItem(std::u16string_view text, int position = -1);
    // A position outside the list raises the invalid-call error.
    void RemoveItem(int position);
    int ListCount() const noexcept { return static_cast<int>(m_items.size()); }
    // "" for a position outside the list, as the runtime answers.
    std::u16string List(int position) const;

    int ListIndex() const noexcept { return m_listIndex; }
    // -1 or a listed position; anything else raises the invalid-property error.
    void SetListIndex(int index);
    // The selected entry's text, "" without a selection.
    std::u16string Text() const { return List(m_listIndex); }

    // The user picks an entry: Click runs also when it was selected already.
    bool ChooseByUser(int position);

    Event<> Click;

private:
    std::vector<std::u16string> m_items;
    int m_listIndex = -1;
};

} // namespace plat::ui
