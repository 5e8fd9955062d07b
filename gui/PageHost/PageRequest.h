// A request a person makes on a page, taken as the page shows it when it is asked for: the index,
// the text, the display format, the choice are read then, and what its host carries out later, on
// a tick on which the master answers, is that request, whatever the fields hold by then. Input that
// comes after the click changes the fields, not the request already asked.
#pragma once
#include <functional>
#include <string>

namespace orvandi {

struct PageRequest {
    // Carries the request out. False when the DTM did not reach the master: nothing was done or
    // said, and the request is to be carried out again on a later tick.
    std::function<bool()> carryOut;
    // What the person asked for, as the page named it when it was asked ("Port Mode Channel 2:
    // High - Side"), or nothing where the page's text says it already.
    std::u16string name;
};

} // namespace orvandi
