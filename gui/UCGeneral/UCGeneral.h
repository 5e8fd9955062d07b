// The general page: the user picks the USB master the DTM works with from the masters listed now,
// sees whether master and device answer, and reads the master's part number and revision. Its own
// timer polls the connection; while no master answers it reads the list of masters again every
// sixth tick.
#pragma once
#include "PageLayout/PageLayout.h"
#include <cstdint>
#include <memory>
#include <string>
#include "ClsGUI/ClsGUI.h"
#include "PageControl/PageControl.h"
#include "TextCollection/TextCollection.h"
#include "combobox.h"
#include "commandbutton.h"
#include "frame.h"
#include "label.h"
#include "shape.h"
#include "timer.h"

namespace orvandi {

class UCGeneral : public PageControl {
public:
    static constexpr std::u16string_view kProgId = u"Orvandi.UCGeneral";
    static constexpr CLSID ClassId = plat::MakeGuid("4283C0C4-66D0-4982-BD6C-93316E6A2C59");
    static constexpr IID DispatchId = plat::MakeGuid("581F6BDB-90E2-4F10-BBC2-96C0C7905549");
    static constexpr plat::ui::OLE_COLOR kDarkGrey = RGB(64, 64, 64);
    static constexpr plat::ui::OLE_COLOR kGreen = RGB(0, 255, 0);
    static constexpr plat::ui::OLE_COLOR kRed = RGB(255, 0, 0);
    // Offline ticks between two readings of the list of masters.
    static constexpr std::int16_t kOfflineRefreshTicks = 5;

    explicit UCGeneral(plat::ui::Control* container = nullptr, std::u16string_view name = u"UCGeneral1");

    void RefreshContents(std::shared_ptr<ClsGUI> c) override;
    void SetConnectionState(std::int16_t state);

    std::shared_ptr<ClsGUI> m_Gui;
    TextCollection m_Captions;
    eState m_LastState = UNKNOWN;
    std::int16_t m_Language = 0;
    std::int16_t m_BlinkCount = 0;
    std::int16_t m_OfflineTicks = 0;
    bool m_RefreshRequested = false;
    std::int16_t m_LastIndex = -1;
    bool m_InhibitClick = false;
    bool m_NotSupported = false;

    plat::ui::Timer Timer1;
    plat::ui::Label Information;
    plat::ui::Frame Frame1;
    plat::ui::Label Label2;
    plat::ui::Label Label3;
    plat::ui::Label Label4;
    plat::ui::Label Label15;
    plat::ui::Label Label14;
    plat::ui::Label Label13;
    plat::ui::Frame Frame2;
    plat::ui::Shape ShapeConnected;
    plat::ui::Label Label6;
    plat::ui::Label Label7;
    plat::ui::ComboBox CBComPorts;
    plat::ui::CommandButton Command1;

protected:
    void UserControl_Resize() override { m_Layout.Apply(); }
    void UserControl_Initialize() override;
    void UserControl_Show() override;
    void UserControl_Hide() override;
    void UserControl_Terminate() override;

private:
    PageLayout m_Layout;
    void Timer1_Timer();
    void CBComPorts_Click();
    void Command1_Click();
    void RefreshInterfaceList();
    void CheckLanguage();
    void SetLanguage();
    void ShowConnectionText();
    // Raises CheckProduct with the timer held.
    void RaiseCheckProduct(bool plugCheck, bool notSupported);
    void ClearInformation(bool master);
    void AddMissingEntry(const std::u16string& text);
    // The master the list's choice stands for differs from the one stored in the binding object:
    // the main control's product detection stored another (the one in use went), perhaps while
    // the page was choosing the missing one's entry.
    bool ShowsAnotherMaster() const;
    // The master identifier of a list entry: the entry of a missing master ends in the
    // "StrNotFoundShort" text, which `missing` then tells.
    std::u16string IdentifierOf(const std::u16string& entry, bool& missing) const;
    std::u16string PartNumber() const;
    std::u16string Label(std::u16string_view key) const;
    // Part number and revision of the master in use, read afresh, and for which master they are.
    void ShowMasterInformation(ClsGUI& gui);
    // The information shows another master than the one that answers now: another one came under
    // the same COM name (another product, or another master name), perhaps while another page was
    // shown.
    bool InformationOfAnotherMaster(ClsGUI& gui) const;

    // The master whose part number and revision the information shows.
    struct ShownMaster {
        bool shown = false;
        std::u16string product;
        MasterIdentity master;
    } m_Shown;
};

} // namespace orvandi
