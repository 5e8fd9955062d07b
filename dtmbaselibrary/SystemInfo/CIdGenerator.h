// Process-wide numeric ids and new GUID texts.
#pragma once
#include <string>
#include "wintypes.h"

class CIdGenerator {
public:
    virtual ~CIdGenerator() = default;
    // The next id. Ids never repeat until the 32-bit counter wraps; after the largest value
    // (logged as a warning) the next id is 1.
    ULONG GetId();
    // A new GUID as 36 lower-case characters with hyphens, no braces; empty when it fails.
    std::u16string NewGuidString();

    // Sets the library-wide counter: the next id is value + 1 (tests).
    static void SetCounterForTesting(ULONG value);
};
