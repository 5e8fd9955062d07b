// The device list: which serial devices are present, with the identity strings the system reads
// (instance id, friendly name, device description). Built from sysfs: every terminal device under
// <root>/class/tty whose parent chain reaches a USB device (a directory holding idVendor and
// idProduct) and that has a COM name (comnames.h) is one member, presented as
//   instance id         USB\VID_<VVVV>&PID_<PPPP>\<serial>   (hex upper case; without a serial
//                                                             number: the USB device's sysfs name)
//   friendly name       <product> (COM<n>)
//   device description  <product>            ("USB Serial Device" without a product string)
// Members come in the order of their COM numbers.
#pragma once
#include <cstddef>
#include "guid.h"
#include "handle.h"
#include "hresult.h"
#include "wintypes.h"

using HDEVINFO = void*;
using HWND = struct HWND__*;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    std::uintptr_t Reserved;
};

inline constexpr DWORD DIGCF_DEFAULT = 0x01;
inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x04;
inline constexpr DWORD DIGCF_PROFILE = 0x08;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

inline constexpr DWORD SPDRP_DEVICEDESC = 0x00;
inline constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
inline constexpr DWORD REG_SZ = 1;

// The setup class of serial and parallel ports.
extern const GUID GUID_DEVCLASS_PORTS;

// Class ids for a class name: "Ports" has one; other names have none (TRUE, required 0).
BOOL SetupDiClassGuidsFromNameA(LPCSTR className, GUID* list, DWORD listSize, DWORD* requiredSize);
// A snapshot of the present serial devices (of the class, or all with DIGCF_ALLCLASSES).
// INVALID_HANDLE_VALUE with the last error set on failure.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
// FALSE with ERROR_NO_MORE_ITEMS past the last member.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
// SPDRP_FRIENDLYNAME and SPDRP_DEVICEDESC as REG_SZ text with its terminator;
// ERROR_INSUFFICIENT_BUFFER (and the size needed) when it does not fit.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* dataType,
                                       BYTE* buffer, DWORD bufferSize, DWORD* requiredSize);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, SP_DEVINFO_DATA* data, LPSTR buffer, DWORD bufferSize,
                                 DWORD* requiredSize);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

namespace plat {

// Failure injection for tests, as for the serial calls: after `skip` passing calls, the next
// `times` calls (-1: until cleared) fail with `error`.
enum class SetupCall { ClassGuidsFromName, GetClassDevs, EnumDeviceInfo, GetProperty, GetInstanceId };
void InjectSetupFault(SetupCall call, DWORD error, int times = 1, int skip = 0);
void ClearSetupFaults();

} // namespace plat
