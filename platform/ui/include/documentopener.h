// Who opens documents for ShellExecuteW (shellapi.h). Without an installed opener the system
// opener hands the document to the desktop's "xdg-open"; tests install a ScriptedDocumentOpener
// that answers from a script and records every request.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include "provider.h"
#include "wintypes.h"

namespace plat::ui {

struct OpenDocumentRequest {
    HWND owner = nullptr;
    std::u16string operation;
    std::u16string file;
    std::u16string parameters;
    std::u16string directory;
    int showCommand = 0;
    bool operator==(const OpenDocumentRequest&) const = default;
};

class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    // Above 32: done; 32 or less: the failure (SE_ERR_...).
    virtual std::intptr_t Open(const OpenDocumentRequest& request) = 0;
};

std::shared_ptr<DocumentOpener> CurrentDocumentOpener();
// Null returns to the system opener. Returns the previous one.
std::shared_ptr<DocumentOpener> SetDocumentOpener(std::shared_ptr<DocumentOpener> opener);
using ScopedDocumentOpener = ScopedProvider<DocumentOpener, &SetDocumentOpener>;

// Opens with "xdg-open" found along PATH: only the operation "open" (or none); a relative file is
// taken in `directory`; "\" separates too. A missing file answers SE_ERR_FNF, a missing or failing
// "xdg-open" SE_ERR_NOASSOC, success 42.
class SystemDocumentOpener final : public DocumentOpener {
public:
    std::intptr_t Open(const OpenDocumentRequest& request) override;
};

// Answers the queued results in order, then 42.
class ScriptedDocumentOpener final : public DocumentOpener,
                                     public ScriptedAnswers<OpenDocumentRequest, std::intptr_t> {
public:
    std::intptr_t Open(const OpenDocumentRequest& request) override { return Next(request, 42); }
};

} // namespace plat::ui
