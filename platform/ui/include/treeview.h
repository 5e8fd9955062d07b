// A tree view: nodes with a key, a text and their own colours, and a background colour that
// TVM_SETBKCOLOR sets. Every change of its window style repaints it.
#pragma once
#include <deque>
#include <string>
#include <string_view>
#include "control.h"

namespace plat::ui {

// Colours of controls: an RGB value, or a system colour (the high bit set and the system colour's
// index below it), which never equals an RGB value.
using OLE_COLOR = DWORD;
inline constexpr OLE_COLOR kSystemWindowBackground = 0x80000005u;
inline constexpr OLE_COLOR kSystemWindowText = 0x80000008u;

class TreeNode {
public:
    TreeNode(std::u16string_view key, std::u16string_view text) : m_key(key), m_text(text) {}
    const std::u16string& Key() const noexcept { return m_key; }
    const std::u16string& Text() const noexcept { return m_text; }
    OLE_COLOR BackColor() const noexcept { return m_backColor; }
    void SetBackColor(OLE_COLOR color) noexcept { m_backColor = color; }
    OLE_COLOR ForeColor() const noexcept { return m_foreColor; }
    void SetForeColor(OLE_COLOR color) noexcept { m_foreColor = color; }

private:
    std::u16string m_key;
    std::u16string m_text;
    OLE_COLOR m_backColor = kSystemWindowBackground;
    OLE_COLOR m_foreColor = kSystemWindowText;
};

// The nodes in the order they were added; a node stays at its address while the tree lives.
class TreeNodes {
public:
    TreeNode& Add(std::u16string_view key, std::u16string_view text) { return m_nodes.emplace_back(key, text); }
    std::size_t Count() const noexcept { return m_nodes.size(); }
    TreeNode& Item(std::size_t index) { return m_nodes.at(index); }
    auto begin() { return m_nodes.begin(); }
    auto end() { return m_nodes.end(); }

private:
    std::deque<TreeNode> m_nodes;
};

class TreeView : public Control {
public:
    explicit TreeView(DWORD style = TVS_HASLINES) : Control(style) {}
    TreeNodes& Nodes() noexcept { return m_nodes; }
    // The background as TVM_GETBKCOLOR answers it: -1 for the system colour.
    LRESULT BackgroundColor() const noexcept { return m_background; }
    // How often the tree was repainted.
    int RepaintCount() const noexcept { return m_repaints; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    TreeNodes m_nodes;
    LRESULT m_background = -1;
    int m_repaints = 0;
};

} // namespace plat::ui
