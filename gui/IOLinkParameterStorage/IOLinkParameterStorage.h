// The "IO-Link Parameter Exchange" page: the event list, the mode panel and the data-storage page
// under one timer; data-storage requests run on the host's ticks while a device communicates.
#pragma once
#include "IOLinkCommunication/IOLinkCommunication.h"
#include "PageHost/PageHost.h"
#include "UCDataStorage/UCDataStorage.h"
#include "UCEventData/UCEventData.h"

namespace orvandi {

class IOLinkParameterStorage : public PageHost {
public:
    static constexpr CLSID ClassId = plat::MakeGuid("F2A9A7FE-9091-46C0-B1F5-7DF378C7250D");
    // Registered under the library's name and the class's, as the other controls are.
    static constexpr std::u16string_view kProgId = u"Orvandi.IOLinkParameterStorage";
    static constexpr IID DispatchId = plat::MakeGuid("BD3C4AE6-B67D-4F5E-901D-EAD948164253");

    explicit IOLinkParameterStorage(plat::ui::Control* container = nullptr,
                                    std::u16string_view name = u"IOLinkParameterStorage1");

    plat::ui::Timer Timer1;
    plat::ui::UserControlPtr<UCEventData> UCEventData1;
    plat::ui::UserControlPtr<IOLinkCommunication> IOLinkCommunication1;
    plat::ui::UserControlPtr<UCDataStorage> UCDataStorage1;

protected:
    IOLinkCommunication& Panel() override { return *IOLinkCommunication1; }
    void RefreshChildren(const std::shared_ptr<ClsGUI>& c) override;
    void SetChildrenLanguage() override;
    void StepB(ClsGUI& gui) override;
    void ShowDropped(const std::u16string& text) override { UCDataStorage1->NotCarriedOut(text); }
    bool IsChange(ClsGUI& gui, eState state, bool DTMConnected) override;
    void EnableBody(ClsGUI& gui, eState state, bool DTMConnected) override;
    void StepD(ClsGUI& gui, eState state) override;
    void UnitChanged() override { UCDataStorage1->ForgetUnit(); }
};

} // namespace orvandi
