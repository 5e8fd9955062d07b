// The persistence adapter of the DTM implementation object: the device type and the status
// that the data set carries, reached through the DTM's own CDeviceType and IDTMStatus.
// Operations that need either throw 528 "Class is not initialized" until Initialize has given them.
#pragma once
#include <atomic>
#include <source_location>
#include <string_view>
#include "DTMCore/IInternalPersistenceAdapter.h"

class IDTMStatus;

class CInternalPersistenceAdapter : public IInternalPersistenceAdapter {
public:
    // Modified until the persistence manager has published or loaded the data set.
    CInternalPersistenceAdapter();
    ~CInternalPersistenceAdapter() override;

    // Neither is owned; both must outlive the adapter's use.
    void Initialize(IDTMStatus* status, CDeviceType* deviceType);

    bool IsModified() override;
    void SetModified() override;
    void ClearModified() override;
    std::u16string GetDeviceTypeXML() override;
    DWORD GetDataSetState() override;
    bool IsModifiedInDevice() override;
    void SetIsModifiedInDevice(bool modified) override;
    void SetDataSetState(DWORD dataSetState) override;
    void AdoptDeviceType(const CDeviceType& loaded) override;
    bool IsDeviceTypeEmpty() override;

private:
    IDTMStatus& Status(std::u16string_view method, const std::source_location& where = std::source_location::current());
    CDeviceType& DeviceType(std::u16string_view method,
                            const std::source_location& where = std::source_location::current());

    IDTMStatus* m_status = nullptr;
    CDeviceType* m_deviceType = nullptr;
    // Set by the DTM from any thread, read by the manager under its own lock.
    std::atomic<bool> m_modified{true};
};
