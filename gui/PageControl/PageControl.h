// What the main control expects of every page it shows: RefreshContents starts the page's work
// with the binding object and stops it when handed none, and the page drives the main control
// through three events. CheckProduct carries whether the page marks the master as not supported;
// only the general page ever sets it.
#pragma once
#include <memory>
#include "ClsGUI/ClsGUI.h"
#include "usercontrol.h"

namespace orvandi {

class PageControl : public plat::ui::UserControl {
public:
    using plat::ui::UserControl::UserControl;
    virtual void RefreshContents(std::shared_ptr<ClsGUI> gui) = 0;
    // The main control is closing while the DTM is still bound: the page ends what it keeps
    // running on the device, which no page could show or stop afterwards.
    virtual void EndWork() {}

    plat::ui::Event<> LanguageChanged;
    plat::ui::Event<bool /*PlugCheck*/, eState /*Actualstate*/, bool /*bNotSupported*/> CheckProduct;
    plat::ui::Event<bool /*Start*/> Communicate;
};

} // namespace orvandi
