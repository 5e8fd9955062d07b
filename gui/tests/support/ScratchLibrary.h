// A scratch library directory for one test: made empty on construction, named as the library
// directory for the test's life, removed afterwards. Translation files and manuals go into it.
#pragma once
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <gtest/gtest.h>
#include "ScratchDirectory.h"
#include "LibraryDirectory/LibraryDirectory.h"

namespace orvandi::testing {

class ScratchLibrary {
public:
    ScratchLibrary() : m_library(m_dir.string()) {}
    ScratchLibrary(const ScratchLibrary&) = delete;
    ScratchLibrary& operator=(const ScratchLibrary&) = delete;

    const std::filesystem::path& Dir() const noexcept { return m_dir; }

    // Writes the text as UTF-16 little-endian, with a byte-order mark unless told otherwise.
    void Write(const std::string& name, std::u16string_view text, bool bom = true) const
    {
        std::filesystem::create_directories((m_dir / name).parent_path());
        std::ofstream file(m_dir / name, std::ios::binary);
        std::u16string all = bom ? u"\uFEFF" : u"";
        all += text;
        for (const char16_t c : all) file.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    }

    // A translation file with the given languages block and translations.
    static std::u16string File(std::u16string_view languages, std::u16string_view translations)
    {
        return u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<TranslationFile>\r\n" + std::u16string(languages) +
               u"<TranslationList>\r\n" + std::u16string(translations) + u"</TranslationList>\r\n</TranslationFile>\r\n";
    }
    static constexpr std::u16string_view kLanguages =
        u"<SupportedLanguages><Entry lang=\"de\" id=\"1031\"/><Entry lang=\"en\" id=\"1033\"/></SupportedLanguages>\r\n";

private:
    testsupport::ScratchDirectory m_scratch{"orvandi-lib-"};
    const std::filesystem::path m_dir = m_scratch.Path();
    ScopedLibraryDirectory m_library;
};

} // namespace orvandi::testing
