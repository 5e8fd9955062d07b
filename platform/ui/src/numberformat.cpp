/*
 * Supplies the decimal separator: the installed character or, without one, that of the user's
 * locale, which is looked up once and kept.
 */
#include "numberformat.h"
#include <atomic>
#include <locale>

namespace plat::ui {
namespace {

std::atomic<char16_t> g_installed{0};

char16_t UserLocaleSeparator()
{
    static const char16_t separator = [] {
        try {
            const char point = std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
            // A multi-byte or unprintable point cannot be typed as one character: keep ".".
            return point > 0x20 && point < 0x7F ? static_cast<char16_t>(point) : u'.';
        } catch (const std::exception&) {
            return u'.';
        }
    }();
    return separator;
}

} // namespace

char16_t DecimalSeparator()
{
    const char16_t installed = g_installed.load();
    return installed != 0 ? installed : UserLocaleSeparator();
}

// Passing 0 returns to the locale's separator.
char16_t SetDecimalSeparator(char16_t separator) { return g_installed.exchange(separator); }

} // namespace plat::ui
