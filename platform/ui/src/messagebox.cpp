/*
 * Passes message box requests to the installed provider and returns its answer. The default
 * provider prints to stderr and answers at once, while the scripted one gets its answer from Next
 * and can run a callback.
 */
#include "messagebox.h"
#include <cstdio>
#include "wtext.h"

namespace plat::ui {
namespace {

ProviderSlot<MessageBoxProvider> g_provider;

} // namespace

int DefaultAnswer(UINT type)
{
    // The low four bits select the button set, so icon flags do not matter: MB_YESNO with
    // MB_ICONERROR still gives IDYES.
    switch (type & 0x0Fu) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}

std::shared_ptr<MessageBoxProvider> CurrentMessageBoxProvider() { return g_provider.GetOr<ConsoleMessageBoxes>(); }

std::shared_ptr<MessageBoxProvider> SetMessageBoxProvider(std::shared_ptr<MessageBoxProvider> provider)
{
    return g_provider.Set(std::move(provider));
}

int MsgBox(std::u16string_view text, UINT type, std::u16string_view title, HWND owner)
{
    return CurrentMessageBoxProvider()->Show({owner, std::u16string(text), std::u16string(title), type});
}

int ConsoleMessageBoxes::Show(const MessageBoxRequest& request)
{
    const std::string text = Utf16ToUtf8(request.text);
    if (request.title.empty())
        std::fprintf(stderr, "%s\n", text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(request.title).c_str(), text.c_str());
    return DefaultAnswer(request.type);
}

int ScriptedMessageBoxes::Show(const MessageBoxRequest& request)
{
    // The answer is settled before the callback runs, so the callback cannot change it for this
    // box.
    const int answer = Next(request, DefaultAnswer(request.type));
    if (m_whileShown) m_whileShown(request);
    return answer;
}

void ScriptedMessageBoxes::WhileShown(std::function<void(const MessageBoxRequest&)> action)
{
    m_whileShown = std::move(action);
}

} // namespace plat::ui
