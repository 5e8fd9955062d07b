// Paths of files and of the library's own module. Paths handed to the file system are UTF-8.
#pragma once
#include <string>
#include <string_view>
#include "wintypes.h"

// The path names an existing file or directory.
bool FileExists(std::string_view path);
// directory + "/" + name; an empty directory is the current one ("./"), and a directory that
// already ends with a separator gets no second one.
std::string JoinPath(std::string_view directory, std::string_view name);
std::u16string JoinPath(std::u16string_view directory, std::u16string_view name);
// base + "/" + name unless the base already ends with "/"; an empty base gives the name alone.
std::u16string JoinUrl(std::u16string_view base, std::u16string_view name);

// A module handle here is an address inside the module (any function or object of it); null
// stands for the program itself.
// The module file's directory with its trailing "/".
std::string GetModulePathA(HMODULE module);
// The module file's name without its last extension.
std::u16string GetModuleNameWithoutExtension(HMODULE module);
// The module file's full path; empty when the handle names no module.
std::string GetModuleFilePath(HMODULE module);
