/*
 * Opens a document for ShellExecuteW through the installed opener or, by default, by running
 * xdg-open on it. The default opener takes only the open operation and a file that exists. Its
 * result travels back as an integer dressed up as a handle, where values above 32 mean success.
 */
#include "documentopener.h"
#include <unistd.h>
#include <algorithm>
#include "paths.h"
#include "process.h"
#include "shellapi.h"
#include "wtext.h"

namespace plat::ui {
namespace {

ProviderSlot<DocumentOpener> g_opener;

// Arguments left out as null become empty texts.
std::u16string Text(LPCWSTR s) { return s == nullptr ? std::u16string() : std::u16string(s); }

std::string FindOnPath(const std::string& program)
{
    const std::string path = GetEnv("PATH").value_or("/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        // The last piece has no colon, so min turns npos into the end of the text. With "/a::/b"
        // the program is looked for in /a and /b, and the empty piece between them is skipped.
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string candidate = JoinPath(path.substr(start, end - start), program);
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

} // namespace

std::shared_ptr<DocumentOpener> CurrentDocumentOpener() { return g_opener.GetOr<SystemDocumentOpener>(); }

std::shared_ptr<DocumentOpener> SetDocumentOpener(std::shared_ptr<DocumentOpener> opener)
{
    return g_opener.Set(std::move(opener));
}

std::intptr_t SystemDocumentOpener::Open(const OpenDocumentRequest& request)
{
    if (!request.operation.empty() && !EqualsIgnoreCaseW(request.operation, u"open")) return SE_ERR_NOASSOC;
    std::string file = Utf16ToUtf8(request.file);
    std::replace(file.begin(), file.end(), '\\', '/');
    if (file.empty()) return SE_ERR_FNF;
    // A relative name is resolved against the request's directory, after both have had their
    // backslashes turned.
    if (file.front() != '/') {
        std::string directory = Utf16ToUtf8(request.directory);
        std::replace(directory.begin(), directory.end(), '\\', '/');
        file = JoinPath(directory, file);
    }
    if (::access(file.c_str(), F_OK) != 0) return SE_ERR_FNF;
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) return SE_ERR_NOASSOC;
    const ProcessResult result = RunProcessAndWait(opener, {"xdg-open", file});
    // The call waits for xdg-open because its exit code decides the answer; 42 simply lies above
    // the limit of 32.
    return result.started && result.exitCode == 0 ? 42 : SE_ERR_NOASSOC;
}

} // namespace plat::ui

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand)
{
    using namespace plat::ui;
    const std::intptr_t result = CurrentDocumentOpener()->Open(
        {owner, Text(operation), Text(file), Text(parameters), Text(directory), showCommand});
    return reinterpret_cast<HINSTANCE>(result);
}
