/*
 * Rejects a null element at construction, so later users of GetNode need no check.
 */
#include "DTMCore/CDtmDevice.h"
#include "Exceptions/CBaseException.h"

CDtmDevice::CDtmDevice(plat::xml::IXMLDOMNodePtr node) : m_node(std::move(node))
{
    if (!m_node)
        throw CBaseException(FormatSourceLocation(u"CDtmDevice::CDtmDevice"), ErrorCode::InvalidArgument, u"");
}
