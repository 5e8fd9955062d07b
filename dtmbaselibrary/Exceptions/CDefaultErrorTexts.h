// The default texts of the error codes (also the English texts the system shows and logs).
#pragma once
#include <string>
#include <string_view>
#include "wintypes.h"

class CDefaultErrorTexts {
public:
    virtual ~CDefaultErrorTexts() = default;
    virtual void SetText(WORD code, std::u16string_view text) = 0;
    // The text of the code, or "_not_found_".
    virtual std::u16string GetText(WORD code) const = 0;

    static CDefaultErrorTexts& Instance();
};
