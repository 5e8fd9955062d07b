// Entry points of the satellite module that serves the channel collection.
#include "ChannelCollection.h"

namespace {

const plat::ClassRegistration kRegistration{
    u"{1F876E6A-6836-4A46-A725-71C7CC9E8772}",
    u"ChannelCollection Class",
    u"Brevantis.ChannelCollection.1",
    u"Brevantis.ChannelCollection",
    u"Both",
    nullptr,
    {},
    false,
};

const plat::ObjectMapEntry kObjectMap[] = {
    {&CLSID_ChannelCollection, &CChannelCollection::CreateInstance, &kRegistration},
};

} // namespace

PLATCOM_MODULE_ENTRY_POINTS(kObjectMap)
