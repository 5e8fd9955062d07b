// The first line of every process-data log the master library writes, without its line end: what
// tells such a log from any other file. Plain data, for the user interface as for the library.
#pragma once
#include <string_view>

namespace tessivo::logfile {

inline constexpr std::string_view kHeader =
    "Time;Port;InLength;PDValid;In0;In1;In2;In3;In4;In5;In6;In7;In8;In9;In10;In11;In12;In13;In14;In15;In16;"
    "In17;In18;In19;In20;In21;In22;In23;In24;In25;In26;In27;In28;In29;In30;In31;OutLength;Out0;Out1;Out2;"
    "Out3;Out4;Out5;Out6;Out7;Out8;Out9;Out10;Out11;Out12;Out13;Out14;Out15;Out16;Out17;Out18;Out19;"
    "Out20;Out21;Out22;Out23;Out24;Out25;Out26;Out27;Out28;Out29;Out30;Out31";

} // namespace tessivo::logfile
