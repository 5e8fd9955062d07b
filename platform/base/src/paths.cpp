/*
 * Joins and splits paths as plain text, in char and char16_t alike: slash and backslash both count
 * as separators, but only a slash is ever added. Both widths share one template for joining and
 * one for finding the last separator. Only the temporary directory helper touches the file system.
 */
#include "paths.h"
#include <stdlib.h>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace plat {

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

namespace {

// An empty side returns the other unchanged. Otherwise the separators where the two meet collapse
// into one: "a//" and "\b" give "a/b". A root survives, since "/" is stripped to nothing and gets
// sep back.
template <class Str, class View>
Str Join(View a, View b, typename Str::value_type sep)
{
    if (a.empty()) return Str(b);
    if (b.empty()) return Str(a);
    Str out(a);
    while (!out.empty() && IsPathSeparator(out.back())) out.pop_back();
    std::size_t i = 0;
    while (i < b.size() && IsPathSeparator(b[i])) ++i;
    out += sep;
    out.append(b.substr(i));
    return out;
}

template <class View>
std::size_t LastSeparator(View path)
{
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsPathSeparator(path[i - 1])) return i - 1;
    return View::npos;
}

} // namespace

std::string JoinPath(std::string_view a, std::string_view b) { return Join<std::string>(a, b, '/'); }
std::u16string JoinPath(std::u16string_view a, std::u16string_view b) { return Join<std::u16string>(a, b, u'/'); }

std::string DirectoryPart(std::string_view path)
{
    const auto i = LastSeparator(path);
    // The separator stays with the directory, so "a/b.txt" splits into "a/" and "b.txt", and the
    // two parts put together give the path again.
    return i == std::string_view::npos ? std::string() : std::string(path.substr(0, i + 1));
}
std::u16string DirectoryPart(std::u16string_view path)
{
    const auto i = LastSeparator(path);
    return i == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, i + 1));
}
std::string FileNamePart(std::string_view path)
{
    const auto i = LastSeparator(path);
    return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}
std::u16string FileNamePart(std::u16string_view path)
{
    const auto i = LastSeparator(path);
    return std::u16string(i == std::u16string_view::npos ? path : path.substr(i + 1));
}

std::string WithTrailingSeparator(std::string_view dir)
{
    std::string out(dir);
    if (!out.empty() && !IsPathSeparator(out.back())) out += '/';
    return out;
}

std::string MakeTempDirectory(std::string_view prefix, std::string_view parent)
{
    const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp overwrites the six X's in place, so on success pattern holds the real directory
    // name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a directory like " + pattern);
    return pattern;
}

} // namespace plat
