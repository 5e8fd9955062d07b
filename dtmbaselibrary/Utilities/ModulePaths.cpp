/*
 * Builds file paths and URLs, and finds the file behind a loaded module. GetModuleFilePath does
 * the lookup, and the directory and name functions cut their part out of its result. Both JoinPath
 * overloads share one template, so the separator rules are the same for narrow and wide text.
 */
#include "Utilities/ModulePaths.h"
#include <dlfcn.h>
#include <sys/stat.h>
#include <cstdlib>
#include "paths.h"
#include "process.h"
#include "wtext.h"

namespace {

template <class Char>
std::basic_string<Char> Join(std::basic_string_view<Char> directory, std::basic_string_view<Char> name)
{
    std::basic_string<Char> result;
    // Handled apart because back() on an empty string is undefined.
    if (directory.empty()) {
        result = {Char('.'), Char('/')};
    } else {
        result = directory;
        if (!plat::IsPathSeparator(result.back())) result += Char('/');
    }
    result += name;
    return result;
}

} // namespace

bool FileExists(std::string_view path)
{
    struct stat info{};
    // The view need not end in a zero character, so stat gets a terminated copy. It follows
    // symbolic links: a link whose target is gone does not count as existing.
    return !path.empty() && ::stat(std::string(path).c_str(), &info) == 0;
}

std::string JoinPath(std::string_view directory, std::string_view name) { return Join(directory, name); }

std::u16string JoinPath(std::u16string_view directory, std::u16string_view name) { return Join(directory, name); }

std::u16string JoinUrl(std::u16string_view base, std::u16string_view name)
{
    std::u16string result(base);
    // Unlike JoinPath, an empty base adds no "./" in front.
    if (!result.empty() && result.back() != u'/') result += u'/';
    result += name;
    return result;
}

std::string GetModuleFilePath(HMODULE module)
{
    if (module == nullptr) return plat::CurrentExecutablePath();
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(module), &info) == 0 || info.dli_fname == nullptr) return {};
    char* full = ::realpath(info.dli_fname, nullptr);
    // When the path cannot be resolved, the name as the dynamic linker knows it is still returned,
    // and it may be relative.
    if (full == nullptr) return info.dli_fname;
    std::string path(full);
    ::free(full);
    return path;
}

std::string GetModulePathA(HMODULE module) { return plat::DirectoryPart(GetModuleFilePath(module)); }

std::u16string GetModuleNameWithoutExtension(HMODULE module)
{
    std::string name = plat::FileNamePart(GetModuleFilePath(module));
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "module.so.1" becomes "module.so".
    if (dot != std::string::npos) name.erase(dot);
    return plat::Utf8ToUtf16(name);
}
