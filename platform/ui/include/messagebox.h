// Message boxes. There is no screen: the installed message-box provider answers them. Without an
// installed one the console provider writes the message to the standard error stream and answers
// the default button, so a headless host loses no message and never blocks.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include "provider.h"
#include "wintypes.h"

// Buttons (the low four bits of the type).
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
// Icons (bits 4 to 7).
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

namespace plat::ui {

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::u16string text;
    // Empty when the caller gave none.
    std::u16string title;
    UINT type = MB_OK;
    UINT Buttons() const noexcept { return type & 0x0Fu; }
    UINT Icon() const noexcept { return type & 0xF0u; }
    bool operator==(const MessageBoxRequest&) const = default;
};

// The answer of the first button of a type: what Enter chooses.
int DefaultAnswer(UINT type);

class MessageBoxProvider {
public:
    virtual ~MessageBoxProvider() = default;
    // Modal: returns once the user answered, with the button chosen (IDOK ...).
    virtual int Show(const MessageBoxRequest& request) = 0;
};

// The provider in use: the installed one, else the console provider.
std::shared_ptr<MessageBoxProvider> CurrentMessageBoxProvider();
// Installs a provider for the whole process; null returns to the console. Returns the previous one.
std::shared_ptr<MessageBoxProvider> SetMessageBoxProvider(std::shared_ptr<MessageBoxProvider> provider);
using ScopedMessageBoxProvider = ScopedProvider<MessageBoxProvider, &SetMessageBoxProvider>;

// Shows a message box through the provider in use and answers its button.
int MsgBox(std::u16string_view text, UINT type = MB_OK, std::u16string_view title = {}, HWND owner = nullptr);

// Writes "title: text" (or the text alone) as UTF-8 to the standard error stream.
class ConsoleMessageBoxes final : public MessageBoxProvider {
public:
    int Show(const MessageBoxRequest& request) override;
};

// Answers in the order the answers were queued, then with the default button. A modal box lets
// the runtime pump messages meanwhile: WhileShown runs inside each Show, so a test can let timers
// tick or events arrive while the box is up.
class ScriptedMessageBoxes final : public MessageBoxProvider, public ScriptedAnswers<MessageBoxRequest, int> {
public:
    int Show(const MessageBoxRequest& request) override;
    void WhileShown(std::function<void(const MessageBoxRequest&)> action);

private:
    std::function<void(const MessageBoxRequest&)> m_whileShown;
};

} // namespace plat::ui
