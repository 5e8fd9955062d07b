// A list view in report view: column headers, and rows of a text (first column) and sub-item texts
// for the further columns. Rows and columns count from 1; a row outside the list raises the
// index-out-of-bounds error, a sub-item outside the columns the invalid-property error. The view
// remembers the row last scrolled into view.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "control.h"

namespace plat::ui {

inline constexpr int lvwIcon = 0;
inline constexpr int lvwReport = 3;

class ListView;

struct ColumnHeader {
    std::u16string text;
    int width = 1440;
};

class ListItem {
public:
    const std::u16string& Text() const noexcept { return m_text; }
    void SetText(std::u16string_view text);
    // Sub-items 1 .. columns − 1.
    const std::u16string& SubItem(int index) const;
    void SetSubItem(int index, std::u16string_view text);
    // The 1-based position of the row now.
    int Index() const;
    void EnsureVisible();

private:
    friend class ListView;
    ListItem(ListView& view, std::u16string_view text) : m_view(&view), m_text(text) {}
    std::u16string& Slot(int index);

    ListView* m_view;
    std::u16string m_text;
    std::vector<std::u16string> m_subItems;
};

class ListView : public Control {
public:
    explicit ListView(Control* container = nullptr, std::u16string_view name = {}, int index = -1);

    int View() const noexcept { return m_view; }
    void SetView(int view) noexcept { Assign(m_view, view, kChangeContent); }

    ColumnHeader& AddColumn(std::u16string_view text, int width = 1440);
    int ColumnCount() const noexcept { return static_cast<int>(m_columns.size()); }
    // The header is changed through the reference: the view tells its observer up front.
    ColumnHeader& Column(int index);
    const ColumnHeader& Column(int index) const;
    void ClearColumns();

    ListItem& AddItem(std::u16string_view text);
    int ItemCount() const noexcept { return static_cast<int>(m_items.size()); }
    // The row is changed through the reference: the view tells its observer up front.
    ListItem& Item(int index);
    const ListItem& Item(int index) const;
    void RemoveItem(int index);
    void ClearItems();

    // The row last scrolled into view; null when none or when it was removed.
    const ListItem* LastEnsuredVisible() const noexcept { return m_ensured; }
    // How often a row was scrolled into view: a view that shows the list tells a new request by
    // it (a new row may stand where a removed one stood).
    std::uint64_t EnsureCount() const noexcept { return m_ensureCount; }

private:
    friend class ListItem;
    int m_view = lvwReport;
    std::vector<ColumnHeader> m_columns;
    std::vector<std::unique_ptr<ListItem>> m_items;
    const ListItem* m_ensured = nullptr;
    std::uint64_t m_ensureCount = 0;
};

} // namespace plat::ui
