// The main control that the frame creates for each of the DTM's functions. Init binds it to the
// DTM, builds the navigation tree of the function's pages, shows the first page, registers the
// control with the DTM and asks for a connection; PrepareToRelease undoes that. In between it
// shows one page at a time in its work area, lays itself out when resized, keeps the status bar
// (connection state, activity picture, device caption) and detects the plugged-in master for the
// pages' events.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include "ClsGUI/ClsGUI.h"
#include "PageControl/PageControl.h"
#include "commandbutton.h"
#include "controlarray.h"
#include "fdt.h"
#include "frame.h"
#include "image.h"
#include "imagelist.h"
#include "label.h"
#include "statusbar.h"
#include "treeview.h"
#include "usercontrol.h"

namespace orvandi {

class DTMGUI : public plat::ui::UserControl {
public:
    static constexpr std::u16string_view kProgId = u"Orvandi.DTMGUI";
    static constexpr CLSID ClassId = plat::MakeGuid("920CE82F-3C60-46E8-B565-4F062AB029DA");
    // The page controls, in the order of the tree's keys K1..K7.
    static constexpr std::array<std::u16string_view, 7> kPageNames{
        u"UCGeneral1", u"UCDeviceInfo1", u"IOLinkData1", u"IOLinkParam1", u"IOLinkParameterStorage1",
        u"IOLinkSIOConfiguration1", u"IOLinkAbout1"};

    // Makes the page control of a name inside the work frame.
    using PageFactory =
        std::function<plat::ui::UserControlPtr<PageControl>(std::u16string_view name, plat::ui::Control* container)>;
    // The library's page of one of the seven control names (compared without regard to letter
    // case), named as the main control names it; another name raises the invalid-call error.
    static plat::ui::UserControlPtr<PageControl> StandardPage(std::u16string_view name, plat::ui::Control* container);

    explicit DTMGUI(const PageFactory& pages = &DTMGUI::StandardPage);

    // The function id of a frame's function call: the text between the quotes that follow
    // "functionId" (found without regard to letter case), trimmed. Either quote character opens
    // and the same one closes, so documents written with apostrophes serve too.
    struct FunctionIdText {
        bool named = false;                  // "functionId" occurs
        std::optional<std::u16string> text;  // nothing when a quote is missing
    };
    static FunctionIdText FindFunctionId(std::u16string_view functionCall);

    // The FDT control's two calls.
    bool Init(std::u16string_view invokeId, std::u16string_view functionCall, IDtm* dtm);
    bool PrepareToRelease();

    // The binding object, created on first use.
    const std::shared_ptr<ClsGUI>& GUI();
    PageControl* Page(std::u16string_view name) const;

    PageControl* m_ActualPage = nullptr;
    std::u16string m_InvokeId;
    std::u16string m_LastProduct;
    eState m_LastState = UNKNOWN;
    // Whether the status bar says that the master does not answer.
    bool m_LastSilent = false;
    // What the connection panel showed before a wait said the master does not answer.
    struct ShownState {
        std::u16string text;
        int picture = 0;
    };
    std::optional<ShownState> m_BeforeSilenceInWait;
    bool m_Blink = false;
    plat::ui::TreeNode* m_FocusNode = nullptr;

    plat::ui::Frame Frame2;
    plat::ui::ControlArray<plat::ui::Image> ImageLogo;
    plat::ui::Image Logohintergrund;
    plat::ui::Image Image1;
    plat::ui::Frame Frame1;
    plat::ui::Label Label1;
    plat::ui::Label LabelDescription;
    plat::ui::Label LabelInterface;
    plat::ui::ControlArray<plat::ui::Image> ImageLogos;
    plat::ui::Frame frmMenu;
    plat::ui::TreeView TreeMenu;
    plat::ui::Frame FrmWork;
    plat::ui::CommandButton cmdClose;
    plat::ui::StatusBar StatusBar1;
    plat::ui::ImageList ImageList1;

protected:
    void UserControl_Initialize() override;
    void UserControl_Resize() override;
    void UserControl_Terminate() override;

private:
    void cmdClose_Click();
    void TreeMenu_NodeClick(plat::ui::TreeNode& node);
    void TreeMenu_GotFocus();
    void TreeMenu_LostFocus();
    void Communicate(bool start);

    void ShowPage(std::u16string_view controlName, std::u16string_view nodeKey);
    void PlacePage();
    void HighlightSelectedNode();
    bool RefreshDisplay();
    void SetLanguage();
    void FindFirst(bool PlugCheck, eState Actualstate, bool bNotSupported);
    void SetConnectionState(eState state);
    // The status bar while a page's request waits for the master: `silent` says that the master has
    // sent nothing for the DTM's patience, and false puts back what the bar showed before.
    void ShowSilenceInWait(bool silent);
    void BuildTree(eFUNCID function);

    std::shared_ptr<ClsGUI> myGUIClass;
    // Init registered the control with the DTM (and asked for its connection); only then does
    // its release say goodbye.
    bool m_Registered = false;
    std::array<plat::ui::UserControlPtr<PageControl>, 7> m_Pages;
};

} // namespace orvandi
