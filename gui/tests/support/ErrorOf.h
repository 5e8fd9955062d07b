// The number of the user-interface error that a call raises.
#pragma once
#include <cstdint>
#include <functional>
#include "uierror.h"

namespace orvandi::testing {

// Runs `call` and answers the number of the plat::ui::UiError it raised, or 0 when none.
inline std::int32_t ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const plat::ui::UiError& e) {
        return e.Number();
    }
    return 0;
}

} // namespace orvandi::testing
