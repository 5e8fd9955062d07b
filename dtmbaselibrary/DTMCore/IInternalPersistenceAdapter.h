// The persistence manager's view of what the DTM itself keeps in the data set besides the
// sections: its device type and its status flags. The slot order is fixed.
#pragma once
#include <string>
#include "wintypes.h"

class CDeviceType;

class IInternalPersistenceAdapter {
public:
    virtual ~IInternalPersistenceAdapter() = default;
    // The adapter's own flag (set from the start) or the device type's.
    virtual bool IsModified() = 0;
    virtual void SetModified() = 0;
    // Clears the own flag and the device type's.
    virtual void ClearModified() = 0;
    // The fdt:DtmDeviceType element of the DTM's device type as XML text.
    virtual std::u16string GetDeviceTypeXML() = 0;
    virtual DWORD GetDataSetState() = 0;
    virtual bool IsModifiedInDevice() = 0;
    virtual void SetIsModifiedInDevice(bool modified) = 0;
    virtual void SetDataSetState(DWORD dataSetState) = 0;
    // The DTM's device type takes over the loaded one's element (shared, not copied).
    virtual void AdoptDeviceType(const CDeviceType& loaded) = 0;
    // True while the DTM's device type holds no element: the DTM has not been given one yet.
    virtual bool IsDeviceTypeEmpty() = 0;
};
