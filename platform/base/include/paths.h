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

// A new, empty directory "<parent>/<prefix>XXXXXX" that no other process can be given (mkdtemp);
// the parent defaults to the temporary directory ($TMPDIR, else /tmp). Throws std::system_error
// when it cannot be made.
std::string MakeTempDirectory(std::string_view prefix, std::string_view parent = {});

} // namespace plat
