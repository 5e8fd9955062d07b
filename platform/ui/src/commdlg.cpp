/*
 * Answers the open and save file dialog calls, in 8-bit and 16-bit forms, by passing the caller's
 * structure on as a request to the installed provider. Both forms run through one template, whose
 * Form parameter supplies the structure, the character type and the text conversions. A chosen
 * path is written back into the caller's buffer; on failure the call returns FALSE and leaves that
 * buffer as it was.
 */
#include "commdlg.h"
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "filedialogprovider.h"
#include "wtext.h"

namespace plat::ui {
namespace {

ProviderSlot<FileDialogProvider> g_provider;

// The 8-bit dialog's texts in the system code page; a path that it cannot write would name another
// file, so it is no answer.
struct Narrow {
    using Structure = OPENFILENAMEA;
    using Char = char;
    static std::u16string Text(std::string_view text) { return AnsiToUtf16(text); }
    static std::optional<std::string> Path(const std::u16string& chosen)
    {
        std::string path = Utf16ToAnsi(chosen);
        // The round trip finds characters that the code page replaced or dropped.
        if (AnsiToUtf16(path) != chosen) return std::nullopt;
        return path;
    }
};

struct Wide {
    using Structure = OPENFILENAMEW;
    using Char = char16_t;
    static std::u16string Text(std::u16string_view text) { return std::u16string(text); }
    static std::optional<std::u16string> Path(const std::u16string& chosen) { return chosen; }
};

// The filter list is a run of NUL-terminated texts ended by an empty one; they pair up as
// description and pattern.
template <class Form>
std::vector<FileFilter> ReadFilters(const typename Form::Char* list)
{
    using View = std::basic_string_view<typename Form::Char>;
    std::vector<FileFilter> filters;
    if (list == nullptr) return filters;
    std::vector<std::u16string> texts;
    for (const auto* p = list; *p != 0;) {
        const View text(p);
        texts.push_back(Form::Text(text));
        // The extra one steps over the NUL, so the loop lands on the next text or on the empty one
        // that ends the list.
        p += text.size() + 1;
    }
    // A last description without a pattern gets an empty one: three texts give two filters.
    for (std::size_t i = 0; i < texts.size(); i += 2)
        filters.push_back({texts[i], i + 1 < texts.size() ? texts[i + 1] : std::u16string()});
    return filters;
}

template <class Form>
BOOL ShowFileDialog(FileDialogKind kind, typename Form::Structure* ofn)
{
    using View = std::basic_string_view<typename Form::Char>;
    // The size is checked before the other fields are used, as a different size means a different
    // layout.
    if (ofn == nullptr || ofn->lStructSize != sizeof(typename Form::Structure) || ofn->lpstrFile == nullptr ||
        ofn->nMaxFile == 0)
        return FALSE;
    // The shared pointer keeps the provider alive while it shows its dialog, even if another is
    // installed meanwhile.
    const auto provider = CurrentFileDialogProvider();
    if (!provider) return FALSE;

    FileDialogRequest request;
    request.kind = kind;
    request.owner = ofn->hwndOwner;
    request.filters = ReadFilters<Form>(ofn->lpstrFilter);
    request.filterIndex = ofn->nFilterIndex;
    // The view is bounded by nMaxFile, so an initial name without a NUL is read only to the end of
    // the buffer.
    const View buffer(ofn->lpstrFile, ofn->nMaxFile);
    request.fileName = Form::Text(buffer.substr(0, buffer.find(typename Form::Char{0})));
    request.flags = ofn->Flags;

    const auto chosen = provider->Show(request);
    if (!chosen) return FALSE;
    const auto path = Form::Path(*chosen);
    // The terminating NUL needs room too: a buffer of 10 takes at most 9 characters.
    if (!path || path->size() >= ofn->nMaxFile) return FALSE;
    std::copy(path->begin(), path->end(), ofn->lpstrFile);
    ofn->lpstrFile[path->size()] = 0;
    return TRUE;
}

} // namespace

std::shared_ptr<FileDialogProvider> CurrentFileDialogProvider() { return g_provider.Get(); }

std::shared_ptr<FileDialogProvider> SetFileDialogProvider(std::shared_ptr<FileDialogProvider> provider)
{
    return g_provider.Set(std::move(provider));
}

} // namespace plat::ui

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn)
{
    return plat::ui::ShowFileDialog<plat::ui::Narrow>(plat::ui::FileDialogKind::Open, ofn);
}
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn)
{
    return plat::ui::ShowFileDialog<plat::ui::Narrow>(plat::ui::FileDialogKind::Save, ofn);
}
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn)
{
    return plat::ui::ShowFileDialog<plat::ui::Wide>(plat::ui::FileDialogKind::Open, ofn);
}
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn)
{
    return plat::ui::ShowFileDialog<plat::ui::Wide>(plat::ui::FileDialogKind::Save, ofn);
}
