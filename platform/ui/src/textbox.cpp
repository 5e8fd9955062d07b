/*
 * Holds a text with its caret and selection, edited by code or by the user's keys. Edits are made
 * on a copy of the text and end in ApplyEdit, which stores it, places the caret and drops the
 * selection.
 */
#include "textbox.h"
#include <algorithm>

namespace plat::ui {

TextBox::TextBox(Control* container, std::u16string_view name, int index) : Control(container, name, index)
{
    SetBackColor(kSystemWindowBackground);
    SetForeColor(kSystemWindowText);
}

void TextBox::SetText(std::u16string_view text)
{
    if (text == m_text) return;
    // Code's text shows from its first character, as the original box showed it: the caret goes
    // before it, so a box narrower than its text shows the start, not the end.
    ApplyEdit(std::u16string(text), 0);
}

void TextBox::ApplyEdit(std::u16string text, std::size_t caret)
{
    const bool changed = text != m_text;
    m_text = std::move(text);
    m_selStart = static_cast<int>(std::min(caret, m_text.size()));
    m_selLength = 0;
    NotifyChanged(kChangeContent);
    // Change comes last, so its handler finds the text and the caret already updated.
    if (changed) Change.Raise();
}

void TextBox::SetSelection(int start, int length) noexcept
{
    const int size = static_cast<int>(m_text.size());
    const int first = std::clamp(start, 0, size);
    // The length is limited to what follows the start: in a text of 5, start 3 and length 10
    // select 2 characters.
    const int count = std::clamp(length, 0, size - first);
    if (first == m_selStart && count == m_selLength) return;
    m_selStart = first;
    m_selLength = count;
    NotifyChanged(kChangeContent);
}

std::size_t TextBox::Start() const noexcept { return std::min(static_cast<std::size_t>(m_selStart), m_text.size()); }

std::size_t TextBox::End() const noexcept
{
    return std::min(Start() + static_cast<std::size_t>(m_selLength), m_text.size());
}

void TextBox::TypeByUser(int keyAscii)
{
    if (!AcceptsInput()) return;
    KeyPress.Raise(keyAscii);
    // A locked box still raises KeyPress but is not edited, unless an InputAsShown scope covers
    // it.
    if (keyAscii == 0 || (m_locked && !InputAsShown::Covers(*this))) return;
    // The text and selection are read after KeyPress, so changes made by its handler are kept.
    std::u16string text = m_text;
    std::size_t start = Start();
    const std::size_t end = End();
    if (keyAscii == vbKeyBack) {
        if (start == end) {
            if (start == 0) return;
            // A line break is removed whole: with the caret at 3 in "a\r\n", start drops to 1 and
            // both characters go.
            const bool lineBreak = start >= 2 && text.compare(start - 2, 2, u"\r\n") == 0;
            start -= lineBreak ? 2 : 1;
        }
        text.erase(start, end - start);
        ApplyEdit(std::move(text), start);
        return;
    }
    std::u16string typed;
    if (keyAscii == vbKeyReturn) {
        if (!m_multiLine) return;
        typed = u"\r\n";
    } else {
        typed = std::u16string(1, static_cast<char16_t>(keyAscii));
    }
    // Typing replaces the selection: x over "bc" in "abcd" gives "axd" with the caret at 2.
    text.replace(start, end - start, typed);
    ApplyEdit(std::move(text), start + typed.size());
}

void TextBox::TypeByUser(std::u16string_view text)
{
    for (const char16_t c : text) TypeByUser(static_cast<int>(c));
}

void TextBox::DeleteByUser()
{
    if (!AcceptsInput() || (m_locked && !InputAsShown::Covers(*this))) return;
    std::u16string text = m_text;
    const std::size_t start = Start();
    std::size_t end = End();
    if (start == end) {
        if (start == text.size()) return;
        // At the last character compare sees only one, so it cannot match the pair.
        end += text.compare(start, 2, u"\r\n") == 0 ? 2 : 1;
    }
    text.erase(start, end - start);
    ApplyEdit(std::move(text), start);
}

} // namespace plat::ui
