// Who answers the Open and Save dialogs (commdlg.h). The controls have no screen; a host installs a
// provider that asks its user, and tests install a ScriptedFileDialogs that answers from a script
// and records every request.
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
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

class ScopedFileDialogProvider {
public:
    explicit ScopedFileDialogProvider(std::shared_ptr<FileDialogProvider> provider)
        : m_previous(SetFileDialogProvider(std::move(provider)))
    {
    }
    ~ScopedFileDialogProvider() { SetFileDialogProvider(m_previous); }
    ScopedFileDialogProvider(const ScopedFileDialogProvider&) = delete;
    ScopedFileDialogProvider& operator=(const ScopedFileDialogProvider&) = delete;

private:
    std::shared_ptr<FileDialogProvider> m_previous;
};

// Answers the dialogs in the order the answers were queued; with nothing queued it cancels.
class ScriptedFileDialogs final : public FileDialogProvider {
public:
    void Choose(std::u16string path);
    void Cancel();
    std::optional<std::u16string> Show(const FileDialogRequest& request) override;
    std::vector<FileDialogRequest> Requests() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::optional<std::u16string>> m_answers;
    std::vector<FileDialogRequest> m_requests;
};

} // namespace plat::ui
