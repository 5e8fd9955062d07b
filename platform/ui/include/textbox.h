// A text box, single- or multi-line (lines end with CR LF). Change runs whenever the text changes,
// typed by the user or assigned by code, before the change returns; assigning the text it already
// has changes nothing and raises nothing. KeyPress sees each typed character first and may replace
// it, or cancel it by setting it to 0. A locked box takes no typing but still takes code's text.
// Typing replaces the selection (SelStart characters before it, SelLength in it; a caret is an
// empty selection); after code sets the text the caret stands before its first character (the
// box shows the text from its start), after an edit behind what the edit put in.
#pragma once
#include "control.h"

namespace plat::ui {

inline constexpr int vbKeyBack = 8;
inline constexpr int vbKeyReturn = 13;

class TextBox : public Control {
public:
    explicit TextBox(Control* container = nullptr, std::u16string_view name = {}, int index = -1);

    const std::u16string& Text() const noexcept { return m_text; }
    void SetText(std::u16string_view text);
    bool MultiLine() const noexcept { return m_multiLine; }
    void SetMultiLine(bool multiLine) noexcept { Assign(m_multiLine, multiLine, kChangeContent); }
    bool Locked() const noexcept { return m_locked; }
    void SetLocked(bool locked) noexcept { Assign(m_locked, locked, kChangeContent); }

    int SelStart() const noexcept { return m_selStart; }
    int SelLength() const noexcept { return m_selLength; }
    // Kept within the text.
    void SetSelection(int start, int length) noexcept;

    // The user types one character (a key code as KeyPress sees it): KeyPress, then, unless it was
    // cancelled or the box takes no input, the edit at the selection. Backspace removes the
    // selection or the character before the caret (a line break whole), Enter starts a new line in
    // a multi-line box and adds nothing otherwise.
    void TypeByUser(int keyAscii);
    void TypeByUser(std::u16string_view text);
    // The user presses Delete: the selection or the character after the caret goes. The key is no
    // character, so KeyPress does not see it.
    void DeleteByUser();

    Event<> Change;
    Event<int&> KeyPress;

private:
    // The text after an edit of the user's, with the caret at `caret`.
    void ApplyEdit(std::u16string text, std::size_t caret);
    // The selection as positions within the text.
    std::size_t Start() const noexcept;
    std::size_t End() const noexcept;

    std::u16string m_text;
    int m_selStart = 0;
    int m_selLength = 0;
    bool m_multiLine = false;
    bool m_locked = false;
};

} // namespace plat::ui
