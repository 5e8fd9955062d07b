// What the pages say of work the DTM answered as for a silent master, which a loaded machine
// brings about now and then: the DTM waits only briefly for a page's poll, and until that poll
// ends it answers the person's work with the error code -6 on the message's last line. The
// pages speak the user's language, and so does that line.
#pragma once
#include <string>

inline bool RefusedWhileBusy(const std::u16string& said)
{
    return said.ends_with(u"\r\nError code -6") || said.ends_with(u"\r\nFehlercode -6");
}
