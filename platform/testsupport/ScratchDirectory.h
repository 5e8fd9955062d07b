// A folder of one test's own. Two test programs run at once - two checkouts testing on one machine,
// or two copies of a suite - must never meet in a folder, so each is made new by mkdtemp under
// TEST_TMPDIR (else the temporary directory) and only that one folder is removed afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include "paths.h"

namespace testsupport {

class ScratchDirectory {
public:
    explicit ScratchDirectory(std::string_view prefix)
        : m_path(plat::MakeTempDirectory(prefix, TestTempParent()))
    {
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& Path() const noexcept { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

    // Where test folders go: TEST_TMPDIR when the runner names one, else the temporary directory.
    static std::string TestTempParent()
    {
        const char* chosen = std::getenv("TEST_TMPDIR");
        return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string();
    }

private:
    std::filesystem::path m_path;
};

} // namespace testsupport
