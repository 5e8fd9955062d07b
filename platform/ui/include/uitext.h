// Text functions of the user-interface runtime.
#pragma once
#include <string_view>

namespace plat::ui {

// The text without its leading and trailing blanks (U+0020); tabs and line breaks stay.
constexpr std::u16string_view Trim(std::u16string_view s)
{
    const auto first = s.find_first_not_of(u' ');
    if (first == std::u16string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(u' ') - first + 1);
}

} // namespace plat::ui
