// A module of its own holding a DTM that was initialised without its own interface, so that its
// release completes on a thread that runs in this module while the module may be unloaded.
#include <memory>
#include "DTMCore/CDTMBase.h"
#include "comutil.h"
#include "fdt.h"

namespace {

class ModuleDtm : public CDTMBase {
public:
    std::u16string Callback_GetTag() override { return u"DTM-module"; }
};

} // namespace

// Runs a DTM of this module up to its release; 0 when the release was started.
extern "C" __attribute__((visibility("default"))) int ReleaseFromThisModule(IFdtContainer* container)
{
    auto dtm = std::make_unique<ModuleDtm>();
    if (!dtm->Initialize(reinterpret_cast<HMODULE>(&ReleaseFromThisModule)))
        return 1;
    VARIANT_BOOL result = VARIANT_FALSE;
    if (dtm->_InitNew() != S_OK)
        return 2;
    dtm->_Environment(_bstr_t(u"sys/module").GetBSTR(), container, &result);
    if (result != VARIANT_TRUE)
        return 3;
    result = VARIANT_FALSE;
    dtm->_PrepareToRelease(&result);
    return result == VARIANT_TRUE ? 0 : 4;
}
