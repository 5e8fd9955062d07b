/*
 * Copies an event between list objects and packs its qualifier.
 */
#include "ClsEvent/ClsEvent.h"

namespace orvandi {

void ClsEvent::Copy(const ClsEvent& p)
{
    nr = p.nr;
    EventCode = p.EventCode;
    Instance = p.Instance;
    Mode = p.Mode;
    Typ = p.Typ;
    PDValid = p.PDValid;
    LocalGenerated = p.LocalGenerated;
    UnitMark = p.UnitMark;
}

// Sums instead of OR-ing, so the fields must not share bits; any nonzero LocalGenerated adds
// exactly 8.
std::int32_t ClsEvent::InstTypMode() const { return Typ + Mode + Instance + (LocalGenerated != 0 ? 8 : 0); }

} // namespace orvandi
