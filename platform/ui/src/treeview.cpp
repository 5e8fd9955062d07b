/*
 * Keeps tree nodes in one flat list that owns them, while the view holds a plain pointer to the
 * selected node. Nodes point back to the view, so changes to their text or colors notify it. The
 * background color is set and read through window messages.
 */
#include "treeview.h"
#include <algorithm>
#include <utility>

namespace plat::ui {

TreeNode& TreeNodes::Add(std::u16string_view key, std::u16string_view text)
{
    // Empty keys may repeat, since they are not looked up; such nodes are reached through the
    // reference Add returns.
    if (!key.empty() && Find(key) != nullptr) throw UiError::Runtime(UiError::kKeyNotUnique, m_tree.Name());
    // Each node has its own allocation, so references to it stay valid as the list grows.
    TreeNode& node = *m_nodes.emplace_back(std::make_unique<TreeNode>(key, text));
    node.m_tree = &m_tree;
    m_tree.NotifyChanged(kChangeContent);
    return node;
}

TreeNode* TreeNodes::Find(std::u16string_view key) noexcept
{
    if (key.empty()) return nullptr;
    const auto it = std::find_if(m_nodes.begin(), m_nodes.end(), [key](const auto& node) { return node->Key() == key; });
    return it == m_nodes.end() ? nullptr : it->get();
}

TreeNode& TreeNodes::Item(std::u16string_view key)
{
    TreeNode* node = Find(key);
    if (node == nullptr) throw UiError::Runtime(UiError::kElementNotFound, m_tree.Name());
    return *node;
}

void TreeNodes::Remove(std::u16string_view key)
{
    TreeNode& node = Item(key);
    if (m_tree.m_selected == &node) m_tree.m_selected = nullptr;
    // The node is matched by address and the key is not used after the lookup, so a view of the
    // node's own key works as an argument.
    std::erase_if(m_nodes, [&node](const auto& n) { return n.get() == &node; });
    m_tree.NotifyChanged(kChangeContent);
}

void TreeNodes::Clear() noexcept
{
    m_tree.m_selected = nullptr;
    m_nodes.clear();
    m_tree.NotifyChanged(kChangeContent);
}

void TreeNode::Changed() noexcept
{
    if (m_tree != nullptr) m_tree->NotifyChanged(kChangeContent);
}

void TreeNode::SetText(std::u16string_view text)
{
    m_text = text;
    Changed();
}

void TreeNode::SetBackColor(OLE_COLOR color) noexcept
{
    m_backColor = color;
    Changed();
}

void TreeNode::SetForeColor(OLE_COLOR color) noexcept
{
    m_foreColor = color;
    Changed();
}

// Null clears the selection. NodeClick is not raised here, only for a user's click.
void TreeView::SetSelectedItem(TreeNode* node) noexcept
{
    m_selected = node;
    NotifyChanged(kChangeContent);
}

bool TreeView::ClickNodeByUser(TreeNode& node)
{
    if (!AcceptsInput()) return false;
    m_selected = &node;
    NotifyChanged(kChangeContent);
    NodeClick.Raise(node);
    return true;
}

LRESULT TreeView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TVM_SETBKCOLOR: {
        const LRESULT previous =
            std::exchange(m_background, lParam == -1 ? -1 : static_cast<LRESULT>(static_cast<COLORREF>(lParam)));
        NotifyChanged(kChangeColors);
        return previous;
    }
    case TVM_GETBKCOLOR:
        return m_background;
    case WM_STYLECHANGED:
        // GWL_STYLE is negative and travels in an unsigned WPARAM, so it is cast back through a
        // signed type before the comparison.
        if (static_cast<int>(static_cast<LONG_PTR>(wParam)) == GWL_STYLE) CountRepaint();
        return 0;
    default:
        return Control::WindowProc(message, wParam, lParam);
    }
}

} // namespace plat::ui
