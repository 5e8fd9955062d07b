// The binding object bound to a scripted DTM without going through SetDtm (which would ask the DTM
// for its build date and version first).
#pragma once
#include <memory>
#include "ClsDevice/ClsDevice.h"
#include "ClsGUI/ClsGUI.h"
#include "tests/support/FakeDtm.h"

namespace orvandi::testing {

struct Bound {
    Bound()
    {
        gui->myDTM = dtm.Dtm();
        gui->m_Device->SetDtm(dtm.Comm());
    }
    ScriptedDtm dtm;
    std::shared_ptr<ClsGUI> gui = ClsGUI::Create();
};

} // namespace orvandi::testing
