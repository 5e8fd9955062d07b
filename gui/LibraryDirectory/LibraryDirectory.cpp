/*
 * Answers the companion files' directory from a process-wide name or, while that is empty, from
 * this module's own path.
 */
#include "LibraryDirectory/LibraryDirectory.h"
#include <mutex>
#include <utility>
#include "atlbase.h"
#include "paths.h"

namespace orvandi {
namespace {

std::mutex g_lock;
std::string g_directory;

} // namespace

std::string LibraryDirectory()
{
    {
        const std::lock_guard<std::mutex> guard(g_lock);
        if (!g_directory.empty()) return plat::WithTrailingSeparator(g_directory);
    }
    return plat::WithTrailingSeparator(plat::DirectoryPart(plat::ThisModulePath()));
}

std::string SetLibraryDirectory(std::string directory)
{
    const std::lock_guard<std::mutex> guard(g_lock);
    // Swapped in one step under the lock, so the caller gets exactly the name it replaced and can
    // restore it.
    return std::exchange(g_directory, std::move(directory));
}

} // namespace orvandi
