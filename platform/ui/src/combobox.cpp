/*
 * Keeps a list of texts and the index of the chosen one, where -1 means none. Inserting and
 * removing items keep the choice on the same text. A choice raises Click whether code or the user
 * makes it, while edits to the list only announce changed content.
 */
#include "combobox.h"

namespace plat::ui {

ComboBox::ComboBox(Control* container, std::u16string_view name, int index) : Control(container, name, index)
{
    SetBackColor(kSystemWindowBackground);
    SetForeColor(kSystemWindowText);
}

void ComboBox::Clear()
{
    m_items.clear();
    m_listIndex = -1;
    NotifyChanged(kChangeContent);
}

void ComboBox::AddItem(std::u16string_view text, int position)
{
    if (position < -1 || position > ListCount()) throw UiError::Runtime(UiError::kInvalidCall, Name());
    if (position == -1) {
        m_items.emplace_back(text);
        NotifyChanged(kChangeContent);
        return;
    }
    m_items.emplace(m_items.begin() + position, text);
    // An insert at or before the chosen item pushes it down: with item 2 chosen, an insert at 1
    // makes it 3.
    if (m_listIndex >= position) ++m_listIndex;
    NotifyChanged(kChangeContent);
}

void ComboBox::RemoveItem(int position)
{
    if (position < 0 || position >= ListCount()) throw UiError::Runtime(UiError::kInvalidCall, Name());
    m_items.erase(m_items.begin() + position);
    // Removing the chosen item leaves nothing chosen and raises no Click.
    if (m_listIndex == position)
        m_listIndex = -1;
    else if (m_listIndex > position)
        --m_listIndex;
    NotifyChanged(kChangeContent);
}

std::u16string ComboBox::List(int position) const
{
    return position >= 0 && position < ListCount() ? m_items[static_cast<std::size_t>(position)] : std::u16string();
}

void ComboBox::SetListIndex(int index)
{
    if (index < -1 || index >= ListCount()) throw UiError::Runtime(UiError::kInvalidPropertyValue, Name());
    if (index == m_listIndex) return;
    m_listIndex = index;
    NotifyChanged(kChangeContent);
    Click.Raise();
}

bool ComboBox::ChooseByUser(int position)
{
    if (!AcceptsInput() || position < 0 || position >= ListCount()) return false;
    // Unlike SetListIndex, choosing the current item again still raises Click.
    m_listIndex = position;
    NotifyChanged(kChangeContent);
    Click.Raise();
    return true;
}

} // namespace plat::ui
