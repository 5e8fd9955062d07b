// Helpers of the user-interface layer's tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "uierror.h"

namespace plat::ui::testing {

// The number of the UiError that `call` raised, or 0 when it raised none.
inline std::int32_t ErrorNumberOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UiError& e) {
        return e.Number();
    }
    return 0;
}

// The order in which handlers ran.
struct Log {
    std::vector<std::string> lines;
    void Add(std::string line) { lines.push_back(std::move(line)); }
    std::function<void()> Adder(std::string line)
    {
        return [this, line] { Add(line); };
    }
};

} // namespace plat::ui::testing
