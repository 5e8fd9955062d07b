// A tree view: nodes with a key, a text and their own colours, a selected node, and a background
// colour that TVM_SETBKCOLOR sets. Every change of its window style repaints it. Keys are unique
// among the nodes that have one (adding a taken key raises the key-not-unique error, looking up a
// missing one the element-not-found error). Selecting a node by code raises nothing; a user's
// click on a node selects it and raises NodeClick.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "control.h"

namespace plat::ui {

class TreeView;

class TreeNode {
public:
    TreeNode(std::u16string_view key, std::u16string_view text) : m_key(key), m_text(text) {}
    const std::u16string& Key() const noexcept { return m_key; }
    const std::u16string& Text() const noexcept { return m_text; }
    void SetText(std::u16string_view text);
    OLE_COLOR BackColor() const noexcept { return m_backColor; }
    void SetBackColor(OLE_COLOR color) noexcept;
    OLE_COLOR ForeColor() const noexcept { return m_foreColor; }
    void SetForeColor(OLE_COLOR color) noexcept;

private:
    friend class TreeNodes;
    void Changed() noexcept;

    // The tree that holds the node; its observer hears of the node's changes.
    TreeView* m_tree = nullptr;
    std::u16string m_key;
    std::u16string m_text;
    OLE_COLOR m_backColor = kSystemWindowBackground;
    OLE_COLOR m_foreColor = kSystemWindowText;
};

// The root-level nodes in the order they were added; a node stays at its address until it is
// removed or the nodes are cleared.
class TreeNodes {
public:
    explicit TreeNodes(TreeView& tree) : m_tree(tree) {}

    TreeNode& Add(std::u16string_view key, std::u16string_view text);
    std::size_t Count() const noexcept { return m_nodes.size(); }
    // 0-based position.
    TreeNode& Item(std::size_t index) { return *m_nodes.at(index); }
    TreeNode& Item(std::u16string_view key);
    // Null when no node has the key.
    TreeNode* Find(std::u16string_view key) noexcept;
    void Remove(std::u16string_view key);
    void Clear() noexcept;

    class iterator {
    public:
        using Base = std::vector<std::unique_ptr<TreeNode>>::iterator;
        explicit iterator(Base it) : m_it(it) {}
        TreeNode& operator*() const { return **m_it; }
        iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const iterator&) const = default;

    private:
        Base m_it;
    };
    iterator begin() { return iterator(m_nodes.begin()); }
    iterator end() { return iterator(m_nodes.end()); }

private:
    TreeView& m_tree;
    std::vector<std::unique_ptr<TreeNode>> m_nodes;
};

class TreeView : public Control {
public:
    explicit TreeView(DWORD style = TVS_HASLINES) : TreeView(nullptr, {}, -1, style) {}
    TreeView(Control* container, std::u16string_view name, int index = -1, DWORD style = TVS_HASLINES)
        : Control(container, name, index, style), m_nodes(*this)
    {
    }
    TreeNodes& Nodes() noexcept { return m_nodes; }
    // The background as TVM_GETBKCOLOR answers it: -1 for the system colour.
    LRESULT BackgroundColor() const noexcept { return m_background; }

    TreeNode* SelectedItem() const noexcept { return m_selected; }
    // A node of this tree, or null to select none.
    void SetSelectedItem(TreeNode* node) noexcept;
    // The user clicks a node: it becomes the selected node, then NodeClick runs.
    bool ClickNodeByUser(TreeNode& node);

    Event<TreeNode&> NodeClick;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class TreeNodes;
    TreeNodes m_nodes;
    LRESULT m_background = -1;
    TreeNode* m_selected = nullptr;
};

} // namespace plat::ui
