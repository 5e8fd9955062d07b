// Where the control library's companion files lie (the translation files, the manuals): the
// directory of the library itself, unless a host or a test has named another one.
#pragma once
#include <string>

namespace orvandi {

// The directory, ending in "/"; a UTF-8 path.
std::string LibraryDirectory();
// Names another directory for the whole process ("" returns to the library's own); answers the
// one named before.
std::string SetLibraryDirectory(std::string directory);

// Names a directory for the life of a scope.
class ScopedLibraryDirectory {
public:
    explicit ScopedLibraryDirectory(std::string directory) : m_previous(SetLibraryDirectory(std::move(directory))) {}
    ~ScopedLibraryDirectory() { SetLibraryDirectory(std::move(m_previous)); }
    ScopedLibraryDirectory(const ScopedLibraryDirectory&) = delete;
    ScopedLibraryDirectory& operator=(const ScopedLibraryDirectory&) = delete;

private:
    std::string m_previous;
};

} // namespace orvandi
