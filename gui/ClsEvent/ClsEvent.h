// One IO-Link event of the device model's list.
#pragma once
#include <cstdint>
#include <string>
#include "comutil.h"

namespace orvandi {

class ClsEvent {
public:
    // The list's own running number, not the master's counter.
    std::int32_t nr = 0;
    std::int32_t EventCode = 0;
    // Instance, mode and type are the bits of the event qualifier, each in its place.
    std::int32_t Instance = 0;
    std::int32_t Mode = 0;
    std::int32_t Typ = 0;
    // The master's flag as it came: 0 means the process data are valid.
    std::int32_t PDValid = 0;
    std::int32_t LocalGenerated = 0;
    // Kept for the pages; neither set nor copied by the device model.
    _variant_t EventData;
    // Not empty: no event but the mark of another unit coming, this sentence naming it (nr 0).
    std::u16string UnitMark;

    // Takes the fields of `p`, EventData excepted.
    void Copy(const ClsEvent& p);
    // The event qualifier byte rebuilt from the fields (8 marks an event of the master itself).
    std::int32_t InstTypMode() const;
};

} // namespace orvandi
