#include "commdlg.h"
#include <cstring>
#include <utility>
#include <string_view>
#include "filedialogprovider.h"
#include "wtext.h"

namespace plat::ui {
namespace {

ProviderSlot<FileDialogProvider> g_provider;

// The filter list is a run of NUL-terminated texts ended by an empty one; they pair up as
// description and pattern.
std::vector<FileFilter> ReadFilters(LPCSTR list)
{
    std::vector<FileFilter> filters;
    if (list == nullptr) return filters;
    std::vector<std::u16string> texts;
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) texts.push_back(AnsiToUtf16(p));
    for (std::size_t i = 0; i < texts.size(); i += 2)
        filters.push_back({texts[i], i + 1 < texts.size() ? texts[i + 1] : std::u16string()});
    return filters;
}

BOOL ShowFileDialog(FileDialogKind kind, LPOPENFILENAMEA ofn)
{
    if (ofn == nullptr || ofn->lStructSize != sizeof(OPENFILENAMEA) || ofn->lpstrFile == nullptr ||
        ofn->nMaxFile == 0)
        return FALSE;
    const auto provider = CurrentFileDialogProvider();
    if (!provider) return FALSE;

    FileDialogRequest request;
    request.kind = kind;
    request.owner = ofn->hwndOwner;
    request.filters = ReadFilters(ofn->lpstrFilter);
    request.filterIndex = ofn->nFilterIndex;
    const std::string_view buffer(ofn->lpstrFile, ofn->nMaxFile);
    request.fileName = AnsiToUtf16(buffer.substr(0, buffer.find('\0')));
    request.flags = ofn->Flags;

    const auto chosen = provider->Show(request);
    if (!chosen) return FALSE;
    const std::string path = Utf16ToAnsi(*chosen);
    if (AnsiToUtf16(path) != *chosen) return FALSE;
    if (path.size() >= ofn->nMaxFile) return FALSE;
    std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    return TRUE;
}

} // namespace

std::shared_ptr<FileDialogProvider> CurrentFileDialogProvider() { return g_provider.Get(); }

std::shared_ptr<FileDialogProvider> SetFileDialogProvider(std::shared_ptr<FileDialogProvider> provider)
{
    return g_provider.Set(std::move(provider));
}

} // namespace plat::ui

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return plat::ui::ShowFileDialog(plat::ui::FileDialogKind::Open, ofn); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return plat::ui::ShowFileDialog(plat::ui::FileDialogKind::Save, ofn); }
