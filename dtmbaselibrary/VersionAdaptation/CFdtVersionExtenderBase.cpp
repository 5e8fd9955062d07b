/*
 * Supplies the defaults that derived extenders inherit or override: version code 0 and permission
 * for every callback. The callback names are kept in one table here, so the names do not depend on
 * the version. The owner is only stored for derived classes; nothing in the base calls it.
 */
#include "VersionAdaptation/CFdtVersionExtenderBase.h"
#include <array>
#include <string_view>

namespace {

// The position is the callback id, so the order must follow the id values: id 1 gives
// "IFdtContainer::LockDataSet". An entry moved or left out would shift the names after it.
constexpr std::array<std::u16string_view, FrameCallbackIdCount> CallbackNames = {
    u"IFdtContainer::GetXMLSchemaPath",
    u"IFdtContainer::LockDataSet",
    u"IFdtContainer::SaveRequest",
    u"IFdtContainer::UnlockDataSet",
    u"IDtmEvents::OnApplicationClosed",
    u"IDtmEvents::OnDownloadFinished",
    u"IDtmEvents::OnErrorMessage",
    u"IDtmEvents::OnFunctionChanged",
    u"IDtmEvents::OnChannelFunctionChanged",
    u"IDtmEvents::OnInvokedFunctionFinished",
    u"IDtmEvents::OnNavigation",
    u"IDtmEvents::OnOnlineStateChanged",
    u"IDtmEvents::OnParameterChanged",
    u"IDtmEvents::OnPreparedToRelease",
    u"IDtmEvents::OnPreparedToReleaseCommunication",
    u"IDtmEvents::OnPrint",
    u"IDtmEvents::OnProgress",
    u"IDtmEvents::OnScanResponse",
    u"IDtmEvents::OnUploadFinished",
    u"IDtmAuditTrailEvents",
    u"IFdtActiveX",
    u"IFdtActiveX2",
    u"IFdtBulkData",
    u"IFdtDialog",
    u"IFdtTopology",
    u"IDtmSingleDeviceDataAccessEvents::OnItemListResponse",
    u"IDtmSingleDeviceDataAccessEvents::OnDeviceItemListChanged",
    u"IDtmSingleDeviceDataAccessEvents::OnReadResponse",
    u"IDtmSingleDeviceDataAccessEvents::OnWriteResponse",
    u"IDtmSingleInstanceDataAccessEvents",
};

} // namespace

CFdtVersionExtenderBase::CFdtVersionExtenderBase(IDTMStatus* owner) : m_owner(owner) {}

CFdtVersionExtenderBase::~CFdtVersionExtenderBase() = default;

int CFdtVersionExtenderBase::IsFdt121()
{
    return 0;
}

bool CFdtVersionExtenderBase::IsCallbackAllowed(FrameCallbackId)
{
    // The id is not looked at, so even one outside the table is allowed; the FDT 1.2.1 override
    // refuses such ids.
    return true;
}

std::u16string CFdtVersionExtenderBase::GetCallbackName(FrameCallbackId callbackId)
{
    std::u16string name;
    // The check must come before the table access, since operator[] does not test its index.
    if (callbackId >= 0 && callbackId < FrameCallbackIdCount)
        name = CallbackNames[static_cast<std::size_t>(callbackId)];
    else
        name = u"? Unknown Condition ?";
    return name;
}
