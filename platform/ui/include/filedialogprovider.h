// Who answers the Open and Save dialogs (commdlg.h). The controls have no screen; a host installs a
// provider that asks its user, and tests install a ScriptedFileDialogs that answers from a script
// and records every request.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "provider.h"
#include "wintypes.h"

namespace plat::ui {

enum class FileDialogKind { Open, Save };

struct FileFilter {
    std::u16string description;
    std::u16string pattern;
    bool operator==(const FileFilter&) const = default;
};

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    HWND owner = nullptr;
    std::vector<FileFilter> filters;
    DWORD filterIndex = 0;
    // The proposed file name.
    std::u16string fileName;
    DWORD flags = 0;
};

class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;
    // The chosen path, or nothing when the user cancelled or the dialog could not be shown.
    virtual std::optional<std::u16string> Show(const FileDialogRequest& request) = 0;
};

// The provider in use; null when none is installed (every dialog then fails to open).
std::shared_ptr<FileDialogProvider> CurrentFileDialogProvider();
// Installs a provider for the whole process; null removes it. Returns the previous one.
std::shared_ptr<FileDialogProvider> SetFileDialogProvider(std::shared_ptr<FileDialogProvider> provider);

using ScopedFileDialogProvider = ScopedProvider<FileDialogProvider, &SetFileDialogProvider>;

// Answers the dialogs in the order the answers were queued; with nothing queued it cancels.
class ScriptedFileDialogs final : public FileDialogProvider,
                                  public ScriptedAnswers<FileDialogRequest, std::optional<std::u16string>> {
public:
    void Choose(std::u16string path) { Queue(std::move(path)); }
    void Cancel() { Queue(std::nullopt); }
    std::optional<std::u16string> Show(const FileDialogRequest& request) override { return Next(request, std::nullopt); }
};

} // namespace plat::ui
