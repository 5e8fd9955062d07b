// Paths: we join with "/", and we split on both "/" and "\" so that paths written by the
// original platform still come apart correctly.
#pragma once
#include <string>
#include <string_view>

namespace plat {

bool IsPathSeparator(char c);
bool IsPathSeparator(char16_t c);

// a + "/" + b, with exactly one separator between them; an empty side gives the other.
std::string JoinPath(std::string_view a, std::string_view b);
std::u16string JoinPath(std::u16string_view a, std::u16string_view b);

// Everything up to and including the last separator; empty when there is none.
std::string DirectoryPart(std::string_view path);
std::u16string DirectoryPart(std::u16string_view path);
// Everything after the last separator.
std::string FileNamePart(std::string_view path);
std::u16string FileNamePart(std::u16string_view path);
// Directory text ending in "/" (an empty directory stays empty).
std::string WithTrailingSeparator(std::string_view dir);

} // namespace plat
