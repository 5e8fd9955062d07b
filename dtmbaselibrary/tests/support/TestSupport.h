// Helpers shared by the library's test suites: a logger that records its lines, text conversions, a
// temporary directory with small files.
#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "Exceptions/CBaseException.h"
#include "ScratchDirectory.h"
#include "tests/support/RecordingLogger.h"
#include "wtext.h"

namespace testsupport {

inline std::u16string U(const std::string& s) { return plat::Utf8ToUtf16(s); }
inline std::string N(std::u16string_view s) { return plat::Utf16ToUtf8(s); }

// The CBaseException the body throws; a default one (flag clear) when it throws none.
inline CBaseException Caught(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CBaseException& e) {
        return e;
    }
    return CBaseException();
}

// A fresh directory below the system's temporary directory, removed at the end.
class TempDir {
public:
    const std::string& Path() const { return m_path; }
    std::u16string WPath() const { return U(m_path); }
    std::string Write(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = std::filesystem::path(m_path) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::FILE* f = std::fopen(file.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        return file.string();
    }

private:
    ScratchDirectory m_scratch{"dtmbase-test-"};
    std::string m_path = m_scratch.Path().string();
};

} // namespace testsupport
