// The "IO-Link Parameter" page: the event list, the parameter page and the mode panel under one
// timer; the parameter page's requests run on the host's ticks while a device answers.
#pragma once
#include "IOLinkCommunication/IOLinkCommunication.h"
#include "PageHost/PageHost.h"
#include "UCEventData/UCEventData.h"
#include "UCParameter/UCParameter.h"
#include "label.h"

namespace orvandi {

class IOLinkParam : public PageHost {
public:
    static constexpr CLSID ClassId = plat::MakeGuid("D504CC39-924D-46F7-8DDB-2C7F20F2CA26");
    // Registered under the library's name and the class's, as the other controls are.
    static constexpr std::u16string_view kProgId = u"Orvandi.IOLinkParam";
    static constexpr IID DispatchId = plat::MakeGuid("C229DE1C-C7CA-4B39-AA48-6166B9585670");

    explicit IOLinkParam(plat::ui::Control* container = nullptr, std::u16string_view name = u"IOLinkParam1");

    plat::ui::Timer Timer1;
    plat::ui::UserControlPtr<UCEventData> UCEventData1;
    plat::ui::UserControlPtr<UCParameter> UCParameter1;
    plat::ui::UserControlPtr<IOLinkCommunication> IOLinkCommunication1;
    plat::ui::Label label1;

protected:
    IOLinkCommunication& Panel() override { return *IOLinkCommunication1; }
    void RefreshChildren(const std::shared_ptr<ClsGUI>& c) override;
    void SetChildrenLanguage() override;
    void SetTitle() override;
    void ShowDropped(const std::u16string& text) override { UCParameter1->NotCarriedOut(text); }
    void StepB(ClsGUI& gui) override;
    void EnableBody(ClsGUI& gui, eState state, bool DTMConnected) override;
    void StepD(ClsGUI& gui, eState state) override;
    void UnitChanged() override { UCParameter1->ForgetReadValue(); }
};

} // namespace orvandi
