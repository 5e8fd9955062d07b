/*
 * Keeps columns and items, both counted from 1, and announces changes through the view. The view
 * owns its items, and each item points back to it, so an item that edits itself can notify the
 * view. The non-const accessors notify as well, since the caller may write through the reference
 * they return.
 */
#include "listview.h"
#include <algorithm>

namespace plat::ui {

// Valid indexes run from 1 to one less than the column count: with three columns, 1 and 2, stored
// at 0 and 1. Storage grows on first use, so adding a column need not touch existing items.
std::u16string& ListItem::Slot(int index)
{
    if (index < 1 || index >= m_view->ColumnCount())
        throw UiError::Runtime(UiError::kInvalidPropertyValue, m_view->Name());
    if (m_subItems.size() < static_cast<std::size_t>(index)) m_subItems.resize(static_cast<std::size_t>(index));
    return m_subItems[static_cast<std::size_t>(index) - 1];
}

// Reading shares the range check and may also grow the storage, hence the cast.
const std::u16string& ListItem::SubItem(int index) const { return const_cast<ListItem*>(this)->Slot(index); }

void ListItem::SetSubItem(int index, std::u16string_view text)
{
    Slot(index) = text;
    m_view->NotifyChanged(kChangeContent);
}

void ListItem::SetText(std::u16string_view text)
{
    m_text = text;
    m_view->NotifyChanged(kChangeContent);
}

int ListItem::Index() const
{
    const auto& items = m_view->m_items;
    const auto it = std::find_if(items.begin(), items.end(), [this](const auto& item) { return item.get() == this; });
    // The position is searched for on each call and not stored, so it stays right after other
    // items are removed.
    return static_cast<int>(it - items.begin()) + 1;
}

void ListItem::EnsureVisible()
{
    // The view keeps a plain pointer, which RemoveItem and ClearItems must reset. The count rises
    // even for a repeated request, which the pointer alone would not show.
    m_view->m_ensured = this;
    ++m_view->m_ensureCount;
    m_view->NotifyChanged(kChangeContent);
}

ListView::ListView(Control* container, std::u16string_view name, int index) : Control(container, name, index)
{
    SetBackColor(kSystemWindowBackground);
    SetForeColor(kSystemWindowText);
}

ColumnHeader& ListView::AddColumn(std::u16string_view text, int width)
{
    NotifyChanged(kChangeContent);
    return m_columns.emplace_back(ColumnHeader{std::u16string(text), width});
}

void ListView::ClearColumns()
{
    m_columns.clear();
    NotifyChanged(kChangeContent);
}

ColumnHeader& ListView::Column(int index)
{
    if (index < 1 || index > ColumnCount()) throw UiError::Runtime(UiError::kIndexOutOfBounds, Name());
    NotifyChanged(kChangeContent);
    return m_columns[static_cast<std::size_t>(index) - 1];
}

const ColumnHeader& ListView::Column(int index) const
{
    if (index < 1 || index > ColumnCount()) throw UiError::Runtime(UiError::kIndexOutOfBounds, Name());
    return m_columns[static_cast<std::size_t>(index) - 1];
}

const ListItem& ListView::Item(int index) const
{
    if (index < 1 || index > ItemCount()) throw UiError::Runtime(UiError::kIndexOutOfBounds, Name());
    return *m_items[static_cast<std::size_t>(index) - 1];
}

ListItem& ListView::AddItem(std::u16string_view text)
{
    NotifyChanged(kChangeContent);
    return *m_items.emplace_back(new ListItem(*this, text));
}

ListItem& ListView::Item(int index)
{
    if (index < 1 || index > ItemCount()) throw UiError::Runtime(UiError::kIndexOutOfBounds, Name());
    NotifyChanged(kChangeContent);
    return *m_items[static_cast<std::size_t>(index) - 1];
}

void ListView::RemoveItem(int index)
{
    // Item throws for a bad index before anything is removed. The pointer is compared while the
    // item still exists.
    const ListItem& item = Item(index);
    if (m_ensured == &item) m_ensured = nullptr;
    m_items.erase(m_items.begin() + (index - 1));
    NotifyChanged(kChangeContent);
}

void ListView::ClearItems()
{
    m_items.clear();
    m_ensured = nullptr;
    NotifyChanged(kChangeContent);
}

} // namespace plat::ui
