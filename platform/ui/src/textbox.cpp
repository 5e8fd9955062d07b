#include "textbox.h"

namespace plat::ui {

TextBox::TextBox(Control* container, std::u16string_view name, int index) : Control(container, name, index)
{
    SetBackColor(kSystemWindowBackground);
    SetForeColor(kSystemWindowText);
}

void TextBox::SetText(std::u16string_view text)
{
    if (text == m_text) return;
    m_text = text;
    NotifyChanged(kChangeContent);
    Change.Raise();
}

void TextBox::TypeByUser(int keyAscii)
{
    if (!AcceptsInput()) return;
    KeyPress.Raise(keyAscii);
    if (keyAscii == 0 || m_locked) return;
    std::u16string text = m_text;
    if (keyAscii == vbKeyBack) {
        if (!text.empty()) text.pop_back();
    } else if (keyAscii == vbKeyReturn) {
        if (!m_multiLine) return;
        text += u"\r\n";
    } else {
        text += static_cast<char16_t>(keyAscii);
    }
    SetText(text);
}

void TextBox::TypeByUser(std::u16string_view text)
{
    for (const char16_t c : text) TypeByUser(static_cast<int>(c));
}

} // namespace plat::ui
