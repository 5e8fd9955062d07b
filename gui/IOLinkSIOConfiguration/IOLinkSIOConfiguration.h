// The "IO-Link SIO Configuration" page: the mode panel and the SIO page under one timer; a choice
// runs on the next tick unless the previous tick saw no port (a port that went after the choice
// keeps it waiting), and the levels are exchanged on every tick while a port answers.
#pragma once
#include "IOLinkCommunication/IOLinkCommunication.h"
#include "PageHost/PageHost.h"
#include "UCSIOConfig/UCSIOConfig.h"

namespace orvandi {

class IOLinkSIOConfiguration : public PageHost {
public:
    static constexpr CLSID ClassId = plat::MakeGuid("EC0220C7-4532-4DC3-A48A-6510B35E5F63");
    // Registered under the library's name and the class's, as the other controls are.
    static constexpr std::u16string_view kProgId = u"Orvandi.IOLinkSIOConfiguration";
    static constexpr IID DispatchId = plat::MakeGuid("3FE2EA9C-EDDF-4A72-8EE4-74BAC396D65C");

    explicit IOLinkSIOConfiguration(plat::ui::Control* container = nullptr,
                                    std::u16string_view name = u"IOLinkSIOConfiguration1");

    plat::ui::Timer Timer1;
    plat::ui::UserControlPtr<IOLinkCommunication> IOLinkCommunication1;
    plat::ui::UserControlPtr<UCSIOConfig> UCSIOConfig1;

protected:
    IOLinkCommunication& Panel() override { return *IOLinkCommunication1; }
    void RefreshChildren(const std::shared_ptr<ClsGUI>& c) override;
    void SetChildrenLanguage() override;
    void StepA(ClsGUI& gui) override;
    void BeforeChange(eState state) override;
    void EnableBody(ClsGUI& gui, eState state, bool DTMConnected) override;
    void ShowDropped(const std::u16string& text) override;
    void StepD(ClsGUI& gui, eState state) override;

private:
    // The reason bits of the choices waiting.
    unsigned WaitingBits() const;
};

} // namespace orvandi
