// A text box, single- or multi-line (lines end with CR LF). Change runs whenever the text changes,
// typed by the user or assigned by code, before the change returns; assigning the text it already
// has changes nothing and raises nothing. KeyPress sees each typed character first and may replace
// it, or cancel it by setting it to 0. A locked box takes no typing but still takes code's text.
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

    // The user types one character (a key code as KeyPress sees it): KeyPress, then, unless it was
    // cancelled or the box takes no input, the edit at the end of the text. Backspace removes the
    // last character, Enter starts a new line in a multi-line box and adds nothing otherwise.
    void TypeByUser(int keyAscii);
    void TypeByUser(std::u16string_view text);

    Event<> Change;
    Event<int&> KeyPress;

private:
    std::u16string m_text;
    bool m_multiLine = false;
    bool m_locked = false;
};

} // namespace plat::ui
