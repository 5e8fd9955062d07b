/*
 * Supplies the neutral answers that a device DTM inherits: both vetoes agree, both notifications
 * do nothing, and the parameter query returns an empty text, which leaves the answer to the
 * channel itself.
 */
#include "Communication/CChannelCallbackBase.h"

std::u16string CChannelCallbackBase::Callback_GetChannelParameters(const std::u16string&, const std::u16string&)
{
    return {};
}

bool CChannelCallbackBase::Callback_SetChannelParameters(const std::u16string&, const std::u16string&,
                                                         const std::u16string&)
{
    return true;
}

void CChannelCallbackBase::Callback_OnChildChanged(const std::u16string&, CDTMProxy&, bool) {}

bool CChannelCallbackBase::Callback_ValidateChild(const std::u16string&, CDTMProxy&, bool) { return true; }

void CChannelCallbackBase::Callback_SetChildrenAddresses(const std::u16string&, CDtmDeviceList&) {}
