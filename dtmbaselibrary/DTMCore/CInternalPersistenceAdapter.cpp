/*
 * Gives persistence code one interface to the device type and the status, forwarding calls to the
 * two objects set by Initialize. Its own state is a modified flag, which is combined with the
 * device type's. The Status and DeviceType helpers check the pointers on each use, so a missing
 * Initialize shows up as error 528 naming the absent class.
 */
#include "DTMCore/CInternalPersistenceAdapter.h"
#include "DTMCore/IDTMStatus.h"
#include "Documents/CDeviceType.h"
#include "Exceptions/CBaseException.h"

CInternalPersistenceAdapter::CInternalPersistenceAdapter() = default;

CInternalPersistenceAdapter::~CInternalPersistenceAdapter() = default;

void CInternalPersistenceAdapter::Initialize(IDTMStatus* status, CDeviceType* deviceType)
{
    m_status = status;
    m_deviceType = deviceType;
}

// The default location argument is evaluated in the calling method, so the error points there.
IDTMStatus& CInternalPersistenceAdapter::Status(std::u16string_view method, const std::source_location& where)
{
    if (m_status == nullptr)
        throw CBaseException(FormatSourceLocation(method, where), ErrorCode::ClassNotInitialized, u"IDTMStatus");
    return *m_status;
}

CDeviceType& CInternalPersistenceAdapter::DeviceType(std::u16string_view method, const std::source_location& where)
{
    if (m_deviceType == nullptr)
        throw CBaseException(FormatSourceLocation(method, where), ErrorCode::ClassNotInitialized, u"CDeviceType");
    return *m_deviceType;
}

// A set flag answers without touching the device type. As the flag starts as true, this returns
// true even before Initialize.
bool CInternalPersistenceAdapter::IsModified()
{
    return m_modified || DeviceType(u"CInternalPersistenceAdapter::IsModified").IsModified();
}

void CInternalPersistenceAdapter::SetModified() { m_modified = true; }

void CInternalPersistenceAdapter::ClearModified()
{
    // Fetched before the flag is cleared, so a missing device type throws and leaves the flag set.
    CDeviceType& deviceType = DeviceType(u"CInternalPersistenceAdapter::ClearModified");
    m_modified = false;
    deviceType.ClearModified();
}

std::u16string CInternalPersistenceAdapter::GetDeviceTypeXML()
{
    return DeviceType(u"CInternalPersistenceAdapter::GetDeviceTypeXML").WriteToXML();
}

DWORD CInternalPersistenceAdapter::GetDataSetState()
{
    return static_cast<DWORD>(Status(u"CInternalPersistenceAdapter::GetDataSetState").GetDataSetState());
}

bool CInternalPersistenceAdapter::IsModifiedInDevice()
{
    return Status(u"CInternalPersistenceAdapter::IsModifiedInDevice").IsModifiedInDevice();
}

void CInternalPersistenceAdapter::SetIsModifiedInDevice(bool modified)
{
    Status(u"CInternalPersistenceAdapter::SetIsModifiedInDevice").SetIsModifiedInDevice(modified);
}

void CInternalPersistenceAdapter::SetDataSetState(DWORD dataSetState)
{
    // The cast keeps the bit pattern: 0xFFFFFFFF is passed on as -1.
    Status(u"CInternalPersistenceAdapter::SetDataSetState").SetDataSetState(static_cast<std::int32_t>(dataSetState));
}

void CInternalPersistenceAdapter::AdoptDeviceType(const CDeviceType& loaded)
{
    loaded.CopyTo(DeviceType(u"CInternalPersistenceAdapter::AdoptDeviceType"));
}

bool CInternalPersistenceAdapter::IsDeviceTypeEmpty()
{
    // Only a device type without an element equals an empty one.
    return DeviceType(u"CInternalPersistenceAdapter::IsDeviceTypeEmpty").IsEqual(CDeviceType());
}
