// Which unit a master is: two masters of one model share their master name (the model's product
// id), so only the serial number of their USB identity tells them apart. The system's device list
// carries it as the last part of the instance id ("USB\VID_xxxx&PID_xxxx\<serial>").
#pragma once
#include <string>
#include <string_view>

namespace MasterUnit {

// The serial number of the USB device listed under `comName` now; empty when no device is listed
// under that name.
std::u16string SerialUnder(std::string_view comName);

} // namespace MasterUnit
